#include "library/Catalog.h"

#include "platform/paths.h"

#include <syslog.h>

namespace fs = std::filesystem;

namespace orv::library {

Catalog::Catalog(CatalogOptions options)
    : opt_(std::move(options)),
      store_(std::make_shared<CatalogStore>()),
      probe_(opt_.probe) {
    dir_ = opt_.dataDir.empty() ? platform::dataDir() : opt_.dataDir;
    platform::ensurePrivateDir(dir_);
    if (!opt_.writeFile) opt_.writeFile = platform::writeFileAtomic;
    if (!opt_.setAside) opt_.setAside = platform::keepAside;
}

Catalog::~Catalog() {
    {
        std::lock_guard<std::mutex> g(debounceMutex_);
        stopping_ = true;  // a pending save is written now, not after its delay
    }
    debounceCv_.notify_all();
}

void Catalog::log(const std::string& line) const {
    if (opt_.systemLog) { opt_.systemLog(line); return; }
    ::syslog(LOG_NOTICE, "%s", line.c_str());
}

void Catalog::callPage(const std::string& function, boost::json::array args) const {
    if (opt_.callPage) opt_.callPage(function, args);
}

fs::path Catalog::foldersFilePath(const std::string& name) const {
    platform::ensurePrivateDir(dir_);
    return dir_ / name;
}

void Catalog::addStoreLoader(std::function<void()> loader) { storeLoaders_.push_back(std::move(loader)); }

std::optional<boost::json::object> Catalog::recoveryReport() const {
    std::lock_guard<std::mutex> g(listingMutex_);
    return loadReport_;
}

void Catalog::setLastImportIds(std::vector<std::string> ids) {
    std::lock_guard<std::mutex> g(listingMutex_);
    lastImportIds_ = std::move(ids);
}

void Catalog::refuseWrites(std::string reason) {
    if (refused_.load()) return;
    refusedReason_ = std::move(reason);
    refused_.store(true);
    log("CATALOGO: escrituras rechazadas: " + refusedReason_);
}

// ---- saving ---------------------------------------------------------------------

void Catalog::waitUntilSaved() {
    do saveQueue_.sync([] {});
    while (savePending_.load());
}

void Catalog::settleCatalogFile() {
    if (savePending_.load()) flushCatalogSave();
    else saveQueue_.sync([] {});
}

void Catalog::saveCatalogToDisk() {
    if (savePending_.exchange(true)) return;  // one write serves every request of the delay
    saveQueue_.async([this] { debouncedSave(); });
}

void Catalog::debouncedSave() {
    {
        std::unique_lock<std::mutex> g(debounceMutex_);
        debounceCv_.wait_for(g, std::chrono::milliseconds(opt_.saveDelayMs), [&] { return hurry_ || stopping_; });
    }
    // Cleared before the snapshot: a change made after it asks for a new write.
    savePending_.store(false);
    lastSaveOk_.store(writeCatalogSnapshot(store_->snapshot(), loadedOK_.load()));
}

void Catalog::afterPendingSave(std::function<void(bool written)> done) {
    saveCatalogToDisk();
    // The queue is serial: this runs after the write the request above queued
    // or joined, whose snapshot is taken after every change made before it.
    saveQueue_.async([this, done = std::move(done)] { done(lastSaveOk_.load()); });
}

bool Catalog::flushCatalogSave() {
    {
        std::lock_guard<std::mutex> g(debounceMutex_);
        hurry_ = true;  // a pending debounced save goes now instead of after its delay
    }
    debounceCv_.notify_all();
    // The snapshot is taken when the write runs, so it is never older than a
    // debounced write queued before it.
    bool written = false;
    saveQueue_.sync([&] {
        written = writeCatalogSnapshot(store_->snapshot(), loadedOK_.load());
        lastSaveOk_.store(written);
    });
    std::lock_guard<std::mutex> g(debounceMutex_);
    hurry_ = false;
    return written;
}

bool Catalog::writeCatalogSnapshot(const CatalogSnapshot& snapshot, bool loadedOK) {
    if (!loaded_.load()) {
        // Writing before the file was read would replace a catalog never seen.
        log("CATALOGO: guardado omitido (el catálogo aún no se ha cargado)");
        return false;
    }
    if (refused_.load()) {
        log("CATALOGO: guardado omitido: " + refusedReason_);
        avisarGuardadoFallido("catálogo", refusedReason_);
        return false;
    }
    if (!loadedOK && snapshot.empty()) {
        log("CATALOGO: guardado omitido (carga fallida y catálogo vacío en memoria)");
        return false;
    }
    // Before the catalog that no longer holds them: see rotateBackups.
    writeRemoved();
    SerializedCatalog s = serializeCatalog(snapshot);
    if (s.repairedRecords)
        log("CATALOGO: " + std::to_string(s.repairedRecords) + " fotos con números no válidos guardadas con null");
    return writeCatalogText(s.text);
}

bool Catalog::writeCatalogText(const std::string& text) {
    platform::WriteResult r = opt_.writeFile(foldersFilePath("catalog.json"), text);
    if (!r.ok) {
        log("CATALOGO: ERROR guardando: " + r.error);
        avisarGuardadoFallido("catálogo", r.error);
        return false;
    }
    ++writeCount_;
    avisarGuardadoOK();
    return true;
}

void Catalog::avisarGuardadoOK() {
    if (guardadoFallidoAvisado_.exchange(false)) callPage("_orvGuardadoOK", {});
}

void Catalog::avisarGuardadoFallido(const std::string& store, const std::string& error) {
    guardadoFallidoAvisado_.store(true);
    std::string message = store + ": " + error;
    for (char& c : message)
        if (c == '\n') c = ' ';
    callPage("_orvGuardadoFallido", boost::json::array{boost::json::string(message)});
}

}  // namespace orv::library
