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

// True for a catalog text with an empty "photos" array. Only a short text
// can be one, so a large backup is never parsed for this.
bool holdsNoPhotos(const std::string& text) {
    if (text.size() > 256) return false;
    auto records = parseCatalogText(text);
    return records && records->empty();
}

}  // namespace

std::optional<fs::path> Catalog::setAsideDamaged(const fs::path& file) {
    return library::setAsideDamaged(file, opt_.setAside);
}

// The first usable backup, bak1 then bak2 (with `withPhotos`, the first that
// holds any); reading them changes nothing on disk.
std::optional<CatalogFileRead> Catalog::readBackups(const fs::path& catalogFile, bool withPhotos,
                                                    bool& bak1Unusable, std::string& backupName) {
    for (const char* suffix : {".bak1", ".bak2"}) {
        fs::path backup = withSuffix(catalogFile, suffix);
        CatalogFileRead b = readCatalogFile(backup);
        if (b.state == CatalogFileState::Usable && (!withPhotos || !b.records.empty())) {
            backupName = backup.filename().string();
            return b;
        }
        if (std::string(suffix) == ".bak1" && b.state == CatalogFileState::Unusable) bak1Unusable = true;
    }
    return std::nullopt;
}

void Catalog::reportRecovery(boost::json::object report, const std::string& line) {
    {
        std::lock_guard<std::mutex> g(listingMutex_);
        recovery_ = report;
        loadReport_ = std::move(report);
    }
    log(line);
}

// The backups must never lose the last good copy: nothing moves when the
// catalog is unchanged since the last rotation, bak2 is replaced by rename
// (never removed first), bak1 is written through a temporary file, and the
// rotation is skipped when the catalog on disk is no longer the one read.
// An empty catalog is never rotated in: it would push out backups that may
// be all that is left of the photos.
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
    // A damaged or empty bak1 is not worth keeping, and moving it would
    // replace a good bak2.
    if (old1 && !bak1Unusable && !holdsNoPhotos(*old1)) std::rename(bak1.c_str(), bak2.c_str());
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

// A write killed before its rename leaves its temporary file behind
// (".<name>.tmp-XXXXXX"); with the lock held no write of ours is under way,
// so those in the data folder and in the folders of files made for the
// photos (thumbnails, baked pictures, feature prints) are leftovers.
void Catalog::removeLeftoverTemporaries() {
    auto isTemporary = [](const std::string& name) {
        const auto at = name.rfind(".tmp-");
        return name.size() > 1 && name[0] == '.' && at != std::string::npos && at > 1 &&
               name.size() - at == std::string_view(".tmp-XXXXXX").size();
    };
    for (const fs::path& folder : {dir_, dir_ / "thumbs", dir_ / "baked", dir_ / "featureprints"}) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code rec;
            if (isTemporary(it->path().filename().string()) && it->is_regular_file(rec)) fs::remove(it->path(), rec);
        }
    }
}

// Nothing on disk changes until a usable backup is in hand, and catalog.json
// is then replaced whole, never removed first: a kill at any moment of a
// recovery leaves the photos in catalog.json or in the backup they come from.
void Catalog::loadCatalogFromDisk() {
    const fs::path file = foldersFilePath("catalog.json");
    if (!lock_.acquire(dir_)) refuseWrites(lock_.error());
    else removeLeftoverTemporaries();

    std::vector<PhotoRecord> loaded;
    std::string goodBytes;          // what catalog.json holds now, when it is good
    FileIdentity goodIdentity;
    bool haveGood = false, bak1Unusable = false;

    // Writes the records of a backup as catalog.json at once, before
    // anything else may be queued.
    auto restore = [&](std::vector<PhotoRecord> records) {
        loaded = std::move(records);
        if (refused_.load()) return;
        std::string text = serializeRecords(loaded);
        if (!writeCatalogText(text)) return;
        if (auto id = identityOf(file)) {
            goodBytes = std::move(text);
            goodIdentity = *id;
            haveGood = true;
        }
    };

    CatalogFileRead read = readCatalogFile(file);
    std::string backupName;
    if (read.state == CatalogFileState::Usable) {
        loaded = std::move(read.records);
        goodBytes = std::move(read.bytes);
        goodIdentity = read.identity;
        haveGood = true;
        loadedOK_ = true;
    } else if (read.state == CatalogFileState::Missing) {
        // Backups with photos beside no catalog mean it was lost, not never
        // made: a first launch here would show an empty library and, with
        // the empty catalog it saves, start rotating the backups away.
        auto backup = readBackups(file, true, bak1Unusable, backupName);
        if (backup) {
            const std::size_t n = backup->records.size();
            reportRecovery({{"type", "backup"}, {"count", std::int64_t(n)}, {"file", ""}},
                           "CATALOGO: no estaba → recuperado del backup " + backupName + " (" + std::to_string(n) +
                               " fotos)");
            restore(std::move(backup->records));
        }
        loadedOK_ = true;
    } else {
        auto backup = readBackups(file, false, bak1Unusable, backupName);
        // A second name for the damaged file; catalog.json itself stays
        // until it is replaced whole.
        auto aside = setAsideDamaged(file);
        std::string asideName =
            aside ? aside->filename().string() : file.filename().string() + ".corrupto-" + platform::localStamp(std::time(nullptr));
        if (!aside)
            refuseWrites("el catálogo dañado no se pudo apartar ni copiar; no se guardará nada para no sobrescribirlo");
        loadedOK_ = backup.has_value();
        if (backup) {
            const std::size_t n = backup->records.size();
            reportRecovery({{"type", "backup"}, {"count", std::int64_t(n)}, {"file", asideName}},
                           "CATALOGO: dañado → recuperado del backup " + backupName + " (" + std::to_string(n) +
                               " fotos); el dañado quedó como " + asideName);
            restore(std::move(backup->records));
        } else {
            reportRecovery({{"type", "empty"}, {"count", 0}, {"file", asideName}},
                           "CATALOGO: dañado y sin backup utilizable; apartado como " + asideName);
            // Its bytes live on under the set-aside name.
            std::error_code ec;
            if (aside && !refused_.load()) fs::remove(file, ec);
        }
    }
    loaded_ = true;
    if (haveGood && !refused_.load() && !loaded.empty()) rotateBackups(file, goodBytes, goodIdentity, bak1Unusable);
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
