// The Sony session through orv-dispatch with its input kept open, on the
// simulated camera: the search reports, a body plugged in later connects,
// its properties read and write, out-of-range requests never reach it, and
// two shots (one with a hostile name) land in the save folder and reach the
// catalog with the session's settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/support/TempHome.h"
#include "tests/support/base64.h"
#include "tests/support/fixtures.h"
#include "tests/tools/DispatchProcess.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Dispatch;

// Holds the page calls that arrive between replies, so a call that comes in while a reply is
// awaited is not lost for later checks.
struct Session {
    Dispatch& d;
    std::vector<bj::object> calls;

    // The reply to `id`, keeping the page calls met on the way.
    bj::value ask(const std::string& id, const std::string& action, const bj::object& params = {}) {
        // Lines that are neither a call nor the reply to `id` are read and dropped. If 30 s pass
        // without a line, the loop ends with a failure.
        d.send(test::dispatchMessage(id, action, params));
        while (auto line = d.nextLine(30s)) {
            if (line->contains("call")) calls.push_back(*line);
            else if (line->at("callbackId").as_string() == id) return line->at("reply");
        }
        ADD_FAILURE() << "no reply to " << action;
        return nullptr;
    }
    // Takes the first argument of each recorded call named `fn`, in the order the calls arrived.
    std::vector<bj::value> argsOf(const std::string& fn) const {
        std::vector<bj::value> out;
        for (const auto& c : calls)
            if (c.at("call").as_string() == fn) out.push_back(c.at("args").as_array().at(0));
        return out;
    }
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& a : argsOf("_tetherCamStatus")) out.emplace_back(a.as_object().at("msg").as_string());
        return out;
    }
    // Reads page calls until `done` holds (false when the run went quiet).
    bool waitFor(const std::function<bool()>& done) {
        // `done` is checked before each read, so a condition that already holds returns at once
        // without waiting.
        while (!done())
            if (auto line = d.nextLine(30s)) {
                if (line->contains("call")) calls.push_back(*line);
            } else {
                return false;
            }
        return true;
    }
};

// Counts exact matches, so the same status pushed on two search rounds counts twice.
int count(const std::vector<std::string>& v, const std::string& s) { return int(std::count(v.begin(), v.end(), s)); }

}  // namespace

TEST(SonyDispatch, BodyFoundLaterConnectsAnswersAndItsShotsReachTheCatalog) {
    test::TempHome home;
    const fs::path sim = home.dir("sim");
    test::writeJpeg(sim / "neg.jpg", test::syntheticNegative(300, 200));
    fs::create_directories(sim / "live");
    const std::string frame = "\xFF\xD8 not quite a frame \xFF\xD9";
    { std::ofstream(sim / "live" / "f1.jpg", std::ios::binary) << frame; }
    // Sets the engine version that a finished thumbnail regeneration records, before the process
    // starts.
    platform::Prefs::shared().set("orvThumbEngineV", 5);
    // Lets the Spanish status strings below match exactly.
    platform::Prefs::shared().setString("orv_lang", "es");  // the status lines as written
    const fs::path save = platform::homeDir() / "Pictures" / "ORV Tether";

    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
    ::setenv("ORV_DIAG", "1", 1);
    Dispatch d;
    ::unsetenv("ORV_CAMERA_SIM");
    ::unsetenv("ORV_DIAG");
    Session s{d};

    const std::string searching = "Buscando cámara… (enciéndela en USB «PC Remote»)";
    const auto connected = s.ask("c", "tetherSonyConnect", {{"filmStock", "densidad-portra"}});
    EXPECT_EQ(connected, bj::value(bj::object{{"ok", true}, {"saveDir", save.string()}}));
    // Two matching statuses show the search repeats while no body is present.
    ASSERT_TRUE(s.waitFor([&] { return count(s.statuses(), searching) >= 2; }));

    EXPECT_EQ(s.ask("p0", "tetherSonyProps"), bj::value(bj::object{{"error", "sin cámara"}}));
    EXPECT_EQ(s.ask("sessionParams", "tetherSonySessionParams",
                    {{"conv", bj::object{{"exposure", 1}}}, {"crop", bj::array{0.1, 0.1, 0.8, 0.8}}, {"rotate90", 1}}),
              bj::value(bj::object{{"ok", true}}));
    EXPECT_EQ(s.ask("roll", "tetherSetRoll", {{"roll", " Rollo S "}}), bj::value(bj::object{{"ok", true}}));

    // The body is plugged in.
    platform::writeFileAtomic(sim / "cameras.json", R"({"cameras":[{"model":"Nikon Z 6"},
      {"model":"ILCE-7M3","vendor":1356,"live":"live",
       "shots":[{"name":"DSC00001.JPG","file":"neg.jpg"},{"name":"../../evil.JPG","file":"neg.jpg"}]}]})");
    ASSERT_TRUE(s.waitFor([&] { return !s.argsOf("_tetherSonyConnected").empty(); }));
    EXPECT_EQ(s.argsOf("_tetherSonyConnected").front(), bj::value(bj::object{{"connected", true}, {"model", "ILCE-7M3"}}));
    const auto texts = s.statuses();
    const auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
    EXPECT_LT(at("Detectada ILCE-7M3 — liberando cámara…"), at("Conectando…"));
    EXPECT_LT(at("Conectando…"), std::ptrdiff_t(texts.size()));

    // Live frames come as Base64 of the camera's bytes.
    ASSERT_TRUE(s.waitFor([&] { return !s.argsOf("_tetherLiveFrame").empty(); }));
    EXPECT_EQ(test::unbase64(s.argsOf("_tetherLiveFrame").front().as_string()), frame);

    auto props = s.ask("p1", "tetherSonyProps");
    ASSERT_TRUE(props.is_object());
    const auto& f = props.at("fnumber").as_object();
    EXPECT_EQ(f.at("code"), bj::value(256));
    EXPECT_EQ(f.at("value"), bj::value(280));
    EXPECT_EQ(f.at("canSet"), bj::value(true));
    EXPECT_EQ(f.at("type"), bj::value(2));
    EXPECT_EQ(f.at("values"), bj::value(bj::array{280, 400, 560, 800, 1100, 1600, 2200}));

    const bj::value ok = bj::object{{"ok", true}, {"rc", 0}};
    const bj::value outOfRange = bj::object{{"ok", false}, {"rc", -5}};
    // The fractional value 2200.9 is accepted and read back as 2200.
    EXPECT_EQ(s.ask("set", "tetherSonySet", {{"code", 256}, {"value", 2200.9}}), ok);
    EXPECT_EQ(s.ask("p2", "tetherSonyProps").at("fnumber").at("value"), bj::value(2200));
    EXPECT_EQ(s.ask("neg", "tetherSonySet", {{"code", 256}, {"value", -1}}), outOfRange);
    EXPECT_EQ(s.ask("big", "tetherSonySet", {{"code", 4294967296LL}, {"value", 1}}), outOfRange);
    EXPECT_EQ(s.ask("huge", "tetherSonySet", {{"code", 256}, {"value", 18446744073709551616.0}}), outOfRange);
    EXPECT_EQ(s.ask("wide", "tetherSonyFocus", {{"step", 2147483648LL}}), outOfRange);
    // A step of 0 is refused with its own code, -4, not the range code.
    EXPECT_EQ(s.ask("zero", "tetherSonyFocus", {{"step", 0}}), bj::value(bj::object{{"ok", false}, {"rc", -4}}));
    EXPECT_EQ(s.ask("near", "tetherSonyFocus", {{"step", -3}}), ok);
    EXPECT_EQ(s.ask("af", "tetherSonyAF"), ok);
    EXPECT_EQ(s.ask("p3", "tetherSonyProps").at("fnumber").at("value"), bj::value(2200));  // untouched by the refusals

    EXPECT_EQ(s.ask("shot1", "tetherSonyShoot"), ok);
    EXPECT_EQ(s.ask("shot2", "tetherSonyShoot"), ok);
    // Both shots must arrive as catalog entries before the save folder is listed.
    ASSERT_TRUE(s.waitFor([&] { return s.argsOf("_tetherNewPhoto").size() == 2; }));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(save)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"DSC00001.JPG", "evil.JPG"}));
    EXPECT_FALSE(fs::exists(save.parent_path().parent_path() / "evil.JPG"));
    for (const auto& p : s.argsOf("_tetherNewPhoto")) {
        const auto& rec = p.as_object();
        EXPECT_EQ(rec.at("filmStock").as_string(), "densidad-portra");
        EXPECT_EQ(rec.at("roll").as_string(), "Rollo S");
        EXPECT_EQ(rec.at("rotate90"), bj::value(1));
        // The crop travels as a JSON string, so it is parsed before comparing.
        EXPECT_EQ(json::parse(rec.at("crop").as_string()), bj::value(bj::array{0.1, 0.1, 0.8, 0.8}));
        // The integer 1 sent as exposure is expected back as the double 1.0.
        EXPECT_EQ(json::parse(rec.at("convParams").as_string())->at("exposure"), bj::value(1.0));
    }

    EXPECT_EQ(s.ask("off", "tetherSonyDisconnect"), bj::value(bj::object{{"ok", true}}));
    // After disconnecting, the props answer is the same as before a body was found.
    EXPECT_EQ(s.ask("p4", "tetherSonyProps"), bj::value(bj::object{{"error", "sin cámara"}}));
    d.closeInput();
    ASSERT_EQ(d.waitExit(60s), 0);

    // The log file exists because `ORV_DIAG` was set at launch.
    const std::string log = platform::readFile(platform::stateDir() / "ORV-diagnostico.log").value_or("");
    EXPECT_NE(log.find("TETHER: conectada ILCE-7M3"), std::string::npos);
    EXPECT_NE(log.find("TETHER enfoque (al disparar)"), std::string::npos);
    EXPECT_NE(log.find("TETHER enfoque (tras AF)"), std::string::npos);
    // Pushed every round, logged once.
    const std::string line = "TETHER: " + searching;
    const auto first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    // A search status pushed on every round must appear in the log only once, so a second match
    // past the first one fails.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}
