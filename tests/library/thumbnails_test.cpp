// Thumbnails: the first and the developed render, the version rule and the
// check, checked writes, the one-time regeneration, and serving files only
// from inside the thumbnails folder.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "imaging/codec/Decode.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/resample/Resample.h"
#include "imaging/Render.h"
#include "library/thumbnails/DevelopedThumbnail.h"
#include "library/thumbnails/FirstThumbnail.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/classify/ClassifyJobs.h"
#include "library/thumbnails/ThumbnailJobs.h"
#include "platform/files.h"
#include "platform/prefs.h"
#include "tests/library/import_fixtures.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using namespace orv::test;

namespace {

std::optional<imaging::Image> readThumb(const std::string& path) {
    return imaging::decodeImage(path, {.color = imaging::DecodeOptions::Color::AsStored});
}

int longSide(const imaging::Image& im) { return std::max(im.width(), im.height()); }

// Largest difference between the colour channels of any pixel.
float chroma(const imaging::Image& im) {
    float worst = 0;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) {
            const float* p = im.pixel(x, y);
            worst = std::max({worst, std::abs(p[0] - p[1]), std::abs(p[1] - p[2])});
        }
    return worst;
}

bool noTemporaryFiles() {
    for (const auto& e : fs::directory_iterator(library::thumbnailDir()))
        if (e.path().extension() != ".jpg" && e.path().extension() != ".json") return false;
    return true;
}

}  // namespace

TEST(FirstThumbnail, SizeStockRoutingAndExistingFiles) {
    TempHome home;
    engine::ImageProcessor engine;
    const fs::path dir = home.dir("t");
    const std::string big = writePicture(dir, "big", Kind::jpeg, Polarity::negative, 1200, 800).string();
    const std::string small = writePicture(dir, "small", Kind::png, Polarity::positive, 400, 300).string();

    struct Case {
        std::string id, path, stock;
        bool negative;
        int longSide;
        bool mono;
    };
    for (const auto& c : std::vector<Case>{
             {"T-BW", big, "bw", true, 680, true},            // density engine, black and white
             {"T-DENS", big, "densidad-x", true, 680, false}, // density engine in colour
             {"T-CLASSIC", big, "portra400", true, 680, false},
             {"T-SMALL", small, "generic", false, 400, false}, // never enlarged
         }) {
        SCOPED_TRACE(c.id);
        auto made = library::generateThumbnail(engine, c.path, c.id, c.stock, c.negative);
        ASSERT_TRUE(made);
        EXPECT_EQ(fs::path(*made), library::thumbnailDir() / (c.id + ".jpg"));
        auto im = readThumb(*made);
        ASSERT_TRUE(im);
        EXPECT_EQ(longSide(*im), c.longSide);
        if (c.mono) {
            EXPECT_LT(chroma(*im), 0.02f);
        } else if (c.negative) {
            EXPECT_GT(chroma(*im), 0.02f);
        }
    }
    // An existing file is returned without reading the source.
    EXPECT_EQ(library::generateThumbnail(engine, "/nonexistent.jpg", "T-BW", "generic", false),
              (library::thumbnailDir() / "T-BW.jpg").string());
    // Unsafe ids never reach the file system.
    for (const char* id : {"", "../x", "a/b", "a b", ".."})
        EXPECT_FALSE(library::generateThumbnail(engine, small, id, "generic", false)) << id;
    EXPECT_FALSE(library::generateThumbnail(engine, "/nonexistent.jpg", "T-NONE", "generic", false));
    EXPECT_FALSE(fs::exists(library::thumbnailDir() / "T-NONE.jpg"));
}

// A positive is written from its linear decode with one conversion to the
// file's sRGB: flat colours come back as they were stored, dark and
// saturated ones included. 2.5 codes: half a code of rounding on each side
// and one of the JPEG's own error on a flat patch.
TEST(FirstThumbnail, APositiveKeepsItsColours) {
    TempHome home;
    engine::ImageProcessor engine;
    struct Case { const char* id; float r, g, b; };
    const Case cases[] = {
        {"grey", 0.5f, 0.5f, 0.5f}, {"red", 0.8f, 0.2f, 0.1f}, {"blue", 0.1f, 0.3f, 0.7f},
        {"near-black", 0.03f, 0.02f, 0.02f}, {"white", 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const fs::path src = writePng(home.dir("p") / (std::string(c.id) + ".png"), solidImage(300, 200, c.r, c.g, c.b));
        auto made = library::generateThumbnail(engine, src.string(), c.id, "generic", false);
        ASSERT_TRUE(made);
        auto im = readThumb(*made);
        ASSERT_TRUE(im);
        const float* p = im->pixel(im->width() / 2, im->height() / 2);
        EXPECT_NEAR(p[0], c.r, 2.5f / 255);
        EXPECT_NEAR(p[1], c.g, 2.5f / 255);
        EXPECT_NEAR(p[2], c.b, 2.5f / 255);
    }
}

// A large scan is reduced while it is read; its thumbnail must come out as
// the one made from the whole decode reduced in one step: the same light,
// and the same 8-bit codes but for the converter's own steps.
TEST(FirstThumbnail, ReducedWhileReadingGivesTheThumbnailOfTheWholeDecode) {
    TempHome home;
    engine::ImageProcessor engine;
    const fs::path dir = home.dir("scans");
    auto eightBit = [](const library::ThumbPicture& pic) {
        imaging::Image im = pic.p3.clone();
        if (pic.encoding == imaging::Encoding::Linear)
            imaging::convertColor(im, imaging::ColorSpace::DisplayP3, imaging::Encoding::Linear,
                                  imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded);
        return imaging::renderBytes8(im, 3);
    };
    struct Case { const char* name; Kind kind; Polarity pol; };
    for (const Case& c : {Case{"tiff16 negative", Kind::tiff16, Polarity::negative},
                          Case{"png negative", Kind::png, Polarity::negative},
                          Case{"tiff16 positive", Kind::tiff16, Polarity::positive}}) {
        SCOPED_TRACE(c.name);
        const std::string path = writePicture(dir, c.name, c.kind, c.pol, 3000, 2000).string();
        auto reduced = library::decodeThumbSource(path);
        imaging::DecodeOptions o;
        o.color = imaging::DecodeOptions::Color::LinearP3;
        auto whole = imaging::decodeFile(path, o);
        ASSERT_TRUE(reduced && whole);
        library::ThumbSource before;
        before.linear = imaging::lanczos(whole->image, reduced->linear.width(), reduced->linear.height());
        // The decodes agree to a quarter of an 8-bit step of light (1.7e-4
        // measured, on the 8-bit PNG).
        double linearWorst = 0;
        for (int y = 0; y < before.linear.height(); ++y)
            for (int x = 0; x < before.linear.width(); ++x)
                for (int k = 0; k < 3; ++k)
                    linearWorst = std::max(linearWorst, double(std::fabs(before.linear.pixel(x, y)[k] -
                                                                          reduced->linear.pixel(x, y)[k])));
        EXPECT_LT(linearWorst, 0.25 / 255);
        const bool negative = c.pol == Polarity::negative;
        const auto a = eightBit(library::thumbnailPicture(engine, *reduced, path, "generic", negative));
        const auto b = eightBit(library::thumbnailPicture(engine, before, path, "generic", negative));
        ASSERT_EQ(a.size(), b.size());
        int worst = 0;
        std::size_t overOne = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const int d = std::abs(int(a[i]) - int(b[i]));
            worst = std::max(worst, d);
            overOne += d > 1;
        }
        // The converter itself moves isolated samples by up to 3 codes for a
        // change of 1e-5 in its input (a threshold inside it), so a few
        // samples may step over one code: 38 and 1299 of 924120 measured.
        EXPECT_LE(worst, 3);
        EXPECT_LT(double(overOne) / double(a.size()), 0.005);
    }
}

TEST(FirstThumbnail, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
    TempHome home;
    engine::ImageProcessor engine;
    const std::string src = writePicture(home.dir("t"), "a", Kind::png, Polarity::positive, 200, 100).string();
    const fs::path old = library::thumbnailDir() / "K.jpg";
    std::ofstream(old) << "old picture";
    if (::geteuid() != 0) {
        // A folder that refuses new files.
        ::chmod(library::thumbnailDir().c_str(), 0500);
        auto made = library::generateThumbnail(engine, src, "K", "generic", false, library::ExistingThumb::replace);
        ::chmod(library::thumbnailDir().c_str(), 0700);
        EXPECT_FALSE(made);
        EXPECT_EQ(platform::readFile(old).value_or(""), "old picture");
    }
    // A target the rename cannot replace (a folder in its place), for any user.
    fs::create_directories(library::thumbnailDir() / "F.jpg" / "inside");
    EXPECT_FALSE(library::generateThumbnail(engine, src, "F", "generic", false, library::ExistingThumb::replace));
    EXPECT_TRUE(fs::exists(library::thumbnailDir() / "F.jpg" / "inside"));
    EXPECT_TRUE(noTemporaryFiles());
}

TEST(DevelopedThumbnail, LongSideIs680AndBadEditsAreIgnored) {
    TempHome home;
    engine::ImageProcessor engine;
    const std::string small = writePicture(home.dir("t"), "s", Kind::png, Polarity::positive, 400, 300).string();
    for (const char* edits : {"", "not json", "[1,2]", R"({"exposure":0.3})"}) {
        SCOPED_TRACE(edits);
        library::PhotoRecord r{{"id", "D1"}, {"path", small}, {"isNegative", false}, {"edits", edits}};
        auto made = library::renderThumbFile(engine, r);
        ASSERT_TRUE(made);
        auto im = readThumb(*made);
        ASSERT_TRUE(im);
        EXPECT_EQ(im->width(), 680);  // a 400-pixel picture is enlarged
        EXPECT_EQ(im->height(), 510);
    }
    EXPECT_FALSE(library::renderThumbFile(engine, {{"id", "D2"}, {"path", "/missing.png"}}));
    EXPECT_FALSE(library::renderThumbFile(engine, {{"id", 5}, {"path", small}}));
}

TEST(ThumbnailCheck, VersionRuleAndRemaking) {
    TempHome home;
    LoadedCatalog lc;
    const std::string src = writePicture(home.dir("t"), "p", Kind::png, Polarity::positive, 200, 150).string();
    struct Case {
        library::PhotoRecord record;
        bool current;
    };
    // Each photo's own old file, as the import leaves them.
    auto old = [](const std::string& id) {
        const fs::path p = library::thumbnailDir() / ("old-" + id + ".jpg");
        std::ofstream(p) << "x";
        return p.string();
    };
    const std::vector<Case> cases = {
        {{{"id", "POS2"}, {"path", src}, {"isNegative", false}, {"thumbnail", old("POS2")}, {"thumbV", 2}}, false},
        {{{"id", "POS3"}, {"path", src}, {"isNegative", false}, {"thumbnail", old("POS3")}, {"thumbV", 3}}, true},
        {{{"id", "NEG2"}, {"path", src}, {"isNegative", true}, {"thumbnail", old("NEG2")}, {"thumbV", 2}}, true},
        {{{"id", "NOFLAG2"}, {"path", src}, {"thumbnail", old("NOFLAG2")}, {"thumbV", 2}}, true},
        {{{"id", "NEG1"}, {"path", src}, {"thumbnail", old("NEG1")}, {"thumbV", 1}}, false},
        {{{"id", "GONE"}, {"path", src}, {"thumbnail", "/nowhere.jpg"}, {"thumbV", 3}}, false},
        {{{"id", "NOTHUMB"}, {"path", src}, {"thumbV", 3}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library::thumbnailCurrent(c.record), c.current) << c.record.at("id").as_string();
        lc.catalog->store().append(c.record);
    }
    EXPECT_TRUE(library::ensureThumbnails(*lc.catalog, lc.engine));
    for (const auto& c : cases) {
        auto r = lc.catalog->store().find(c.record.at("id").as_string());
        if (c.current) {
            EXPECT_EQ(*r, c.record);
        } else {
            EXPECT_EQ(r->at("thumbV").as_int64(), 3);
            EXPECT_EQ(fs::path(std::string(r->at("thumbnail").as_string())).filename(),
                      std::string(c.record.at("id").as_string()) + ".jpg");
            EXPECT_TRUE(library::thumbnailCurrent(*r));
            // The old file went once the new one was in place.
            if (auto t = c.record.if_contains("thumbnail")) {
                EXPECT_FALSE(fs::exists(std::string(t->as_string())));
            }
        }
    }
    EXPECT_FALSE(library::ensureThumbnails(*lc.catalog, lc.engine));  // all current now
}

// Every way a thumbnail is written again gives it a new URL in the next
// listing, so the page shows the new picture instead of the one it keeps for
// the old URL; the other photos keep theirs, and a write that fails or keeps
// the file changes nothing.
TEST(ThumbnailURL, EveryWriterGivesTheFileANewURL) {
    TempHome home;
    LoadedCatalog lc;
    auto& catalog = *lc.catalog;
    const std::string src = writePicture(home.dir("w"), "p", Kind::png, Polarity::positive, 120, 80).string();
    for (const char* id : {"P", "Q"}) {
        auto made = library::generateThumbnail(lc.engine, src, id, "generic", false);
        ASSERT_TRUE(made);
        catalog.store().append(library::PhotoRecord{
            {"id", id}, {"path", src}, {"isNegative", false}, {"thumbnail", *made}, {"thumbV", 3}});
    }
    // A thumbnail an earlier run left, copied in rather than written by
    // this run: the one-time regeneration's to make again.
    const fs::path older = *library::thumbnailPathFor("R");
    fs::copy_file(*library::thumbnailPathFor("Q"), older);
    catalog.store().append(library::PhotoRecord{
        {"id", "R"}, {"path", src}, {"isNegative", false}, {"thumbnail", older.string()}, {"thumbV", 3}});
    const auto urls = [&] {
        std::map<std::string, std::string> out;
        const auto listing = json::parse(catalog.catalogToJSON());
        for (const auto& p : listing->at("photos").as_array())
            out[std::string(p.at("id").as_string())] = p.at("thumbnailURL").as_string();
        return out;
    };
    const fs::path target = *library::thumbnailPathFor("P");
    library::RegenerationHooks quiet;
    quiet.systemLog = [](const std::string&) {};

    struct Case {
        const char* writer;
        std::function<bool()> write;  // true when it did what it was asked
        std::set<std::string> renamed;
    };
    const Case cases[] = {
        {"first thumbnail, made again",
         [&] { return !!library::generateThumbnail(lc.engine, src, "P", "generic", false, library::ExistingThumb::replace); },
         {"P"}},
        {"first thumbnail, the file kept", [&] { return !!library::generateThumbnail(lc.engine, src, "P", "generic", false); }, {}},
        {"refresh", [&] { return !library::refreshThumbnail(catalog, lc.engine, "P").contains("error"); }, {"P"}},
        {"remake",
         [&] {
             int remade = 0;
             library::remakeThumbnails(catalog, lc.engine, {"P"}, [&](const std::string&, int, int) { ++remade; });
             return remade == 1;
         },
         {"P"}},
        {"check of an outdated one",
         [&] {
             catalog.store().write("P", [](library::PhotoRecord& w) { w["thumbV"] = 1; });
             return library::ensureThumbnails(catalog, lc.engine);
         },
         {"P"}},
        {"negative flag", [&] { return library::setNegativeBatch(catalog, lc.engine, {"P"}, false) == 1; }, {"P"}},
        {"band by band, as a tethered capture",
         [&] { return library::writeThumbnailJpegFromRows(40, 30, [](int, int, imaging::Image&) {}, target, 0.75); },
         {"P"}},
        {"a failed write", [&] { return !library::writeThumbnailJpeg({}, imaging::Encoding::Encoded, target, 0.75); }, {}},
        // P and Q, written in this run, are the running engine's already.
        {"one-time regeneration",
         [&] {
             library::ThumbRegeneration regen;
             if (!regen.begin()) return false;
             regen.run(catalog, lc.engine, quiet);
             regen.finish();
             return true;
         },
         {"R"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        const auto before = urls();
        ASSERT_TRUE(c.write());
        const auto after = urls();
        for (const auto& [id, url] : after) {
            EXPECT_EQ(url != before.at(id), c.renamed.count(id) == 1) << id << " " << url;
            EXPECT_EQ(url.substr(0, url.find('?')), before.at(id).substr(0, url.find('?')));
        }
        EXPECT_EQ(urls(), after);  // a listing alone changes nothing
    }
}

TEST(ThumbRegeneration, ResumesAcrossLaunchesUntilEveryFileWasThere) {
    TempHome home;
    LoadedCatalog lc;
    const fs::path dir = home.dir("r");
    const std::string src = writePicture(dir, "p", Kind::png, Polarity::positive, 64, 48).string();
    const fs::path away = dir / "away.png";
    for (int i = 0; i < 20; ++i)
        lc.catalog->store().append(library::PhotoRecord{
            {"id", "R" + std::to_string(i)}, {"path", i == 7 ? away.string() : src}, {"isNegative", false}});

    std::vector<std::tuple<std::string, int, int>> calls;
    library::RegenerationHooks hooks;
    hooks.regenerated = [&](const std::string& id, int pos, int n) { calls.emplace_back(id, pos, n); };
    hooks.systemLog = [](const std::string&) {};

    library::ThumbRegeneration regen;
    ASSERT_TRUE(regen.begin());
    EXPECT_FALSE(regen.begin());  // one run at a time
    regen.run(*lc.catalog, lc.engine, hooks);
    regen.finish();
    ASSERT_EQ(calls.size(), 20u);  // 19 photos and the closing call
    EXPECT_EQ(calls.front(), std::make_tuple(std::string("R0"), 1, 19));
    EXPECT_EQ(calls.back(), std::make_tuple(std::string(), 0, 0));
    EXPECT_LT(platform::Prefs::shared().getInt("orvThumbEngineV").value_or(0), 5);
    auto progress = json::parse(platform::readFile(library::ThumbRegeneration::progressFile()).value_or(""));
    ASSERT_TRUE(progress && progress->is_array());
    EXPECT_EQ(progress->as_array().size(), 19u);

    // The file is back: the next launch renders only that photo, then stops for good.
    fs::copy_file(src, away);
    calls.clear();
    ASSERT_TRUE(regen.begin());
    regen.run(*lc.catalog, lc.engine, hooks);
    regen.finish();
    EXPECT_EQ(calls, (std::vector<std::tuple<std::string, int, int>>{{"R7", 1, 1}, {"", 0, 0}}));
    EXPECT_EQ(platform::Prefs::shared().getInt("orvThumbEngineV").value_or(0), 5);
    EXPECT_FALSE(fs::exists(library::ThumbRegeneration::progressFile()));
    EXPECT_FALSE(regen.begin());
}

// A catalog that starts empty has nothing an older engine made: the
// regeneration is done for good before the launch adds anything. One that
// starts with a photo leaves the regeneration to run.
TEST(ThumbRegeneration, AnEmptyStartIsSettledAtOnce) {
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty);
        TempHome home;
        LoadedCatalog lc;
        if (!empty) lc.catalog->store().append(library::PhotoRecord{{"id", "A"}, {"path", "/nowhere/a.png"}});
        EXPECT_EQ(library::ThumbRegeneration::settleForAnEmptyStart(*lc.catalog), empty);
        library::ThumbRegeneration regen;
        EXPECT_EQ(regen.begin(), !empty);
        EXPECT_EQ(platform::Prefs::shared().getInt("orvThumbEngineV").value_or(0) == library::kThumbEngineVersion, empty);
    }
}

// A quit during the regeneration: the photos done so far are kept in the
// progress file, the page gets no closing call, and the next launch renders
// only the rest.
TEST(ThumbRegeneration, AQuitMidwayResumesWithTheRestAtTheNextLaunch) {
    TempHome home;
    LoadedCatalog lc;
    const std::string src = writePicture(home.dir("r"), "p", Kind::png, Polarity::positive, 64, 48).string();
    for (int i = 0; i < 12; ++i)
        lc.catalog->store().append(
            library::PhotoRecord{{"id", "Q" + std::to_string(i)}, {"path", src}, {"isNegative", false}});

    std::atomic<bool> stop{false};
    std::vector<std::string> first;
    library::RegenerationHooks hooks;
    hooks.systemLog = [](const std::string&) {};
    hooks.stop = &stop;
    hooks.regenerated = [&](const std::string& id, int position, int) {
        first.push_back(id);
        // Killed here, the process must still have kept every photo the page was told of.
        auto kept = json::parse(platform::readFile(library::ThumbRegeneration::progressFile()).value_or(""));
        ASSERT_TRUE(kept && kept->is_array());
        EXPECT_EQ(kept->as_array().size(), first.size()) << id;
        if (position == 5) stop = true;
    };
    library::ThumbRegeneration regen;
    ASSERT_TRUE(regen.begin());
    regen.run(*lc.catalog, lc.engine, hooks);
    regen.finish();
    ASSERT_EQ(first.size(), 5u);  // no closing ("", 0, 0) call
    EXPECT_LT(platform::Prefs::shared().getInt("orvThumbEngineV").value_or(0), 5);
    auto progress = json::parse(platform::readFile(library::ThumbRegeneration::progressFile()).value_or(""));
    ASSERT_TRUE(progress && progress->is_array());
    EXPECT_EQ(progress->as_array().size(), 5u);

    std::vector<std::string> second;
    hooks.stop = nullptr;
    hooks.regenerated = [&](const std::string& id, int, int count) {
        second.push_back(id);
        if (!id.empty()) {
            EXPECT_EQ(count, 7);
        }
    };
    ASSERT_TRUE(regen.begin());
    regen.run(*lc.catalog, lc.engine, hooks);
    regen.finish();
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(second.front(), "Q5");
    EXPECT_EQ(second.back(), "");
    EXPECT_EQ(platform::Prefs::shared().getInt("orvThumbEngineV").value_or(0), 5);
}

// A quit raised before the check or the batch reaches a photo leaves every
// record as it was, thumbnail and flags matching.
TEST(ThumbnailCheck, AQuitStopsBeforeTheNextPhoto) {
    TempHome home;
    LoadedCatalog lc;
    const std::string src = writePicture(home.dir("r"), "n", Kind::png, Polarity::negative, 64, 48).string();
    lc.catalog->store().append(library::PhotoRecord{{"id", "S1"}, {"path", src}, {"isNegative", true}});
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(library::ensureThumbnails(*lc.catalog, lc.engine, &stop));
    EXPECT_EQ(library::setNegativeBatch(*lc.catalog, lc.engine, {"S1"}, false, &stop), 0);
    const auto r = lc.catalog->store().find("S1");
    EXPECT_FALSE(r->contains("thumbnail"));
    EXPECT_TRUE(r->at("isNegative").as_bool());
}

TEST(ThumbnailServing, OnlyFilesInsideTheThumbnailsFolder) {
    TempHome home;
    const fs::path thumbs = library::thumbnailDir();
    const std::string bytes = std::string("\xff\xd8\xff", 3) + "jpeg bytes";
    std::ofstream(thumbs / "A.jpg", std::ios::binary) << bytes;
    const fs::path secret = home.dir("private") / "secret.txt";
    std::ofstream(secret) << "secret";
    fs::create_symlink(secret, thumbs / "link.jpg");

    const std::string url = library::thumbnailDataURL((thumbs / "A.jpg").string());
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    gsize n = 0;
    guchar* raw = g_base64_decode(url.substr(prefix.size()).c_str(), &n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), n), bytes);
    g_free(raw);

    for (const std::string& path : {secret.string(), (thumbs / "link.jpg").string(),
                                    (thumbs / ".." / ".." / ".." / "private" / "secret.txt").string(),
                                    (thumbs / "missing.jpg").string(), thumbs.string(), std::string()})
        EXPECT_EQ(library::thumbnailDataURL(path), "") << path;
}
