#include "tether/Tethering.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <system_error>

#include "platform/lang.h"
#include "platform/paths.h"
#include "tether/SaveFolder.h"
#include "tether/ShotJournal.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::tether {

namespace {

// How long the destructor waits for the capture under way.
constexpr std::chrono::milliseconds kIngestLetGo{5000};

// Whether `parent`, a folder an earlier watch noted a file in, is the folder
// `folder` (resolved: `real`) under another spelling: a link, a path with a
// link in it. Asked on the question that lists `folder`, so only a folder
// on the same disk is resolved: that disk answers it, and a folder on
// another disk (one that may not answer) is another folder anyway.
bool sameFolder(const fs::path& parent, const fs::path& folder, const std::optional<fs::path>& real) {
    if (parent == folder) return true;
    if (!real) return false;
    const library::OriginalsProbe& probe = captureFolderProbe();
    if (probe.volumeOf(parent.string()).point != probe.volumeOf(folder.string()).point) return false;
    std::error_code ec;
    const fs::path resolved = fs::canonical(parent, ec);
    return !ec && resolved == *real;
}

// The files of `folder` an earlier watch noted and that never settled, by
// name: entries this run does not hold (their ingest is under way here)
// whose file is still there and is no photo yet. An entry noted under
// another spelling of the folder takes this start's, so its outcome finds it.
std::set<std::string> owedIn(CaptureJournal& journal,
                             const std::function<std::optional<PhotoRecord>(const std::string&)>& photoOf,
                             const std::string& folder) {
    const fs::path in = (fs::path(folder) / "x").lexically_normal().parent_path();
    std::optional<fs::path> real;
    std::error_code ec;
    if (fs::path r = fs::canonical(in, ec); !ec) real = r;
    std::set<std::string> names;
    for (const auto& path : journal.entries()) {
        const fs::path p = fs::path(path).lexically_normal();
        if (journal.held(path) || !sameFolder(p.parent_path(), in, real)) continue;
        // As the watch will offer it, so its outcome finds this entry.
        const std::string here = (fs::path(folder) / p.filename()).string();
        // Gone, or a photo already (its record reached the disk before the
        // journal heard): nothing left to take.
        std::error_code gone;
        if ((!fs::exists(here, gone) && !gone) || (photoOf && photoOf(here))) {
            journal.remove(path);
            continue;
        }
        if (here != path) {
            journal.note({here});
            journal.remove(path);
        }
        names.insert(p.filename().string());
    }
    return names;
}

// A status line for the page, in both languages (see pushTetherCamStatus).
bj::object statusArgument(const std::string& msg) {
    bj::object status{{"msg", platform::orvNLText(msg)}, {"es", msg}, {"en", platform::orvENText(msg)}};
    if (saysAPictureWasLost(msg)) status["lost"] = true;
    return status;
}

}  // namespace

// Watched files whose read was given up because their disk did not answer,
// said once each until their outcome comes.
struct Tethering::SilentReads {
    std::mutex mu;
    std::set<std::string> said;
};

struct Tethering::FolderAsking {
    std::mutex mu;  // also held while the page is told, so a stop waits for that
    std::condition_variable cv;
    std::uint64_t round = 0;  // each start, stop or new asking retires the asking before
};

Tethering::Tethering(TetheringHooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.sony) hooks_.sony = std::make_shared<SonySession>();
    if (!hooks_.live) hooks_.live = std::make_shared<LiveCalibration>();
    journal_ = hooks_.journal ? hooks_.journal : std::make_shared<CaptureJournal>();
    folderJournal_ = hooks_.folderJournal ? hooks_.folderJournal
                                          : std::make_shared<CaptureJournal>(platform::dataDir() / kFolderJournalName);
    IngestServices services;
    services.engine = hooks_.engine;
    services.settings = [settings = settings_] { return settings->snapshot(); };
    services.updateRecord = hooks_.updateRecord;
    services.photoOf = hooks_.photoOf;
    services.photosOf = hooks_.photosOf;
    services.putThumbnail = hooks_.putThumbnail;
    // A capture leaves the journal only once its record is on disk.
    services.deliver = [deliver = hooks_.deliver, after = hooks_.afterCatalogSaved,
                        journal = journal_](const PhotoRecord& record) {
        // Held already (an import took the file in first) is in the catalog too.
        const bool taken = !deliver || deliver(record);
        const bj::value* p = record.if_contains("path");
        if (!p || !p->is_string() || !journal->held(std::string(p->as_string()))) return taken;
        auto forget = [journal, path = std::string(p->as_string())](bool written) {
            if (written) journal->remove(path);
        };
        if (after) after(std::move(forget));
        else forget(true);
        return taken;
    };
    services.callPage = hooks_.callPage;
    services.systemLog = hooks_.systemLog;
    services.live = hooks_.live;
    services.timing = hooks_.ingestTiming;
    ingest_ = std::make_unique<CaptureIngest>(std::move(services));
    watch_ = std::make_unique<FolderWatch>(
        [this](const std::string& path, std::function<void(IngestOutcome)> done) { offerWatched(path, std::move(done)); },
        [this](const std::string& name) {
            const std::string path = (fs::path(watch_->folder()) / name).string();
            ingest_->reportFailedFile(path);
            folderJournal_->remove(path);  // said to fail: settled
        },
        hooks_.watchTiming, [this](bool answers) { pushWatchAnswering(answers); },
        [photosIn = hooks_.photosIn](const std::string& folder) {
            std::map<std::string, CaptureState> states;
            for (const auto& record : photosIn ? photosIn(folder) : std::vector<PhotoRecord>{}) {
                const auto path = library::textOf(record, "path");
                const auto state = captureStateOf(record);
                if (!state || !path) continue;
                // A photo and its virtual copies each keep the state they
                // were read from: one that differs (a quit between their
                // updates) has the file read again, as a changed file.
                const std::string name = fs::path(*path).filename().string();
                const auto [at, fresh] = states.emplace(name, *state);
                if (!fresh && at->second != *state) at->second = CaptureState{-1, 0};
            }
            return states;
        },
        [journal = folderJournal_, photoOf = hooks_.photoOf](const std::string& folder) {
            return owedIn(*journal, photoOf, folder);
        },
        [journal = folderJournal_](const std::vector<std::string>& paths) { journal->note(paths); });
    asking_ = std::make_shared<FolderAsking>();
    silent_ = std::make_shared<SilentReads>();
}

Tethering::~Tethering() {
    // The camera session hands copies to the ingest: it goes first, once
    // what was asked of it is done.
    cameraControl_.reset();
    camera_.reset();
    stopAsking();
    // The watch offers files to the ingest and hears back from it: stop its
    // passes first (a pass waiting on a silent share is left to end by
    // itself, handing nothing on), then let the worker finish the capture
    // under way.
    watch_->stop();
    // No capture starts any more; the one under way gets its time, as it
    // did at quit. One still reading a file on a share that stopped answering
    // would hold whoever joins it until the share answers: its worker is
    // then joined on a thread of its own, which owns the ingest (whose
    // services hold nothing of this).
    ingest_->finish(std::chrono::milliseconds(0));
    if (ingest_->finish(kIngestLetGo)) ingest_.reset();
    else std::thread([ingest = std::move(ingest_)]() mutable { ingest.reset(); }).detach();
    watch_.reset();
}

Tethering::WatchStart Tethering::startTether(const std::string& folder, const std::string& filmStock) {
    // A path that is no folder would be polled for ever while the page shows
    // a watch that can never see a capture: refuse it and leave the running
    // watch and the session's stock as they were.
    // The program writes thumbnails, previews and bakes into its own
    // folders: watched, each of them would come back as a new photo, whose
    // thumbnail would come back in turn.
    switch (folder.empty() ? CaptureFolder::usable : judgeCaptureFolder(folder)) {
        case CaptureFolder::notFullPath: return WatchStart::notFullPath;
        case CaptureFolder::notAFolder: return WatchStart::notAFolder;
        case CaptureFolder::programFolder: return WatchStart::programFolder;
        case CaptureFolder::unanswered: askUntilAnswered(folder); return WatchStart::unanswered;
        case CaptureFolder::usable: break;
    }
    // No folder at all: the running watch ends and passes that look at
    // nothing take its place, as a start with a folder would replace it.
    if (!watch_->start(folder)) {
        askUntilAnswered(folder);
        return WatchStart::unanswered;
    }
    stopAsking();
    settings_->update([&](TetherSettings& s) { s.stock = filmStock; });
    return WatchStart::started;
}

void Tethering::pushWatchAnswering(bool answers) {
    const std::string folder = watch_->folder();
    if (hooks_.diagLog)
        hooks_.diagLog(std::string("TETHER: la carpeta vigilada ") + (answers ? "responde de nuevo: " : "no responde: ") +
                       folder);
    if (hooks_.callPage)
        hooks_.callPage("_tetherWatchAnswering", bj::array{bj::object{{"folder", folder}, {"answering", answers}}});
}

void Tethering::stopTether() {
    stopAsking();
    watch_->stop();
}

void Tethering::stopAsking() {
    {
        std::lock_guard lk(asking_->mu);
        ++asking_->round;
    }
    asking_->cv.notify_all();
}

void Tethering::askUntilAnswered(const std::string& folder) {
    std::uint64_t round;
    {
        std::lock_guard lk(asking_->mu);
        round = ++asking_->round;
    }
    asking_->cv.notify_all();
    std::thread([asking = asking_, round, folder, interval = hooks_.watchTiming.interval, callPage = hooks_.callPage] {
        for (;;) {
            {
                std::unique_lock lk(asking->mu);
                if (asking->cv.wait_for(lk, interval, [&] { return asking->round != round; })) return;
            }
            if (askCaptureFolder(folder, [] {}) == library::Asked::unanswered) continue;
            std::lock_guard lk(asking->mu);
            if (asking->round != round) return;
            if (callPage) callPage("_tetherFolderAnswers", bj::array{bj::object{{"folder", folder}}});
            return;
        }
    }).detach();
}

namespace {

// A capture without a record for good (unreadable, refused, gone) has had
// its one outcome, said to the page: it is no leftover.
std::function<void(IngestOutcome)> settleInJournal(std::shared_ptr<CaptureJournal> journal, std::string path) {
    return [journal = std::move(journal), path = std::move(path)](IngestOutcome outcome) {
        if (outcome == IngestOutcome::failed || outcome == IngestOutcome::refused || outcome == IngestOutcome::absent)
            journal->remove(path);
    };
}

}  // namespace

void Tethering::offerWatched(const std::string& path, std::function<void(IngestOutcome)> done) {
    // Noted before the ingest hears of it: a quit that cannot wait for it, or
    // a kill, leaves it for the next start of the folder, which takes it
    // although it is present then.
    folderJournal_->add(path);
    ingest_->submit(
        path, false,
        [journal = folderJournal_, after = hooks_.afterCatalogSaved, path, done = std::move(done), silent = silent_,
         callPage = hooks_.callPage, diagLog = hooks_.diagLog](IngestOutcome outcome) {
            bool say = false;
            {
                std::lock_guard lk(silent->mu);
                if (outcome != IngestOutcome::unanswered) silent->said.erase(path);
                else say = silent->said.insert(path).second;
            }
            if (say) {
                // The other captures go on; this one waits, owed, for its disk.
                const std::string msg = "El disco de la carpeta vigilada no responde al leer " +
                                        fs::path(path).filename().string() + ": se guardará cuando responda";
                if (diagLog) diagLog("TETHER: " + msg);
                if (callPage) callPage("_tetherCamStatus", bj::array{statusArgument(msg)});
            }
            switch (outcome) {
                case IngestOutcome::added:
                    // Once its record is on disk: the record's hand-off went
                    // to the main context before this, and asks for a save.
                    platform::mainqueue::post([journal, after, path] {
                        auto forget = [journal, path](bool written) {
                            if (written) journal->remove(path);
                        };
                        if (after) after(std::move(forget));
                        else forget(true);
                    });
                    break;
                // Already a photo of the camera's (whose journal holds it), a
                // name refused at once, a file gone: nothing more to take.
                case IngestOutcome::taken:
                case IngestOutcome::refused:
                case IngestOutcome::absent: journal->remove(path); break;
                // The watch offers it again when it changes, and says its
                // failure once final (then it leaves the journal).
                case IngestOutcome::failed: break;
                // Still owed: the watch offers it again, and the next start
                // of the folder takes it should this run end first.
                case IngestOutcome::unanswered: journal->letGo(path); break;
            }
            if (done) done(outcome);
        },
        false);
}

void Tethering::captureArrived(const std::string& path) {
    journal_->add(path);
    ingest_->submit(path, true, settleInJournal(journal_, path));
}

void Tethering::takeInLeftovers(const std::function<bool(const std::string& path)>& catalogued) {
    // A camera's copy a kill cut short leaves an empty file and a hidden
    // temporary in the save folder: both go, and the picture is fetched
    // again at the body's next connect. A copy renamed into place before
    // the kill is a whole capture.
    ShotJournal::shared().clearCutDownloads([&](const std::string& path) {
        if (!catalogued || !catalogued(path)) captureArrived(path);
    });
    for (const auto& path : journal_->entries()) {
        if (journal_->held(path)) continue;  // this run's capture, under way
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            journal_->remove(path);
            continue;
        }
        if (catalogued && catalogued(path)) {
            journal_->remove(path);  // its record reached the disk before the journal heard
            continue;
        }
        captureArrived(path);
    }
}

std::shared_ptr<void> Tethering::leftoversLookPending() {
    ++*leftoverLooks_;
    return std::shared_ptr<void>(nullptr, [looks = leftoverLooks_](void*) { --*looks; });
}

namespace {
int copiesOwed(std::mutex& mu, const std::shared_ptr<TetherCameraManager>& camera) {
    std::shared_ptr<TetherCameraManager> held;
    {
        std::lock_guard lk(mu);
        held = camera;
    }
    return held ? held->picturesOwed() : 0;
}
}  // namespace

int Tethering::capturesOwed() {
    return hooks_.sony->picturesOwed() + copiesOwed(cameraMu_, camera_) + ingest_->pending() + leftoverLooks_->load() +
           watch_->owedHere();
}

Tethering::OwedBySource Tethering::owedBySource() {
    const CaptureIngest::Unread unread = ingest_->unread();
    // Leftovers are captures a camera saved in an earlier run: counted once
    // the look has handed them to the ingest.
    return {hooks_.sony->picturesOwed() + copiesOwed(cameraMu_, camera_) + unread.camera,
            unread.folder + watch_->owedHere(), ingest_->pending()};
}

TetherCameraManager& Tethering::tetherCamera() {
    std::lock_guard lk(cameraMu_);
    if (!camera_) {
        CameraManagerHooks hooks;
        hooks.onDevicesChanged = [this](const std::vector<std::string>& names) { pushCameraList(names); };
        hooks.onStatus = [this](const std::string& msg) { pushTetherCamStatus(msg); };
        hooks.onCapture = [this](const std::string& path) { captureArrived(path); };
        hooks.after = hooks_.after;
        auto service = hooks_.cameras ? hooks_.cameras : platform::camera::makeCameraService();
        camera_ = TetherCameraManager::create(std::move(service), std::move(hooks));
    }
    return *camera_;
}

void Tethering::withCamera(std::function<void(TetherCameraManager&)> work) {
    cameraControl_->async([this, work = std::move(work)] { work(tetherCamera()); });
}

bool Tethering::stopCameras(std::chrono::milliseconds limit) {
    std::shared_ptr<TetherCameraManager> camera;
    {
        std::lock_guard lk(cameraMu_);
        camera = camera_;
    }
    if (!camera) return true;
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([camera = std::move(camera), closed] {
        camera->stopBrowsing();
        closed->set_value();
    }).detach();
    return done.wait_for(limit) == std::future_status::ready;
}

void Tethering::pushTetherCamStatus(const std::string& msg) {
    if (status_.changed(msg) && hooks_.diagLog) hooks_.diagLog("TETHER: " + msg);
    // The log keeps the native text. The page gets it in both languages and
    // shows the one it is in, also after a switch; `msg` is the line in the
    // language of the moment.
    if (!hooks_.callPage) return;
    hooks_.callPage("_tetherCamStatus", bj::array{statusArgument(msg)});
}

void Tethering::pushSonyConnected(bool connected, const std::string& model) {
    if (hooks_.diagLog) hooks_.diagLog(std::string("TETHER: ") + (connected ? "conectada " : "desconectada ") + model);
    if (hooks_.callPage)
        hooks_.callPage("_tetherSonyConnected", bj::array{bj::object{{"connected", connected}, {"model", model}}});
}

void Tethering::pushCameraList(const std::vector<std::string>& names) {
    bj::array list;
    for (const auto& n : names) list.push_back(bj::string(n));
    bj::array args;  // one argument, the list (braces around an array would copy it)
    args.emplace_back(std::move(list));
    if (hooks_.callPage) hooks_.callPage("_tetherCameras", args);
}

}  // namespace orv::tether
