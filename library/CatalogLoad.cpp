#include "library/Catalog.h"

#include "library/CatalogFile.h"
#include "library/DamagedFile.h"
#include "engine/ImageProcessor.h"
#include "platform/clock.h"
#include "platform/json.h"

#include <cstdio>
#include <unordered_set>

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

// The ids of records, and how many records have none.
struct IdsOf {
    std::unordered_set<std::string_view> ids;
    std::size_t withoutId = 0;
    explicit IdsOf(std::span<const PhotoRecord> records) {
        ids.reserve(records.size());
        for (const auto& r : records) {
            if (auto id = textOf(r, "id")) ids.insert(*id);
            else ++withoutId;
        }
    }
};

}  // namespace

std::optional<fs::path> Catalog::setAsideDamaged(const fs::path& file) {
    return library::setAsideDamaged(file, opt_.setAside);
}

// The newest backup that holds photos, bak1 then bak2; with `orEmpty`, when
// neither holds any, the first usable one. Reading them changes nothing on
// disk. An empty bak1 beside a bak2 with photos is what an older start wrote
// when it restored nothing: taking it would show an empty library and let
// the rotation push the photos out.
std::optional<CatalogFileRead> Catalog::readBackups(const fs::path& catalogFile, bool orEmpty,
                                                    std::string& backupName) {
    std::optional<CatalogFileRead> firstEmpty;
    std::string firstEmptyName;
    for (const char* suffix : {".bak1", ".bak2"}) {
        fs::path backup = withSuffix(catalogFile, suffix);
        CatalogFileRead b = readCatalogFile(backup);
        if (b.state != CatalogFileState::Usable) continue;
        if (!b.records.empty()) {
            backupName = backup.filename().string();
            return b;
        }
        if (orEmpty && !firstEmpty) {
            firstEmpty = std::move(b);
            firstEmptyName = backup.filename().string();
        }
    }
    if (firstEmpty) backupName = firstEmptyName;
    return firstEmpty;
}

// Persisted before the restored catalog is written, so a start ended before
// the page has shown the report leaves it for the next start.
void Catalog::reportRecovery(boost::json::object report, const std::string& line) {
    std::optional<std::string> text = json::write(report);
    {
        std::lock_guard<std::mutex> g(listingMutex_);
        recovery_ = report;
        loadReport_ = std::move(report);
    }
    log(line);
    if (refused_.load() || !text) return;
    auto r = opt_.writeFile(foldersFilePath(kRecoveryNoticeFile), *text);
    if (!r.ok) log(std::string("CATALOGO: no se pudo guardar el aviso de recuperación: ") + r.error);
}

// A report an earlier start made and the page never showed.
void Catalog::loadUnshownNotice() {
    auto text = platform::readFile(dir_ / kRecoveryNoticeFile);
    if (!text) return;
    auto v = json::parse(*text);
    const boost::json::object* o = v ? v->if_object() : nullptr;
    const boost::json::value* type = o ? o->if_contains("type") : nullptr;
    const boost::json::value* count = o ? o->if_contains("count") : nullptr;
    const boost::json::value* file = o ? o->if_contains("file") : nullptr;
    const bool valid = type && type->is_string() && (type->get_string() == "backup" || type->get_string() == "empty") &&
                       count && count->is_int64() && count->get_int64() >= 0 && file && file->is_string();
    if (!valid) {
        log("CATALOGO: aviso de recuperación ilegible; se descarta");
        std::error_code ec;
        if (!refused_.load()) fs::remove(dir_ / kRecoveryNoticeFile, ec);
        return;
    }
    log("CATALOGO: la página aún no mostró la recuperación anterior; se avisa de nuevo");
    std::lock_guard<std::mutex> g(listingMutex_);
    recovery_ = boost::json::object{{"type", type->get_string()}, {"count", count->get_int64()},
                                    {"file", file->get_string()}};
}

void Catalog::recoveryNoticeShown() {
    {
        std::lock_guard<std::mutex> g(listingMutex_);
        if (!noticeHandedOut_) return;
        noticeHandedOut_ = false;
    }
    if (refused_.load()) return;
    std::error_code ec;
    fs::remove(dir_ / kRecoveryNoticeFile, ec);
}

// ---- photos removed by the photographer --------------------------------------

void Catalog::noteRemovedByPhotographer(const std::vector<std::string>& ids) {
    std::lock_guard<std::mutex> g(removedMutex_);
    for (const auto& id : ids) {
        if (!id.empty() && removed_.insert(id).second) removedChanged_ = true;
    }
}

void Catalog::loadRemoved() {
    auto text = platform::readFile(dir_ / kRemovedFile);
    if (!text) return;
    auto v = json::parse(*text);
    const boost::json::object* o = v ? v->if_object() : nullptr;
    const boost::json::value* ids = o ? o->if_contains("ids") : nullptr;
    // Unreadable: no removal is known, so the backups keep every photo.
    if (!ids || !ids->is_array()) return;
    std::lock_guard<std::mutex> g(removedMutex_);
    for (const auto& id : ids->get_array())
        if (id.is_string()) removed_.emplace(id.get_string());
}

// Written before the catalog that no longer holds these photos: a start
// that finds them missing then knows they went on purpose. A failure only
// means the backups keep them.
bool Catalog::writeRemoved() {
    boost::json::array ids;
    {
        std::lock_guard<std::mutex> g(removedMutex_);
        if (!removedChanged_) return true;
        removedChanged_ = false;
        for (const auto& id : removed_) ids.emplace_back(id);
    }
    const fs::path file = foldersFilePath(kRemovedFile);
    if (ids.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        return true;
    }
    std::optional<std::string> text = json::write(boost::json::object{{"ids", std::move(ids)}});
    std::string error = "no se pudo serializar";
    if (text) {
        auto r = opt_.writeFile(file, *text);
        if (r.ok) return true;
        error = r.error;
    }
    log("CATALOGO: no se pudo guardar la lista de fotos borradas: " + error);
    std::lock_guard<std::mutex> g(removedMutex_);
    removedChanged_ = true;
    return false;
}

// True when every photo of `fuller` missing from `other` was removed by the
// photographer.
bool Catalog::onlyRemovedByPhotographer(const std::vector<PhotoRecord>& fuller,
                                        std::span<const PhotoRecord> other) const {
    const IdsOf kept(other), before(fuller);
    if (before.withoutId > kept.withoutId) return false;
    std::lock_guard<std::mutex> g(removedMutex_);
    for (std::string_view id : before.ids)
        if (!kept.ids.count(id) && !removed_.count(std::string(id))) return false;
    return true;
}

// After a rotation only the ids a backup still holds are worth keeping.
void Catalog::pruneRemoved(const fs::path& bak2, std::span<const PhotoRecord> catalog) {
    {
        std::lock_guard<std::mutex> g(removedMutex_);
        if (removed_.empty()) return;
    }
    const IdsOf inCatalog(catalog);
    std::optional<std::vector<PhotoRecord>> older;
    if (auto text = platform::readFile(bak2)) older = parseCatalogText(*text);
    std::optional<IdsOf> inBak2;
    if (older) inBak2.emplace(*older);
    std::lock_guard<std::mutex> g(removedMutex_);
    const std::size_t before = removed_.size();
    std::erase_if(removed_, [&](const std::string& id) {
        return inCatalog.ids.count(id) || (inBak2 && !inBak2->ids.count(id));
    });
    if (removed_.size() != before) removedChanged_ = true;
}

// The backups must never lose the last good copy: nothing moves when the
// catalog is unchanged since the last rotation, bak2 is replaced by rename
// (never removed first), bak1 is written through a temporary file, and the
// rotation is skipped when the catalog on disk is no longer the one read.
// No backup is replaced by one holding fewer photos unless the photographer
// removed the difference: a damaged or empty bak1 is overwritten instead of
// being moved over bak2, and a bak1 holding fewer photos than bak2 for any
// other reason leaves bak2 where it is. Records are only counted here; they
// are read whole only when the counts say photos would go.
void Catalog::rotateBackups(const fs::path& catalogFile, const std::string& goodBytes,
                            const FileIdentity& readIdentity, std::span<const PhotoRecord> catalog) {
    auto now = identityOf(catalogFile);
    if (!now || !(*now == readIdentity)) {
        log("CATALOGO: rotación de backups omitida (catalog.json cambió durante la carga)");
        return;
    }
    fs::path bak1 = withSuffix(catalogFile, ".bak1"), bak2 = withSuffix(catalogFile, ".bak2");
    auto old1 = platform::readFile(bak1);
    if (old1 && *old1 == goodBytes) return;
    const std::optional<std::size_t> n1 = old1 ? countCatalogRecords(*old1) : std::nullopt;
    bool moveBak1 = false;
    if (n1 && *n1 > 0) {
        auto old2 = platform::readFile(bak2);
        const std::optional<std::size_t> n2 = old2 ? countCatalogRecords(*old2) : std::nullopt;
        moveBak1 = !n2 || *n1 >= *n2;
        if (!moveBak1) {
            auto records1 = parseCatalogText(*old1), records2 = parseCatalogText(*old2);
            if (!records2) moveBak1 = records1.has_value();
            else if (records1) moveBak1 = onlyRemovedByPhotographer(*records2, *records1);
            if (!moveBak1) {
                log("CATALOGO: " + bak2.filename().string() + " se conserva: tiene " + std::to_string(*n2) +
                    " fotos y " + bak1.filename().string() + " solo " + std::to_string(*n1));
                // bak1 then gives way to the catalog only when that loses
                // nothing the photographer kept.
                if (records1 && catalog.size() < *n1 && !onlyRemovedByPhotographer(*records1, catalog)) {
                    log("CATALOGO: rotación de backups omitida: el catálogo tiene menos fotos que " +
                        bak1.filename().string() + " sin que se hayan borrado");
                    return;
                }
            }
        }
    }
    if (moveBak1) std::rename(bak1.c_str(), bak2.c_str());
    auto r = opt_.writeFile(bak1, goodBytes);
    if (!r.ok) log("CATALOGO: no se pudo escribir " + bak1.filename().string() + ": " + r.error);
    pruneRemoved(bak2, catalog);
    writeRemoved();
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

    loadRemoved();

    std::vector<PhotoRecord> loaded;
    std::string goodBytes;          // what catalog.json holds now, when it is good
    FileIdentity goodIdentity;
    bool haveGood = false;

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
        auto backup = readBackups(file, false, backupName);
        if (backup) {
            const std::size_t n = backup->records.size();
            reportRecovery({{"type", "backup"}, {"count", std::int64_t(n)}, {"file", ""}},
                           "CATALOGO: no estaba → recuperado del backup " + backupName + " (" + std::to_string(n) +
                               " fotos)");
            restore(std::move(backup->records));
        }
        loadedOK_ = true;
    } else {
        auto backup = readBackups(file, true, backupName);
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
    if (!recoveryReport()) loadUnshownNotice();
    loaded_ = true;
    if (haveGood && !refused_.load() && !loaded.empty()) rotateBackups(file, goodBytes, goodIdentity, loaded);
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
