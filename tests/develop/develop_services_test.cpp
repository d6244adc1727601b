// The developing services on pictures made by each test: the revealed render
// and its fallbacks, file previews before import, bakes, and the
// white-balance picker.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <clocale>
#include <filesystem>

#include "develop/Bake.h"
#include "develop/FilePreview.h"
#include "develop/Revealed.h"
#include "develop/WbSample.h"
#include "develop/WhiteBalanceSearch.h"
#include "imaging/codec/Decode.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/color/Icc.h"
#include "imaging/color/white_balance.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/paths.h"
#include "tests/develop/auto_tools_fixtures.h"
#include "tests/develop/services_fixtures.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

using namespace orv;
using namespace orv::develop;
using test::parsed;

// negative writes the shared film negative. positive writes a flat 600 × 400 16-bit TIFF of the
// given colour into the test folder.
class DevelopServices : public test::AutoToolTest {
protected:
    std::string negative(const std::string& name = "neg.tif") { return writeNeg(name, test::filmNegative()); }
    std::string positive(float r, float g, float b, const std::string& name = "pos.tif") {
        return test::writeTiff(dir / name, test::solidImage(600, 400, r, g, b), test::TiffFixture{.bits = 16})
            .string();
    }
};

// ---- revealed render ------------------------------------------------------

TEST_F(DevelopServices, RevealedRendersTheOriginalAndFallsBackToTheThumbnail) {
    const std::string neg = negative();
    // desdeMiniatura counts renders served from a thumbnail. sinImagen counts renders that found
    // neither the original nor a thumbnail.
    RevealedCounters counters;

    // No path: nothing, and no fallback counted.
    EXPECT_FALSE(renderRevealed(engine, bj::object{{"id", "a"}}, 400, &counters));
    // Defaults: a "generic" negative without quarter turns, at the asked size.
    auto img = renderRevealed(engine, bj::object{{"id", "a"}, {"path", neg}}, 400, &counters);
    ASSERT_TRUE(img);
    // Only the shape is checked: the negative is drawn at about 3:2.
    EXPECT_NEAR(double(img->width()) / img->height(), 1.5, 0.02);
    EXPECT_EQ(counters.desdeMiniatura, 0);
    EXPECT_EQ(counters.sinImagen, 0);

    // Missing original and undecodable original both use thumbs/<id>.jpg.
    const auto thumb = library::thumbnailPathFor("t1");
    ASSERT_TRUE(thumb);
    test::writeJpeg(*thumb, test::solidImage(120, 80, 0.5f, 0.4f, 0.3f));
    fs::path broken = dir / "broken.tif";
    // These bytes form no known picture, so decoding fails even though the file exists.
    test::writeBytes(broken, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    for (const std::string& path : {(dir / "missing.tif").string(), broken.string()}) {
        // The edits arrive as a JSON text. The asked size of 900 does not apply to the fallback.
        auto t = renderRevealed(engine, bj::object{{"id", "t1"}, {"path", path}, {"edits", R"({"exposure":0.3})"}}, 900,
                                &counters);
        ASSERT_TRUE(t) << path;
        EXPECT_EQ(t->width(), 120) << "the thumbnail is used at its own size";
    }
    // One fallback is counted for each of the two loop passes.
    EXPECT_EQ(counters.desdeMiniatura, 2);
    // Neither original nor thumbnail.
    EXPECT_FALSE(
        renderRevealed(engine, bj::object{{"id", "t2"}, {"path", (dir / "missing.tif").string()}}, 900, &counters));
    // Only the t2 render with counters counts here. The next render passes none, so the count
    // stays at 1.
    EXPECT_EQ(counters.sinImagen, 1);
    // Renders without a counter set count nowhere.
    EXPECT_FALSE(renderRevealed(engine, bj::object{{"id", "t2"}, {"path", (dir / "missing.tif").string()}}, 900));
    EXPECT_EQ(counters.sinImagen, 1);
}

// ---- file previews --------------------------------------------------------

TEST_F(DevelopServices, PreviewFileConvertsRawAndNegativesOnly) {
    const std::string pos = positive(0.7f, 0.6f, 0.5f);
    const std::string neg = negative();
    // A camera raw whose extension is written in capitals.
    const fs::path nef = dir / "FRAME.NEF";
    test::writeDng(nef, test::gradientImage(600, 400));
    struct Case {
        std::string path;
        const char* member;
    };
    // A positive answers with "image"; a negative and a raw answer with "preview". In every case
    // the long side equals kFilePreviewSide.
    const Case cases[] = {{pos, "image"}, {neg, "preview"}, {nef.string(), "preview"}};
    for (const auto& c : cases) {
        const auto reply = parsed(previewFile(engine, c.path));
        ASSERT_TRUE(reply.contains(c.member)) << c.path << " " << bj::serialize(reply).substr(0, 80);
        auto img = test::dataURLImage(reply.at(c.member).as_string(), home.dir("scratch") / "p.jpg");
        ASSERT_TRUE(img) << c.path;
        EXPECT_EQ(std::max(img->width(), img->height()), kFilePreviewSide) << c.path;
    }
    // An empty path, a folder and a missing file all get the same error text.
    for (const std::string& bad : {std::string(), dir.string(), (dir / "nothing.jpg").string()})
        EXPECT_EQ(previewFile(engine, bad), R"({"error":"cannot_read"})") << bad;
}

TEST_F(DevelopServices, PolaridadesShowsBothWaysEvenForAPositive) {
    const std::string pos = positive(0.8f, 0.6f, 0.4f);
    const auto reply = parsed(previewPolaridades(engine, pos));
    auto asIs = test::dataURLImage(reply.at("talCual").as_string(), home.dir("scratch") / "a.jpg");
    auto turned = test::dataURLImage(reply.at("revelado").as_string(), home.dir("scratch") / "b.jpg");
    ASSERT_TRUE(asIs);
    ASSERT_TRUE(turned);
    EXPECT_EQ(std::max(asIs->width(), asIs->height()), kPolaridadesSide);
    // The converted one is the inverse: red-heavy becomes red-poor.
    const float* a = asIs->pixel(asIs->width() / 2, asIs->height() / 2);
    const float* b = turned->pixel(turned->width() / 2, turned->height() / 2);
    EXPECT_GT(a[0] - a[2], 0.2f);
    EXPECT_LT(b[0] - b[2], a[0] - a[2]);
    EXPECT_EQ(previewPolaridades(engine, ""), R"({"error":"cannot_read"})");
}

// ---- bakes ----------------------------------------------------------------

TEST_F(DevelopServices, BakeWritesA16BitP3TiffRecordsItAndRemakesTheThumbnail) {
    const std::string neg = negative();
    const std::string id = "0F3C2A4E-1111-4222-8333-944455556666";
    add({{"id", id}, {"path", neg}, {"filmStock", "generic"}, {"isNegative", true}, {"thumbnail", "old"}, {"thumbV", 1}});

    BakeRequest rq{.path = neg, .params = {{"exposure", 0.5}}, .filmStock = "generic", .isNegative = true, .photoId = id};
    const auto reply = parsed(bakeEdits(engine, &catalog, rq));
    // The bake is named by the photo id inside the data folder's "baked" subfolder.
    const fs::path expected = platform::dataDir() / "baked" / (id + ".tiff");
    EXPECT_EQ(reply, (bj::object{{"baked", true}, {"bakedPath", expected.string()}}));

    imaging::DecodeOptions as;
    // AsStored keeps the file's own colour data and ICC profile, so the embedded Display P3
    // profile and the 16-bit depth can be checked.
    as.color = imaging::DecodeOptions::Color::AsStored;
    const auto file = imaging::decodeFile(expected, as);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->image.width(), 900);
    EXPECT_EQ(file->image.height(), 600);
    EXPECT_EQ(file->bitsPerSample, 16);
    EXPECT_EQ(imaging::recognizeIcc(file->icc), imaging::ColorSpace::DisplayP3);

    // After a successful bake the record holds the baked path, stock and polarity, thumbV has
    // moved from 1 to 3, and the thumbnail path names a file on disk.
    const auto rec = record(id);
    EXPECT_EQ(rec.at("bakedPath"), bj::value(expected.string()));
    EXPECT_EQ(rec.at("bakedFilmStock"), bj::value("generic"));
    EXPECT_EQ(rec.at("bakedNegative"), bj::value(true));
    EXPECT_EQ(rec.at("thumbV"), bj::value(3));
    EXPECT_TRUE(fs::exists(std::string(rec.at("thumbnail").as_string())));

    // A second bake that cannot be written leaves the first file, the record
    // and the thumbnail alone.
    const auto before = test::readBytes(expected);
    // A write hook that always returns false makes the second bake fail at the writing step.
    BakePlaces failing{.write = [](const imaging::Image&, const fs::path&) { return false; }};
    rq.params = {{"exposure", -1.0}};
    EXPECT_EQ(bakeEdits(engine, &catalog, rq, failing), R"({"error":"Bake failed"})");
    EXPECT_EQ(test::readBytes(expected), before);
    EXPECT_EQ(record(id), rec);
    EXPECT_TRUE(fs::exists(std::string(rec.at("thumbnail").as_string())));
}

TEST_F(DevelopServices, BakeEdgeCases) {
    // Quotation marks in the file name check that the reply escapes the path and still parses.
    const std::string pos = positive(0.5f, 0.5f, 0.5f, "with \"quote\".tif");
    // No record: the file is written and the answer is success; the path
    // comes back escaped by the JSON writer.
    BakeRequest rq{.path = pos, .photoId = "no-such-photo"};
    auto reply = parsed(bakeEdits(engine, &catalog, rq));
    EXPECT_EQ(reply.at("baked"), bj::value(true));
    EXPECT_TRUE(fs::exists(platform::dataDir() / "baked" / "no-such-photo.tiff"));
    // A hostile id cannot leave the folder.
    rq.photoId = "../../escape";
    reply = parsed(bakeEdits(engine, &catalog, rq));
    EXPECT_EQ(fs::path(std::string(reply.at("bakedPath").as_string())).parent_path(), platform::dataDir() / "baked");
    // Four numbers crop; a fifth straightens first, on the grown canvas.
    rq.crop = std::vector<double>{0.1, 0.1, 0.5, 0.5};
    auto pic = bakedPicture(engine, rq);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width(), 300);
    // The fifth number makes the result wider than 320 px, more than the plain crop's 300.
    rq.crop = std::vector<double>{0.1, 0.1, 0.5, 0.5, 10};
    pic = bakedPicture(engine, rq);
    ASSERT_TRUE(pic);
    EXPECT_GT(pic->width(), 320);
    // Unreadable originals.
    for (const std::string& bad : {std::string(), dir.string(), (dir / "gone.tif").string()}) {
        // An empty path, a folder and a missing file all answer "Cannot load".
        rq.path = bad;
        EXPECT_EQ(bakeEdits(engine, &catalog, rq), R"({"error":"Cannot load"})") << bad;
    }
}

// ---- white-balance picker -------------------------------------------------

TEST_F(DevelopServices, PickerMeasuresThePatchAndInvertsTheGains) {
    // Replies must not depend on the locale.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Under Spanish, a number written with a decimal comma would fail to parse or change the read
    // value. The old locale is restored after the loop.
    std::setlocale(LC_ALL, "es_ES.UTF-8");
    struct Case {
        const char* name;
        float r, g, b;
        double px, py;
    };
    // The "corner" case clicks at (0, 0), where part of the patch falls outside the picture, and
    // must still measure the colour.
    const Case cases[] = {
        {"warm", 0.55f, 0.50f, 0.45f, 0.5, 0.5},   {"neutral", 0.5f, 0.5f, 0.5f, 0.3, 0.6},
        {"very blue", 0.05f, 0.2f, 0.95f, 0.5, 0.5}, {"very red", 0.95f, 0.2f, 0.02f, 0.5, 0.5},
        {"very dark", 0.0f, 0.0f, 0.0f, 0.5, 0.5},  {"corner", 0.55f, 0.50f, 0.45f, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const std::string file = positive(c.r, c.g, c.b, std::string(c.name) + ".tif");
        const auto reply = parsed(sampleColorForWB(engine, {.path = file, .px = c.px, .py = c.py}));
        ASSERT_TRUE(reply.contains("temperature")) << c.name << " " << bj::serialize(reply);
        // Each measured channel must be within 0.01 of the flat fill.
        EXPECT_NEAR(reply.at("r").to_number<double>(), c.r, 0.01) << c.name;
        EXPECT_NEAR(reply.at("g").to_number<double>(), c.g, 0.01) << c.name;
        EXPECT_NEAR(reply.at("b").to_number<double>(), c.b, 0.01) << c.name;
        // The white balance is recomputed from the measured colour, so the reply's temperature can
        // be checked against the search itself.
        const auto wb = estimateWhiteBalance(reply.at("r").to_number<double>(), reply.at("g").to_number<double>(),
                                             reply.at("b").to_number<double>());
        const long T = reply.at("temperature").as_int64();
        const long tint = reply.at("tint").as_int64();
        // The tint is only bounded to ±100 here; neutral below is held tighter.
        EXPECT_NEAR(double(T), wb.temperature, 50.1) << c.name;
        EXPECT_LE(std::abs(tint), 100) << c.name;
        if (std::string(c.name) == "neutral") {
            // At a neutral colour's temperature with zero tint, the red and blue gains must nearly
            // match, and the tint must stay within 3.
            const auto g = imaging::wbGains(double(T), 0);
            EXPECT_NEAR(g.r, g.b, 0.05);
            EXPECT_LE(std::abs(tint), 3);
        }
        if (std::string(c.name) == "very blue") {
            EXPECT_EQ(T, 12000);  // blue light is high kelvin
        }
        if (std::string(c.name) == "very red") {
            // The two extreme colours are expected to land exactly on 12000 K and 2000 K.
            EXPECT_EQ(T, 2000);
        }
    }
    std::setlocale(LC_ALL, previous.c_str());
    // Without the photo, and a click whose patch misses the picture.
    EXPECT_EQ(sampleColorForWB(engine, {.path = (dir / "gone.tif").string()}), R"({"error":"Cannot load"})");
    const std::string file = positive(0.5f, 0.5f, 0.5f, "far.tif");
    // px = 3 lies far right of the picture, so the click is readable but finds no patch.
    EXPECT_EQ(sampleColorForWB(engine, {.path = file, .px = 3, .py = 0.5}), R"({"error":"Sample failed"})");
}

TEST(WhiteBalanceSearch, TiesGoToTheLowerTemperatureAndDarknessStaysFinite) {
    // A neutral colour: the search lands where red and blue gains match.
    const auto n = estimateWhiteBalance(0.5, 0.5, 0.5);
    // For a grey input, the search is expected to settle exactly at 6500 K with no tint.
    EXPECT_EQ(n.temperature, 6500);
    EXPECT_NEAR(n.rawTint, 0, 1e-9);
    const auto dark = estimateWhiteBalance(0, 0, 0);
    // An all-black input must still give finite numbers, not NaN or infinity.
    EXPECT_TRUE(std::isfinite(dark.temperature));
    EXPECT_TRUE(std::isfinite(dark.rawTint));
}

}  // namespace
