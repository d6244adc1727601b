// Roll references and pooled roll colour: merging, blending, pooling and the
// effective analysis of a photo.
#include "engine/ImageProcessor.h"

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using namespace orv::engine;

namespace {

class RollOps : public ::testing::Test {
protected:
    orv::test::TempHome home;
};

// Identity curves (one control point per channel) unless given.
DensityAnalysis an(std::vector<float> base, float wp = 1.0f, std::optional<float> medChroma = std::nullopt) {
    DensityAnalysis a;
    a.base = std::move(base);
    a.ctrlX = a.ctrlY = {{0}, {0}, {0}};
    a.bp = 0.05f;
    a.wp = wp;
    a.medChroma = medChroma;
    return a;
}

PooledColor pooled(float ratioR, float ratioB, float dev) {
    return PooledColor{ratioR, ratioB, FloatRows(3, std::vector<float>(PooledColor::K, dev)), 5};
}

}  // namespace

TEST_F(RollOps, PooledColorCountsRatiosAndIdentityDeviations) {
    std::vector<DensityAnalysis> list = {
        an({0.8f, 0.4f, 0.2f}), an({0.9f, 0.45f, 0.2f}), an({0.6f, 0.3f, 0.3f}), an({1.0f, 0.5f, 0.25f}),
    };
    EXPECT_FALSE(ImageProcessor::pooledColor(list));
    list.push_back(an({0.7f, 0.35f, 0.14f}));
    auto pc = ImageProcessor::pooledColor(list);
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->n, 5);
    EXPECT_FLOAT_EQ(pc->ratioR, 2.0f);
    EXPECT_FLOAT_EQ(pc->ratioB, 0.5f);  // of 0.5, 0.444, 1.0, 0.5, 0.4: the middle
    ASSERT_EQ(pc->devN.size(), 3u);
    for (const auto& row : pc->devN) {
        ASSERT_EQ(row.size(), std::size_t(PooledColor::K));
        for (float d : row) EXPECT_EQ(d, 0.0f);
    }
    // Damaged analyses (no three bases or curves) are not pooled.
    list[0].base = {0.8f};
    EXPECT_FALSE(ImageProcessor::pooledColor(list));
    list.push_back(an({0.8f, 0.4f, 0.2f}));
    EXPECT_EQ(ImageProcessor::pooledColor(list)->n, 5);
}

TEST_F(RollOps, PooledDeviationsUseUpperMedianInWhitePointUnits) {
    // Red curves y = x + s·x/wp... built from two points, shifted by s.
    std::vector<DensityAnalysis> list;
    for (float s : {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}) {
        DensityAnalysis a = an({0.8f, 0.4f, 0.2f}, 2.0f);
        a.ctrlX[0] = {0, 2};
        a.ctrlY[0] = {s, 2 + s};
        list.push_back(a);
    }
    auto pc = ImageProcessor::pooledColor(list);
    ASSERT_TRUE(pc);
    // Deviation (curve(x) - x) / wp = s / 2; the element at 6/2 = 3 is s 0.3.
    for (float d : pc->devN[0]) EXPECT_NEAR(d, 0.15f, 1e-6);
    for (float d : pc->devN[1]) EXPECT_EQ(d, 0.0f);
}

TEST_F(RollOps, WithPooledColorBlendsByChroma) {
    const PooledColor pc = pooled(2.0f, 0.5f, 0.1f);
    struct Case { std::optional<float> chroma; float k; };
    const Case cases[] = {
        {std::nullopt, 0}, {0.03f, 0}, {0.05f, 0}, {0.06005f, 0}, {0.11f, 0.5f}, {0.16f, 1}, {0.2f, 1},
    };
    for (const auto& c : cases) {
        const DensityAnalysis own = an({0.9f, 0.5f, 0.4f}, 1.0f, c.chroma);
        const DensityAnalysis out = ImageProcessor::withPooledColor(own, pc);
        if (c.k == 0) {
            EXPECT_EQ(out, own);
            continue;
        }
        // Base ratios move k of the way to the pooled ratios; the curves to
        // x + m·dev at twelve points, k of the way from the own identity.
        EXPECT_NEAR(out.base[0], 0.5f * (1.8f + c.k * (2.0f - 1.8f)), 1e-5) << *c.chroma;
        EXPECT_FLOAT_EQ(out.base[1], 0.5f);
        EXPECT_NEAR(out.base[2], 0.5f * (0.8f + c.k * (0.5f - 0.8f)), 1e-5);
        for (int ch = 0; ch < 3; ++ch) {
            ASSERT_EQ(out.ctrlX[ch].size(), 12u);
            for (int j = 0; j < 12; ++j) {
                const float x = float(j) / 11.0f;
                EXPECT_NEAR(out.ctrlX[ch][j], x, 1e-6);
                EXPECT_NEAR(out.ctrlY[ch][j], x + c.k * 0.1f, 1e-5);
            }
        }
        EXPECT_EQ(out.bp, own.bp);
        EXPECT_EQ(out.wp, own.wp);
        EXPECT_EQ(out.medChroma, own.medChroma);
    }
    // A small white point spreads the points over 0 … 0.05; at k = 1 the base
    // becomes (G·ratioR, G, G·ratioB).
    DensityAnalysis small = an({0.9f, 0.5f, 0.4f}, 0.02f, 0.2f);
    small.bp = 0.01f;  // a black point never lies above the white point
    const DensityAnalysis out = ImageProcessor::withPooledColor(small, pc);
    EXPECT_FLOAT_EQ(out.ctrlX[0].back(), 0.05f);
    EXPECT_FLOAT_EQ(out.base[0], 1.0f);
    EXPECT_FLOAT_EQ(out.base[2], 0.25f);
}

TEST_F(RollOps, WithPooledColorIgnoresDamagedShapes) {
    const DensityAnalysis own = an({0.9f, 0.5f, 0.4f}, 1.0f, 0.2f);
    PooledColor shortRows = pooled(2, 0.5f, 0.1f);
    shortRows.devN[2].resize(11);
    PooledColor twoRows = pooled(2, 0.5f, 0.1f);
    twoRows.devN.pop_back();
    DensityAnalysis noCurves = own;
    noCurves.ctrlY.resize(1);
    for (const auto& pc : {shortRows, twoRows}) EXPECT_EQ(ImageProcessor::withPooledColor(own, pc), own);
    EXPECT_EQ(ImageProcessor::withPooledColor(noCurves, pooled(2, 0.5f, 0.1f)), noCurves);
}

TEST_F(RollOps, MergedAnalysisTakesWhatTheReferenceOwns) {
    DensityAnalysis own = an({0.9f, 0.5f, 0.4f}, 1.1f, 0.05f);
    own.bp = 0.11f;
    own.labPcts = FloatRows{{1, 2, 3}};
    DensityAnalysis refA = an({0.7f, 0.4f, 0.2f}, 1.9f, 0.12f);
    refA.bp = 0.22f;
    refA.ctrlX[0] = {0, 1};
    refA.ctrlY[0] = {0, 1.2f};

    EXPECT_EQ(ImageProcessor::mergedAnalysis(own, std::nullopt), own);

    auto loose = ImageProcessor::mergedAnalysis(own, RollReference{refA, false, "id", "n"});
    EXPECT_EQ(loose.base, refA.base);
    EXPECT_EQ(loose.ctrlX, refA.ctrlX);
    EXPECT_EQ(loose.ctrlY, refA.ctrlY);
    EXPECT_EQ(loose.medChroma, refA.medChroma);
    EXPECT_EQ(loose.bp, own.bp);
    EXPECT_EQ(loose.wp, own.wp);
    EXPECT_EQ(loose.labPcts, own.labPcts);  // the reference has none

    DensityAnalysis refB = refA;
    refB.labPcts = FloatRows{{9}};
    refB.medChroma.reset();
    auto synced = ImageProcessor::mergedAnalysis(own, RollReference{refB, true, "id", "n"});
    EXPECT_EQ(synced, refB);
}

TEST_F(RollOps, ExportAnalysisPicksReferenceOrPooledColour) {
    ImageProcessor ip;
    const DensityAnalysis own = an({0.9f, 0.5f, 0.4f}, 1.0f, 0.2f);
    const DensityAnalysis refAn = an({0.7f, 0.4f, 0.2f}, 1.9f, 0.12f);
    int ownCalls = 0;
    std::optional<NormRect> seenFrame;
    auto source = [&](const std::string& path, const std::optional<NormRect>& frame) -> std::optional<DensityAnalysis> {
        ++ownCalls;
        seenFrame = frame;
        if (path == "/unreadable") return std::nullopt;
        return own;
    };
    ip.setRollForPath([](const std::string& p) -> std::optional<std::string> {
        if (p == "/synced" || p == "/unreadable") return "S";
        if (p == "/loose") return "L";
        if (p == "/pooled") return "P";
        return std::nullopt;
    });
    ip.setRollRefs({{"S", RollReference{refAn, true, "id", "n"}}, {"L", RollReference{refAn, false, "id", "n"}}});
    ip.setRollColors({{"P", pooled(2, 0.5f, 0.1f)}, {"S", pooled(3, 3, 3)}});
    ip.setConvFrame("/pooled", NormRect{0.1, 0.1, 0.5, 0.5});

    // A synchronised reference stands in even when the file cannot be read.
    EXPECT_EQ(ip.exportAnalysis("/unreadable", source), refAn);
    EXPECT_EQ(ip.exportAnalysis("/synced", source), refAn);
    EXPECT_EQ(ownCalls, 0);
    EXPECT_EQ(ip.exportAnalysis("/loose", source),
              ImageProcessor::mergedAnalysis(own, RollReference{refAn, false, "id", "n"}));
    EXPECT_EQ(ip.exportAnalysis("/pooled", source), ImageProcessor::withPooledColor(own, pooled(2, 0.5f, 0.1f)));
    EXPECT_EQ(seenFrame, (NormRect{0.1, 0.1, 0.5, 0.5}));
    EXPECT_EQ(ip.exportAnalysis("/alone", source), own);
    EXPECT_FALSE(ip.exportAnalysis("/alone", nullptr));

    // A stored reference no conversion can use (a film base of zeros) is
    // left out: the photo converts as one of a roll without a reference,
    // with the roll's pooled colour, while the store still holds it.
    DensityAnalysis zero = refAn;
    zero.base = {0, 0, 0};
    ip.setRollRefs({{"P", RollReference{zero, true, "id", "n"}}});
    EXPECT_FALSE(ip.rollReference("/pooled"));
    EXPECT_TRUE(ip.rollReferenceForRoll("P"));
    EXPECT_EQ(ip.exportAnalysis("/pooled", source), ImageProcessor::withPooledColor(own, pooled(2, 0.5f, 0.1f)));
}
