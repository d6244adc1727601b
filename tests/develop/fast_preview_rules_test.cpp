// The decisions a fast preview takes before touching pixels: draft flag,
// base size, output and quality, box fitting, and the texts of its keys.
#include <gtest/gtest.h>

#include "develop/DevelopKeys.h"
#include "develop/FastPreview.h"

namespace {

using namespace orv::develop;

// The table pins two rules. With no explicit flag, a previewMaxDim above zero makes a draft, and
// zero or a negative value does not. An explicit flag always wins, as {800, false} and {0, true}
// show. The base size is 4096 when previewMaxDim is not positive, and otherwise previewMaxDim
// raised to at least 640: 1 and 300 give 640, 640 stays, and 1200 stays.
TEST(FastPreviewRules, DraftFlagAndBaseSize) {
    struct Case {
        std::int64_t previewMaxDim;
        std::optional<bool> draft;
        bool effective;
        double base;
    };
    // The last three rows set the flag explicitly. {0, true} still expects 4096 because
    // previewBaseSize is given only previewMaxDim, never the draft flag.
    const Case cases[] = {
        {0, std::nullopt, false, 4096},  {-5, std::nullopt, false, 4096}, {300, std::nullopt, true, 640},
        {1, std::nullopt, true, 640},    {640, std::nullopt, true, 640},  {1200, std::nullopt, true, 1200},
        {800, false, false, 800},        {0, true, true, 4096},           {800, true, true, 800},
    };
    for (const auto& c : cases) {
        FastPreviewRequest r;
        r.previewMaxDim = c.previewMaxDim;
        r.draft = c.draft;
        EXPECT_EQ(effectiveDraft(r), c.effective) << c.previewMaxDim;
        EXPECT_EQ(previewBaseSize(c.previewMaxDim), c.base) << c.previewMaxDim;
    }
}

// The rows show a priority order. A draft always gets quality 0.78 and step 2, and alta only picks
// DetailJpeg over InlineJpeg. Without a draft, alta gives DetailJpeg at full quality. Otherwise
// PreviewFile needs faithful and box together, and every remaining combination falls to InlineJpeg
// at 0.92.
TEST(FastPreviewRules, OutputDecisionTable) {
    using P = PreviewOutput;
    struct Case {
        bool draft, alta, faithful, box;
        // OutputChoice is compared whole with ==, so the output kind, the quality and the
        // histogram step must all match.
        OutputChoice want;
    };
    const Case cases[] = {
        // Drafts: JPEG at 0.78, histogram every second pixel, whatever else holds.
        {true, false, true, true, {P::InlineJpeg, 0.78, 2}},
        {true, false, false, false, {P::InlineJpeg, 0.78, 2}},
        {true, true, true, true, {P::DetailJpeg, 0.78, 2}},
        {true, true, false, false, {P::DetailJpeg, 0.78, 2}},
        // Detail view, not a draft: full quality.
        {false, true, true, true, {P::DetailJpeg, 1.0, 1}},
        {false, true, false, false, {P::DetailJpeg, 1.0, 1}},
        // Bounded and faithful: a preview file.
        {false, false, true, true, {P::PreviewFile, 1.0, 1}},
        // Anything else: inline at 0.92.
        {false, false, true, false, {P::InlineJpeg, 0.92, 1}},
        {false, false, false, true, {P::InlineJpeg, 0.92, 1}},
        {false, false, false, false, {P::InlineJpeg, 0.92, 1}},
    };
    for (const auto& c : cases) {
        // The booleans stream as digits in the order draft, alta, faithful, box, so a failing row
        // prints like 0011.
        EXPECT_EQ(chooseOutput(c.draft, c.alta, c.faithful, c.box), c.want)
            << c.draft << c.alta << c.faithful << c.box;
    }
}

// The scale is the smaller of maxW/w and maxH/h, capped at 1. For example, 4000x3000 in 1600x1000
// takes min(0.4, 0.333), giving 1333x1000. resample is true only when the size actually shrinks. A
// box side of zero or less turns fitting off. Each side stays at least 1 pixel: {5, 10} into {1,
// 1} scales 5 to 0.5, which is lifted to 1.
TEST(FastPreviewRules, BoxFitting) {
    struct Case {
        int w, h;
        std::int64_t maxW, maxH;
        FitSize want;
    };
    const Case cases[] = {
        {4000, 3000, 1600, 1000, {1333, 1000, true}},  // height limits; 1333.33 rounds down
        {3000, 1000, 1600, 1000, {1600, 533, true}},   // width limits
        {800, 600, 1600, 1000, {800, 600, false}},     // smaller than the box: never enlarged
        {1600, 1000, 1600, 1000, {1600, 1000, false}}, // exactly the box
        {800, 600, 0, 1000, {800, 600, false}},        // one side 0: no box
        {800, 600, 1600, -1, {800, 600, false}},
        {3, 2001, 1000, 1000, {1, 1000, true}},        // at least one pixel; 1.4993 rounds to 1
        {5, 10, 1, 1, {1, 1, true}},
    };
    for (const auto& c : cases) {
        // Each field is checked on its own, so a failure names the field that differs.
        const FitSize f = fitToBox(c.w, c.h, c.maxW, c.maxH);
        EXPECT_EQ(f.w, c.want.w) << c.w << "x" << c.h;
        EXPECT_EQ(f.h, c.want.h) << c.w << "x" << c.h;
        EXPECT_EQ(f.resample, c.want.resample) << c.w << "x" << c.h;
    }
}

// cropKey writes three decimals (0.123456 becomes 0.123), while pielClave writes four (0.1235)
// after "path|r<n>|". pielClave uses "entera" where cropKey uses "full". editsText orders keys
// alphabetically whatever the input order, joins them with the given separator, and prints numbers
// without trailing zeros (3, 0.5). An empty map gives an empty text.
TEST(FastPreviewRules, KeyTexts) {
    const CropList crop{0.1, 0.25, 0.5, 0.123456, -2.5};
    EXPECT_EQ(cropKey(std::nullopt), "full");
    EXPECT_EQ(cropKey(crop), "0.100,0.250,0.500,0.123,-2.500");
    EXPECT_EQ(pielClave("/a/b.tif", 5, std::nullopt), "/a/b.tif|r1|entera");
    EXPECT_EQ(pielClave("/a/b.tif", 2, crop), "/a/b.tif|r2|0.1000,0.2500,0.5000,0.1235,-2.5000");
    EXPECT_EQ(editsText({{"tint", 3}, {"exposure", 0.5}, {"altas", -12.25}}, ","), "altas=-12.25,exposure=0.5,tint=3");
    EXPECT_EQ(editsText({}, ","), "");
    for (const char* stock : {"generic", "bw", "densidad", "densidad-portra"}) EXPECT_TRUE(isDensityStock(stock)) << stock;
    // The match is case-sensitive ("Generic", "BW" fail). "densidad-portra" passes but "xdensidad"
    // fails, so the density name must come first.
    for (const char* stock : {"", "Generic", "portra400", "BW", "xdensidad"}) EXPECT_FALSE(isDensityStock(stock)) << stock;
}

// The rows cover inputs of zero to four bytes, so both padding lengths ("==" and "=") and the
// unpadded case are checked. The three high bytes 0xff 0xd8 0xff give "/9j/", which shows that the
// standard alphabet with '/' is used, not a URL-safe one.
TEST(FastPreviewRules, DataURLIsPlainBase64) {
    struct Case { std::string bytes, base64; };
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {std::string("\xff\xd8\xff", 3), "/9j/"}};
    for (const auto& c : cases) EXPECT_EQ(jpegDataURL(c.bytes), "data:image/jpeg;base64," + c.base64);
}

}  // namespace
