// The watched folder through orv-dispatch with its input kept open, as a
// photographer's capture program fills the folder: a negative written in
// three parts becomes one photo, an unreadable file one failure, files
// present at the start or written after the stop nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "imaging/codec/Decode.h"
#include "imaging/codec/Metadata.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/lang.h"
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

// Waits for the reply to `id`, keeping the page calls met on the way.
std::optional<bj::value> reply(Dispatch& d, const std::string& id, std::vector<bj::object>& calls) {
    while (auto line = d.nextLine(30s)) {
        if (line->contains("call")) calls.push_back(*line);
        else if (line->at("callbackId").as_string() == id) return line->at("reply");
    }
    return std::nullopt;
}

// Collects page calls for `span` (the watch runs while input stays open).
void collect(Dispatch& d, std::chrono::milliseconds span, std::vector<bj::object>& calls) {
    const auto end = std::chrono::steady_clock::now() + span;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now())
        if (auto line = d.nextLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - now)))
            if (line->contains("call")) calls.push_back(*line);
}

std::vector<bj::object> callsNamed(const std::vector<bj::object>& calls, const std::string& fn) {
    std::vector<bj::object> out;
    for (const auto& c : calls)
        if (c.at("call").as_string() == fn) out.push_back(c.at("args").as_array().at(0).as_object());
    return out;
}

// Collects until every named page call has come once (a loaded machine
// ingests slowly), at most `limit`, then a little longer so that a second
// call of one of them would be seen too.
void collectUntilCalled(Dispatch& d, const std::vector<std::string>& fns, std::chrono::milliseconds limit,
                        std::vector<bj::object>& calls) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto allCalled = [&] {
        for (const auto& fn : fns)
            if (callsNamed(calls, fn).empty()) return false;
        return true;
    };
    while (!allCalled() && std::chrono::steady_clock::now() < end) collect(d, 500ms, calls);
    collect(d, 3s, calls);
}

void appendBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    std::ofstream f(p, std::ios::binary | std::ios::app);
    f.write(reinterpret_cast<const char*>(bytes.data() + from), std::streamsize(to - from));
}

}  // namespace

TEST(TetherDispatch, WatchedFolderIngestsWhatArrivesWhileInputStaysOpen) {
    test::TempHome home;
    const fs::path folder = home.dir("capturas");
    test::writeJpeg(folder / "old.jpg", test::syntheticNegative(300, 200));
    // The negative on a bright light table, as a copy stand photographs it.
    imaging::Image table = test::solidImage(1600, 1200, 0.95f, 0.95f, 0.95f);
    const imaging::Image film = test::syntheticNegative(1200, 900);
    for (int y = 0; y < film.height(); ++y)
        for (int x = 0; x < film.width(); ++x)
            for (int c = 0; c < 4; ++c) table.pixel(x + 200, y + 150)[c] = film.pixel(x, y)[c];
    const auto source = test::writeJpeg(home.dir("fuente") / "neg.jpg", table);
    const auto bytes = test::readBytes(source);

    // Thumbnails already current: the one-time regeneration of a first start
    // would otherwise remake the new photo's thumbnail at library size.
    platform::Prefs::shared().set("orvThumbEngineV", 5);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    Dispatch d;
    std::vector<bj::object> calls;
    d.send(test::dispatchMessage("r", "tetherSetRoll", {{"roll", "Rollo 9"}}));
    d.send(test::dispatchMessage("s", "tetherStart", {{"folder", folder.string()}, {"filmStock", "generic"}}));
    ASSERT_EQ(reply(d, "s", calls), bj::value(bj::object{{"started", true}}));

    // Written in three parts with pauses longer than the watch's checks.
    const fs::path neg = folder / "neg.jpg";
    appendBytes(neg, bytes, 0, bytes.size() / 3);
    collect(d, 2500ms, calls);
    appendBytes(neg, bytes, bytes.size() / 3, 2 * bytes.size() / 3);
    test::writeBytes(folder / "bad\".jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J'});
    collect(d, 2500ms, calls);
    appendBytes(neg, bytes, 2 * bytes.size() / 3, bytes.size());
    collectUntilCalled(d, {"_tetherNewPhoto", "_tetherIngestFailed"}, 120s, calls);

    const auto photos = callsNamed(calls, "_tetherNewPhoto");
    ASSERT_EQ(photos.size(), 1u);
    const auto& rec = photos[0];
    EXPECT_EQ(rec.size(), 26u);  // 22 keys, convParams, densityAnalysis, both URLs
    EXPECT_EQ(rec.at("filename").as_string(), "neg.jpg");
    EXPECT_EQ(rec.at("roll").as_string(), "Tether");  // the session roll is for cameras
    EXPECT_EQ(rec.at("width").as_int64(), 1600);
    EXPECT_EQ(rec.at("height").as_int64(), 1200);
    EXPECT_EQ(json::parse(rec.at("convParams").as_string())->at("profile").as_int64(), 5);
    EXPECT_TRUE(json::parse(rec.at("densityAnalysis").as_string()));
    EXPECT_TRUE(rec.contains("thumbnailURL") && rec.contains("fileURL"));
    const std::string thumb(rec.at("thumbnail").as_string());
    const auto size = imaging::nativeSize(thumb);
    ASSERT_TRUE(size);
    EXPECT_EQ(std::max(size->width, size->height), 1000);
    auto picture = imaging::decodeImage(thumb);
    ASSERT_TRUE(picture);
    EXPECT_LT(picture->pixel(4, 4)[0], 0.2f);  // the bright table came out dark: a positive

    const auto failures = callsNamed(calls, "_tetherIngestFailed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(*json::write(failures[0].at("filename")), R"("bad\".jpg")");
    // Why, in the decoder's words.
    ASSERT_TRUE(failures[0].contains("reason")) << *json::write(failures[0]);
    EXPECT_FALSE(failures[0].at("reason").as_string().empty());

    d.send(test::dispatchMessage("x", "tetherStop"));
    ASSERT_EQ(reply(d, "x", calls), bj::value(bj::object{{"stopped", true}}));
    test::writeJpeg(folder / "after.jpg", test::syntheticNegative(300, 200));
    collect(d, 4s, calls);
    for (const auto& p : callsNamed(calls, "_tetherNewPhoto"))
        EXPECT_NE(p.at("filename").as_string(), "after.jpg");
    for (const auto& p : callsNamed(calls, "_tetherNewPhoto")) EXPECT_NE(p.at("filename").as_string(), "old.jpg");

    d.send(test::dispatchMessage("i", "tetherSonyInfo"));
    const auto info = reply(d, "i", calls);
    ASSERT_TRUE(info);
    const fs::path saveDir = platform::homeDir() / "Pictures" / "ORV Tether";  // $HOME/Pictures
    EXPECT_EQ(info->at("saveDir").as_string(), saveDir.string());
    EXPECT_TRUE(fs::is_directory(saveDir));

    d.closeInput();
    ASSERT_EQ(d.waitExit(60s), 0);
    // The photo reached the catalog file.
    auto catalog = json::parse(platform::readFile(platform::dataDir() / "catalog.json").value_or(""));
    ASSERT_TRUE(catalog);
    int found = 0;
    const auto& list = catalog->is_array() ? catalog->as_array() : catalog->at("photos").as_array();
    for (const auto& r : list) found += r.as_object().at("filename").as_string() == "neg.jpg";
    EXPECT_EQ(found, 1);
}

TEST(TetherDispatch, ChosenFoldersComeBackAsValidJson) {
    test::TempHome home;
    const fs::path odd = home.root() / "dir \"with\" quotes \\ and backslash";
    fs::create_directories(odd);
    ::setenv("ORV_TEST_PANEL_ANSWER", odd.c_str(), 1);
    Dispatch d;
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    std::vector<bj::object> calls;
    d.send(test::dispatchMessage("p", "tetherSonyPickSaveDir"));
    EXPECT_EQ(reply(d, "p", calls), bj::value(bj::object{{"path", odd.string()}}));
    d.send(test::dispatchMessage("i", "tetherSonyInfo"));
    EXPECT_EQ(reply(d, "i", calls), bj::value(bj::object{{"saveDir", odd.string()},
                                                          {"watch", {{"folder", ""}, {"running", false}}}}));
    d.send(test::dispatchMessage("f", "tetherPickFolder"));
    EXPECT_EQ(reply(d, "f", calls), bj::value(bj::object{{"path", odd.string()}}));
    d.send(test::dispatchMessage("o", "tetherSonySessionParams", {{"conv", bj::object{{"exposure", 1}}}, {"rotate90", 5}}));
    EXPECT_EQ(reply(d, "o", calls), bj::value(bj::object{{"ok", true}}));
    d.closeInput();
    EXPECT_EQ(d.waitExit(30s), 0);
}

// The camera's save folder chosen in the preview cache, which the program
// clears at each launch: refused in the save rule's words, and the camera
// keeps saving where it did.
TEST(TetherDispatch, ASaveFolderInTheProgramsCacheIsRefused) {
    test::TempHome home;
    const fs::path previews = platform::cacheDir() / "previas";
    fs::create_directories(previews);
    ::setenv("ORV_TEST_PANEL_ANSWER", previews.c_str(), 1);
    Dispatch d;
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    std::vector<bj::object> calls;
    d.send(test::dispatchMessage("p", "tetherSonyPickSaveDir"));
    EXPECT_EQ(reply(d, "p", calls), bj::value(bj::object{{"error", platform::orvNL(platform::kProgramFolderRule)}}));
    d.send(test::dispatchMessage("i", "tetherSonyInfo"));
    EXPECT_EQ(reply(d, "i", calls), bj::value(bj::object{{"saveDir", (platform::picturesDir() / "ORV Tether").string()},
                                                          {"watch", {{"folder", ""}, {"running", false}}}}));
    d.closeInput();
    EXPECT_EQ(d.waitExit(30s), 0);
    const std::string prefs = platform::readFile(platform::configDir() / "preferences.json").value_or("");
    EXPECT_EQ(prefs.find("orv_tether_savedir"), std::string::npos) << prefs;
}
