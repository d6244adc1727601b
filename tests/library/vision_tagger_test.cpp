// The vision analyser around a fake classifier: the pixel analyses (shadow
// tag, dominant colours) on pictures made here, the thresholds and limits
// applied to the analyser's answers, the bilingual tags, and the pictures it
// is given (reduced, upright, a negative inverted; nothing for files that
// cannot be read).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "library/vision/PixelAnalyses.h"
#include "library/vision/VisionTagger.h"
#include "platform/queues.h"
#include "tests/library/VisionFakes.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
using library::vision::AIAnalysis;
using library::vision::VisionTagger;
using test::Band;
using test::bands;
using Names = std::vector<std::string>;

// Each row pairs a picture of horizontal bands with the names dominantColors must return, English
// then Spanish for each colour, largest share first. The rows pin a 12 % share as named and 11 %
// as not, a cap of three colours, neutral pixels that count toward the total but are never named,
// grey reported as "black and white" under four names, and a 4-pixel side on either axis giving no
// colours.
TEST(VisionPixels, DominantColours) {
    struct Row {
        const char* name;
        library::vision::Picture8 picture;
        Names colours;
    } rows[] = {
        {"uniform grey", bands(60, {{60, 128, 128, 128}}), {"black and white", "blanco y negro", "bw", "byn"}},
        {"two thirds red, one third blue", bands(90, {{60, 255, 0, 0}, {30, 0, 0, 255}}), {"red", "rojo", "blue", "azul"}},
        {"30/25/25/20: the first three only",
         bands(100, {{30, 0, 200, 0}, {25, 255, 0, 0}, {25, 0, 0, 255}, {20, 255, 255, 0}}),
         {"green", "verde", "red", "rojo", "blue", "azul"}},
        {"11 % is never reported", bands(100, {{50, 255, 0, 0}, {39, 0, 0, 255}, {11, 0, 200, 0}}),
         {"red", "rojo", "blue", "azul"}},
        {"12 % is", bands(100, {{50, 255, 0, 0}, {38, 0, 0, 255}, {12, 0, 200, 0}}),
         {"red", "rojo", "blue", "azul", "green", "verde"}},
        {"black, white and grey are counted, never named",
         bands(100, {{40, 0, 0, 0}, {30, 255, 255, 255}, {15, 120, 120, 120}, {15, 255, 0, 0}}), {"red", "rojo"}},
        {"brown", bands(50, {{50, 102, 64, 38}}), {"brown", "marron"}},
        {"4 x 1000: no colours", bands(4, {{1000, 255, 0, 0}}), {}},
        {"1000 x 4: no colours", bands(1000, {{4, 255, 0, 0}}), {}},
    };
    for (const auto& row : rows) EXPECT_EQ(library::vision::dominantColors(row.picture), row.colours) << row.name;
}

// The saturations in the row comments are (max − min) / max. For example, 102,51,25 gives 77/102 ≈
// 0.755, which is not below 0.75, so that pixel is orange rather than brown.
TEST(VisionPixels, ColourClassOfSinglePixels) {
    struct Row {
        std::uint8_t r, g, b;
        const char* cls;
    } rows[] = {
        {102, 51, 25, "orange"},  // saturation 0.755: not below 0.75, so not brown
        {102, 64, 38, "brown"},   // saturation 0.627, maximum 0.4
        {90, 20, 20, "red"},      // saturation 0.78
        {20, 20, 20, "black"},    {240, 240, 235, "white"}, {128, 120, 125, "gray"},
        {255, 230, 0, "yellow"},  {0, 200, 200, "cyan"},    {140, 0, 255, "purple"},
        {255, 0, 200, "pink"},    {255, 0, 30, "red"},      // hue 353: red wraps round
    };
    // The channels are cast to int so the failure message prints numbers rather than the
    // characters a uint8_t would stream as.
    for (const auto& row : rows)
        EXPECT_STREQ(library::vision::colorClassOf(row.r, row.g, row.b), row.cls)
            << int(row.r) << "," << int(row.g) << "," << int(row.b);
}

// The cases below place the shadow rule at no less than 25 % dark and 8 % bright pixels: 30/10 and
// 25/8 pass, while 30/5 and 24/8 fail.
TEST(VisionPixels, ShadowTags) {
    // 100 x 100 pictures are sampled at every pixel: rows are exact shares.
    const Band dark{0, 10, 10, 10}, bright{0, 250, 250, 250}, mid{0, 128, 128, 128};
    // Builds a 100-wide picture whose dark, bright and mid-grey row counts add up to 100, so each
    // count is a percentage of the sampled pixels.
    auto night = [&](int darkRows, int brightRows) {
        return bands(100, {{darkRows, dark.r, dark.g, dark.b},
                           {brightRows, bright.r, bright.g, bright.b},
                           {100 - darkRows - brightRows, mid.r, mid.g, mid.b}});
    };
    const Names shadows{"sombras", "shadows"};
    EXPECT_EQ(library::vision::shadowTags(night(30, 10)), shadows);
    EXPECT_EQ(library::vision::shadowTags(night(30, 5)), Names{});
    EXPECT_EQ(library::vision::shadowTags(night(25, 8)), shadows);  // both limits are inclusive
    EXPECT_EQ(library::vision::shadowTags(night(24, 8)), Names{});
    // A 4-wide sliver gets no shadow tags, just as it gets no colours.
    EXPECT_EQ(library::vision::shadowTags(bands(4, {{1000, 0, 0, 0}})), Names{});
    // A 300-pixel side is sampled every second pixel: of rows alternating
    // dark and bright only the dark ones are seen.
    std::vector<Band> stripes;
    // Builds 300 one-row bands that alternate black and bright. Sampling every second row sees
    // only the black rows, so the picture reads as 100 % dark and 0 % bright, and the bright
    // requirement fails.
    for (int i = 0; i < 150; ++i) {
        stripes.push_back({1, 0, 0, 0});
        stripes.push_back({1, 250, 250, 250});
    }
    EXPECT_EQ(library::vision::shadowTags(bands(300, stripes)), Names{});
}

// bilingualTags lower-cases each label and follows it with its Spanish entry when the table has
// one, so "Dog" becomes "dog", "perro". Labels with no entry, such as "cityscape", "structure" and
// "boy", stand alone, and empty input gives empty output.
TEST(VisionTags, BilingualTags) {
    struct Row {
        Names labels, tags;
    } rows[] = {
        {{"sky", "cloud", "city", "cityscape"}, {"sky", "cielo", "cloud", "nube", "city", "ciudad", "cityscape"}},
        {{"structure", "Dog"}, {"structure", "dog", "perro"}},
        {{"child", "boy"}, {"child", "niño", "boy"}},
        {{}, {}},
    };
    for (const auto& row : rows) EXPECT_EQ(VisionTagger::bilingualTags(row.labels), row.tags);
    // The table is checked for its size and sample entries; two English words may share one
    // translation, as watch and clock do.
    const auto& table = VisionTagger::tagTranslations();
    EXPECT_EQ(table.size(), 168u);
    EXPECT_EQ(table.at("watch"), table.at("clock"));
    EXPECT_EQ(table.at("skyline"), "horizonte urbano");
    EXPECT_EQ(table.at("cafe"), "cafeteria");
}

TEST(VisionTags, ThresholdsAndLimitsOnTheAnalysersAnswers) {
    auto fake = std::make_shared<test::FakeAnalyser>();
    // "edge" at 0.15 is dropped while "cat" at 0.16 is kept, so the label cutoff lies between
    // them; "weak" at 0.05 is dropped as well.
    fake->labels = {{"Dog", 0.9f}, {"edge", 0.15f}, {"cat", 0.16f}, {"weak", 0.05f}};
    // The 25 extra labels push the total past the cap of 20 kept labels. With dog and cat first,
    // only label0 to label17 fit.
    for (int i = 0; i < 25; ++i) fake->labels.push_back({"label" + std::to_string(i), 0.5f});
    // A text line at 0.4 is dropped and one at 0.41 is kept; the kept lines are joined with single
    // spaces in order.
    fake->lines = {{"CÁMARA NIÑO", 0.9f}, {"ruido", 0.4f}, {"1975", 0.41f}};
    auto tagger = test::taggerWith(fake);
    // The picture is 30 % near-black, 10 % near-white and 60 % red rows. That is enough for the
    // shadow tags, and red is the only colour named.
    const AIAnalysis a = tagger->analyzePicture(bands(100, {{30, 10, 10, 10}, {10, 250, 250, 250}, {60, 200, 30, 30}}));
    Names expected{"dog", "perro", "cat", "gato"};
    for (int i = 0; i < 18; ++i) expected.push_back("label" + std::to_string(i));
    expected.insert(expected.end(), {"sombras", "shadows"});
    EXPECT_EQ(a.tags, expected);  // 0.15 dropped, the first 20 kept, then the shadow tags
    EXPECT_EQ(a.ocrText, "CÁMARA NIÑO 1975");  // 0.4 dropped
    ASSERT_TRUE(a.featurePrint);
    EXPECT_EQ(a.featurePrint->size(), 4 * sizeof(float));
    EXPECT_EQ(a.colors, (Names{"red", "rojo"}));
    EXPECT_TRUE(a.pictureRead);

    // A sliver is still classified and read, without shadows or colours.
    fake->labels = {{"tree", 0.8f}};
    // Only the labels change; the fake's text lines stay as set above, so the OCR text repeats.
    const AIAnalysis sliver = tagger->analyzePicture(bands(4, {{1000, 0, 0, 0}}));
    EXPECT_EQ(sliver.tags, (Names{"tree", "arbol"}));
    EXPECT_EQ(sliver.ocrText, "CÁMARA NIÑO 1975");
    EXPECT_TRUE(sliver.colors.empty());
}

// The fake analyser is shared with the tagger, so each test sets the fake's answers and then reads
// the sizes and calls the fake recorded.
struct TaggerFiles : ::testing::Test {
    test::TempHome home;
    std::filesystem::path dir = home.dir("pictures");
    std::shared_ptr<test::FakeAnalyser> fake = std::make_shared<test::FakeAnalyser>();
    std::shared_ptr<VisionTagger> tagger = test::taggerWith(fake);
    std::string file(const char* name) { return (dir / name).string(); }
};

// Covers four unreadable kinds: a missing path, a JPEG cut off after its header bytes, a FIFO, and
// a directory with a picture's name. The test only finishes if the tagger does not block waiting
// on the pipe.
TEST_F(TaggerFiles, FilesThatCannotBeReadGiveTheEmptyAnalysis) {
    test::writeBytes(dir / "broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    ASSERT_EQ(::mkfifo(file("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.jpg");
    fake->labels = {{"dog", 0.9f}};
    for (const char* name : {"missing.jpg", "broken.jpg", "pipe.jpg", "folder.jpg"}) {
        const AIAnalysis a = tagger->analyze(file(name), false);
        EXPECT_FALSE(a.pictureRead) << name;
        EXPECT_TRUE(a.tags.empty() && a.ocrText.empty() && !a.featurePrint && a.colors.empty()) << name;
        EXPECT_TRUE(tagger->suggestedLabels(file(name)).empty()) << name;
    }
    // The classifier is never reached for any of the four files.
    EXPECT_EQ(fake->classified.load(), 0);
}

// The longer side is reduced to 1024 with the aspect kept, so 3000x1500 becomes 1024x512. EXIF
// orientation 6 turns 1600x800 upright to 800x1600, which then becomes 512x1024. 300x200 is not
// enlarged, and suggestedLabels goes through the same reduction, giving the fourth entry.
TEST_F(TaggerFiles, PicturesAreReducedAndUpright) {
    test::writeJpeg(dir / "wide.jpg", test::gradientImage(3000, 1500));
    test::writeJpeg(dir / "turned.jpg", test::gradientImage(1600, 800), {.exifOrientation = 6});
    test::writeJpeg(dir / "small.jpg", test::gradientImage(300, 200));
    tagger->analyze(file("wide.jpg"), false);
    tagger->analyze(file("turned.jpg"), false);
    tagger->analyze(file("small.jpg"), false);
    tagger->suggestedLabels(file("wide.jpg"));
    // The fake records the sizes in the order the calls were made.
    EXPECT_EQ(fake->sizes, (std::vector<std::pair<int, int>>{{1024, 512}, {512, 1024}, {300, 200}, {1024, 512}}));
}

TEST_F(TaggerFiles, ANegativeIsInvertedFirst) {
    // Dark at the top left, light at the bottom right: as a negative, the
    // positive runs the other way.
    test::writeJpeg(dir / "neg.jpg", test::gradientImage(200, 200));
    // The last argument asks for inversion; false returns the picture as stored.
    auto positive = tagger->positiveForAnalysis(file("neg.jpg"), false);
    auto inverted = tagger->positiveForAnalysis(file("neg.jpg"), true);
    ASSERT_TRUE(positive && inverted);
    // Reads RGBA bytes at four per pixel with rows stride bytes apart, and weights them with Rec.
    // 601 luma coefficients.
    auto lumaAt = [](const library::vision::Picture8& p, int x, int y) {
        const std::uint8_t* px = p.bytes.data() + std::size_t(y) * p.stride + std::size_t(x) * 4;
        return 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
    };
    EXPECT_LT(lumaAt(*positive, 5, 5), lumaAt(*positive, 194, 194));
    EXPECT_GT(lumaAt(*inverted, 5, 5), lumaAt(*inverted, 194, 194));
}

// Suggestions are the raw labels above the cutoff, lower-cased, with no Spanish words and no
// shadow tags.
TEST_F(TaggerFiles, SuggestionsAreRawLabelsAboveTheThreshold) {
    test::writeJpeg(dir / "a.jpg", test::gradientImage(64, 64));
    fake->labels = {{"Dog", 0.9f}, {"edge", 0.15f}, {"sky", 0.5f}};
    EXPECT_EQ(tagger->suggestedLabels(file("a.jpg")), (Names{"dog", "sky"}));
}

// Each callback fulfils its promise only on its first call, because a second set_value would
// throw. Duplicate calls are counted instead of crashing the test.
TEST_F(TaggerFiles, CompletionsComeExactlyOnceEvenWhenTheAnalyserFails) {
    test::writeJpeg(dir / "a.jpg", test::gradientImage(64, 64));
    fake->throwOnClassify = true;
    std::promise<AIAnalysis> analysed;
    std::atomic<int> analyses{0}, suggestions{0};
    tagger->analyzeImage(file("a.jpg"), false, [&](AIAnalysis a) {
        if (analyses++ == 0) analysed.set_value(std::move(a));
    });
    std::promise<Names> suggested;
    tagger->tagImage(file("a.jpg"), [&](Names n) {
        if (suggestions++ == 0) suggested.set_value(std::move(n));
    });
    EXPECT_FALSE(analysed.get_future().get().pictureRead);
    EXPECT_TRUE(suggested.get_future().get().empty());
    // Waiting for the global queue to go idle lets any stray second completion run before the
    // counts are checked.
    platform::GlobalQueue::shared().waitIdle();
    EXPECT_EQ(analyses.load(), 1);
    EXPECT_EQ(suggestions.load(), 1);
}

// Progress may come from several workers, so the positions are sorted before comparing. The
// missing file is still reported, with no labels.
TEST_F(TaggerFiles, TagImagesReportsEveryPathOnce) {
    test::writeJpeg(dir / "a.jpg", test::gradientImage(64, 64));
    test::writeJpeg(dir / "b.jpg", test::gradientImage(64, 32));
    fake->labels = {{"dog", 0.9f}};
    std::vector<int> positions;
    std::optional<VisionTagger::Tagged> done;
    tagger->tagImages({file("a.jpg"), file("missing.jpg"), file("b.jpg")},
                      [&](int position, int total) {
                          EXPECT_EQ(total, 3);
                          positions.push_back(position);
                      },
                      [&](VisionTagger::Tagged list) { done = std::move(list); });
    // The finished list is delivered on the main queue, which is run until it arrives. runPending
    // then drains any progress callbacks still queued.
    platform::mainqueue::runUntil([&] { return done.has_value(); });
    platform::mainqueue::runPending();
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(done->size(), 3u);
    for (const auto& [path, labels] : *done)
        EXPECT_EQ(labels, path == file("missing.jpg") ? Names{} : Names{"dog"}) << path;
}

}  // namespace
