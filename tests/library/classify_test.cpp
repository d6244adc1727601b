// The negative/positive classifier, the review of the catalog and the batch
// correction of the flag.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/codec/Decode.h"
#include "library/classify/Classifier.h"
#include "library/classify/ClassifyJobs.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "tests/library/import_fixtures.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using namespace orv::test;
using library::Clasificacion;

TEST(Classifier, DecisionFromTheMeanLinearColour) {
    struct Case {
        float r, g, b;
        Clasificacion expected;
    };
    const Clasificacion neg{true, false}, doubtful{false, true}, pos{false, false};
    for (const Case& c : std::vector<Case>{
             {0.6f, 0.4f, 0.25f, neg},          // rb 2.4, rg 1.5
             {0.5f, 0.45f, 0.3f, doubtful},     // rb 1.67
             {0.4f, 0.4f, 0.4f, pos},
             {0.6f, 0.5f, 0.25f, doubtful},     // rb 2.4 but rg 1.2
             {0.000002f, 0.0f, 0.0f, neg},      // no blue, no green: both ratios huge
             {0.0f, 0.3f, 0.0f, pos},           // no red: both ratios 0
             {-0.2f, 0.3f, -0.1f, pos},         // negative red counts as 0
         }) {
        EXPECT_EQ(library::decidirPorMedia(c.r, c.g, c.b), c.expected) << c.r << " " << c.g << " " << c.b;
    }
}

TEST(Classifier, SmallPicturesAreUncertainAndTheMarginIsLeftOut) {
    // 4 x 4: the inset rectangle is 3.6 pixels wide.
    EXPECT_EQ(library::clasificarMedida(imaging::Image::filled(4, 4, 0.6f, 0.4f, 0.25f)), (Clasificacion{false, true}));
    EXPECT_EQ(library::clasificarMedida(imaging::Image::filled(6, 6, 0.6f, 0.4f, 0.25f)), (Clasificacion{true, false}));
    // A neutral picture with an orange border 4 % wide is still a positive.
    imaging::Image framed = imaging::Image::filled(100, 100, 0.9f, 0.3f, 0.1f);
    for (int y = 4; y < 96; ++y)
        for (int x = 4; x < 96; ++x) {
            float* p = framed.pixel(x, y);
            p[0] = p[1] = p[2] = 0.4f;
        }
    EXPECT_EQ(library::clasificarImagen(framed), (Clasificacion{false, false}));
}

TEST(Classifier, FilesByFormatAndRawWithoutDecoding) {
    TempHome home;
    const fs::path dir = home.dir("f");
    struct Case {
        fs::path file;
        bool isRaw;
        Clasificacion expected;
    };
    const std::vector<Case> cases = {
        {writePicture(dir, "n", Kind::jpeg, Polarity::negative), false, {true, false}},
        {writePicture(dir, "p", Kind::tiff16, Polarity::positive), false, {false, false}},
        {writePicture(dir, "h", Kind::heic, Polarity::negative), false, {true, false}},
        {dir / "missing.cr2", true, {true, false}},      // raw: never opened
        {dir / "missing.jpg", false, {false, true}},     // undecodable: a doubtful positive
    };
    for (const auto& c : cases) EXPECT_EQ(library::clasificarNegativo(c.file, c.isRaw), c.expected) << c.file;
}

namespace {

library::PhotoRecord photo(const std::string& id, const std::string& roll, bool negative,
                           const std::string& filename = "a.jpg") {
    return {{"id", id}, {"roll", roll}, {"isNegative", negative}, {"filename", filename}, {"path", "/p/" + filename}};
}

}  // namespace

TEST(ClassificationReview, RawFilesAndMostlyNegativeRolls) {
    std::vector<library::PhotoRecord> records;
    // Roll of 10 with 9 negatives: its positive JPEG is reported.
    for (int i = 0; i < 9; ++i) records.push_back(photo("n" + std::to_string(i), " R10\t", true));
    records.push_back(photo("suspect", " R10\t", false, "s.jpg"));
    // Roll of 7 with 6 negatives: too few to judge.
    for (int i = 0; i < 6; ++i) records.push_back(photo("m" + std::to_string(i), "R7", true));
    records.push_back(photo("fine", "R7", false));
    // A positive raw file anywhere, even without a roll.
    records.push_back(photo("raw", "", false, "x.Tar.NEF"));
    // Skipped: double exposure, baked, a cropped copy, a negative.
    auto dbl = photo("dbl", "", false, "d.nef");
    dbl["isDoubleExpo"] = true;
    auto baked = photo("baked", "", false, "b.nef");
    baked["bakedPath"] = "/x/b.tiff";
    auto cropped = photo("crop", "", false, "c.nef");
    cropped["path"] = "/home/u/.local/share/Orvane/cropped/c.nef";
    records.insert(records.end(), {dbl, baked, cropped, photo("negraw", "", true, "n.dng")});

    library::CatalogSnapshot snap;
    for (auto& r : records) snap.push_back(std::make_shared<const library::PhotoRecord>(r));
    const bj::array items = library::auditarClasificacion(snap);
    EXPECT_EQ(json::write(items).value(),
              R"([{"id":"suspect","filename":"s.jpg","roll":" R10\t","motivo":"carrete"},)"
              R"({"id":"raw","filename":"x.Tar.NEF","roll":"","motivo":"raw"}])");
}

namespace {

// Mean of a thumbnail's pixels (display-encoded), per channel.
std::array<double, 3> meanOf(const fs::path& file) {
    auto img = imaging::decodeImage(file, {.color = imaging::DecodeOptions::Color::AsStored});
    std::array<double, 3> m{};
    if (!img) return m;
    for (int y = 0; y < img->height(); ++y)
        for (int x = 0; x < img->width(); ++x)
            for (int c = 0; c < 3; ++c) m[std::size_t(c)] += img->pixel(x, y)[c];
    for (double& v : m) v /= double(img->pixelCount());
    return m;
}

}  // namespace

TEST(ClassificationBatch, FlagsAndThumbnailsFollowTheValue) {
    TempHome home;
    LoadedCatalog lc;
    const fs::path dir = home.dir("b");
    const fs::path neg = writePicture(dir, "neg", Kind::png, Polarity::negative, 300, 200);
    const fs::path bakedFile = writePicture(dir, "baked", Kind::png, Polarity::positive, 300, 200);
    auto a = photo("A", "r", false, "neg.png");
    a["path"] = neg.string();
    a["dudosa"] = true;
    auto b = photo("B", "r", true, "x.png");
    b["path"] = neg.string();
    b["bakedPath"] = bakedFile.string();
    lc.catalog->store().append(a);
    lc.catalog->store().append(b);

    EXPECT_EQ(library::setNegativeBatch(*lc.catalog, lc.engine, {"A", "B", "NOPE"}, true), 2);
    for (const char* id : {"A", "B"}) {
        SCOPED_TRACE(id);
        auto r = lc.catalog->store().find(id);
        EXPECT_TRUE(r->at("isNegative").as_bool());
        EXPECT_FALSE(r->at("dudosa").as_bool());
        EXPECT_EQ(r->at("thumbV").as_int64(), 3);
        EXPECT_TRUE(fs::exists(std::string(r->at("thumbnail").as_string())));
    }
    // The baked photo keeps a positive rendering of its baked file: close to
    // the baked picture's own grey, not its inversion.
    const auto baked = meanOf(std::string(lc.catalog->store().find("B")->at("thumbnail").as_string()));
    const auto source = meanOf(bakedFile);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(baked[std::size_t(c)], source[std::size_t(c)], 0.03) << c;

    EXPECT_EQ(library::setNegativeBatch(*lc.catalog, lc.engine, {"NOPE"}, false), 0);
}
