#include "library/Catalog.h"

#include "library/CatalogFile.h"
#include "library/DamagedFile.h"
#include "engine/ImageProcessor.h"
#include "platform/clock.h"

#include <cstdio>

namespace fs = std::filesystem;

namespace orv::library {

namespace {

fs::path withSuffix(const fs::path& p, const char* suffix) {
    fs::path r = p;
    r += suffix;
    return r;
}

bool isMejorado(const PhotoRecord& r) {
    auto s = textOf(r, "filmStock");
    return s && (*s == "mejorado_c41" || *s == "mejorado_ecn2");
}

}  // namespace

std::optional<fs::path> Catalog::setAsideDamaged(const fs::path& file) {
    return library::setAsideDamaged(file, opt_.setAside);
}

std::optional<std::vector<PhotoRecord>> Catalog::recoverFromBackups(const fs::path& catalogFile,
                                                                    const std::string& setAsideName,
                                                                    bool& bak1Unusable) {
    for (const char* suffix : {".bak1", ".bak2"}) {
        fs::path backup = withSuffix(catalogFile, suffix);
        CatalogFileRead b = readCatalogFile(backup);
        if (b.state != CatalogFileState::Usable) {
            if (std::string(suffix) == ".bak1" && b.state == CatalogFileState::Unusable) bak1Unusable = true;
            continue;
        }
        boost::json::object report{{"type", "backup"}, {"count", std::int64_t(b.records.size())}, {"file", setAsideName}};
        {
            std::lock_guard<std::mutex> g(listingMutex_);
            recovery_ = report;
            loadReport_ = report;
        }
        log("CATALOGO: dañado → recuperado del backup " + backup.filename().string() + " (" +
            std::to_string(b.records.size()) + " fotos); el dañado quedó como " + setAsideName);
        return std::move(b.records);
    }
    boost::json::object report{{"type", "empty"}, {"count", 0}, {"file", setAsideName}};
    {
        std::lock_guard<std::mutex> g(listingMutex_);
        recovery_ = report;
        loadReport_ = report;
    }
    log("CATALOGO: dañado y sin backup utilizable; apartado como " + setAsideName);
    return std::nullopt;
}

// The backups must never lose the last good copy: nothing moves when the
// catalog is unchanged since the last rotation, bak2 is replaced by rename
// (never removed first), bak1 is written through a temporary file, and the
// rotation is skipped when the catalog on disk is no longer the one read.
void Catalog::rotateBackups(const fs::path& catalogFile, const std::string& goodBytes,
                            const FileIdentity& readIdentity, bool bak1Unusable) {
    auto now = identityOf(catalogFile);
    if (!now || !(*now == readIdentity)) {
        log("CATALOGO: rotación de backups omitida (catalog.json cambió durante la carga)");
        return;
    }
    fs::path bak1 = withSuffix(catalogFile, ".bak1"), bak2 = withSuffix(catalogFile, ".bak2");
    auto old1 = platform::readFile(bak1);
    if (old1 && *old1 == goodBytes) return;
    // A damaged bak1 is not worth keeping, and moving it would replace a good bak2.
    if (old1 && !bak1Unusable) std::rename(bak1.c_str(), bak2.c_str());
    auto r = opt_.writeFile(bak1, goodBytes);
    if (!r.ok) log("CATALOGO: no se pudo escribir " + bak1.filename().string() + ": " + r.error);
}

// The engine's per-photo stores are fed from the records before they move
// into the store (no copy of a large catalog); the roll lookup and the other
// library stores come after, so their loaders see the whole catalog.
void Catalog::feedEngine(std::span<const PhotoRecord> records) {
    engine::ImageProcessor* e = opt_.engine;
    if (!e) return;
    e->loadConvFrameStore(records);
    e->loadFrozenAnalyses(records);
    e->loadConvParamsStore(records);
}

void Catalog::runStoreLoaders() {
    if (engine::ImageProcessor* e = opt_.engine) {
        // Held weakly: the engine outlives any one catalog.
        std::weak_ptr<CatalogStore> weak = store_;
        e->setRollForPath([weak](const std::string& path) -> std::optional<std::string> {
            auto store = weak.lock();
            if (!store) return std::nullopt;
            return store->rollForPath(path);
        });
    }
    for (auto& loader : storeLoaders_) loader();
}

// A write killed before its rename leaves its temporary file behind; with the
// lock held no write of ours is under way, so those are leftovers.
void Catalog::removeLeftoverTemporaries() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
        const std::string name = e.path().filename().string();
        if ((name.starts_with(".catalog.json") || name.starts_with(".folders.json")) &&
            name.find(".tmp-") != std::string::npos)
            fs::remove(e.path(), ec);
    }
}

void Catalog::loadCatalogFromDisk() {
    const fs::path file = foldersFilePath("catalog.json");
    if (!lock_.acquire(dir_)) refuseWrites(lock_.error());
    else removeLeftoverTemporaries();

    std::vector<PhotoRecord> loaded;
    std::string goodBytes;          // what catalog.json holds now, when it is good
    FileIdentity goodIdentity;
    bool haveGood = false, bak1Unusable = false;

    CatalogFileRead read = readCatalogFile(file);
    if (read.state == CatalogFileState::Usable) {
        loaded = std::move(read.records);
        goodBytes = std::move(read.bytes);
        goodIdentity = read.identity;
        haveGood = true;
        loadedOK_ = true;
    } else if (read.state == CatalogFileState::Missing) {
        loadedOK_ = true;
    } else {
        auto aside = setAsideDamaged(file);
        std::string asideName =
            aside ? aside->filename().string() : file.filename().string() + ".corrupto-" + platform::localStamp(std::time(nullptr));
        if (!aside)
            refuseWrites("el catálogo dañado no se pudo apartar ni copiar; no se guardará nada para no sobrescribirlo");
        auto recovered = recoverFromBackups(file, asideName, bak1Unusable);
        loadedOK_ = recovered.has_value();
        if (recovered) {
            loaded = std::move(*recovered);
            if (!refused_.load()) {
                // Rewritten at once, before anything else may be queued.
                std::string text = serializeRecords(loaded);
                if (writeCatalogText(text)) {
                    if (auto id = identityOf(file)) {
                        goodBytes = std::move(text);
                        goodIdentity = *id;
                        haveGood = true;
                    }
                }
            }
        }
    }
    loaded_ = true;
    if (haveGood && !refused_.load()) rotateBackups(file, goodBytes, goodIdentity, bak1Unusable);
    goodBytes.clear();
    goodBytes.shrink_to_fit();

    feedEngine(loaded);
    store_->replace(std::move(loaded));
    runStoreLoaders();

    std::size_t migrated = store_->changeWhere(isMejorado, [](PhotoRecord& r) { r["filmStock"] = "generic"; });
    if (migrated) {
        saveCatalogToDisk();
        log("Migración Mejorado→clásico: " + std::to_string(migrated) + " fotos pasadas a 'generic'");
    }

    loadFolders();
    log("Catalog loaded: " + std::to_string(store_->size()) + " photos, " + std::to_string(folders_.size()) +
        " folders");
}

}  // namespace orv::library
