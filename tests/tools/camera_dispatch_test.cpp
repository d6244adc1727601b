// Any USB camera through orv-dispatch with its input kept open, on the
// simulated camera: the list reaches the page, the first body opens for an
// unknown name, only new pictures reach the save folder and the catalog, and
// a copy a kill cut short is cleared and made again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tools/DispatchProcess.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Dispatch;

// Reads lines until `done` holds for the page calls seen so far.
bool readUntil(Dispatch& d, std::vector<bj::object>& lines, const std::function<bool()>& done) {
    while (!done())
        if (auto line = d.nextLine(30s)) lines.push_back(*line);
        else return false;
    return true;
}

std::vector<bj::value> argsOf(const std::vector<bj::object>& lines, const std::string& fn) {
    std::vector<bj::value> out;
    for (const auto& l : lines)
        if (l.contains("call") && l.at("call").as_string() == fn) out.push_back(l.at("args").as_array().at(0));
    return out;
}

bool hasReply(const std::vector<bj::object>& lines, const std::string& id, const bj::value& want) {
    for (const auto& l : lines)
        if (l.contains("callbackId") && l.at("callbackId").as_string() == id) return l.at("reply") == want;
    return false;
}

bool statusSeen(const std::vector<bj::object>& lines, const std::string& msg) {
    for (const auto& a : argsOf(lines, "_tetherCamStatus"))
        if (a.as_object().at("msg").as_string() == msg) return true;
    return false;
}

}  // namespace

TEST(CameraDispatch, SimulatedCameraCopiesOnlyNewPicturesIntoTheSaveFolder) {
    test::TempHome home;
    const fs::path sim = home.dir("sim");
    test::writeJpeg(sim / "neg.jpg", test::syntheticNegative(300, 200));
    { std::ofstream(sim / "fake.nef", std::ios::binary) << "not a raw file"; }
    { std::ofstream(sim / "clip.mov", std::ios::binary) << "video"; }
    std::ofstream(sim / "cameras.json") << R"({"cameras":[
      {"model":"Nikon Z 6","card":[{"name":"DSC_0001.JPG","file":"neg.jpg"}],
       "adds":[{"name":"OLD.NEF","file":"fake.nef","date":"2001-01-01T00:00:00Z"},
               {"name":"PAIR.NEF","file":"fake.nef"},{"name":"PAIR.JPG","file":"neg.jpg"},
               {"name":"DSC_0002.JPG","file":"neg.jpg"},
               {"folder":"/DCIM/101NIKON","name":"DSC_0002.JPG","file":"neg.jpg"},
               {"name":"../x.JPG","file":"neg.jpg"},{"name":"CLIP.MOV","file":"clip.mov"}]},
      {"model":"Canon EOS R"}]})";
    platform::Prefs::shared().set("orvThumbEngineV", 5);
    platform::Prefs::shared().setString("orv_lang", "es");  // the status lines as written
    const fs::path save = platform::homeDir() / "Pictures" / "ORV Tether";
    fs::create_directories(save);
    { std::ofstream(save / "DSC_0002.JPG") << "already here"; }

    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
    Dispatch d;
    ::unsetenv("ORV_CAMERA_SIM");
    std::vector<bj::object> lines;
    d.send(test::dispatchMessage("s", "tetherCamerasStart"));
    const bj::value ok = bj::object{{"ok", true}};
    ASSERT_TRUE(readUntil(d, lines, [&] {
        auto lists = argsOf(lines, "_tetherCameras");
        return hasReply(lines, "s", ok) && !lists.empty() && lists.back() == bj::array{"Nikon Z 6", "Canon EOS R"};
    }));
    d.send(test::dispatchMessage("u", "tetherCameraUse", {{"name", "Nope"}, {"filmStock", "densidad-portra"}}));
    ASSERT_TRUE(readUntil(d, lines, [&] { return statusSeen(lines, "● Conectada a Nikon Z 6 — dispara"); }));
    // Three JPEGs wait 3 s each and then go to ingest; the fake NEFs fail it.
    ASSERT_TRUE(readUntil(d, lines, [&] { return argsOf(lines, "_tetherNewPhoto").size() == 3; }));
    EXPECT_TRUE(hasReply(lines, "u", ok));

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(save)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"DSC_0002.JPG", "DSC_0002_1.JPG", "DSC_0002_2.JPG", "OLD.NEF",
                                            "PAIR.NEF", "x.JPG"}));
    EXPECT_FALSE(fs::exists(save.parent_path() / "x.JPG"));
    for (const auto& rec : argsOf(lines, "_tetherNewPhoto"))
        EXPECT_EQ(rec.as_object().at("filmStock").as_string(), "densidad-portra");

    d.send(test::dispatchMessage("x", "tetherCamerasStop"));
    ASSERT_TRUE(readUntil(d, lines, [&] { return hasReply(lines, "x", ok); }));
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}

// The status line reaches the page in the interface language.
TEST(CameraDispatch, NoCameraIsReportedInTheInterfaceLanguage) {
    test::TempHome home;
    platform::Prefs::shared().setString("orv_lang", "en");
    const fs::path sim = home.dir("sim");
    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
    Dispatch d;
    ::unsetenv("ORV_CAMERA_SIM");
    std::vector<bj::object> lines;
    d.send(test::dispatchMessage("s", "tetherCamerasStart", {{"soltarSony", false}}));
    ASSERT_TRUE(readUntil(d, lines, [&] { return !argsOf(lines, "_tetherCameras").empty(); }));
    EXPECT_EQ(argsOf(lines, "_tetherCameras").back(), bj::array{});
    d.send(test::dispatchMessage("u", "tetherCameraUse"));
    ASSERT_TRUE(readUntil(d, lines, [&] { return statusSeen(lines, "No camera detected"); }));
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}

// Killed while a picture is being copied: the next start clears the copy's
// empty name and hidden temporary, and the next session of that camera
// copies the picture (on its card by now) again, once, into the catalog.
TEST(CameraDispatch, ACopyAKillCutShortIsClearedAndMadeAgainAtTheNextSession) {
    test::TempHome home;
    const fs::path sim = home.dir("sim");
    test::writeJpeg(sim / "neg.jpg", test::syntheticNegative(300, 200));
    auto plug = [&](const std::string& cameras) {
        ASSERT_TRUE(platform::writeFileAtomic(sim / "cameras.json", cameras).ok);
    };
    platform::Prefs::shared().setString("orv_lang", "es");
    const fs::path save = platform::homeDir() / "Pictures" / "ORV Tether";
    auto inSave = [&] {
        std::map<std::string, std::uintmax_t> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(save, ec)) out[e.path().filename()] = e.file_size(ec);
        return out;
    };
    const bj::value ok = bj::object{{"ok", true}};
    auto openSession = [&](Dispatch& d, std::vector<bj::object>& lines) {
        d.send(test::dispatchMessage("s", "tetherCamerasStart"));
        ASSERT_TRUE(readUntil(d, lines, [&] { return !argsOf(lines, "_tetherCameras").empty(); }));
        d.send(test::dispatchMessage("u", "tetherCameraUse", {{"filmStock", "generic"}}));
        ASSERT_TRUE(readUntil(d, lines, [&] { return statusSeen(lines, "● Conectada a Nikon Z 6 — dispara"); }));
    };

    // A picture taken on the body while a session runs; its copy is slow.
    plug(R"({"cameras":[{"model":"Nikon Z 6","downloadSeconds":30,
      "card":[{"name":"DSC_0001.JPG","file":"neg.jpg"}],
      "adds":[{"name":"DSC_0002.JPG","file":"neg.jpg","after":0.2}]}]})");
    {
        ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
        Dispatch d;
        ::unsetenv("ORV_CAMERA_SIM");
        std::vector<bj::object> lines;
        openSession(d, lines);
        // Killed once the copy is under way: its hidden temporary is there
        // (a bound against a hung run, not a measure of speed).
        const auto end = std::chrono::steady_clock::now() + 90s;
        auto underWay = [&] {
            for (const auto& [name, size] : inSave())
                if (name.starts_with(".")) return true;
            return false;
        };
        while (!underWay() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(underWay());
        d.killNow();
    }
    ASSERT_EQ(inSave().count("DSC_0002.JPG"), 1u);
    EXPECT_EQ(inSave().at("DSC_0002.JPG"), 0u) << "the kill left the copy's empty name";

    plug(R"({"cameras":[{"model":"Nikon Z 6",
      "card":[{"name":"DSC_0001.JPG","file":"neg.jpg"},{"name":"DSC_0002.JPG","file":"neg.jpg"}]}]})");
    {
        ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
        Dispatch d;
        ::unsetenv("ORV_CAMERA_SIM");
        std::vector<bj::object> lines;
        openSession(d, lines);
        ASSERT_TRUE(readUntil(d, lines, [&] { return argsOf(lines, "_tetherNewPhoto").size() == 1; }));
        d.closeInput();
        EXPECT_EQ(d.waitExit(60s), 0);
    }
    const auto files = inSave();
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(files.begin()->first, "DSC_0002.JPG");
    EXPECT_EQ(files.begin()->second, fs::file_size(sim / "neg.jpg"));
    auto catalog = json::parse(platform::readFile(platform::dataDir() / "catalog.json").value_or(""));
    ASSERT_TRUE(catalog && catalog->is_object());
    const auto& photos = catalog->as_object().at("photos").as_array();
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0].at("path").as_string(), (save / "DSC_0002.JPG").string());
    EXPECT_FALSE(fs::exists(platform::dataDir() / "disparos-pendientes.json"));
}

// Pictures the session was told of and had queued for copying when the body
// is unplugged are still owed: the body's next connect copies them from its
// card, each once, and none of them is said lost.
TEST(CameraDispatch, PicturesQueuedWhenTheBodyIsUnpluggedAreCopiedAtItsNextConnect) {
    test::TempHome home;
    const fs::path sim = home.dir("sim");
    test::writeJpeg(sim / "neg.jpg", test::syntheticNegative(300, 200));
    auto plug = [&](const std::string& cameras) {
        ASSERT_TRUE(platform::writeFileAtomic(sim / "cameras.json", cameras).ok);
    };
    platform::Prefs::shared().set("orvThumbEngineV", 5);
    platform::Prefs::shared().setString("orv_lang", "es");
    const bj::value ok = bj::object{{"ok", true}};
    // Three pictures reported at once; each copy is slow, so two of them
    // wait behind the first when the cable is pulled.
    plug(R"({"cameras":[{"model":"Nikon Z 6","downloadSeconds":3,
      "card":[{"name":"DSC_0001.JPG","file":"neg.jpg"}],
      "adds":[{"name":"DSC_0002.JPG","file":"neg.jpg","after":0.1},
              {"name":"DSC_0003.JPG","file":"neg.jpg","after":0.1},
              {"name":"DSC_0004.JPG","file":"neg.jpg","after":0.1}]}]})");
    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
    Dispatch d;
    ::unsetenv("ORV_CAMERA_SIM");
    std::vector<bj::object> lines;
    // Connects, once the body's port is free: the unplugged session lets go
    // of it on a thread of its own, once its copy under way has ended.
    auto connect = [&](const std::string& id) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(100ms);
            const std::size_t before = argsOf(lines, "_tetherCamStatus").size();
            d.send(test::dispatchMessage(id + std::to_string(attempt), "tetherCameraUse", {{"filmStock", "generic"}}));
            bool connected = false;
            ASSERT_TRUE(readUntil(d, lines, [&] {
                const auto said = argsOf(lines, "_tetherCamStatus");
                for (std::size_t i = before; i < said.size(); ++i) {
                    const auto es = said[i].as_object().at("es").as_string();
                    if (es == "● Conectada a Nikon Z 6 — dispara") return connected = true;
                    if (es.starts_with("No se pudo abrir la cámara")) return true;
                }
                return false;
            }));
            if (connected) return;
        }
        std::string all;
        for (const auto& l : lines) all += *json::write(l) + "\n";
        FAIL() << "the body never opened again\n" << all;
    };
    d.send(test::dispatchMessage("s", "tetherCamerasStart"));
    ASSERT_TRUE(readUntil(d, lines, [&] { return !argsOf(lines, "_tetherCameras").empty(); }));
    connect("u1");
    ASSERT_TRUE(readUntil(d, lines, [&] {
        for (const auto& a : argsOf(lines, "_tetherCamStatus"))
            if (a.as_object().at("es").as_string().starts_with("Copiando ")) return true;
        return false;
    }));
    plug(R"({"cameras":[]})");  // unplugged as the first copy runs
    ASSERT_TRUE(readUntil(d, lines, [&] { return statusSeen(lines, "Cámara desconectada"); }));
    // The bytes already on their way arrive: the first picture is whole.
    ASSERT_TRUE(readUntil(d, lines, [&] { return !argsOf(lines, "_tetherNewPhoto").empty(); }));

    plug(R"({"cameras":[{"model":"Nikon Z 6","card":[{"name":"DSC_0001.JPG","file":"neg.jpg"},
      {"name":"DSC_0002.JPG","file":"neg.jpg"},{"name":"DSC_0003.JPG","file":"neg.jpg"},
      {"name":"DSC_0004.JPG","file":"neg.jpg"}]}]})");
    // Listed afresh, as the panel's camera list is asked again.
    d.send(test::dispatchMessage("s2", "tetherCamerasStart"));
    ASSERT_TRUE(readUntil(d, lines, [&] {
        const auto lists = argsOf(lines, "_tetherCameras");
        return hasReply(lines, "s2", ok) && !lists.empty() && lists.back() == bj::array{"Nikon Z 6"};
    }));
    connect("u2");
    std::multiset<std::string> photos;
    ASSERT_TRUE(readUntil(d, lines, [&] {
        photos.clear();
        for (const auto& p : argsOf(lines, "_tetherNewPhoto")) photos.insert(std::string(p.at("filename").as_string()));
        return photos.size() >= 3;
    })) << ::testing::PrintToString(photos);
    EXPECT_EQ(photos, (std::multiset<std::string>{"DSC_0002.JPG", "DSC_0003.JPG", "DSC_0004.JPG"}));
    for (const auto& a : argsOf(lines, "_tetherCamStatus"))
        EXPECT_FALSE(a.as_object().contains("lost")) << *json::write(a);
    d.send(test::dispatchMessage("x", "tetherCamerasStop"));
    ASSERT_TRUE(readUntil(d, lines, [&] { return hasReply(lines, "x", ok); }));
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
    EXPECT_FALSE(fs::exists(platform::dataDir() / "disparos-pendientes.json"));
}
