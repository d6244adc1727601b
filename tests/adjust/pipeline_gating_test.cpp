// Which steps run for which parameters, in which order, and with which
// arguments.
#include "adjust/Pipeline.h"
#include "tests/adjust/AdjustFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orv::adjust {
namespace {

// Runs the whole pipeline on a 32×24 ramp with a trace vector and returns the numbers of the steps
// that ran, in running order; draft and the skin argument are passed through.
std::vector<int> stepsRun(const EditParams& p, bool draft = false,
                          const std::optional<std::string>& piel = std::nullopt) {
    imaging::Image im = test::rampImage(32, 24);
    std::vector<int> trace;
    applyAdjustments(im, p, draft, nullptr, nullptr, piel, &trace);
    return trace;
}

// Both an empty parameter set and one holding only neutral values (temperature 6500, pScale 100,
// exposure 0) must return an image sharing the input's pixels, with extents and width kept.
TEST(AdjustGating, EmptyParametersReturnTheSameImage) {
    test::TempHome home;
    imaging::Image im = test::rampImage(16, 16);
    im.extentX = 3;
    im.extentY = -2;
    for (const EditParams& p : {EditParams{}, EditParams{{"temperature", 6500}, {"pScale", 100}, {"exposure", 0}}}) {
        imaging::Image out = applyAdjustments(im, p, false);
        EXPECT_TRUE(out.sharesPixelsWith(im));
        EXPECT_EQ(out.extentX, 3);
        EXPECT_EQ(out.extentY, -2);
        EXPECT_EQ(out.width(), 16);
    }
}

// One row of the threshold table: a description, the parameters, and the exact step trace they
// must produce.
struct GateCase {
    const char* what;
    EditParams params;
    std::vector<int> expected;
};

// Each case sits on one side of a gate: pScale must be more than 0.001 from 100, counts below 1
// are 0, frameStyle rounds so 0.5 turns the frame on, and exposure 0.2 but not 0.05 also brings in
// the range guard, step 9.
TEST(AdjustGating, ThresholdsTable) {
    test::TempHome home;
    const GateCase cases[] = {
        {"pScale within 0.001 is neutral", {{"pScale", 100.0005}}, {}},
        {"pScale 100.002 runs geometry", {{"pScale", 100.002}}, {3}},
        {"pConstrain alone", {{"pConstrain", 1}}, {}},
        {"temperature 6500 tint 0", {{"temperature", 6500}, {"tint", 0}}, {}},
        {"tint 0.0001", {{"temperature", 6500}, {"tint", 0.0001}}, {10}},
        {"maskCount 0.9", {{"maskCount", 0.9}}, {}},
        {"maskCount 25", {{"maskCount", 25}}, {25}},
        {"frameStyle 0.49", {{"frameStyle", 0.49}}, {}},
        {"frameStyle 0.5", {{"frameStyle", 0.5}}, {29}},
        {"red-eye alone", {{"redeyeCount", 1}}, {1}},
        {"redeyeCount 0.5", {{"redeyeCount", 0.5}}, {}},
        {"healCount", {{"healCount", 0.5}}, {1}},
        {"exposure 0.05 has no range guard", {{"exposure", 0.05}}, {5}},
        {"exposure 0.2 brings the range guard", {{"exposure", 0.2}}, {5, 9}},
        {"highlights above 0 still gate", {{"highlights", 1}}, {7, 9}},
        {"colour head sharpening only above 0", {{"ccSp", -3}}, {}},
        {"colour head", {{"ccS", 2}}, {11}},
        {"skin without the piel argument", {{"piel", 1}}, {}},
        {"recovery below 0", {{"recovery", -1}}, {}},
        {"recovery", {{"recovery", 0.5}}, {13}},
        {"master curve 0.0009 off", {{"cm2y", 0.5009}}, {}},
        {"master curve 0.002 off", {{"cm2y", 0.502}}, {14}},
        {"channel curve", {{"cg4y", 0.9}}, {15}},
        {"hsl", {{"hsl_aqua_s", -0.2}}, {16}},
        {"colour noise below 0", {{"colorNoise", -1}}, {}},
        {"edge amount 0.004", {{"efL", 0.004}}, {}},
        {"edge amount 0.0041", {{"edgeFix", 0.002}, {"efT", 0.0021}}, {22}},
        {"clipping", {{"showClipping", 1}}, {26}},
        {"spots", {{"healVis", 0.3}}, {28}},
        {"tone mode 2 blacks -1", {{"tonoV", 2}, {"blacks", -1}}, {8}},
        {"blacks -1 outside mode 2", {{"blacks", -1}}, {8, 9}},
    };
    for (const GateCase& c : cases) EXPECT_EQ(stepsRun(c.params), c.expected) << c.what;
}

// The skin step, 12, needs the third argument and a piel value past a threshold lying between
// 0.004 and 0.005.
TEST(AdjustGating, SkinRunsWithItsArgument) {
    test::TempHome home;
    EXPECT_EQ(stepsRun({{"piel", 0.005}}, false, std::string("k")), std::vector<int>{12});
    EXPECT_EQ(stepsRun({{"piel", 0.004}}, false, std::string("k")), std::vector<int>{});
}

// A parameter set chosen so that, with a skin argument, every step except 27 runs.
EditParams everything() {
    return {{"dustAuto", 1},  {"hairAuto", 1},   {"pRotate", 3},       {"altas", 1},      {"exposure", 1},
            {"contrast", 10}, {"highlights", -1}, {"whites", 1},       {"temperature", 5000},
            {"ccC", 5},       {"piel", 1},       {"recovery", 0.5},    {"cm1y", 0.3},     {"cr1y", 0.3},
            {"hsl_red_h", 1}, {"vibrance", 0.5}, {"clarity", 0.5},     {"dehaze", 0.3},   {"whiteClip", 2},
            {"sharpness", 1}, {"edgeFix", 0.3},  {"vignette", 0.5},    {"grain", 1},      {"maskCount", 1},
            {"showClipping", 1}, {"healVis", 1}, {"frameStyle", 2}};
}

// The trace must be 1..29 without 27, and pipelineSteps must list 29 steps numbered 1..29 in
// order, so trace numbers follow table position.
TEST(AdjustGating, TracePinsTheOrder) {
    test::TempHome home;
    std::vector<int> all;
    for (int i = 1; i <= 29; ++i)
        if (i != 27) all.push_back(i);
    EXPECT_EQ(stepsRun(everything(), false, std::string("k")), all);
    ASSERT_EQ(pipelineSteps().size(), 29u);
    for (std::size_t i = 0; i < 29; ++i) EXPECT_EQ(pipelineSteps()[i].number, int(i) + 1);
}

// In draft, steps 2, 18, 21 and 24 are left out of the 28 that otherwise run, leaving 24.
TEST(AdjustGating, DraftMakesTheSpatialKeysInert) {
    test::TempHome home;
    std::vector<int> draft = stepsRun(everything(), true, std::string("k"));
    for (int skipped : {2, 18, 21, 24}) EXPECT_EQ(std::count(draft.begin(), draft.end(), skipped), 0) << skipped;
    EXPECT_EQ(draft.size(), 24u);

    imaging::Image im = test::rampImage(40, 30);
    EditParams inert = {{"grain", 1}, {"sharpness", 2}, {"clarity", 1}, {"texture", -1},
                        {"noiseReduction", 0.5}, {"colorNoise", 1}, {"hairAuto", 1}};
    // With draft on, these keys alone run nothing and the input pixels come back shared; added to
    // exposure they must not change a single value of the exposure-only result.
    EXPECT_TRUE(applyAdjustments(im, inert, true).sharesPixelsWith(im));
    EditParams active = inert;
    active["exposure"] = 1;
    EXPECT_EQ(test::maxAbsDiff(applyAdjustments(im, active, true), applyAdjustments(im, {{"exposure", 1}}, true)), 0.0f);
}

// Cases: altas 1 gives the quintic at 0.5, which is 0.125·(0.5·(3 - 15) + 10) = 0.5; altas -4
// saturates at -1; in tone mode 2 the value is 0.3·0.5 + 0.7·0.25 = 0.325 with the slider's sign.
TEST(AdjustGating, HighlightRecoveryStrength) {
    struct Case { EditParams p; float t; } cases[] = {
        {{{"altas", 1}}, 0.5f * 0.5f * 0.5f * (0.5f * (6 * 0.5f - 15) + 10)},  // quintic at 0.5
        {{{"altas", -4}}, -1.0f},
        {{{"altas", 1}, {"tonoV", 2}}, float(0.3 * 0.5 + 0.7 * 0.25)},
        {{{"altas", -1}, {"tonoV", 2}}, -float(0.3 * 0.5 + 0.7 * 0.25)},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(altasStrength(c.p), c.t);
}

// The blacks step has a strength only in tone mode 2 and only for blacks below 0; blacks -1 gives
// -0.325 · -0.11 = 0.03575, a positive value.
TEST(AdjustGating, BlacksStepStrength) {
    EXPECT_FALSE(negrosStrength({{"blacks", -1}}));                 // not in mode 2
    EXPECT_FALSE(negrosStrength({{"blacks", 1}, {"tonoV", 2}}));    // only below 0
    auto b = negrosStrength({{"blacks", -1}, {"tonoV", 2}});
    ASSERT_TRUE(b);
    float shaped = float(-(0.3 * 0.5 + 0.7 * 0.25));
    EXPECT_EQ(*b, shaped * -0.11f);
    EXPECT_GT(*b, 0.0f);
}

// maskCountOf truncates (1.99 gives 1) and gives 0 for values below 1, negative, NaN, infinite or
// as large as 1e300, while 25 is kept.
TEST(AdjustGating, MaskCountAndSkinKey) {
    struct Case { double v; int n; } cases[] = {{0.9, 0}, {1.99, 1}, {25, 25}, {-3, 0},
                                                {std::nan(""), 0}, {1e300, 0},
                                                {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : cases) EXPECT_EQ(maskCountOf({{"maskCount", c.v}}), c.n) << c.v;
    EXPECT_EQ(pielKey("abc", {}), "abc|");
}

// Defaults with no frame keys: style 0, width 3, vertical width -1 and no colour.
TEST(AdjustGating, FrameArguments) {
    FrameArgs neutral = frameArgs({});
    EXPECT_EQ(neutral.style, 0);
    EXPECT_EQ(neutral.widthPct, 3);
    EXPECT_EQ(neutral.widthVPct, -1);
    EXPECT_FALSE(neutral.color);

    FrameArgs a = frameArgs({{"frameStyle", 2.5}, {"frameColR", 300}, {"frameColG", -5}, {"frameColB", 127.5},
                             {"frameNum", -2.5}, {"frameInicio", 0.5}, {"frameRound", 0.49},
                             {"frameVelado", 2.7}, {"frameNombre", 1}, {"frameWidth", 7}});
    // Values round half away from zero, so 2.5 becomes style 3 and -2.5 becomes number -3, while
    // 0.49 does not turn on rounding.
    EXPECT_EQ(a.style, 3);
    ASSERT_TRUE(a.color);
    // Colour components are clamped to 0..255, rounded (127.5 becomes 128) and divided by 255.
    EXPECT_DOUBLE_EQ(a.color->r, 1.0);
    EXPECT_DOUBLE_EQ(a.color->g, 0.0);
    EXPECT_DOUBLE_EQ(a.color->b, 128.0 / 255.0);
    EXPECT_EQ(a.numero, -3);
    EXPECT_TRUE(a.inicio);
    EXPECT_FALSE(a.rounded);
    EXPECT_DOUBLE_EQ(a.velado, 2.7);
    EXPECT_TRUE(a.conNombre);
    EXPECT_DOUBLE_EQ(a.widthPct, 7);

    // A colour needs all three of R, G and B; two alone give none.
    EXPECT_FALSE(frameArgs({{"frameColR", 1}, {"frameColG", 2}}).color);
    // NaN, out-of-range or negative style values fall back to style 0, and frameNum 1e300 falls
    // back to 0.
    for (double bad : {std::nan(""), 1e300, -1e300, -2.0})
        EXPECT_EQ(frameArgs({{"frameStyle", bad}, {"frameNum", bad}}).style, 0) << bad;
    EXPECT_EQ(frameArgs({{"frameNum", 1e300}}).numero, 0);
}

}  // namespace
}  // namespace orv::adjust
