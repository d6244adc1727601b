// Every shot the simulated Sony body accepted becomes a photo exactly once,
// however the session ends right after: a disconnect, a quit, a kill of the
// process (the next start takes the files in, the next connect copies from
// the body's card what never reached the save folder), or the body
// unplugged. Each case ends with the catalog on disk holding one photo per
// shot, each the file in the save folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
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

constexpr int kShots = 3;

struct Launch {
    Dispatch d;
    std::vector<bj::object> calls;

    bj::value ask(const std::string& id, const std::string& action, const bj::object& params = {}) {
        d.send(test::dispatchMessage(id, action, params));
        while (auto line = d.nextLine(30s)) {
            if (line->contains("call")) calls.push_back(*line);
            else if (line->at("callbackId").as_string() == id) return line->at("reply");
        }
        ADD_FAILURE() << "no reply to " << action;
        return nullptr;
    }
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
    bool sawStatusStarting(const std::string& start) const {
        for (const auto& s : statuses())
            if (s.starts_with(start)) return true;
        return false;
    }
    // Reads page calls until `done` holds; false when the run went quiet or
    // a minute and a half passed (the searching session keeps talking): a
    // guard against a hung run, not a measure of speed.
    bool waitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 90s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (auto line = d.nextLine(30s)) {
                if (line->contains("call")) calls.push_back(*line);
            } else {
                return false;
            }
        }
        return true;
    }
    // Exit after input ends (the quit path), keeping what it printed.
    std::optional<int> endInput() {
        d.closeInput();
        auto rc = d.waitExit(90s);
        while (auto line = d.nextLine(0ms))
            if (line->contains("call")) calls.push_back(*line);
        return rc;
    }
};

struct ShotsFixture : ::testing::Test {
    test::TempHome home;
    fs::path sim = home.dir("sim");
    fs::path save = platform::homeDir() / "Pictures" / "ORV Tether";

    void SetUp() override {
        test::writeJpeg(sim / "neg.jpg", test::syntheticNegative(300, 200));
        platform::Prefs::shared().setString("orv_lang", "es");  // statuses as written
        ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("ORV_CAMERA_SIM"); }

    // The Sony body with `count` shots; each download takes `seconds`.
    void plugBody(double seconds, int count = kShots) {
        std::vector<std::string> names;
        for (int i = 1; i <= count; ++i) names.push_back(shotName(i));
        plugBody(seconds, names, {});
    }
    // The same with the shots named and the pictures on its card.
    void plugBody(double seconds, const std::vector<std::string>& shotNames, const std::vector<std::string>& card) {
        auto files = [](const std::vector<std::string>& names) {
            bj::array a;
            for (const auto& n : names) a.push_back(bj::object{{"name", n}, {"file", "neg.jpg"}});
            return a;
        };
        bj::object body{{"model", "ILCE-7M3"},        {"vendor", 1356},
                        {"shots", files(shotNames)}, {"card", files(card)},
                        {"downloadSeconds", seconds}};
        ASSERT_TRUE(platform::writeFileAtomic(sim / "cameras.json", *json::write(bj::object{{"cameras", bj::array{body}}})).ok);
    }
    // A body that keeps its pictures on its card, as every real one does:
    // the card before the session and the shots taken in it.
    std::vector<std::string> cardAfterShots(const std::string& before, int count = kShots) const {
        std::vector<std::string> card{before};
        for (int i = 1; i <= count; ++i) card.push_back(shotName(i));
        return card;
    }
    void unplugBody() {
        ASSERT_TRUE(platform::writeFileAtomic(sim / "cameras.json", R"({"cameras":[]})").ok);
    }
    static std::string shotName(int i) { return "DSC0000" + std::to_string(i) + ".JPG"; }

    // Connected, then every shot answered as taken.
    void connectAndShoot(Launch& run, int count = kShots) {
        EXPECT_TRUE(run.ask("c", "tetherSonyConnect", {{"filmStock", "generic"}}).at("ok").as_bool());
        ASSERT_TRUE(run.waitFor([&] {
            for (const auto& a : run.argsOf("_tetherSonyConnected"))
                if (a.at("connected").as_bool()) return true;
            return false;
        }));
        const bj::value taken = bj::object{{"ok", true}, {"rc", 0}};
        for (int i = 1; i <= count; ++i) ASSERT_EQ(run.ask("s" + std::to_string(i), "tetherSonyShoot"), taken);
    }

    static fs::path shotJournal() { return platform::dataDir() / "disparos-pendientes.json"; }
    // The save folder's entries by name, hidden ones too, with their sizes.
    std::map<std::string, std::uintmax_t> saveFolder() const {
        std::map<std::string, std::uintmax_t> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(save, ec)) out[e.path().filename().string()] = e.file_size(ec);
        return out;
    }
    // Waits until a copy from the body is under way: its hidden temporary is
    // in the save folder. A guard against a hung run bounds the wait, not a
    // measure of speed.
    bool copyUnderWay() const {
        const auto end = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& [name, size] : saveFolder())
                if (name.starts_with(".")) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Waits until every shot's picture is whole in the save folder (a copy
    // under way holds its name empty); bounded like copyUnderWay.
    bool everyShotCopied() const {
        const auto whole = fs::file_size(sim / "neg.jpg");
        auto copied = [&] {
            const auto folder = saveFolder();
            for (int i = 1; i <= kShots; ++i)
                if (auto f = folder.find(shotName(i)); f == folder.end() || f->second != whole) return false;
            return true;
        };
        const auto end = std::chrono::steady_clock::now() + 90s;
        while (!copied()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // The photos of the catalog on disk, by path.
    std::multiset<std::string> catalogPaths() const {
        std::multiset<std::string> out;
        auto doc = json::parse(platform::readFile(platform::dataDir() / "catalog.json").value_or(""));
        if (!doc || !doc->is_object()) return out;
        for (const auto& r : doc->as_object().at("photos").as_array()) out.insert(std::string(r.at("path").as_string()));
        return out;
    }
    std::multiset<std::string> expectedPaths() const {
        std::multiset<std::string> out;
        for (int i = 1; i <= kShots; ++i) out.insert((save / shotName(i)).string());
        return out;
    }
    // One photo per shot, each a file of the save folder, and no other file there.
    void expectEveryShotOnePhoto() const {
        const auto expected = expectedPaths();
        EXPECT_EQ(catalogPaths(), expected);
        std::multiset<std::string> files;
        for (const auto& e : fs::directory_iterator(save)) files.insert(e.path().string());
        EXPECT_EQ(files, expected);
    }
};

}  // namespace

TEST_F(ShotsFixture, ShotsThenDisconnectAtOnceAllBecomePhotosAndTheWaitIsShown) {
    plugBody(0.4);
    Launch run;
    connectAndShoot(run);
    EXPECT_EQ(run.ask("off", "tetherSonyDisconnect"), bj::value(bj::object{{"ok", true}}));
    ASSERT_TRUE(run.waitFor([&] { return run.argsOf("_tetherNewPhoto").size() == std::size_t(kShots); }));
    // The page was told what the disconnect waited for, and for how long at most.
    bool shown = false;
    for (const auto& s : run.statuses())
        shown |= s.starts_with("Esperando ") && s.ends_with(" de la cámara antes de soltarla (hasta 15 s)…");
    EXPECT_TRUE(shown);
    ASSERT_EQ(run.endInput(), 0);
    expectEveryShotOnePhoto();
}

TEST_F(ShotsFixture, ShotsThenQuitAllBecomePhotosAndTheWaitIsShown) {
    plugBody(0.4);
    Launch run;
    connectAndShoot(run);
    run.d.send(test::dispatchMessage("q", "quitApp"));
    ASSERT_EQ(run.endInput(), 0);
    EXPECT_TRUE(run.sawStatusStarting("Guardando "));
    EXPECT_EQ(run.argsOf("_tetherNewPhoto").size(), std::size_t(kShots));
    expectEveryShotOnePhoto();
}

TEST_F(ShotsFixture, ShotsThenKillTheNextStartTakesTheFilesInOnce) {
    plugBody(0);
    {
        Launch run;
        connectAndShoot(run);
        // Killed once the files are whole in the save folder, before (most
        // of) them reach the catalog on disk. (A name held empty is a copy
        // under way, which the next start rightly clears.)
        ASSERT_TRUE(everyShotCopied());
        run.d.killNow();
    }
    unplugBody();
    {
        Launch run;  // the start takes them in
        ASSERT_EQ(run.endInput(), 0);
    }
    expectEveryShotOnePhoto();
    {
        Launch run;  // and never again
        ASSERT_EQ(run.endInput(), 0);
        EXPECT_TRUE(run.argsOf("_tetherNewPhoto").empty());
    }
    expectEveryShotOnePhoto();
}

TEST_F(ShotsFixture, ShotsThenBodyUnpluggedAllBecomePhotosAndThePageHearsTheLoss) {
    plugBody(0);
    Launch run;
    connectAndShoot(run);
    // Unplugged once every picture has left the body: one it had not yet
    // given is named as lost instead (the test below), and on a busy machine
    // the body's next look for its cable can come before the last download.
    ASSERT_TRUE(everyShotCopied());
    unplugBody();
    ASSERT_TRUE(run.waitFor([&] {
        for (const auto& a : run.argsOf("_tetherSonyConnected"))
            if (!a.at("connected").as_bool()) return true;
        return false;
    }));
    EXPECT_TRUE(run.sawStatusStarting("Se perdió la conexión con la cámara"));
    ASSERT_TRUE(run.waitFor([&] { return run.argsOf("_tetherNewPhoto").size() == std::size_t(kShots); }));
    // The session searches again; no shot is taken without a body.
    ASSERT_TRUE(run.waitFor([&] { return run.sawStatusStarting("Buscando cámara"); }));
    ASSERT_EQ(run.endInput(), 0);
    expectEveryShotOnePhoto();
}

// Unplugged while the first picture is on its way: that picture still
// becomes a photo, and the one the body could no longer give is named.
TEST_F(ShotsFixture, BodyUnpluggedDuringADownloadKeepsThatPictureAndNamesTheOneLost) {
    plugBody(2, 2);
    Launch run;
    connectAndShoot(run, 2);
    unplugBody();
    const std::string named = "No se pudo descargar " + shotName(2) + ": la cámara ya no está conectada";
    ASSERT_TRUE(run.waitFor([&] { return run.sawStatusStarting(named); }));
    ASSERT_TRUE(run.waitFor([&] { return run.argsOf("_tetherNewPhoto").size() == 1; }));
    ASSERT_EQ(run.endInput(), 0);
    EXPECT_EQ(catalogPaths(), std::multiset<std::string>{(save / shotName(1)).string()});
    std::multiset<std::string> files;
    for (const auto& e : fs::directory_iterator(save)) files.insert(e.path().filename().string());
    EXPECT_EQ(files, std::multiset<std::string>{shotName(1)});
}

// Three shots the body accepted, the first one being copied, then a kill:
// the copy's empty name and its hidden temporary are cleared at the next
// start, and the next connect copies all three from the body's card (and not
// the picture that was on the card before), once.
TEST_F(ShotsFixture, ShotsAcceptedThenKillAreCopiedFromTheCardAtTheNextConnect) {
    plugBody(30, {shotName(1), shotName(2), shotName(3)}, {"DSC00000.JPG"});
    {
        Launch run;
        connectAndShoot(run);
        ASSERT_TRUE(copyUnderWay());
        run.d.killNow();
    }
    ASSERT_TRUE(fs::exists(shotJournal()));
    EXPECT_EQ(saveFolder().count(shotName(1)), 1u);
    EXPECT_EQ(saveFolder().at(shotName(1)), 0u) << "the kill left the copy's empty name";
    unplugBody();
    {
        Launch run;  // the start clears what the cut copy left
        ASSERT_EQ(run.endInput(), 0);
    }
    EXPECT_TRUE(saveFolder().empty()) << ::testing::PrintToString(saveFolder());
    EXPECT_TRUE(catalogPaths().empty());

    plugBody(0, {}, cardAfterShots("DSC00000.JPG"));
    {
        Launch run;
        connectAndShoot(run, 0);
        ASSERT_TRUE(run.waitFor([&] { return run.argsOf("_tetherNewPhoto").size() == std::size_t(kShots); }));
        ASSERT_EQ(run.endInput(), 0);
    }
    expectEveryShotOnePhoto();
    EXPECT_FALSE(fs::exists(shotJournal()));
}

// The shots a killed run owed and the body no longer has (its card holds only
// the picture it held before) are named by count at the next connect, once;
// nothing is left in the save folder.
TEST_F(ShotsFixture, ShotsAcceptedThenKillAreNamedWhenTheBodyNoLongerHasThem) {
    plugBody(30, {shotName(1), shotName(2), shotName(3)}, {"DSC00000.JPG"});
    {
        Launch run;
        connectAndShoot(run);
        run.d.killNow();
    }
    plugBody(0, {}, {"DSC00000.JPG"});
    const std::string named = "3 fotos que la cámara aceptó no se encontraron en la tarjeta";
    {
        Launch run;
        connectAndShoot(run, 0);
        ASSERT_TRUE(run.waitFor([&] { return run.sawStatusStarting(named); }))
            << ::testing::PrintToString(run.statuses());
        ASSERT_EQ(run.endInput(), 0);
    }
    EXPECT_TRUE(saveFolder().empty()) << ::testing::PrintToString(saveFolder());
    EXPECT_FALSE(fs::exists(shotJournal()));
    {
        Launch run;  // said once
        connectAndShoot(run, 0);
        ASSERT_EQ(run.endInput(), 0);
        EXPECT_FALSE(run.sawStatusStarting(named));
    }
    EXPECT_TRUE(catalogPaths().empty());
}

// A copy slower than the quit may wait (10 s): the quit says, in words, that
// the shot stays owed, and the next connect copies it.
TEST_F(ShotsFixture, AQuitThatCannotWaitForAShotSaysSoAndTheNextConnectCopiesIt) {
    plugBody(60, 1);
    {
        Launch run;
        connectAndShoot(run, 1);
        ASSERT_TRUE(copyUnderWay());
        run.d.send(test::dispatchMessage("q", "quitApp"));
        ASSERT_EQ(run.endInput(), 0);
        EXPECT_TRUE(run.sawStatusStarting("1 foto que la cámara aceptó no se guardó antes de salir: se descargará la "
                                          "próxima vez que conectes la cámara"))
            << ::testing::PrintToString(run.statuses());
    }
    plugBody(0, {}, cardAfterShots("DSC00000.JPG", 1));
    {
        Launch run;
        connectAndShoot(run, 0);
        ASSERT_TRUE(run.waitFor([&] { return run.argsOf("_tetherNewPhoto").size() == 1; }));
        ASSERT_EQ(run.endInput(), 0);
    }
    EXPECT_EQ(catalogPaths(), std::multiset<std::string>{(save / shotName(1)).string()});
    EXPECT_EQ(saveFolder(), (std::map<std::string, std::uintmax_t>{{shotName(1), fs::file_size(save / shotName(1))}}));
    EXPECT_FALSE(fs::exists(shotJournal()));
}
