// Hostile numbers in any key never break the pipeline: the result is a finite
// image of the input's size.
#include "adjust/Pipeline.h"
#include "tests/adjust/AdjustFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orv::adjust {
namespace {

std::vector<std::string> everyKey() {
    std::vector<std::string> keys;
    for (const EditKey& k : editKeys()) keys.emplace_back(k.key);
    for (const IndexedEditKey& k : indexedEditKeys()) keys.push_back(indexedKey(k.prefix, 0, k.field));
    keys.push_back(indexedKey("mask", 0, "s", 0, "x"));
    return keys;
}

TEST(AdjustRobustness, HostileValuesInEveryKey) {
    test::TempHome home;
    const imaging::Image im = test::rampImage(256, 256);
    const double inf = std::numeric_limits<double>::infinity();
    const double hostile[] = {std::nan(""), inf, -inf, 1e300, -1e300, -7.0};
    for (const std::string& key : everyKey()) {
        for (double v : hostile) {
            EditParams p{{key, v}};
            // Counts that gate a step also get a present companion value.
            p["maskCount"] = key == "maskCount" ? v : 1;
            for (bool draft : {false, true}) {
                imaging::Image out = applyAdjustments(im, p, draft, nullptr, nullptr, std::string("k"));
                ASSERT_EQ(out.width(), 256) << key << "=" << v;
                ASSERT_EQ(out.height(), 256) << key << "=" << v;
                ASSERT_TRUE(test::allFinite(out)) << key << "=" << v;
            }
        }
    }
}

TEST(AdjustRobustness, AllSlidersAtOnceAtTheirExtremes) {
    test::TempHome home;
    const imaging::Image im = test::rampImage(256, 256);
    for (double v : {1e6, -1e6, 1e300, std::nan("")}) {
        EditParams p;
        for (const EditKey& k : editKeys()) p[std::string(k.key)] = v;
        imaging::Image out = applyAdjustments(im, p, false, nullptr, nullptr, std::string("k"));
        // A million frames the photo with a white border of 30 % of the long
        // side; the others count as neutral or draw no border.
        EXPECT_EQ(out.width(), v == 1e6 ? 256 + 2 * 77 : 256) << v;
        EXPECT_TRUE(test::allFinite(out)) << v;
    }
}

TEST(AdjustRobustness, InputIsNeverWritten) {
    test::TempHome home;
    const imaging::Image im = test::rampImage(64, 48);
    const imaging::Image copy = im.clone();
    EditParams p{{"exposure", 1}, {"clarity", 0.5}, {"pRotate", 10}, {"vibrance", 1}, {"sharpness", 1}};
    imaging::Image out = applyAdjustments(im, p, false);
    EXPECT_FALSE(out.sharesPixelsWith(im));
    EXPECT_EQ(test::maxAbsDiff(im, copy), 0.0f);
}

// An image handed over is developed in its own pixels, to the same values as
// a copy developed the ordinary way; one that something else still holds is
// left as it was. Edits whose first step reads neighbours (clarity, then
// sharpening) and ones that start per pixel (exposure) both.
TEST(AdjustRobustness, HandedOverImageIsDevelopedInPlaceToTheSameValues) {
    test::TempHome home;
    const EditParams cases[] = {
        {{"exposure", 0.8}, {"highlights", -0.8}, {"shadows", 0.7}, {"clarity", 0.35}, {"sharpness", 0.6}},
        {{"clarity", 0.5}, {"vibrance", 1}},
        {{"sharpness", 1}},
    };
    for (const EditParams& p : cases) {
        const imaging::Image im = test::rampImage(96, 64);
        const imaging::Image expected = applyAdjustments(im, p, false);
        imaging::Image mine = im.clone();
        const float* pixels = mine.data();
        imaging::Image out = applyAdjustments(std::move(mine), p, false);
        EXPECT_EQ(out.data(), pixels);
        EXPECT_EQ(test::maxAbsDiff(out, expected), 0.0f);

        imaging::Image held = im.clone();
        const imaging::Image other = held;  // still held here
        imaging::Image out2 = applyAdjustments(std::move(held), p, false);
        EXPECT_FALSE(out2.sharesPixelsWith(other));
        EXPECT_EQ(test::maxAbsDiff(other, im), 0.0f);
        EXPECT_EQ(test::maxAbsDiff(out2, expected), 0.0f);
    }
}

// An image moved in as the only holder of its pixels is worked on in place
// (the live view's frames): same numbers as the copying road, no fresh
// buffer; one moved in while another image shares its pixels is still copied.
TEST(AdjustRobustness, ImageHandedOverAloneIsWorkedInPlace) {
    test::TempHome home;
    const EditParams p{{"exposure", 0.3}, {"contrast", 12}, {"temperature", 5600}};
    const imaging::Image kept = test::rampImage(64, 48);
    const imaging::Image copied = applyAdjustments(kept, p, true);

    imaging::Image alone = kept.clone();
    const float* pixels = alone.data();
    const imaging::Image inPlace = applyAdjustments(std::move(alone), p, true);
    EXPECT_EQ(inPlace.data(), pixels);
    EXPECT_EQ(test::maxAbsDiff(inPlace, copied), 0.0f);

    imaging::Image shared = kept.clone();
    const imaging::Image holder = shared;
    const imaging::Image before = holder.clone();
    const imaging::Image out = applyAdjustments(std::move(shared), p, true);
    EXPECT_FALSE(out.sharesPixelsWith(holder));
    EXPECT_EQ(test::maxAbsDiff(holder, before), 0.0f);
}

}  // namespace
}  // namespace orv::adjust
