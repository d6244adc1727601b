// Quitting orv-dispatch while a share it reads has stopped answering: work
// of ours held inside a read of the share (the start-up re-index of a photo,
// a base pick, the watched folder's capture) never holds the quit. The
// process's run ends within 15 s of quitApp, the catalog on disk is whole,
// and the quit's words say what it waited for. The share is the tests' own
// FUSE file system (StallingVolume), stopped whole or with its files hanging
// under a root that still answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/bridge/ShareSetUp.h"
#include "tests/bridge/StallingVolume.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tools/DispatchProcess.h"
#include "tether/SaveFolder.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;
using test::Dispatch;
using test::StallingVolume;
using test::smallPicture;
using Stall = StallingVolume::Stall;

constexpr auto kQuitBound = std::chrono::seconds(15);

void writeBytes(const fs::path& path, const std::string& bytes) {
    ASSERT_TRUE(platform::writeFileAtomic(path, bytes).ok);
}

fs::path catalogFile() { return platform::dataDir() / "catalog.json"; }

// Whether no process holds the lock file at `path` (an flock, as ours are).
bool lockIsFree(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void writeCatalog(const bj::array& photos) {
    fs::create_directories(platform::dataDir());
    ASSERT_TRUE(platform::writeFileAtomic(catalogFile(), *json::write(bj::object{{"photos", photos}})).ok);
}

// The ids of the catalog on disk; none when it cannot be read whole.
std::optional<std::set<std::string>> catalogIds() {
    auto v = json::parse(platform::readFile(catalogFile()).value_or(""));
    if (!v || !v->is_object() || !v->as_object().contains("photos")) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& p : v->as_object().at("photos").as_array()) ids.insert(std::string(p.at("id").as_string()));
    return ids;
}


bool isCall(const bj::object& line, const char* function) {
    return line.contains("call") && line.at("call") == bj::string(function);
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct QuitCase {
    const char* name;
    // Before the launch: the catalog, and the share armed to stop at the read.
    std::function<void(StallingVolume& nas, Stall stall)> before;
    // After the launch: what the photographer does until the share holds a read.
    std::function<void(Dispatch& d, StallingVolume& nas)> work;
    std::set<std::string> catalogued;
    // The quit's words on the camera status line; empty: none expected.
    std::string quitWords;
    // The same at the top of the window: photos from the camera, from the
    // watched folder.
    int camera = 0, folder = 0;
};

std::vector<QuitCase> quitCases() {
    return {
        {"the start-up re-index reads a photo of the share",
         [](StallingVolume& nas, Stall stall) {
             smallPicture(nas.backing() / "roll" / "v1.tif");
             const fs::path v1 = nas.mountPoint() / "roll" / "v1.tif";
             // Never tagged: due for the re-index a few seconds after the start.
             writeCatalog(bj::array{bj::object{{"id", "V1"}, {"path", v1.string()}, {"filename", "v1.tif"},
                                               {"width", 60}, {"height", 40}, {"isNegative", false}}});
             nas.stallWhenOpened("v1.tif", stall);
         },
         [](Dispatch&, StallingVolume&) {},
         {"V1"}, "", 0, 0},
        {"a base pick reads a photo of the share",
         [](StallingVolume& nas, Stall stall) {
             smallPicture(nas.backing() / "roll" / "b1.tif");
             writeCatalog(bj::array{});
             nas.stallWhenOpened("b1.tif", stall);
         },
         [](Dispatch& d, StallingVolume& nas) {
             d.send(test::dispatchMessage("base", "baseNegativo",
                                          {{"path", (nas.mountPoint() / "roll" / "b1.tif").string()}}));
         },
         {}, "", 0, 0},
        {"the watched folder's capture is read from the share",
         [](StallingVolume& nas, Stall stall) {
             fs::create_directories(nas.backing() / "roll");
             writeCatalog(bj::array{});
             nas.stallWhenOpened("w1.tif", stall);
         },
         [](Dispatch& d, StallingVolume& nas) {
             d.send(test::dispatchMessage("start", "tetherStart", {{"folder", (nas.mountPoint() / "roll").string()}}));
             auto started = d.lineWhere(
                 [](const bj::object& l) { return l.contains("callbackId") && l.at("callbackId") == bj::string("start"); },
                 std::chrono::seconds(60));
             ASSERT_TRUE(started);
             EXPECT_EQ(started->at("reply"), (bj::object{{"started", true}}));
             // Saved by another program once the watch runs.
             smallPicture(nas.backing() / "roll" / "w1.tif");
         },
         {},
         "Guardando 1 foto de la carpeta vigilada antes de salir (hasta 10 s)…",
         0, 1},
        {"a camera copies a new picture into its save folder on the share",
         [](StallingVolume& nas, Stall stall) {
             writeCatalog(bj::array{});
             fs::create_directories(nas.backing() / "saves");
             platform::Prefs::shared().setString(tether::kSaveDirPref, (nas.mountPoint() / "saves").string());
             // The simulated camera: a RAW shot once the session is open.
             const fs::path sim = nas.backing().parent_path() / "sim";
             fs::create_directories(sim);
             writeBytes(sim / "shot.nef", "a raw file's bytes");
             writeBytes(sim / "cameras.json", R"({"cameras":[{"model":"Nikon Z 6",
                 "adds":[{"name":"SHOT.NEF","file":"shot.nef"}]}]})");
             ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
             nas.stallWhenAsked("SHOT.NEF", stall);
         },
         [](Dispatch& d, StallingVolume&) {
             ::unsetenv("ORV_CAMERA_SIM");
             d.send(test::dispatchMessage("cams", "tetherCamerasStart"));
             // Used once the list has it.
             ASSERT_TRUE(d.lineWhere(
                 [](const bj::object& l) {
                     return isCall(l, "_tetherCameras") && l.at("args").as_array().at(0) == bj::array{"Nikon Z 6"};
                 },
                 std::chrono::seconds(60)));
             d.send(test::dispatchMessage("use", "tetherCameraUse", {{"name", "Nikon Z 6"}}));
         },
         {},
         "Guardando 1 foto de la cámara antes de salir (hasta 10 s)…",
         1, 0},
    };
}

void quitWhileTheShareHoldsARead(Stall stall, test::ShareKind kind) {
    if (!StallingVolume::usable()) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    for (const QuitCase& c : quitCases()) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        // Inside the home folder, where a camera's saves may go.
        StallingVolume nas(home.dir("nas-disk"), platform::homeDir() / "nas", kind);
        ASSERT_TRUE(nas.mounted()) << nas.whyNot();
        c.before(nas, stall);
        Dispatch d;
        c.work(d, nas);
        ASSERT_TRUE(eventually([&] { return nas.held() > 0; })) << "the share holds the read";

        const auto quitAt = Clock::now();
        d.send(test::dispatchMessage("q", "quitApp"));
        if (!c.quitWords.empty()) {
            // At the top of the window, then on the tether panel's line (the
            // host keeps its words in Spanish, with their English beside).
            auto waiting = d.lineWhere([](const bj::object& l) { return isCall(l, "_orvQuitWaiting"); }, kQuitBound);
            ASSERT_TRUE(waiting) << "the quit says what it waits for";
            const bj::object& said = waiting->at("args").as_array().at(0).as_object();
            // What comes from where; how many the camera still owes depends
            // on how far its copy and the ingest got (a loaded machine, a
            // sanitizer's build) before the share held them.
            const auto atLeast = [&](const char* key, int n) {
                const std::int64_t v = said.at(key).as_int64();
                return n == 0 ? v == 0 : v >= n;
            };
            EXPECT_TRUE(atLeast("camera", c.camera)) << bj::serialize(said);
            EXPECT_TRUE(atLeast("folder", c.folder)) << bj::serialize(said);
            EXPECT_EQ(said.at("seconds"), 10) << bj::serialize(said);
            std::vector<std::string> statuses;
            auto told = d.lineWhere(
                [&](const bj::object& l) {
                    if (!isCall(l, "_tetherCamStatus")) return false;
                    statuses.emplace_back(l.at("args").as_array().at(0).as_object().at("es").as_string());
                    // The words of where the photos come from, whatever their count.
                    const auto from = [](const std::string& s) { return s.substr(std::min(s.find(" de la "), s.size())); };
                    return from(statuses.back()) == from(c.quitWords);
                },
                kQuitBound);
            EXPECT_TRUE(told) << c.quitWords << " among " << ::testing::PrintToString(statuses);
        }
        const bool ended = d.runEnds(kQuitBound - std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - quitAt));
        const double seconds = std::chrono::duration<double>(Clock::now() - quitAt).count();
        std::printf("%s: quitApp to the end of the run %.2f s\n", c.name, seconds);
        EXPECT_TRUE(ended) << "the run still goes on " << seconds << " s after quitApp";
        EXPECT_TRUE(lockIsFree(platform::dataDir() / "catalog.lock")) << "the catalog is let go as the run ends";
        // Threads inside a request the share already took are let go by the
        // kernel only once it answers; then the process is gone.
        nas.release();
        EXPECT_EQ(d.waitExit(std::chrono::seconds(60)), 0);
        EXPECT_EQ(catalogIds(), c.catalogued) << "the catalog on disk is whole";
    }
}

class QuitShareDispatch : public ::testing::TestWithParam<test::ShareKind> {};

TEST_P(QuitShareDispatch, AQuitWhileTheShareHasItsFilesHangEndsWithinTheBound) {
    quitWhileTheShareHoldsARead(Stall::files, GetParam());
}

TEST_P(QuitShareDispatch, AQuitWhileTheShareHangsWholeEndsWithinTheBound) {
    quitWhileTheShareHoldsARead(Stall::everything, GetParam());
}

// A launch made at once after a quit that a read of the share held, while
// the earlier process still lingers in it: a rating made there is on disk
// within 8 s, and still there at the launch after the share answers.
struct HeldQuit {
    const char* name;
    // The share's photo the work reads; the catalog holds it beside a local one.
    const char* sharePhoto;
    bool catalogued;  // in the catalog (the start-up re-index reads it), or only previewed
    std::function<void(Dispatch& d, const fs::path& photo)> work;
};

std::vector<HeldQuit> heldQuits() {
    return {
        {"the start-up re-index reads a photo of the share", "v1.tif", true, [](Dispatch&, const fs::path&) {}},
        {"a preview reads a photo of the share", "p1.tif", false,
         [](Dispatch& d, const fs::path& photo) {
             d.send(test::dispatchMessage("prev", "fastPreview",
                                          {{"path", photo.string()}, {"filmStock", "generic"}, {"isNegative", true}}));
         }},
    };
}

// The rating of photo `id` in catalog.json, when the file can be read whole.
std::optional<std::int64_t> ratingOnDisk(const std::string& id) {
    auto v = json::parse(platform::readFile(catalogFile()).value_or(""));
    if (!v || !v->is_object() || !v->as_object().contains("photos")) return std::nullopt;
    for (const auto& p : v->as_object().at("photos").as_array())
        if (p.at("id") == bj::string(id) && p.as_object().contains("rating") && p.at("rating").is_int64())
            return p.at("rating").as_int64();
    return std::nullopt;
}

TEST_P(QuitShareDispatch, ALaunchAtOnceAfterTheQuitWritesWhatIsMadeInIt) {
    if (!StallingVolume::usable()) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    for (const HeldQuit& c : heldQuits()) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        StallingVolume nas(home.dir("nas-disk"), platform::homeDir() / "nas", GetParam());
        ASSERT_TRUE(nas.mounted()) << nas.whyNot();
        smallPicture(nas.backing() / "roll" / c.sharePhoto);
        const fs::path onShare = nas.mountPoint() / "roll" / c.sharePhoto;
        const fs::path local = smallPicture(home.dir("local") / "l1.tif");
        bj::array photos{bj::object{{"id", "L1"}, {"path", local.string()}, {"filename", "l1.tif"}, {"width", 60},
                                    {"height", 40}, {"isNegative", false}}};
        if (c.catalogued)
            photos.push_back(bj::object{{"id", "V1"}, {"path", onShare.string()}, {"filename", c.sharePhoto},
                                        {"width", 60}, {"height", 40}, {"isNegative", false}});
        writeCatalog(photos);
        nas.stallWhenOpened(c.sharePhoto, Stall::files);

        Dispatch earlier;
        c.work(earlier, onShare);
        ASSERT_TRUE(eventually([&] { return nas.held() > 0; })) << "the share holds the read";
        const auto quitAt = Clock::now();
        earlier.send(test::dispatchMessage("q", "quitApp"));
        EXPECT_TRUE(earlier.runEnds(kQuitBound)) << "the run still goes on after quitApp";
        std::printf("%s (%s): quitApp to the end of the run %.2f s\n", c.name, test::shareKindName(GetParam()),
                    std::chrono::duration<double>(Clock::now() - quitAt).count());

        // At once, while the earlier process may still linger in the share.
        const auto launchedAt = Clock::now();
        Dispatch next;
        next.send(test::dispatchMessage("r", "updatePhotoMeta", {{"photoId", "L1"}, {"field", "rating"}, {"value", "4"}}));
        auto rated = next.lineWhere(
            [](const bj::object& l) { return l.contains("callbackId") && l.at("callbackId") == bj::string("r"); },
            std::chrono::seconds(60));
        ASSERT_TRUE(rated);
        EXPECT_EQ(rated->at("reply"), (bj::object{{"updated", true}}));
        const bool onDisk = eventually([] { return ratingOnDisk("L1") == 4; }, std::chrono::seconds(8));
        std::printf("%s (%s): the relaunch's rating on disk after %.2f s\n", c.name, test::shareKindName(GetParam()),
                    std::chrono::duration<double>(Clock::now() - launchedAt).count());
        EXPECT_TRUE(onDisk) << "the rating made in the launch reaches catalog.json within 8 s";
        // It may itself have begun to read the share (its own start-up re-index).
        next.send(test::dispatchMessage("q2", "quitApp"));
        EXPECT_TRUE(next.runEnds(kQuitBound));

        // The share answers: the earlier processes end, writing nothing.
        nas.release();
        EXPECT_EQ(earlier.waitExit(std::chrono::seconds(60)), 0);
        EXPECT_EQ(next.waitExit(std::chrono::seconds(60)), 0);
        EXPECT_EQ(ratingOnDisk("L1"), 4) << "kept after the earlier process ended";
        Dispatch after;
        after.send(test::dispatchMessage("c", "getCatalog"));
        auto listed = after.lineWhere(
            [](const bj::object& l) { return l.contains("callbackId") && l.at("callbackId") == bj::string("c"); },
            std::chrono::seconds(60));
        ASSERT_TRUE(listed);
        std::int64_t rating = -1;
        for (const auto& p : listed->at("reply").at("photos").as_array())
            if (p.at("id") == bj::string("L1") && p.as_object().contains("rating")) rating = p.at("rating").as_int64();
        EXPECT_EQ(rating, 4) << "the launch after the share answers shows the rating";
        after.send(test::dispatchMessage("q3", "quitApp"));
        EXPECT_EQ(after.waitExit(std::chrono::seconds(60)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, QuitShareDispatch, ::testing::ValuesIn(test::kShareKinds), test::shareKindTestName);

}  // namespace

// Three captures announced while the share stops at the first one's read:
// the quit says it saves them, then, its wait run out, that they were not
// saved and will be at the next watch of the folder (its diagnostic log
// names them as the folder's files, not the camera's). Once the share
// answers, the next start of that folder makes them photos, though they are
// present at the start; a file the program never announced (present at the
// first start) stays untaken.
TEST(QuitShareDispatch, CapturesAQuitSaidItWasSavingArePhotosAfterTheNextStart) {
    test::TempHome home;
    ORV_STALLING_VOLUME(nas, home.dir("nas-disk"), platform::homeDir() / "nas");
    writeCatalog(bj::array{});
    const fs::path roll = nas.mountPoint() / "roll", staging = nas.backing() / "staging";
    smallPicture(nas.backing() / "roll" / "w0.tif");
    for (const char* name : {"w1.tif", "w2.tif", "w3.tif"}) smallPicture(staging / name);
    nas.stallWhenOpened("w1.tif", Stall::files);
    // The diagnostic log on, as a photographer turns it on.
    fs::create_directories(platform::dataDir());
    test::writeBytes(platform::dataDir() / "diagnostico.txt", {});
    const auto startWatch = [&](Dispatch& d) {
        d.send(test::dispatchMessage("start", "tetherStart", {{"folder", roll.string()}}));
        auto started = d.lineWhere(
            [](const bj::object& l) { return l.contains("callbackId") && l.at("callbackId") == bj::string("start"); },
            std::chrono::seconds(60));
        ASSERT_TRUE(started);
        EXPECT_EQ(started->at("reply"), (bj::object{{"started", true}}));
    };
    {
        Dispatch d;
        startWatch(d);
        // Saved by another program at once, as a burst of captures lands.
        for (const char* name : {"w1.tif", "w2.tif", "w3.tif"})
            fs::rename(staging / name, nas.backing() / "roll" / name);
        ASSERT_TRUE(eventually([&] { return nas.held() > 0; })) << "the share holds the first capture's read";
        const auto quitAt = Clock::now();
        d.send(test::dispatchMessage("q", "quitApp"));
        auto waiting = d.lineWhere([](const bj::object& l) { return isCall(l, "_orvQuitWaiting"); }, kQuitBound);
        ASSERT_TRUE(waiting) << "the quit says what it waits for";
        EXPECT_EQ(waiting->at("args").as_array().at(0).at("folder"), 3);
        auto notSaved = d.lineWhere(
            [](const bj::object& l) {
                return isCall(l, "_tetherCamStatus") &&
                       l.at("args").as_array().at(0).at("es").as_string().find("no se guardaron") != bj::string::npos;
            },
            kQuitBound);
        ASSERT_TRUE(notSaved) << "the quit says the captures were not saved";
        const bj::object& said = notSaved->at("args").as_array().at(0).as_object();
        EXPECT_EQ(said.at("es"), "3 fotos de la carpeta vigilada no se guardaron antes de salir: se guardarán la "
                                 "próxima vez que vigiles esa carpeta");
        EXPECT_EQ(said.at("en"), "3 photos from the watched folder were not saved before quitting: they will be "
                                 "saved the next time you watch that folder");
        EXPECT_TRUE(d.runEnds(kQuitBound - std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - quitAt)));
        nas.release();
        EXPECT_EQ(d.waitExit(std::chrono::seconds(60)), 0);
        EXPECT_EQ(catalogIds(), std::set<std::string>{}) << "nothing was catalogued";
        const std::string log = platform::readFile(platform::stateDir() / "ORV-diagnostico.log").value_or("");
        EXPECT_NE(log.find("salida: quedan 3 fotos de la carpeta vigilada por guardar; no se esperan más"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("de la cámara"), std::string::npos) << log;
    }
    Dispatch d;
    startWatch(d);
    std::set<std::string> arrived;
    ASSERT_TRUE(d.lineWhere(
        [&](const bj::object& l) {
            if (isCall(l, "_tetherNewPhoto"))
                arrived.insert(std::string(l.at("args").as_array().at(0).at("filename").as_string()));
            return arrived.size() >= 3;
        },
        std::chrono::seconds(120)))
        << ::testing::PrintToString(arrived);
    EXPECT_EQ(arrived, (std::set<std::string>{"w1.tif", "w2.tif", "w3.tif"}));
    // Two more passes: the file never announced is still not taken.
    d.lineWhere(
        [&](const bj::object& l) {
            if (isCall(l, "_tetherNewPhoto"))
                arrived.insert(std::string(l.at("args").as_array().at(0).at("filename").as_string()));
            return false;
        },
        std::chrono::seconds(4));
    EXPECT_FALSE(arrived.contains("w0.tif"));
    d.closeInput();
    EXPECT_EQ(d.waitExit(std::chrono::seconds(60)), 0);
    const auto ids = catalogIds();
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 3u);
}
