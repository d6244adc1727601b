// The watched folder through orv-dispatch with its input kept open, as a
// photographer's capture program fills the folder: a negative written in
// three parts becomes one photo, an unreadable file one failure, files
// present at the start or written after the stop nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "imaging/codec/Decode.h"
#include "imaging/codec/Metadata.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/grainy_negative.h"
#include "tests/tools/DispatchProcess.h"
#include "tests/tools/WatchedFolderDispatch.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Dispatch;
using test::watched::writeLengthFirst;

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

// A grainy negative on a bright light table, as a copy stand photographs
// it. Written at the highest quality its grain fills the file with more
// data than zeros take to decode as rows, as a fine camera JPEG or scan
// does: a second half still zeros then decodes to the last row, and only
// the missing end of the data tells it from a whole file.
imaging::Image grainyOnTable(int w, int h) {
    return test::onLightTable(test::grainyNegative(w * 3 / 4, h * 3 / 4), w, h);
}

// orv-dispatch without panel answers, its thumbnails already current (the
// one-time regeneration of a first start would otherwise remake a new
// photo's thumbnail at library size).
void quietStart() {
    platform::Prefs::shared().set("orvThumbEngineV", 5);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
}

// Starts the watch on `folder` with the generic stock.
void watch(Dispatch& d, const fs::path& folder, std::vector<bj::object>& calls) {
    d.send(test::dispatchMessage("s", "tetherStart", {{"folder", folder.string()}, {"filmStock", "generic"}}));
    ASSERT_EQ(reply(d, "s", calls), bj::value(bj::object{{"started", true}}));
}

// The mean of a picture's rows [y0, y1), all channels but alpha.
double meanOfRows(const imaging::Image& img, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < img.width(); ++x)
            for (int c = 0; c < 3; ++c) sum += img.pixel(x, y)[c];
    return sum / (double(y1 - y0) * img.width() * 3);
}

std::string text(const bj::object& o, const char* key) { return std::string(o.at(key).as_string()); }

}  // namespace

TEST(TetherDispatch, WatchedFolderIngestsWhatArrivesWhileInputStaysOpen) {
    test::TempHome home;
    const fs::path folder = home.dir("capturas");
    test::writeJpeg(folder / "old.jpg", test::syntheticNegative(300, 200));
    const auto source = test::writeJpeg(home.dir("fuente") / "neg.jpg", test::negativeOnTable(1600, 1200));
    const auto bytes = test::readBytes(source);

    quietStart();
    Dispatch d;
    std::vector<bj::object> calls;
    d.send(test::dispatchMessage("r", "tetherSetRoll", {{"roll", "Rollo 9"}}));
    watch(d, folder, calls);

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
    EXPECT_EQ(rec.size(), 27u);  // 22 keys, the file state, convParams, densityAnalysis, both URLs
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

// A capture whose length was set before it was filled, at the watch's own
// timing: while its second half is still zeros it is no picture, so the
// photo comes only once the writer has filled it, and it is the whole
// file's photo: the same analysis and thumbnail as the same bytes written
// at once (beside it in the folder). One photo, and nothing said of a
// failure on the way.
TEST(TetherDispatch, ACaptureWhoseLengthWasSetFirstIsThePhotoOfTheWholeFile) {
    test::TempHome home;
    const fs::path folder = home.dir("capturas");
    // Standard tables and no restart markers, as most programs write.
    const auto bytes = test::readBytes(
        test::writeJpeg(home.dir("fuente") / "neg.jpg", grainyOnTable(1600, 1200),
                        {.quality = 100, .restartMarkers = false}));
    quietStart();
    Dispatch d;
    std::vector<bj::object> calls;
    watch(d, folder, calls);

    std::thread writer([&] { writeLengthFirst(folder / "largo.jpg", bytes, 6s); });
    test::writeBytes(folder / "entero.jpg", bytes);
    // Before the writer goes on: an early photo came at 3.5 to 4.2 s.
    collect(d, 5s, calls);
    writer.join();
    const auto photosOf = [&](const char* name) {
        std::vector<bj::object> out;
        for (const auto& p : callsNamed(calls, "_tetherNewPhoto"))
            if (p.at("filename").as_string() == name) out.push_back(p);
        return out;
    };
    EXPECT_EQ(photosOf("largo.jpg").size(), 0u) << "a photo of a file still zeros in its second half";
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (photosOf("largo.jpg").empty() && std::chrono::steady_clock::now() < end) collect(d, 500ms, calls);
    collect(d, 4s, calls);  // a second photo, were there one, would come by now

    const auto filled = photosOf("largo.jpg"), whole = photosOf("entero.jpg");
    ASSERT_EQ(filled.size(), 1u);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(callsNamed(calls, "_tetherIngestFailed"), std::vector<bj::object>{});
    const auto analysis = json::parse(text(filled[0], "densityAnalysis"));
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis, json::parse(text(whole[0], "densityAnalysis")));
    const auto thumb = imaging::decodeImage(text(filled[0], "thumbnail"));
    const auto wholeThumb = imaging::decodeImage(text(whole[0], "thumbnail"));
    ASSERT_TRUE(thumb && wholeThumb);
    ASSERT_EQ(thumb->height(), wholeThumb->height());
    // Converted from the same pixels with the same analysis: the same file,
    // but for the JPEG coder's rounding.
    const int h = thumb->height();
    EXPECT_NEAR(meanOfRows(*thumb, h / 2, h), meanOfRows(*wholeThumb, h / 2, h), 1.0 / 255);
    EXPECT_NEAR(meanOfRows(*thumb, 0, h / 2), meanOfRows(*wholeThumb, 0, h / 2), 1.0 / 255);
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}

// A capture saved again under its name after it became a photo (a quick
// first save, then the final one) is read again into the same photo: its
// record in the catalog has the new file's size and analysis, its thumbnail
// (under the same name) is the new file's, and the page hears that the
// thumbnail changed, never of a second photo.
TEST(TetherDispatch, ACaptureSavedAgainIsReadAgainIntoItsPhoto) {
    test::TempHome home;
    const fs::path folder = home.dir("capturas");
    // First a negative filling the frame, whose own analysis follows its
    // photo; then one on the light table.
    const auto first = test::readBytes(test::writeJpeg(home.dir("fuente") / "a.jpg", test::syntheticNegative(800, 600)));
    const auto final = test::readBytes(
        test::writeJpeg(home.dir("fuente") / "b.jpg", grainyOnTable(1600, 1200), {.restartMarkers = false}));
    quietStart();
    Dispatch d;
    std::vector<bj::object> calls;
    watch(d, folder, calls);

    test::writeBytes(folder / "toma.jpg", first);
    collectUntilCalled(d, {"_tetherNewPhoto"}, 120s, calls);
    ASSERT_EQ(callsNamed(calls, "_tetherNewPhoto").size(), 1u);
    const bj::object photo = callsNamed(calls, "_tetherNewPhoto")[0];
    EXPECT_EQ(photo.at("width").as_int64(), 800);
    const std::string id = text(photo, "id"), thumbnail = text(photo, "thumbnail");

    // Saved again in place, as the same file.
    {
        const int fd = ::open((folder / "toma.jpg").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, final.data(), final.size()), ssize_t(final.size()));
        ::close(fd);
    }
    // The same bytes as a capture of their own, for what the photo must become.
    test::writeBytes(folder / "igual.jpg", final);
    // The photo's thumbnail changes twice: once its first save's own
    // analysis follows, once the file is read again.
    const auto changes = [&] {
        int n = 0;
        for (const auto& c : calls)
            n += c.at("call").as_string() == "_orvThumbRegenerated" && c.at("args").as_array().at(0) == bj::value(id);
        return n;
    };
    const auto end = std::chrono::steady_clock::now() + 120s;
    while ((changes() < 2 || callsNamed(calls, "_tetherNewPhoto").size() < 2) && std::chrono::steady_clock::now() < end)
        collect(d, 500ms, calls);
    collect(d, 4s, calls);
    EXPECT_EQ(changes(), 2);
    const auto photos = callsNamed(calls, "_tetherNewPhoto");
    ASSERT_EQ(photos.size(), 2u);  // the first save's photo and the copy's: none of the second save
    ASSERT_EQ(photos[1].at("filename").as_string(), "igual.jpg");
    const bj::object& same = photos[1];

    d.send(test::dispatchMessage("c", "getCatalog"));
    const auto listing = reply(d, "c", calls);
    ASSERT_TRUE(listing);
    int records = 0;
    for (const auto& v : listing->at("photos").as_array()) {
        const auto& r = v.as_object();
        if (r.at("filename").as_string() != "toma.jpg") continue;
        ++records;
        EXPECT_EQ(text(r, "id"), id);
        EXPECT_EQ(text(r, "thumbnail"), thumbnail);
        EXPECT_EQ(r.at("width").as_int64(), 1600);
        EXPECT_EQ(r.at("height").as_int64(), 1200);
        ASSERT_TRUE(r.contains("densityAnalysis"));
        EXPECT_EQ(json::parse(text(r, "densityAnalysis")),
                  json::parse(text(same, "densityAnalysis")));
    }
    EXPECT_EQ(records, 1);
    EXPECT_EQ(platform::readFile(thumbnail), platform::readFile(text(same, "thumbnail")));
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}

// One rule says whether a file is a whole picture, for an import and for a
// capture alike: what importForcePaths refuses the watched folder refuses
// (said once the file is final), and what one takes the other takes.
TEST(TetherDispatch, ImportAndTheWatchedFolderTakeTheSameFilesAsWhole) {
    test::TempHome home;
    const fs::path source = home.dir("fuente"), folder = home.dir("capturas");
    const imaging::Image picture = grainyOnTable(1200, 900);
    const auto restarts = test::readBytes(test::writeJpeg(source / "r.jpg", picture, {.quality = 100}));
    const auto plain =
        test::readBytes(test::writeJpeg(source / "p.jpg", picture, {.quality = 100, .restartMarkers = false}));
    const auto zeroTail = [](std::vector<std::uint8_t> b) {
        std::fill(b.begin() + std::ptrdiff_t(b.size() / 2), b.end(), std::uint8_t(0));
        return b;
    };
    const auto cut = [](std::vector<std::uint8_t> b) {
        b.resize(b.size() / 2);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool whole;
    };
    const std::vector<Case> cases = {
        {"entero-rst.jpg", restarts, true},          {"entero.jpg", plain, true},
        {"ceros-rst.jpg", zeroTail(restarts), false}, {"ceros.jpg", zeroTail(plain), false},
        {"corto-rst.jpg", cut(restarts), false},      {"corto.jpg", cut(plain), false},
    };
    const fs::path imports = home.dir("importar");
    bj::array paths;
    for (const Case& c : cases) {
        test::writeBytes(imports / c.name, c.bytes);
        paths.push_back(bj::string((imports / c.name).string()));
    }
    quietStart();
    Dispatch d;
    std::vector<bj::object> calls;
    d.send(test::dispatchMessage("i", "importForcePaths", {{"paths", paths}, {"modo", "neg"}}));
    const auto imported = reply(d, "i", calls);
    ASSERT_TRUE(imported);
    std::set<std::string> importedNames, failedNames;
    for (const auto& f : imported->at("files").as_array()) importedNames.insert(text(f.as_object(), "filename"));
    for (const auto& f : imported->at("failed").as_array()) failedNames.insert(std::string(f.as_string()));

    watch(d, folder, calls);
    for (const Case& c : cases) test::writeBytes(folder / c.name, c.bytes);
    std::set<std::string> taken, refused;
    const auto end = std::chrono::steady_clock::now() + 180s;
    while (taken.size() + refused.size() < cases.size() && std::chrono::steady_clock::now() < end) {
        collect(d, 500ms, calls);
        for (const auto& p : callsNamed(calls, "_tetherNewPhoto")) taken.insert(text(p, "filename"));
        for (const auto& p : callsNamed(calls, "_tetherIngestFailed")) refused.insert(text(p, "filename"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(importedNames.contains(c.name), c.whole);
        EXPECT_EQ(failedNames.contains(c.name), !c.whole);
        EXPECT_EQ(taken.contains(c.name), c.whole);
        EXPECT_EQ(refused.contains(c.name), !c.whole);
    }
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}

namespace {

// A session that ends at once, while its look for an earlier run's
// captures may still run: the look has found nothing, so the quit names no
// photo from the camera.
TEST(TetherDispatch, AQuitAtTheStartNamesNoPhotoTheLookHasNotFound) {
    test::TempHome home;
    for (int run = 0; run < 3; ++run) {
        Dispatch d;
        d.closeInput();
        ASSERT_EQ(d.waitExit(60s), 0);
        std::string calls;
        while (auto line = d.nextLine(0ms)) calls += json::write(*line).value_or("") + "\n";
        EXPECT_EQ(calls.find("_orvQuitWaiting"), std::string::npos) << calls;
        EXPECT_EQ(calls.find("Guardando"), std::string::npos) << calls;
    }
}

}  // namespace
