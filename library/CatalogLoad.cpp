#include "library/Catalog.h"

#include "library/CatalogFile.h"
#include "library/DamagedFile.h"
#include "engine/ImageProcessor.h"
#include "platform/clock.h"
#include "platform/json.h"

#include <algorithm>
#include <cstdio>
#include <tbb/parallel_invoke.h>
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

// The photos a catalog holds, by id; records without one are only counted.
struct HeldPhotos {
    std::unordered_set<std::string> ids;
    std::size_t withoutId = 0;
    explicit HeldPhotos(std::span<const PhotoRecord> records) {
        ids.reserve(records.size());
        for (const auto& r : records) {
            if (auto id = textOf(r, "id")) ids.emplace(*id);
            else ++withoutId;
        }
    }
    bool empty() const { return ids.empty() && withoutId == 0; }
};

// What a file holds by the catalog reader's judgement: none when it is
// missing or damaged anywhere, also inside a record, so a damaged file is
// never taken for what its shape seems to hold.
std::optional<HeldPhotos> heldBy(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto records = parseCatalogText(*text);
    if (!records) return std::nullopt;
    return HeldPhotos(*records);
}

// The photos of `older` that neither newer file holds and that the
// photographer did not remove: what would be lost if `older` went.
std::size_t photosOnlyIn(const HeldPhotos& older, const HeldPhotos& newer1, const HeldPhotos& newer2,
                         const std::set<std::string>& removed) {
    std::size_t n = 0;
    for (const auto& id : older.ids)
        if (!newer1.ids.count(id) && !newer2.ids.count(id) && !removed.count(id)) ++n;
    // A record without an id can be matched by nothing but the count.
    const std::size_t newerWithout = std::max(newer1.withoutId, newer2.withoutId);
    if (older.withoutId > newerWithout) n += older.withoutId - newerWithout;
    return n;
}

}  // namespace

std::optional<fs::path> Catalog::setAsideDamaged(const fs::path& file) {
    return library::setAsideDamaged(file, opt_.setAside);
}

// The newest backup that holds photos, bak1 then bak2; with `orEmpty`, when
// neither holds any, the first usable one. Reading them changes nothing on
// disk. An empty bak1 beside a bak2 with photos is what an older start wrote
// when it restored nothing: taking it would show an empty library and let
// the rotation push the photos out. A backup is older than the photographer's
// last removals: the photos removed on purpose are left out of what it gives
// back, and a backup holding nothing else holds no photos.
std::optional<CatalogFileRead> Catalog::readBackups(const fs::path& catalogFile, bool orEmpty,
                                                    std::string& backupName) {
    std::optional<CatalogFileRead> firstEmpty;
    std::string firstEmptyName;
    for (const char* suffix : {".bak1", ".bak2"}) {
        fs::path backup = withSuffix(catalogFile, suffix);
        CatalogFileRead b = readCatalogFile(backup);
        if (b.state != CatalogFileState::Usable) continue;
        b.bytes.clear();
        const std::size_t dropped = dropRemoved(b.records);
        if (!b.records.empty()) {
            backupName = backup.filename().string();
            if (dropped)
                log("CATALOGO: " + std::to_string(dropped) + " fotos de " + backupName +
                    " se borraron a propósito y no se recuperan");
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
// the page has shown the report leaves it for the next start. Backups kept
// aside by an earlier start whose notice the page never showed stay in it.
void Catalog::reportRecovery(boost::json::object report, const std::string& line) {
    {
        std::lock_guard<std::mutex> g(listingMutex_);
        if (recovery_)
            if (const boost::json::value* kept = recovery_->if_contains("kept")) report["kept"] = *kept;
        recovery_ = report;
        loadReport_ = std::move(report);
    }
    log(line);
    keepNotice();
}

// A backup kept under a name of its own: the photographer hears of it with
// the next listing, beside any recovery of this start or an unshown one.
void Catalog::reportKeptBackup(const std::string& file, std::size_t photos) {
    {
        std::lock_guard<std::mutex> g(listingMutex_);
        for (std::optional<boost::json::object>* report : {&recovery_, &loadReport_}) {
            if (!*report) *report = boost::json::object{{"type", "kept"}, {"count", 0}, {"file", ""}};
            boost::json::value& kept = (**report)["kept"];
            if (!kept.is_array()) kept = boost::json::array{};
            bool known = false;
            for (const auto& k : kept.get_array()) {
                const boost::json::object* e = k.if_object();
                const boost::json::value* name = e ? e->if_contains("file") : nullptr;
                known = known || (name && name->is_string() && name->get_string() == file);
            }
            if (!known) kept.get_array().push_back(boost::json::object{{"file", file}, {"count", std::int64_t(photos)}});
        }
    }
    keepNotice();
}

// What another copy wrote while this one waited for the catalog, kept
// beside it: the photographer hears where with the next listing.
void Catalog::reportOtherCopyKept(const fs::path& kept) {
    {
        std::lock_guard<std::mutex> g(listingMutex_);
        for (std::optional<boost::json::object>* report : {&recovery_, &loadReport_}) {
            if (!*report) *report = boost::json::object{{"type", "kept"}, {"count", 0}, {"file", ""}};
            (**report)["otherCopy"] = kept.string();
        }
    }
    keepNotice();
}

void Catalog::keepNotice() {
    std::optional<std::string> text;
    {
        std::lock_guard<std::mutex> g(listingMutex_);
        if (recovery_) text = json::write(*recovery_);
    }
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
    const boost::json::value* kept = o ? o->if_contains("kept") : nullptr;
    const boost::json::value* otherCopy = o ? o->if_contains("otherCopy") : nullptr;
    auto isCount = [](const boost::json::value* n) { return n && n->is_int64() && n->get_int64() >= 0; };
    bool valid = type && type->is_string() &&
                 (type->get_string() == "backup" || type->get_string() == "empty" || type->get_string() == "kept") &&
                 isCount(count) && file && file->is_string() && (!kept || kept->is_array()) &&
                 (!otherCopy || (otherCopy->is_string() && !otherCopy->get_string().empty()));
    boost::json::array keptList;
    if (valid && kept) {
        for (const auto& k : kept->get_array()) {
            const boost::json::object* e = k.if_object();
            const boost::json::value* name = e ? e->if_contains("file") : nullptr;
            const boost::json::value* n = e ? e->if_contains("count") : nullptr;
            if (!name || !name->is_string() || name->get_string().empty() || !isCount(n)) valid = false;
            else keptList.push_back(boost::json::object{{"file", name->get_string()}, {"count", n->get_int64()}});
        }
    }
    if (!valid) {
        log("CATALOGO: aviso de recuperación ilegible; se descarta");
        std::error_code ec;
        if (!refused_.load()) fs::remove(dir_ / kRecoveryNoticeFile, ec);
        return;
    }
    log("CATALOGO: la página aún no mostró la recuperación anterior; se avisa de nuevo");
    boost::json::object report{{"type", type->get_string()}, {"count", count->get_int64()}, {"file", file->get_string()}};
    if (!keptList.empty()) report["kept"] = std::move(keptList);
    if (otherCopy) report["otherCopy"] = otherCopy->get_string();
    std::lock_guard<std::mutex> g(listingMutex_);
    recovery_ = std::move(report);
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

std::set<std::string> Catalog::removedByPhotographer() const {
    std::lock_guard<std::mutex> g(removedMutex_);
    return removed_;
}

std::size_t Catalog::dropRemoved(std::vector<PhotoRecord>& records) const {
    std::lock_guard<std::mutex> g(removedMutex_);
    if (removed_.empty()) return 0;
    return std::erase_if(records, [&](const PhotoRecord& r) {
        auto id = textOf(r, "id");
        return id && removed_.count(std::string(*id));
    });
}

// After a rotation only the ids bak2 still holds, and the catalog does not,
// are worth keeping; with bak2 unknown (unreadable) every id stays.
void Catalog::pruneRemoved(const std::unordered_set<std::string>& inCatalog,
                           const std::unordered_set<std::string>* inBak2) {
    std::lock_guard<std::mutex> g(removedMutex_);
    const std::size_t before = removed_.size();
    std::erase_if(removed_, [&](const std::string& id) {
        return inCatalog.count(id) || (inBak2 && !inBak2->count(id));
    });
    if (removed_.size() != before) removedChanged_ = true;
}

// The backups must never lose the last good copy, and each is judged by
// what the catalog reader finds in it, by id, never by a count: nothing
// moves when the catalog is unchanged since the last rotation (after a
// recovery bak2 is still judged at once, so it is said with it), bak2 is
// replaced by rename (never removed first), bak1 is written through a
// temporary file, and the rotation is skipped when the catalog on disk is no
// longer the one read. A damaged or empty bak1 never moves over bak2: the
// catalog overwrites it. A bak2 holding photos that neither bak1 nor the
// catalog holds, and that the photographer did not remove, is first kept
// under a name of its own (a second name of the same file, so at every
// moment it is whole under one of them) and the photographer is told; when
// it cannot be kept, nothing moves.
void Catalog::rotateBackups(const fs::path& catalogFile, const std::string& goodBytes,
                            const FileIdentity& readIdentity, std::span<const PhotoRecord> catalog,
                            bool restored) {
    auto now = identityOf(catalogFile);
    if (!now || !(*now == readIdentity)) {
        log("CATALOGO: rotación de backups omitida (catalog.json cambió durante la carga)");
        return;
    }
    const fs::path bak1 = withSuffix(catalogFile, ".bak1"), bak2 = withSuffix(catalogFile, ".bak2");
    // bak1 unchanged since the last rotation holds the catalog itself.
    bool unchanged = false;
    std::optional<HeldPhotos> in1, in2;
    {
        auto old1 = platform::readFile(bak1);
        unchanged = old1 && *old1 == goodBytes;
        // An unchanged start moves nothing and reads no backup: whatever
        // bak2 holds is judged at the next start that changes something.
        if (unchanged && !restored) return;
        // bak2 is nearly always judged too: both are read at once.
        tbb::parallel_invoke([&] { if (!unchanged) in1 = heldBy(old1); },
                             [&] { in2 = heldBy(platform::readFile(bak2)); });
    }
    const HeldPhotos inCatalog(catalog);
    const HeldPhotos* newer1 = unchanged ? &inCatalog : in1 ? &*in1 : nullptr;
    const bool moveBak1 = newer1 && !newer1->empty();
    const std::set<std::string> removed = removedByPhotographer();
    const std::size_t only = moveBak1 && in2 ? photosOnlyIn(*in2, *newer1, inCatalog, removed) : 0;
    // A restored catalog identical to bak1 moves nothing unless bak2 holds
    // photos that no newer file holds: then it is kept and said with the
    // recovery, and bak1 takes its place so that it is said once.
    if (unchanged && !only) return;
    if (only) {
        const std::string name = bak2.filename().string();
        auto kept = keepBackupAside(bak2, opt_.setAside);
        if (!kept) {
            log("CATALOGO: rotación de backups omitida: " + name + " tiene " + std::to_string(only) +
                " fotos que no están en ningún archivo más nuevo y no se pudo apartar");
            return;
        }
        log("CATALOGO: " + name + " tiene " + std::to_string(only) +
            " fotos que no están en ningún archivo más nuevo; se conserva como " + kept->filename().string());
        reportKeptBackup(kept->filename().string(), only);
    }
    if (moveBak1 && std::rename(bak1.c_str(), bak2.c_str()) != 0) {
        // bak1 is still the only copy of what it holds: it is not overwritten.
        log("CATALOGO: rotación de backups omitida: no se pudo mover " + bak1.filename().string());
        return;
    }
    auto r = opt_.writeFile(bak1, goodBytes);
    if (!r.ok) log("CATALOGO: no se pudo escribir " + bak1.filename().string() + ": " + r.error);
    if (!removed.empty()) pruneRemoved(inCatalog.ids, moveBak1 ? &newer1->ids : in2 ? &in2->ids : nullptr);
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
    if (!takeLockAtLoad()) {
        refuseWritesForLock();
    } else {
        removeLeftoverTemporaries();
    }

    loadRemoved();
    loadUnshownNotice();

    std::vector<PhotoRecord> loaded;
    std::string goodBytes;          // what catalog.json holds now, when it is good
    FileIdentity goodIdentity;
    bool haveGood = false;

    // Writes the records of a backup as catalog.json at once, before
    // anything else may be queued.
    bool restored = false;
    auto restore = [&](std::vector<PhotoRecord> records) {
        loaded = std::move(records);
        restored = true;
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
    loadedIdentity_ = read.state == CatalogFileState::Usable ? std::optional(read.identity) : identityOf(file);
    std::string backupName;
    if (read.state == CatalogFileState::Usable) {
        loadedDigest_ = TextDigest{read.bytes.size(), std::hash<std::string>{}(read.bytes)};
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
    loaded_ = true;
    if (haveGood && !refused_.load() && !loaded.empty()) rotateBackups(file, goodBytes, goodIdentity, loaded, restored);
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
    // Tried again only now: a retry that took the lock halfway through the
    // load would write the records and folders before they were read.
    if (refusedForLock_.load()) retryLockLater();
}

}  // namespace orv::library
