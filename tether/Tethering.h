#pragma once
// Where the camera sessions and the watched folder meet the rest of the
// program: the session settings, the one ingest worker, the watched folder,
// and the pushes to the page (status texts, the Sony connection, the camera
// list). The camera sessions connect their callbacks to captureArrived and
// the push functions; everything here may be called from any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "platform/queues.h"
#include "tether/CameraSeams.h"
#include "tether/CaptureJournal.h"
#include "tether/FolderWatch.h"
#include "tether/Ingest.h"
#include "tether/SessionSettings.h"
#include "tether/StatusLog.h"
#include "tether/TetherCameraManager.h"

namespace orv::tether {

struct TetheringHooks {
    // Calls a page function (any thread; the caller delivers on the main thread).
    std::function<void(const std::string& function, const boost::json::array& args)> callPage;
    std::function<void(const std::string& line)> diagLog;    // the diagnostic log
    std::function<void(const std::string& line)> systemLog;  // empty: syslog(3)
    // Main thread: append the record, save, start tagging; whether it
    // became a photo (see IngestServices::deliver).
    std::function<bool(const PhotoRecord&)> deliver;
    // Main thread: write these members into the record of `id` (a null
    // removes the key) and save; false when no record has that id. A
    // capture's own analysis, which follows its photo, and what a capture
    // read again after it changed gives its photo.
    std::function<bool(const std::string& id, const boost::json::object& fields)> updateRecord;
    // Any thread: the catalog's record of the file at `path` (the same path,
    // or the same file by device and inode), or none when it is no photo.
    std::function<std::optional<PhotoRecord>(const std::string& path)> photoOf;
    // Any thread: every record of the file at `path` (its photo and the
    // photo's virtual copies), in catalog order.
    std::function<std::vector<PhotoRecord>(const std::string& path)> photosOf;
    // Worker: see IngestServices::putThumbnail.
    std::function<void(const std::string& id, const std::string& look, const std::string& made,
                       const std::string& target)>
        putThumbnail;
    // Any thread: the catalog's records whose path lies in `folder`.
    std::function<std::vector<PhotoRecord>(const std::string& folder)> photosIn;
    engine::ImageProcessor* engine = nullptr;                 // null: the shared engine
    std::shared_ptr<SonySession> sony;                        // null: a session that does nothing
    std::shared_ptr<LiveCalibration> live;                    // null: a calibration that does nothing
    std::shared_ptr<platform::camera::CameraService> cameras; // null: the simulated or USB cameras
    // The JPEG wait of camera sessions (empty: a timeout on the main context).
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    IngestTiming ingestTiming;
    WatchTiming watchTiming;
    // Runs `then` once what was delivered before is in the catalog on disk
    // (with false when that write failed). Empty: at once.
    std::function<void(std::function<void(bool written)> then)> afterCatalogSaved;
    std::shared_ptr<CaptureJournal> journal;  // null: the one in the data folder
    // The watched folder's files offered and not yet settled (null: the one
    // in the data folder, kFolderJournalName).
    std::shared_ptr<CaptureJournal> folderJournal;
};

// What the watched folder owes across a quit or a kill, in the data folder.
inline constexpr const char* kFolderJournalName = "carpeta-vigilada-pendientes.json";

class Tethering {
public:
    explicit Tethering(TetheringHooks hooks);
    // Stops the watch, then the ingest worker: the capture under way is
    // waited for a few seconds, and one still held after that (its file on
    // a share that stopped) is let go on a thread of its own, never waited for.
    ~Tethering();

    SessionSettings& settings() { return *settings_; }
    SonySession& sony() { return *hooks_.sony; }
    LiveCalibration& live() { return *hooks_.live; }
    CaptureIngest& ingest() { return *ingest_; }
    FolderWatch& watch() { return *watch_; }

    // The watched folder: start (or restart) with the folder's film stock;
    // stop keeps the folder and its seen names. An empty folder starts a
    // watch whose passes do nothing. A path that is not an existing folder,
    // one of the program's own folders, or one whose disk does not answer
    // within the bound, starts nothing and changes nothing. The folder is
    // asked on the calling thread (a worker, never the main thread); stop
    // returns at once. A folder refused because its disk did not answer is
    // asked again, each watch interval on a thread of its own, until it
    // answers (the page hears _tetherFolderAnswers, so it no longer says the
    // disk does not answer) or the next start or stop.
    enum class WatchStart { started, notFullPath, notAFolder, programFolder, unanswered };
    WatchStart startTether(const std::string& folder, const std::string& filmStock);
    void stopTether();
    // Tells the page whether the watched folder's disk answers.
    void pushWatchAnswering(bool answers);

    // A camera saved a capture: ingested with the session's settings on the
    // ingest worker, never on the calling thread.
    void captureArrived(const std::string& path);
    // Camera captures that landed in the save folder in an earlier run (or
    // earlier in this one) and never reached the catalog on disk (a kill, a
    // power cut, a quit that could not wait) are ingested now, once each.
    // `catalogued` tells whether a file is already a photo of the catalog.
    void takeInLeftovers(const std::function<bool(const std::string& path)>& catalogued);
    // Held by a look for leftovers waiting for or running on its worker: the
    // captures it may find count as owed until it has handed them to the
    // ingest, so a quit right after the start does not leave them behind.
    std::shared_ptr<void> leftoversLookPending();
    // Pictures the cameras owe (the Sony session's, the copies of the
    // image-capture session), captures not yet ingested and files the
    // running watch has seen and not yet handed over.
    int capturesOwed();
    // What of it is pictures from a camera and what files of the watched
    // folder, in the words a quit says it waits for. The folder's files are
    // those with the ingest and those the watch has seen and owes (settling,
    // or given up while their disk did not answer).
    // `ingesting`: captures in the ingest, those already in the catalog
    // whose analysis still runs included. A look for an earlier run's
    // captures is in none of them: what it finds joins them as it reaches
    // the ingest.
    struct OwedBySource {
        int camera = 0, folder = 0, ingesting = 0;
    };
    OwedBySource owedBySource();

    // The image-capture session over the camera service, made on first use:
    // its camera list, status texts and copies go to the pushes and ingest.
    TetherCameraManager& tetherCamera();
    // Runs `work` with that session on its own control thread, in the order
    // asked: opening and closing a camera (a close waits for a copy under
    // way) and asking for its save folder never hold the caller.
    void withCamera(std::function<void(TetherCameraManager&)> work);
    // Closes the camera session and its watch, if one was ever made (quit).
    // Closing waits for a copy under way, which a save folder on a share
    // that stops can hold: it runs on a thread of its own, waited for up to
    // `limit` and otherwise let go (the quit knows of the copy and ends the
    // process without joining it). True when it ended in time.
    bool stopCameras(std::chrono::milliseconds limit);

    void pushTetherCamStatus(const std::string& msg);
    void pushSonyConnected(bool connected, const std::string& model);
    void pushCameraList(const std::vector<std::string>& names);

private:
    // Asks `folder` until its disk answers (see startTether).
    void askUntilAnswered(const std::string& folder);
    // Ends the asking of a refused folder; no page call of it once this returns.
    void stopAsking();

    TetheringHooks hooks_;
    // The asking of a refused folder: shared with its thread, which is never
    // joined (a silent share may hold it in a question).
    struct FolderAsking;
    std::shared_ptr<FolderAsking> asking_;
    // Shared with the ingest, which may outlive this (see the destructor).
    std::shared_ptr<SessionSettings> settings_ = std::make_shared<SessionSettings>();
    StatusLog status_;
    std::shared_ptr<CaptureJournal> journal_;
    std::shared_ptr<CaptureJournal> folderJournal_;
    struct SilentReads;
    std::shared_ptr<SilentReads> silent_;
    // A watched file offered to the ingest, noted until its outcome settles it.
    void offerWatched(const std::string& path, std::function<void(IngestOutcome)> done);
    // Looks for leftovers not yet done (shared with their tokens, which may
    // end on a worker).
    std::shared_ptr<std::atomic<int>> leftoverLooks_ = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<CaptureIngest> ingest_;
    std::unique_ptr<FolderWatch> watch_;
    std::mutex cameraMu_;
    std::shared_ptr<TetherCameraManager> camera_;
    std::unique_ptr<platform::SerialQueue> cameraControl_ =
        std::make_unique<platform::SerialQueue>("orv.tether.camera.control");
};

}  // namespace orv::tether
