// The meeting point of the camera sessions: status pushes, the Sony
// connection, the camera list, captures handed to the ingest worker, and the
// save folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "engine/ImageProcessor.h"
#include "imaging/codec/Metadata.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tether/PageCalls.h"
#include "tether/Ingest.h"
#include "tether/SaveFolder.h"
#include "tether/Tethering.h"

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace orv;

namespace {

// The page calls, and besides them the diagnostic lines and the captures
// handed on, under the same lock.
struct Recorder : test::PageCalls {
    std::vector<std::string> diag;
    std::vector<std::string> delivered;
    std::thread::id adoptThread;

    tether::TetheringHooks hooks(engine::ImageProcessor& engine) {
        tether::TetheringHooks h = PageCalls::hooks(engine);
        h.diagLog = [this](const std::string& line) {
            std::lock_guard lk(mu);
            diag.push_back(line);
        };
        h.deliver = [this](const bj::object& r) {
            std::lock_guard lk(mu);
            delivered.push_back(std::string(r.at("path").as_string()));
            return true;
        };
        h.ingestTiming = {std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
        return h;
    }
};

// Remembers the thread on which a capture reached the calibration.
class ThreadProbe : public tether::LiveCalibration {
public:
    void adoptAnalysisFromCapture(const std::string&) override { thread = std::this_thread::get_id(); }
    std::thread::id thread;
};

}  // namespace

TEST(TetherPushes, StatusPushedEveryTimeLoggedOncePerChange) {
    test::TempHome home;
    engine::ImageProcessor engine;
    Recorder rec;
    tether::Tethering t(rec.hooks(engine));
    t.pushTetherCamStatus("");           // equal to the initial text: not logged
    t.pushTetherCamStatus("Conectando");
    t.pushTetherCamStatus("Conectando");
    t.pushTetherCamStatus("Lista \"A7\"");
    t.pushSonyConnected(true, "ILCE-7M3");
    t.pushCameraList({"Cam \"1\"", "Cam 2"});
    EXPECT_EQ(rec.diag, (std::vector<std::string>{"TETHER: Conectando", "TETHER: Lista \"A7\"",
                                                  "TETHER: conectada ILCE-7M3"}));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{
                             R"(_tetherCamStatus[{"msg":"","es":"","en":""}])",
                             R"(_tetherCamStatus[{"msg":"Conectando","es":"Conectando","en":"Conectando"}])",
                             R"(_tetherCamStatus[{"msg":"Conectando","es":"Conectando","en":"Conectando"}])",
                             R"(_tetherCamStatus[{"msg":"Lista \"A7\"","es":"Lista \"A7\"","en":"Lista \"A7\""}])",
                             R"(_tetherSonyConnected[{"connected":true,"model":"ILCE-7M3"}])",
                             R"(_tetherCameras[["Cam \"1\"","Cam 2"]])"}));
}

// A status line reaches the page in both languages, the reasons inside it
// and a camera's code included, so an English page never shows Spanish
// words and a page that switches language words the line again. A line
// saying that a picture did not arrive is marked, so the page keeps it
// listed past the statuses that follow it.
TEST(TetherPushes, StatusLinesCarryBothLanguagesWhole) {
    test::TempHome home;
    engine::ImageProcessor engine;
    Recorder rec;
    tether::Tethering t(rec.hooks(engine));
    struct Case { const char* es; const char* en; bool lost; };
    const Case cases[] = {
        {"No se pudo abrir la cámara: la cámara ya está en uso", "Could not open the camera: the camera is already in use",
         false},
        {"Error al descargar: la cámara ya no está conectada (-52)",
         "Download failed: the camera is no longer connected (-52)", true},
        {"No se pudo descargar DSC00002.JPG: la cámara ya no está conectada (-52)",
         "Could not download DSC00002.JPG: the camera is no longer connected (-52)", true},
        {"Error al descargar: I/O problem (-7)", "Download failed: I/O problem (-7)", true},
        {"Nombre de archivo no válido en la cámara: a/b.JPG", "Invalid file name on the camera: a/b.JPG", true},
        {"Sin carpeta donde guardar DSC00005.JPG", "No folder to save DSC00005.JPG in", true},
        {"1 foto que la cámara aceptó no llegó a descargarse: sigue en la cámara",
         "1 photo the camera took was not downloaded: it is still on the camera", true},
        {"3 fotos que la cámara aceptó no se encontraron en la tarjeta",
         "3 photos the camera took were not found on its card", true},
        {"Conectando con la cámara…", "Connecting to the camera…", false},
        {"Copiando DSC00003.JPG…", "Copying DSC00003.JPG…", false},
        {"● DSC00003.JPG — dispara el siguiente", "● DSC00003.JPG — shoot the next one", false},
        {"Error al descargar: ", "Error al descargar: ", false},  // no frame around nothing
    };
    for (const char* lang : {"es", "en"}) {
        platform::Prefs::shared().setString("orv_lang", lang);
        for (const auto& c : cases) {
            rec.calls.clear();
            t.pushTetherCamStatus(c.es);
            ASSERT_EQ(rec.calls.size(), 1u);
            const std::string shown = std::string(lang) == "en" ? c.en : c.es;
            bj::object expected{{"msg", shown}, {"es", c.es}, {"en", c.en}};
            if (c.lost) expected["lost"] = true;
            EXPECT_EQ(rec.calls[0], "_tetherCamStatus" + *json::write(bj::array{expected})) << c.es;
        }
    }
}

TEST(TetherPushes, StatusFromManyThreadsLogsEachChangeOnly) {
    test::TempHome home;
    engine::ImageProcessor engine;
    Recorder rec;
    tether::Tethering t(rec.hooks(engine));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 500; ++k) t.pushTetherCamStatus("Lista");
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(rec.diag.size(), 1u);
    EXPECT_EQ(rec.calls.size(), 2000u);
}

TEST(TetherCapture, ArrivesOnTheIngestWorkerWithTheSessionSettings) {
    test::TempHome home;
    engine::ImageProcessor engine;
    Recorder rec;
    auto probe = std::make_shared<ThreadProbe>();
    auto hooks = rec.hooks(engine);
    hooks.live = probe;
    tether::Tethering t(hooks);
    t.settings().update([](tether::TetherSettings& s) { s.roll = "Rollo 3"; });
    const auto file = test::writeJpeg(home.dir("cam") / "DSC1.jpg", test::syntheticNegative(300, 200));
    t.captureArrived(file.string());
    t.ingest().waitIdle();
    // The photo, then its thumbnail made again once its own analysis followed.
    platform::mainqueue::runUntil([&] {
        std::lock_guard lk(rec.mu);
        return rec.calls.size() >= 2;
    });
    EXPECT_NE(probe->thread, std::this_thread::get_id());
    EXPECT_NE(probe->thread, std::thread::id{});
    EXPECT_EQ(rec.delivered, std::vector<std::string>{file.string()});
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_TRUE(rec.calls[0].starts_with("_tetherNewPhoto[{\"id\":"));
    EXPECT_TRUE(rec.calls[1].starts_with("_orvThumbRegenerated[\""));
    EXPECT_NE(rec.calls[0].find("\"roll\":\"Rollo 3\""), std::string::npos);
}

TEST(TetherSaveFolder, PreferenceOrTheDefaultCreatedOnEveryCall) {
    test::TempHome home;
    const fs::path def = platform::picturesDir() / "ORV Tether";
    EXPECT_EQ(tether::tetherSonySaveDir(), def.string());
    EXPECT_TRUE(fs::is_directory(def));
    for (const char* bad : {"", "relativo/carpeta"}) {
        platform::Prefs::shared().setString(tether::kSaveDirPref, bad);
        EXPECT_EQ(tether::tetherSonySaveDir(), def.string()) << bad;
    }
    const fs::path chosen = home.root() / "a \"b\" \\c";
    ASSERT_TRUE(tether::storeTetherSaveDir(chosen.string()));
    EXPECT_EQ(tether::tetherSonySaveDir(), chosen.string());
    EXPECT_TRUE(fs::is_directory(chosen));
}

// Quitting: the capture under way is finished and its record delivered;
// nothing submitted afterwards starts.
TEST(TetherCapture, FinishLetsTheCaptureUnderWayLandAndStartsNoOther) {
    test::TempHome home;
    engine::ImageProcessor engine;
    Recorder rec;
    tether::Tethering t(rec.hooks(engine));
    const fs::path dir = home.dir("cam");
    const auto first = test::writeJpeg(dir / "a.jpg", test::syntheticNegative(300, 200));
    const auto later = test::writeJpeg(dir / "b.jpg", test::syntheticNegative(300, 200));
    t.captureArrived(first.string());
    ASSERT_TRUE(t.ingest().finish(std::chrono::seconds(60)));
    t.captureArrived(later.string());
    EXPECT_TRUE(t.ingest().finish(std::chrono::seconds(60)));
    platform::mainqueue::runPending();
    EXPECT_EQ(rec.delivered, std::vector<std::string>{first.string()});
}

// The program's own folders (and folders inside them) cannot be watched: each
// thumbnail or preview written there would come back as a new photo. Folders
// that merely hold them can, as the watch reads only a folder's own files.
// Nor is a relative path watched, even one that leads to a folder.
TEST(TetherWatch, RefusesTheProgramsOwnFolders) {
    test::TempHome home;
    engine::ImageProcessor engine;
    Recorder rec;
    tether::Tethering t(rec.hooks(engine));
    using Start = tether::Tethering::WatchStart;
    const fs::path thumbs = platform::dataDir() / "thumbnails";
    const fs::path previews = platform::cacheDir() / "previas" / "sub";
    fs::create_directories(thumbs);
    fs::create_directories(previews);
    const fs::path link = home.root() / "enlace";
    fs::create_directory_symlink(thumbs, link);
    struct Case { fs::path folder; Start want; } cases[] = {
        {platform::dataDir(), Start::programFolder},
        {thumbs, Start::programFolder},
        {thumbs / ".." / "thumbnails", Start::programFolder},
        {previews, Start::programFolder},
        {platform::stateDir(), Start::programFolder},
        {link, Start::programFolder},
        {home.dir("cam"), Start::started},
        {home.root(), Start::started},
        {platform::dataDir().parent_path(), Start::started},
        {home.root() / "nada", Start::notAFolder},
        // A folder of the working folder, however it is spelt, is not taken
        // for one the photographer named.
        {".", Start::notFullPath},
        {"..", Start::notFullPath},
        {fs::relative(home.dir("relativa")), Start::notFullPath},
    };
    for (const Case& c : cases) {
        t.stopTether();
        EXPECT_EQ(t.startTether(c.folder.string(), "generic"), c.want) << c.folder;
        if (c.want != Start::started) EXPECT_FALSE(t.watch().running()) << c.folder;
    }
    t.stopTether();
}

// A watched folder that is also where the camera saves: whichever of the two
// sees a shot first makes its photo, the other makes none.
TEST(TetherWatch, AShotSeenByTheCameraAndTheWatchIsOnePhoto) {
    test::TempHome home;
    engine::ImageProcessor engine;
    Recorder rec;
    auto hooks = rec.hooks(engine);
    hooks.watchTiming = {std::chrono::hours(1), std::chrono::milliseconds(1)};  // passes only when the test asks
    tether::Tethering t(hooks);
    const fs::path dir = home.dir("cam");
    ASSERT_EQ(t.startTether(dir.string(), "generic"), tether::Tethering::WatchStart::started);
    const auto first = test::writeJpeg(dir / "DSC1.jpg", test::syntheticNegative(300, 200));
    t.captureArrived(first.string());
    t.ingest().waitIdle();
    t.watch().scanOnce();
    t.ingest().waitIdle();
    // The other way round, and through another spelling of the folder.
    const auto second = test::writeJpeg(dir / "DSC2.jpg", test::syntheticNegative(300, 200));
    t.watch().scanOnce();
    t.ingest().waitIdle();
    t.captureArrived((dir / "." / "DSC2.jpg").string());
    t.ingest().waitIdle();
    platform::mainqueue::runPending();
    EXPECT_EQ(rec.delivered, (std::vector<std::string>{first.string(), second.string()}));
    EXPECT_TRUE(t.watch().seen("DSC1.jpg"));
    // A new shot saved later under a taken name is a new photo.
    fs::remove(first);
    test::writeJpeg(dir / "DSC1.jpg", test::syntheticNegative(300, 200));
    fs::last_write_time(first, fs::last_write_time(second) + std::chrono::seconds(5));
    t.captureArrived(first.string());
    t.ingest().waitIdle();
    platform::mainqueue::runPending();
    EXPECT_EQ(rec.delivered.size(), 3u);
    t.stopTether();
}

// A damaged shot in a watched folder that is also where the camera saves:
// one file, one outcome. Whichever source takes it first, the failure is
// reported once and the file is decoded once (the other source is told the
// file was handled), also after the watch's passes that report failures.
TEST(TetherWatch, ADamagedShotSeenByTheCameraAndTheWatchIsReportedOnce) {
    for (const bool cameraFirst : {true, false}) {
        SCOPED_TRACE(cameraFirst ? "camera first" : "watch first");
        test::TempHome home;
        engine::ImageProcessor engine;
        Recorder rec;
        auto hooks = rec.hooks(engine);
        int logged = 0;
        hooks.systemLog = [&](const std::string&) { ++logged; };
        hooks.watchTiming = {std::chrono::hours(1), std::chrono::milliseconds(1)};  // passes only when the test asks
        tether::Tethering t(hooks);
        const fs::path dir = home.dir("cam");
        ASSERT_EQ(t.startTether(dir.string(), "generic"), tether::Tethering::WatchStart::started);
        const fs::path shot = dir / "DSC00004.JPG";
        test::writeBytes(shot, {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
        if (cameraFirst) {
            t.captureArrived(shot.string());
            t.ingest().waitIdle();
        }
        // The watch's passes: the one that offers the file and the ones
        // after which it reports a failure left unreported.
        for (int pass = 0; pass < 4; ++pass) {
            t.watch().scanOnce();
            t.ingest().waitIdle();
        }
        if (!cameraFirst) {
            t.captureArrived(shot.string());
            t.ingest().waitIdle();
            for (int pass = 0; pass < 3; ++pass) {
                t.watch().scanOnce();
                t.ingest().waitIdle();
            }
        }
        platform::mainqueue::runPending();
        std::vector<std::string> failures;
        for (const auto& c : rec.calls)
            if (c.rfind("_tetherIngestFailed", 0) == 0) failures.push_back(c);
        EXPECT_EQ(failures, std::vector<std::string>{
                                R"x(_tetherIngestFailed[{"filename":"DSC00004.JPG","reason":"no pixels (0 x 0)"}])x"});
        EXPECT_EQ(logged, 1);
        EXPECT_TRUE(rec.delivered.empty());
        // Told the file was handled, the watch never offers it again.
        EXPECT_EQ(t.watch().seen("DSC00004.JPG"), cameraFirst);
        t.stopTether();
    }
}

namespace {


// Reads of one file in a folder, as the kernel reports them: each event is
// a reader closing the file it had opened for reading.
class ReadsOf {
public:
    ReadsOf(const fs::path& folder, std::string name) : fd_(::inotify_init1(IN_CLOEXEC)), name_(std::move(name)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE);
    }
    ~ReadsOf() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Waits for the next finished read; false when none came within `limit`
    // (a guard against a hang only: the writer then goes on regardless).
    bool next(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            bool seen = false;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0 && name_ == e->name) seen = true;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
            if (seen) return true;
        }
    }

private:
    int fd_;
    std::string name_;
};

}  // namespace

// A capture program that pauses for longer than the size checks and then
// writes on while the ingest is reading the file: the photo is the whole
// file's, with its film rectangle's analysis, however far the writer got
// between the ingest's reads (on a loaded machine, anywhere). The writer
// resumes when the ingest has finished a read of the file, so the file
// changes under the ingest at the moments that matter on every run; the
// watch's passes are run by the test, so each case takes one course. In the
// second case the file, read again after it changed, is still incomplete:
// the watch, which noted the state it offered, looks again, and the rest
// written later is still taken in.
TEST(TetherWatch, ACaptureWrittenOnWhileItIsReadIsReadWhole) {
    struct Case {
        const char* what;
        double before;                // the part written when the watch first looks
        std::vector<double> atReads;  // written on, up to each, as a read of the ingest ends
        bool restLater;               // the rest once the watch has looked again
    };
    for (const Case& c : {Case{"writes on during the reads", 2.0 / 3, {5.0 / 6, 1.0}, false},
                          Case{"writes on during a read, then pauses again", 1.0 / 3, {2.0 / 3}, true}}) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        engine::ImageProcessor engine;
        Recorder rec;
        auto hooks = rec.hooks(engine);
        std::vector<bj::object> records;
        hooks.deliver = [&](const bj::object& r) {
            std::lock_guard lk(rec.mu);
            records.push_back(r);
            return true;
        };
        hooks.watchTiming = {std::chrono::hours(1), std::chrono::milliseconds(1)};  // passes only when the test asks
        const auto source = test::writeJpeg(home.dir("fuente") / "neg.jpg", test::negativeOnTable(1600, 1200));
        const auto bytes = test::readBytes(source);

        // What the complete file gives when it is ingested at rest.
        engine::ImageProcessor restEngine;
        tether::IngestServices rest;
        rest.engine = &restEngine;
        rest.timing = hooks.ingestTiming;
        rest.systemLog = [](const std::string&) {};
        rest.settings = [] {
            auto s = std::make_shared<tether::TetherSettings>();
            s->stock = "generic";
            return std::shared_ptr<const tether::TetherSettings>(s);
        };
        const auto atRest = tether::buildCaptureRecord(rest, source.string(), false);
        ASSERT_EQ(atRest.outcome, tether::IngestOutcome::added);
        ASSERT_TRUE(atRest.record.contains("densityAnalysis"));

        const fs::path dir = home.dir("capturas");
        const fs::path neg = dir / "neg.jpg";
        auto writeUpTo = [&, written = std::size_t(0)](double part) mutable {
            const auto end = std::size_t(double(bytes.size()) * part);
            std::ofstream f(neg, std::ios::binary | std::ios::app);
            f.write(reinterpret_cast<const char*>(bytes.data() + written), std::streamsize(end - written));
            written = end;
        };
        ReadsOf reads(dir, "neg.jpg");
        ASSERT_TRUE(reads.ok());
        tether::Tethering t(hooks);
        ASSERT_EQ(t.startTether(dir.string(), "generic"), tether::Tethering::WatchStart::started);
        writeUpTo(c.before);
        std::thread writer([&] {
            for (double part : c.atReads) {
                reads.next(std::chrono::seconds(60));
                writeUpTo(part);
            }
        });
        t.watch().scanOnce();
        t.ingest().waitIdle();
        writer.join();
        t.watch().scanOnce();  // the watch looks again
        t.ingest().waitIdle();
        if (c.restLater) {
            writeUpTo(1.0);
            t.watch().scanOnce();
            t.ingest().waitIdle();
        }
        t.stopTether();
        platform::mainqueue::runPending();

        std::lock_guard lk(rec.mu);
        ASSERT_EQ(records.size(), 1u);
        const bj::object& r = records[0];
        // The converted thumbnail of the capture itself, not the library's
        // fallback that a failed analysis decode leads to.
        const auto thumb = imaging::nativeSize(std::string(r.at("thumbnail").as_string()));
        ASSERT_TRUE(thumb);
        EXPECT_EQ(std::max(thumb->width, thumb->height), 1000);
        ASSERT_TRUE(r.contains("densityAnalysis")) << "not the whole file's record: " << bj::serialize(r);
        EXPECT_EQ(r.at("densityAnalysis"), atRest.record.at("densityAnalysis"));
        EXPECT_EQ(r.size(), atRest.record.size());
        for (const auto& call : rec.calls) EXPECT_FALSE(call.starts_with("_tetherIngestFailed")) << call;
    }
}

// A camera capture stays in the journal until its record is on disk; what a
// kill left there is taken in at the next start, once, and a file the
// catalog already holds, or one that is gone, is only forgotten.
TEST(TetherCapture, TheJournalKeepsACaptureUntilItsRecordIsOnDiskAndLeftoversComeInOnce) {
    test::TempHome home;
    engine::ImageProcessor engine;
    Recorder rec;
    auto hooks = rec.hooks(engine);
    std::vector<std::function<void(bool)>> saves;  // the catalog's writes, run by the test
    hooks.afterCatalogSaved = [&](std::function<void(bool)> then) { saves.push_back(std::move(then)); };
    const fs::path cam = home.dir("cam");
    const auto shot = test::writeJpeg(cam / "DSC1.jpg", test::syntheticNegative(300, 200)).string();
    const auto left = test::writeJpeg(cam / "DSC2.jpg", test::syntheticNegative(300, 200)).string();
    const auto held = test::writeJpeg(cam / "DSC3.jpg", test::syntheticNegative(300, 200)).string();
    const auto gone = (cam / "DSC4.jpg").string();
    const fs::path file = platform::dataDir() / "capturas-pendientes.json";
    auto delivered = [&](std::size_t n) {
        platform::mainqueue::runUntil([&] {
            std::lock_guard lk(rec.mu);
            return rec.delivered.size() >= n;
        });
    };
    {
        tether::Tethering t(hooks);
        t.captureArrived(shot);
        t.ingest().waitIdle();
        delivered(1);
        // Delivered but not yet written: still noted.
        EXPECT_EQ(tether::CaptureJournal().entries(), std::vector<std::string>{shot});
        ASSERT_EQ(saves.size(), 1u);
        saves[0](false);  // a failed write keeps it
        EXPECT_EQ(tether::CaptureJournal().entries(), std::vector<std::string>{shot});
        saves[0](true);
        EXPECT_FALSE(fs::exists(file));
    }
    // What a killed run left behind.
    tether::CaptureJournal().add(left);
    tether::CaptureJournal().add(held);
    tether::CaptureJournal().add(gone);
    rec.delivered.clear();
    saves.clear();
    {
        tether::Tethering t(hooks);
        const auto catalogued = [&](const std::string& path) { return path == held; };
        t.takeInLeftovers(catalogued);
        t.takeInLeftovers(catalogued);  // the same capture under way is not offered twice
        t.ingest().waitIdle();
        delivered(1);
        EXPECT_EQ(rec.delivered, std::vector<std::string>{left});
        EXPECT_EQ(tether::CaptureJournal().entries(), std::vector<std::string>{left});
        ASSERT_EQ(saves.size(), 1u);
        saves[0](true);
        EXPECT_FALSE(fs::exists(file));
        t.takeInLeftovers(catalogued);
        t.ingest().waitIdle();
    }
    platform::mainqueue::runPending();
    EXPECT_EQ(rec.delivered, std::vector<std::string>{left});
}

// Files an earlier run owed in the watched folder are taken at the folder's
// next start however that start names it (the folder, a link to it, a link
// to a folder above it, with dots); a folder of another name owes nothing
// there, though its files share the names.
TEST(TetherWatch, FilesOwedUnderAnotherSpellingOfTheFolderAreTakenAtItsStart) {
    test::TempHome home;
    const fs::path dir = home.dir("cam"), other = home.dir("otra");
    for (const fs::path& d : {dir, other}) {
        test::writeJpeg(d / "debida.jpg", test::syntheticNegative(300, 200));
        test::writeJpeg(d / "presente.jpg", test::syntheticNegative(300, 200));
    }
    const fs::path link = home.root() / "enlace", above = home.root() / "enlace-arriba";
    fs::create_directory_symlink(dir, link);
    fs::create_directory_symlink(dir.parent_path(), above);
    struct Case {
        const char* name;
        fs::path spelling;
    } cases[] = {
        {"the folder", dir},
        {"a link to it", link},
        {"a link to a folder above it", above / dir.filename()},
        {"a link with dots", link / "."},
    };
    for (const Case& c : cases) {
        engine::ImageProcessor engine;
        Recorder rec;
        auto hooks = rec.hooks(engine);
        hooks.watchTiming = {std::chrono::hours(1), std::chrono::milliseconds(1)};  // passes only when the test asks
        auto journal = std::make_shared<tether::CaptureJournal>(home.root() / (std::string("owed-") + c.name + ".json"));
        journal->note({(dir / "debida.jpg").string(), (other / "debida.jpg").string()});
        hooks.folderJournal = journal;
        tether::Tethering t(hooks);
        ASSERT_EQ(t.startTether(c.spelling.string(), "generic"), tether::Tethering::WatchStart::started) << c.name;
        t.watch().scanOnce();
        t.ingest().waitIdle();
        platform::mainqueue::runPending();
        EXPECT_EQ(rec.delivered, std::vector<std::string>{(c.spelling / "debida.jpg").string()}) << c.name;
        EXPECT_EQ(journal->entries(), std::vector<std::string>{(other / "debida.jpg").string()}) << c.name;
        t.stopTether();
    }
}
