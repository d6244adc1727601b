#pragma once
// The photographer's catalog as the rest of the program sees it: the record
// store, its file catalog.json with two rotating backups and recovery, the
// debounced save on the serial queue "orv.catalog.save", the folder list, the
// listing for the page and the report of failed writes. Nothing here may ever
// lose the catalog: a damaged file is set aside before anything is written,
// an empty catalog from a failed load is never written, and a catalog that is
// not ours to write (another instance, an unmovable damaged file) is never
// written at all. A kill at any moment of a start leaves the photos in a
// whole file under a name the next start reads (catalog.json or a backup).
//
// The library sits below the bridge: page calls leave through `PageCaller`,
// which the bridge wires to its page path (it may be called from any thread).
#include "library/CatalogFile.h"
#include "library/CatalogStore.h"
#include "library/DataFolderLock.h"
#include "library/Folders.h"
#include "library/OriginalsProbe.h"
#include "platform/files.h"
#include "platform/queues.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <unordered_set>

namespace orv::engine { class ImageProcessor; }

namespace orv::library {

// Calls window[function](...args) in the page; any thread.
using PageCaller = std::function<void(const std::string& function, const boost::json::array& args)>;
// One line for the system log (always written, diagnostics on or off).
using SystemLog = std::function<void(const std::string& line)>;
// The one way files are written; tests put a failing one in its place.
using FileWriter = std::function<platform::WriteResult(const std::filesystem::path&, std::string_view)>;

struct CatalogOptions {
    std::filesystem::path dataDir;   // empty: platform::dataDir()
    PageCaller callPage;             // empty: page calls are dropped
    SystemLog systemLog;             // empty: syslog(3)
    FileWriter writeFile;            // empty: platform::writeFileAtomic
    // Keeps a damaged file's bytes under its set-aside name without taking
    // the file away (the load then replaces or removes it); empty:
    // platform::keepAside.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&, const std::string&)> setAside;
    OriginalsProbe::Options probe;   // existence checks of the listing
    // The engine whose per-photo stores the load fills and in which it
    // installs the roll lookup; none: no engine is fed (tools, tests).
    engine::ImageProcessor* engine = nullptr;
    // Debounce of save requests, in milliseconds.
    int saveDelayMs = 400;
    // The load's wait for a copy whose quit has ended and that still holds
    // the catalog: shows `words` (in the interface language) while it asks
    // `taken` again and again, until it holds or `limit` has passed; gives
    // what `taken` last gave. Empty: the load waits without a window.
    std::function<bool(const std::string& words, std::chrono::milliseconds limit, const std::function<bool()>& taken)>
        waitSaying;
};

class Catalog {
public:
    explicit Catalog(CatalogOptions options = {});
    ~Catalog();  // waits for queued writes; does not flush
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    CatalogStore& store() { return *store_; }
    const CatalogStore& store() const { return *store_; }
    // The engine fed by the load; none for tools and tests without one.
    engine::ImageProcessor* engine() const { return opt_.engine; }
    // The existence check of the listing (never hangs on a vanished volume).
    const OriginalsProbe& originalsProbe() const { return probe_; }

    // ---- persistence -------------------------------------------------------
    // Loads catalog.json (recovering from the backups), feeds the engine's
    // stores, installs the roll lookup, runs the registered store loaders and
    // loads the folder list. Synchronous; call once, before anything else.
    void loadCatalogFromDisk();
    // Requests a save: any thread, returns at once; requests within the
    // debounce give one write of the catalog as it is when the delay ends.
    void saveCatalogToDisk();
    // Writes the catalog now and waits (after any write queued before it).
    // True when the file now holds the catalog as it was at the write.
    bool flushCatalogSave();
    // Runs `done` on the save queue once every save requested before this
    // call has been written: with true when the last of those writes
    // succeeded. What must wait until a change is on disk goes here.
    void afterPendingSave(std::function<void(bool written)> done);
    // Writes one snapshot; runs on the save queue. True when written.
    bool writeCatalogSnapshot(const CatalogSnapshot& snapshot, bool loadedOK);
    // Reports a failed write of a store ("catálogo", "roll-refs", …) to the page.
    // `english`, when given, is the error in English (else it is taken as
    // it stands); the page shows the words of its language.
    void avisarGuardadoFallido(const std::string& store, const std::string& error, const std::string& english = {});
    // A store written after a reported failure: the page hears it once.
    void avisarGuardadoOK();
    // Other library stores that load with the catalog (rolls, colours,
    // profiles) register here; they run once the records are in the store and
    // the roll lookup is installed (also when there is no catalog.json).
    void addStoreLoader(std::function<void()> loader);

    // Files of ours beside the catalog: the recovery report not yet shown by
    // the page, and the ids of photos the photographer removed that a backup
    // may still hold.
    static constexpr const char* kRecoveryNoticeFile = "catalog-recovery.json";
    static constexpr const char* kRemovedFile = "catalog-removed.json";

    // The product folder (created 0700 when missing) joined with `name`.
    std::filesystem::path foldersFilePath(const std::string& name) const;

    bool catalogLoadedOK() const { return loadedOK_.load(); }
    // True when this process holds the data folder's lock (taken by the load).
    bool holdsDataFolderLock() const { return lock_.held(); }
    // True when nothing may be written (second instance, or a damaged
    // catalog that could be neither set aside nor copied).
    bool writesRefused() const { return refused_.load(); }
    // Why, in Spanish and in English; empty while writes are allowed.
    std::string refusedWhy() const;
    std::string refusedWhyEnglish() const;
    // What an action that changed the catalog answers instead of saying it
    // saved while writes are refused: the change is kept in memory and
    // written once the catalog is ours again. None while writes go ahead.
    std::optional<boost::json::object> notSavedAnswer() const;
    // What the reply of any other action that changed the catalog carries
    // beside its own members while writes are refused: the change is kept
    // and will be written once the catalog is ours, so it is no failure (no
    // "error", which the page takes as one), yet never said to be saved.
    // None while writes go ahead, and while nothing has been kept unwritten
    // (an action that changed nothing, a cancelled one, says nothing).
    std::optional<boost::json::object> keptNotSavedNote() const;
    // A change of a store of ours (rolls, colours, profiles) is kept but
    // not written because the catalog refuses writes.
    void noteKeptUnwritten() { keptUnwritten_.store(true); }
    // Runs on the save queue once the catalog is ours again, after the
    // catalog and the folder list are written: the other stores write what
    // they kept meanwhile.
    void addLockRegainedHook(std::function<void()> hook);
    // The quit's last write. The data folder may lie on a share that has
    // stopped answering, where a write waits without bound: the quit begins
    // the write while the page can still say what it waits for, asks whether
    // it is still owed, and ends within its bound whatever the share does.
    // A write the share holds finishes when it answers, and what the quit
    // asks to run after it (the lock's release, the process's end) runs then.
    void beginLastWrite();
    bool lastWriteOwed() const;
    // How long the last write has been under way (zero when not begun).
    std::chrono::milliseconds lastWriteWaited() const;
    // The quit hook: the catalog as it is now is written, within
    // kQuitWriteBound; nothing is written again when the last write began
    // above is done and nothing changed since, and nothing is waited for
    // while it is still held (a write queued after it takes what changed).
    void flushAtQuit();
    static constexpr std::chrono::milliseconds kQuitWriteBound{3000};
    // Whether a write of the quit was still held when its bound ran out.
    bool writesHeld() const { return writesHeld_.load(); }
    // Runs `then` on the save queue after every write queued before.
    void afterWrites(std::function<void()> then);

    // Changes are kept unwritten while another copy holds the catalog: the
    // lock is still asked for every kLockRetry, so a quit may wait for it.
    bool changesAwaitLock() const { return refusedForLock_.load() && keptUnwritten_.load() && !letGo_.load(); }
    // Why the lock was refused, without what that means for saving (Spanish,
    // English); empty while writes are allowed.
    std::pair<std::string, std::string> lockRefusedWhy() const;
    // At a quit, once the catalog is written: the data folder's lock is
    // let go, and nothing is written from then on. A process that a share
    // keeps alive after its quit holds no lock a launch waits for.
    void releaseDataFolderLock();
    // A launch that finds the lock held by a copy whose quit has ended
    // (a share keeps it alive) waits this long for it at the load; a lock
    // still held after that, or held by a copy at work, is asked for again
    // every kLockRetry for the whole session, and once taken the catalog
    // and the folder list are written with every change made meanwhile.
    static constexpr std::chrono::milliseconds kEndingHolderWait{6000};
    static constexpr std::chrono::milliseconds kLockRetry{1000};
    // What that wait says, in Spanish (the native table gives the English):
    // on the screen, and to the page as _orvEsperandoCatalogo(words, {es,
    // en}), then _orvEsperandoCatalogo(null) once it is over.
    static constexpr const char* kEndingHolderWords =
        "Esperando a que la copia de Orvane que se está cerrando suelte el catálogo…";
    // The recovery report of the load, not cleared (for tests and tools).
    std::optional<boost::json::object> recoveryReport() const;
    // The page has shown the listing that carried the recovery report: the
    // note kept on disk for it is no longer needed. Until then every start
    // sends the report again, so a process ended between the recovery and
    // the page's first listing does not lose it.
    void recoveryNoticeShown();
    // Photos the photographer removed from the catalog: the backups may let
    // them go, and a catalog restored from a backup leaves them out. An
    // older backup holding any other photo that no newer file holds is kept
    // under a name of its own before the rotation replaces it, and said.
    void noteRemovedByPhotographer(const std::vector<std::string>& ids);
    // Completed catalog writes since construction.
    std::size_t writeCount() const { return writeCount_.load(); }
    // Blocks until no debounced save is pending and the save queue is idle.
    void waitUntilSaved();
    // Makes catalog.json the catalog as it is now: a pending save is written
    // at once, a write under way is waited for; nothing is written when the
    // file is already current.
    void settleCatalogFile();

    // ---- listing -------------------------------------------------------------
    // The whole catalog for the page, with computed keys; clears the recovery
    // report. Any thread; checks originals without hanging on a slow volume.
    std::string catalogToJSON();
    void setLastImportIds(std::vector<std::string> ids);

    // ---- folders -------------------------------------------------------------
    Folders& folders() { return folders_; }
    boost::json::object createFolder(std::string_view name);
    boost::json::object renameFolder(std::string_view folderId, std::string_view name);
    boost::json::object deleteFolder(std::string_view folderId);
    boost::json::object assignFolder(std::string_view photoId, std::string_view folderId);
    // Writes folders.json with the list as it is (after changes made through
    // folders() directly); a failed write is reported like the others.
    void saveFolders();

    // One line for the system log (the options' systemLog, else syslog).
    void log(const std::string& line) const;

private:
    void callPage(const std::string& function, boost::json::array args) const;
    void debouncedSave();
    std::optional<CatalogFileRead> readBackups(const std::filesystem::path& catalogFile, bool orEmpty,
                                               std::string& backupName);
    void rotateBackups(const std::filesystem::path& catalogFile, const std::string& goodBytes,
                       const FileIdentity& readIdentity, std::span<const PhotoRecord> catalog, bool restored);
    std::set<std::string> removedByPhotographer() const;
    // Leaves out the records of photos the photographer removed; how many.
    std::size_t dropRemoved(std::vector<PhotoRecord>& records) const;
    void pruneRemoved(const std::unordered_set<std::string>& inCatalog, const std::unordered_set<std::string>* inBak2);
    void loadRemoved();
    bool writeRemoved();
    void reportRecovery(boost::json::object report, const std::string& line);
    void reportKeptBackup(const std::string& file, std::size_t photos);
    void keepNotice();
    void loadUnshownNotice();
    bool writeCatalogText(const std::string& text);
    void loadFolders();
    void feedEngine(std::span<const PhotoRecord> records);
    void runStoreLoaders();
    void refuseWrites(std::string reason, std::string english = {});
    void refuseWritesForLock();
    // Takes the data folder's lock at the load, waiting within
    // kEndingHolderWait for a holder that is ending.
    bool takeLockAtLoad();
    void retryLockLater();
    void tryLockAgain();
    bool otherCopyChangedCatalog(const std::filesystem::path& file) const;
    void reportOtherCopyKept(const std::filesystem::path& kept);
    void removeLeftoverTemporaries();
    std::optional<std::filesystem::path> setAsideDamaged(const std::filesystem::path& file);

    CatalogOptions opt_;
    std::filesystem::path dir_;
    std::shared_ptr<CatalogStore> store_;  // shared so the roll lookup can outlive us safely
    Folders folders_;
    DataFolderLock lock_;
    OriginalsProbe probe_;
    std::vector<std::function<void()>> storeLoaders_;

    std::atomic<bool> loaded_{false};    // a load has run: writing is allowed
    std::atomic<bool> loadedOK_{false};
    std::atomic<bool> refused_{false};
    mutable std::mutex refusedMutex_;
    std::string refusedReason_, refusedEnglish_;  // set before refused_ becomes true
    std::string lockReason_, lockEnglish_;        // the lock's own part of them
    // Writes are refused only because another process held the lock: they
    // are allowed again once it is taken.
    std::atomic<bool> refusedForLock_{false};
    std::atomic<bool> letGo_{false};     // the quit let the lock go
    std::atomic<bool> keptUnwritten_{false};  // a change was kept while writes were refused
    std::mutex regainMutex_;
    std::vector<std::function<void()>> lockRegainedHooks_;
    std::optional<FileIdentity> loadedIdentity_;  // catalog.json as the load found it
    struct TextDigest {
        std::size_t size = 0, hash = 0;
    };
    std::optional<TextDigest> loadedDigest_;  // its text, when it was a usable catalog
    std::atomic<bool> guardadoFallidoAvisado_{false};
    std::atomic<std::size_t> writeCount_{0};
    std::atomic<bool> foldersLoadFailed_{false};
    std::atomic<bool> foldersRefused_{false};

    mutable std::mutex listingMutex_;    // recovery report and last import ids
    std::optional<boost::json::object> recovery_;      // cleared by the first listing
    std::optional<boost::json::object> loadReport_;    // kept
    std::vector<std::string> lastImportIds_;
    bool noticeHandedOut_ = false;                     // a listing carried the report

    // Ids removed by the photographer that a backup may still hold; written
    // before the catalog that no longer holds them.
    mutable std::mutex removedMutex_;
    std::set<std::string> removed_;
    bool removedChanged_ = false;

    // The debounce: a queued save waits out the delay unless a flush or the
    // destructor wants it now.
    std::mutex debounceMutex_;
    std::condition_variable debounceCv_;
    bool hurry_ = false;
    bool stopping_ = false;
    std::atomic<bool> savePending_{false};
    std::atomic<bool> lastWriteAsked_{false}, lastWriteDone_{false}, writesHeld_{false};
    std::atomic<std::chrono::steady_clock::rep> lastWriteBegan_{0};
    std::atomic<bool> lastSaveOk_{false};  // the last write of the catalog succeeded
    // Last member: destroyed first, running its queued writes while
    // everything they use still exists.
    platform::SerialQueue saveQueue_{"orv.catalog.save"};
};

}  // namespace orv::library
