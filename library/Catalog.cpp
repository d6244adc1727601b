#include "library/Catalog.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lang.h"
#include "platform/paths.h"

#include <ctime>
#include <functional>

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

void Catalog::refuseWrites(std::string reason, std::string english) {
    {
        std::lock_guard<std::mutex> g(refusedMutex_);
        if (refused_.load()) {
            // A second reason (a damaged catalog kept nowhere else) is not
            // lifted by taking the lock.
            refusedForLock_.store(false);
            return;
        }
        refusedReason_ = std::move(reason);
        refusedEnglish_ = english.empty() ? refusedReason_ : std::move(english);
        refused_.store(true);
    }
    log("CATALOGO: escrituras rechazadas: " + refusedWhy());
}

void Catalog::refuseWritesForLock() {
    {
        std::lock_guard<std::mutex> g(refusedMutex_);
        lockReason_ = lock_.error();
        lockEnglish_ = lock_.errorEnglish();
    }
    if (lock_.unusable()) {
        // No wait makes such a lock ours: nothing is promised.
        refuseWrites("el bloqueo del catálogo no se puede usar (" + lock_.error() + "); los cambios no se guardarán",
                     "the catalog's lock cannot be used (" + lock_.errorEnglish() + "); changes will not be saved");
        return;
    }
    // Kept in memory meanwhile, and written once the lock is ours.
    refusedForLock_.store(true);
    refuseWrites(lock_.error() + "; los cambios se guardarán en cuanto lo deje",
                 lock_.errorEnglish() + "; changes will be saved as soon as it lets go");
}

std::pair<std::string, std::string> Catalog::lockRefusedWhy() const {
    std::lock_guard<std::mutex> g(refusedMutex_);
    if (!refused_.load()) return {};
    return {lockReason_, lockEnglish_};
}

std::string Catalog::refusedWhy() const {
    std::lock_guard<std::mutex> g(refusedMutex_);
    return refused_.load() ? refusedReason_ : std::string();
}

std::string Catalog::refusedWhyEnglish() const {
    std::lock_guard<std::mutex> g(refusedMutex_);
    return refused_.load() ? refusedEnglish_ : std::string();
}

std::optional<boost::json::object> Catalog::notSavedAnswer() const {
    if (!refused_.load()) return std::nullopt;
    return boost::json::object{{"saved", false}, {"error", "Not saved: " + refusedWhyEnglish()}};
}

void Catalog::addLockRegainedHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(regainMutex_);
    lockRegainedHooks_.push_back(std::move(hook));
}

std::optional<boost::json::object> Catalog::keptNotSavedNote() const {
    if (!refused_.load() || !keptUnwritten_.load()) return std::nullopt;
    // A later save is promised only while one will come: the lock another
    // copy holds is asked for again, a refusal of any other kind stays.
    const bool later = refusedForLock_.load();
    std::string es, en;
    {
        std::lock_guard<std::mutex> g(refusedMutex_);
        es = refusedReason_;
        en = refusedEnglish_;
    }
    return boost::json::object{{"saved", false},
                               {"notSaved", (later ? "Kept, not yet written: " : "Not saved: ") + en},
                               {"notSavedWhy", boost::json::object{{"es", es}, {"en", en}}},
                               {"savedLater", later}};
}

// ---- the data folder's lock ---------------------------------------------------------

bool Catalog::takeLockAtLoad() {
    if (lock_.acquire(dir_)) return true;
    const int holder = lock_.holder();
    if (!DataFolderLock::processIsEnding(holder)) return false;
    // A copy whose quit has ended but whose process a share keeps: it
    // writes nothing more, and lets go as soon as the share answers.
    log("CATALOGO: la copia que se cierra (pid " + std::to_string(holder) + ") aún tiene el catálogo; se espera hasta " +
        std::to_string(kEndingHolderWait.count() / 1000) + " s");
    const std::string es = kEndingHolderWords;
    const auto en = platform::orvNativeEN().find(es);
    callPage("_orvEsperandoCatalogo",
             boost::json::array{boost::json::string(platform::orvNL(es)),
                                boost::json::object{{"es", es}, {"en", en == platform::orvNativeEN().end() ? es : en->second}}});
    const auto taken = [this] { return lock_.acquire(dir_); };
    const bool held = opt_.waitSaying ? opt_.waitSaying(platform::orvNL(es), kEndingHolderWait, taken)
                                      : platform::waitUntil(kEndingHolderWait, taken);
    callPage("_orvEsperandoCatalogo", boost::json::array{nullptr});
    if (held) log("CATALOGO: la copia que se cerraba soltó el catálogo");
    return held;
}

void Catalog::retryLockLater() {
    saveQueue_.asyncAfter(kLockRetry, [this] { tryLockAgain(); });
}

// On the save queue, so no write of ours runs meanwhile.
void Catalog::tryLockAgain() {
    if (letGo_.load() || !refusedForLock_.load()) return;
    if (!lock_.acquire(dir_)) {
        retryLockLater();
        return;
    }
    // What the other copy wrote after this one read the catalog stays on
    // disk under a name of its own: ours replaces catalog.json.
    const fs::path file = dir_ / "catalog.json";
    std::optional<fs::path> keptAside;
    if (otherCopyChangedCatalog(file)) {
        keptAside = opt_.setAside(file, "otra-copia-" + platform::localStamp(std::time(nullptr)));
        if (keptAside) log("CATALOGO: lo que la otra copia escribió queda en " + keptAside->string());
    }
    {
        std::lock_guard<std::mutex> g(refusedMutex_);
        refusedForLock_.store(false);
        refused_.store(false);
        refusedReason_.clear();
        refusedEnglish_.clear();
        lockReason_.clear();
        lockEnglish_.clear();
    }
    log("CATALOGO: el catálogo vuelve a ser de esta copia; se guarda lo hecho mientras tanto");
    if (keptAside) {
        reportOtherCopyKept(*keptAside);
        // The write below tells the page, which then lists the catalog
        // again and so hears where the other copy's catalog went.
        guardadoFallidoAvisado_.store(true);
    }
    savePending_.store(false);
    keptUnwritten_.store(false);
    lastSaveOk_.store(writeCatalogSnapshot(store_->snapshot(), loadedOK_.load()));
    saveFolders();
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> g(regainMutex_);
        hooks = lockRegainedHooks_;
    }
    for (const auto& hook : hooks) hook();
}

// Whether catalog.json holds other text than this copy read at its load:
// the other copy rewriting what it read (as its quit does) changed nothing.
bool Catalog::otherCopyChangedCatalog(const fs::path& file) const {
    const auto now = identityOf(file);
    if (!now) return false;
    if (loadedIdentity_ && *now == *loadedIdentity_) return false;
    if (!loadedDigest_) return true;
    const auto bytes = platform::readFile(file);
    return !bytes || bytes->size() != loadedDigest_->size || std::hash<std::string>{}(*bytes) != loadedDigest_->hash;
}

void Catalog::releaseDataFolderLock() {
    letGo_.store(true);
    // After every write queued before this: none may run without the lock.
    auto letGo = [this] {
        refuseWrites("el programa se ha cerrado", "the program has quit");
        lock_.release();
    };
    // A write the data folder's share holds: the lock goes once it is done.
    if (writesHeld_.load()) saveQueue_.async(letGo);
    else saveQueue_.sync(letGo);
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
    if (refused_.load()) keptUnwritten_.store(true);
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

void Catalog::beginLastWrite() {
    if (lastWriteAsked_.exchange(true)) return;
    lastWriteBegan_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    {
        std::lock_guard<std::mutex> g(debounceMutex_);
        hurry_ = true;  // a pending debounced save goes now; the quit ends its delays
    }
    debounceCv_.notify_all();
    saveQueue_.async([this] {
        lastSaveOk_.store(writeCatalogSnapshot(store_->snapshot(), loadedOK_.load()));
        lastWriteDone_.store(true);
    });
}

bool Catalog::lastWriteOwed() const { return lastWriteAsked_.load() && !lastWriteDone_.load(); }

std::chrono::milliseconds Catalog::lastWriteWaited() const {
    if (!lastWriteAsked_.load()) return std::chrono::milliseconds(0);
    const std::chrono::steady_clock::time_point began{std::chrono::steady_clock::duration(lastWriteBegan_.load())};
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
}

void Catalog::flushAtQuit() {
    if (lastWriteAsked_.load()) {
        if (!lastWriteDone_.load()) {
            // Held by the share: a change made since has its write queued
            // behind it (the quit's hurry already ended its delay).
            writesHeld_.store(true);
            log("CATALOGO: la última escritura espera a la carpeta de datos; termina cuando responda");
            return;
        }
        if (!savePending_.load()) return;
    }
    {
        std::lock_guard<std::mutex> g(debounceMutex_);
        hurry_ = true;
    }
    debounceCv_.notify_all();
    auto done = std::make_shared<std::atomic<bool>>(false);
    saveQueue_.async([this, done] {
        lastSaveOk_.store(writeCatalogSnapshot(store_->snapshot(), loadedOK_.load()));
        done->store(true);
    });
    if (platform::waitUntil(kQuitWriteBound, [&done] { return done->load(); }, std::chrono::milliseconds(10))) return;
    writesHeld_.store(true);
    log("CATALOGO: la última escritura espera a la carpeta de datos; termina cuando responda");
}

void Catalog::afterWrites(std::function<void()> then) { saveQueue_.async(std::move(then)); }

bool Catalog::writeCatalogSnapshot(const CatalogSnapshot& snapshot, bool loadedOK) {
    if (!loaded_.load()) {
        // Writing before the file was read would replace a catalog never seen.
        log("CATALOGO: guardado omitido (el catálogo aún no se ha cargado)");
        return false;
    }
    if (refused_.load()) {
        keptUnwritten_.store(true);
        log("CATALOGO: guardado omitido: " + refusedWhy());
        avisarGuardadoFallido("catálogo", refusedWhy(), refusedWhyEnglish());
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

void Catalog::avisarGuardadoFallido(const std::string& store, const std::string& error, const std::string& english) {
    guardadoFallidoAvisado_.store(true);
    const auto oneLine = [](std::string text) {
        for (char& c : text)
            if (c == '\n') c = ' ';
        return text;
    };
    const std::string message = oneLine(store + ": " + error);
    // The store's name and the error in English beside, for a page shown in English.
    const std::string storeEnglish = store == "catálogo" ? "catalog" : store == "carpetas" ? "folders" : store;
    const std::string messageEnglish = oneLine(storeEnglish + ": " + (english.empty() ? error : english));
    callPage("_orvGuardadoFallido",
             boost::json::array{boost::json::string(message),
                                boost::json::object{{"es", message}, {"en", messageEnglish}}});
}

}  // namespace orv::library
