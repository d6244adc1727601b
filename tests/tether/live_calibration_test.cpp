// The live view's calibration: the film-base eyedropper's samples, medians
// and answers, the colour trim's percentiles and limits, and both steps
// learning from a capture.
#include <gtest/gtest.h>

#include <cmath>

#include "tether/BaseAnchor.h"
#include "tether/LiveTrim.h"
#include "tests/support/TempHome.h"
#include "tests/tether/live_fixtures.h"

using namespace orv;
using tether::processBaseAnchor;

namespace {

constexpr int kSide = 1000;  // offsets of 0.018 and 0.034 land 18 and 34 px apart
const std::array<float, 3> kBase{0.5f, 0.3f, 0.2f};

engine::DensityAnalysis analysisWithBase(std::vector<float> base) {
    engine::DensityAnalysis a;
    a.base = std::move(base);
    return a;
}

// A sample whose red and blue errors against kBase are `eR` and `eB` (green equal to the base's).
std::array<float, 3> sampleWithErrors(float eR, float eB) {
    return {kBase[0] / std::pow(10.0f, eR), kBase[1], kBase[2] / std::pow(10.0f, eB)};
}
const std::array<float, 3> kTableColor{0.95f, 0.95f, 0.95f};
const std::array<float, 3> kDarkColor{0.01f, 0.01f, 0.01f};

// A frame of `fill` whose ±4 px window around each offset point of a
// pointer at (x, y) is painted with the colour given for that point.
imaging::Image anchorFrame(double x, double y, const std::vector<std::array<float, 3>>& colors,
                           std::array<float, 3> fill = kTableColor) {
    imaging::Image img = test::solidImage(kSide, kSide, fill[0], fill[1], fill[2]);
    for (std::size_t i = 0; i < colors.size() && i < tether::kAnchorOffsets.size(); ++i) {
        const double px = x + tether::kAnchorOffsets[i][0], py = y + tether::kAnchorOffsets[i][1];
        if (px < 0 || px > 1 || py < 0 || py > 1) continue;
        const int cx = std::min(int(px * kSide), kSide - 1), cy = std::min(int(py * kSide), kSide - 1);
        for (int yy = std::max(cy - 4, 0); yy <= std::min(cy + 4, kSide - 1); ++yy)
            for (int xx = std::max(cx - 4, 0); xx <= std::min(cx + 4, kSide - 1); ++xx)
                for (int c = 0; c < 3; ++c) img.pixel(xx, yy)[c] = colors[i][c];
    }
    return img;
}

}  // namespace

TEST(BaseAnchor, MediansDeviationsAndIrregularity) {
    // Good samples on the first points, bare table on the rest (counted, not used).
    struct Case {
        const char* what;
        std::vector<float> errors;  // red and blue alike
        float median, deviation;
        bool irregular;
    };
    const Case cases[] = {
        {"three close", {0.01f, 0.02f, 0.10f}, 0.02f, 0.01f, false},
        {"three apart", {0.0f, 0.1f, 0.2f}, 0.1f, 0.1f, true},
        {"four: the upper middle", {0.1f, 0.2f, 0.3f, 0.4f}, 0.3f, 0.1f, true},
        {"two apart are never irregular", {0.0f, 0.3f}, 0.3f, 0.3f, false},
    };
    for (const auto& c : cases) {
        std::vector<std::array<float, 3>> colors;
        for (float e : c.errors) colors.push_back(sampleWithErrors(e, e));
        const auto answer = processBaseAnchor(anchorFrame(0.5, 0.5, colors),
                                              analysisWithBase({kBase[0], kBase[1], kBase[2]}), 0.5, 0.5);
        const auto& r = answer.result;
        ASSERT_TRUE(r.at("ok").as_bool()) << c.what;
        EXPECT_NEAR(r.at("dR").as_double(), c.median, 1e-5) << c.what;
        EXPECT_NEAR(r.at("dB").as_double(), c.median, 1e-5) << c.what;
        EXPECT_EQ(r.at("n").as_int64(), std::int64_t(c.errors.size())) << c.what;
        EXPECT_EQ(r.at("irregular").as_bool(), c.irregular) << c.what;
        char mad[40];
        std::snprintf(mad, sizeof mad, "(MAD %.3f/%.3f)", double(c.deviation), double(c.deviation));
        EXPECT_NE(answer.logLine.find(mad), std::string::npos) << answer.logLine;
        EXPECT_EQ(answer.logLine.rfind("TETHER gotero-borde: " + std::to_string(c.errors.size()) + " muestras", 0), 0u);
        EXPECT_EQ(answer.logLine.ends_with(" IRREGULAR"), c.irregular) << answer.logLine;
    }
}

TEST(BaseAnchor, PointsOutsideTheFrameAreSkipped) {
    // Uniform film: every point inside is good. 0.01 from the right edge the
    // two points to the right fall outside; in a corner four do.
    const auto film = sampleWithErrors(0.05f, -0.02f);
    const auto frame = anchorFrame(0.5, 0.5, {}, film);
    const auto base = analysisWithBase({kBase[0], kBase[1], kBase[2]});
    struct Case { double x, y; int n; };
    for (const Case& c : {Case{0.5, 0.5, 9}, Case{0.99, 0.5, 7}, Case{0.99, 0.99, 5}, Case{0.0, 0.0, 5}}) {
        const auto r = processBaseAnchor(frame, base, c.x, c.y).result;
        ASSERT_TRUE(r.at("ok").as_bool());
        EXPECT_EQ(r.at("n").as_int64(), c.n) << c.x << "," << c.y;
        EXPECT_NEAR(r.at("dR").as_double(), 0.05, 1e-5);
        EXPECT_NEAR(r.at("dB").as_double(), -0.02, 1e-5);
        EXPECT_FALSE(r.at("irregular").as_bool());
    }
}

TEST(BaseAnchor, RefusalsSayWhy) {
    // At x 0.97 eight points lie inside (the one at +0.034 does not).
    std::vector<std::array<float, 3>> tie(9, kDarkColor), moreDark(9, kDarkColor);
    for (int i : {0, 1, 2, 3}) tie[i] = kTableColor;
    for (int i : {0, 1, 2}) moreDark[i] = kTableColor;
    const auto good = analysisWithBase({kBase[0], kBase[1], kBase[2]});
    struct Case {
        const char* what;
        imaging::Image frame;
        engine::DensityAnalysis analysis;
        double x;
        const char* reason;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"bare table", anchorFrame(0.5, 0.5, {}), good, 0.5, "mesa"},
        {"frame gap", anchorFrame(0.5, 0.5, {}, kDarkColor), good, 0.5, "oscuro"},
        {"as many table as dark", anchorFrame(0.97, 0.5, tie, kDarkColor), good, 0.97, "mesa"},
        {"more dark than table", anchorFrame(0.97, 0.5, moreDark, kDarkColor), good, 0.97, "oscuro"},
        {"pointer far outside", anchorFrame(0.5, 0.5, {}), good, 1.5, "error"},
        {"base of two values", anchorFrame(0.5, 0.5, {}), analysisWithBase({0.5f, 0.3f}), 0.5, "error"},
        {"base not a number", anchorFrame(0.5, 0.5, {}), analysisWithBase({nan, 0.3f, 0.2f}), 0.5, "error"},
        {"base zero", anchorFrame(0.5, 0.5, {}), analysisWithBase({0.5f, 0.0f, 0.2f}), 0.5, "error"},
        {"base infinite", anchorFrame(0.5, 0.5, {}), analysisWithBase({0.5f, 0.3f, INFINITY}), 0.5, "error"},
    };
    for (const auto& c : cases) {
        const auto answer = processBaseAnchor(c.frame, c.analysis, c.x, 0.5);
        EXPECT_EQ(answer.result, (boost::json::object{{"ok", false}, {"reason", c.reason}})) << c.what;
        EXPECT_TRUE(answer.logLine.empty()) << c.what;
    }
}

TEST(LiveTrim, SlopeAndOffsetLimits) {
    using P = tether::ChannelPercentiles;
    struct Case {
        const char* what;
        P live, target;
        float slope, off;  // every channel
    };
    const auto same = [](float lo, float hi) { return P{{{lo, hi}, {lo, hi}, {lo, hi}}}; };
    const Case cases[] = {
        {"plain", same(0.2f, 0.6f), same(0.25f, 0.65f), 1.0f, 0.05f},
        {"wider target", same(0.2f, 0.6f), same(0.2f, 0.68f), 1.2f, -0.04f},
        {"flat live: divisor 0.02, slope at most 1.35", same(0.5f, 0.505f), same(0.3f, 0.33f), 1.35f, -0.18f},
        {"slope at least 0.75", same(0.1f, 0.9f), same(0.4f, 0.6f), 0.75f, 0.18f * 1.0f},
        {"offset within 0.18", same(0.1f, 0.5f), same(0.5f, 0.9f), 1.0f, 0.18f},
    };
    for (const auto& c : cases) {
        const auto t = tether::trimFromPercentiles(c.live, c.target);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(t[ch].first, c.slope, 1e-5) << c.what;
            EXPECT_NEAR(t[ch].second, c.off, 1e-5) << c.what;
        }
    }
    // A flat live preview with a wide target: 0.3 / 0.02 would be 15.
    EXPECT_FLOAT_EQ(tether::trimFromPercentiles(same(0.5f, 0.5f), same(0.2f, 0.5f))[0].first, 1.35f);
}

TEST(LiveTrim, PercentilesOfKnownPictures) {
    // Grey columns 0, 1/9 … 1 (ten columns inside the inset of a 12-px
    // picture; grey is the same in Display P3 and sRGB): the values at 20 %
    // and 80 % of the sorted hundred, to 8-bit rounding.
    imaging::Image ramp = test::solidImage(12, 12, 0, 0, 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            for (int c = 0; c < 3; ++c) ramp.pixel(x, y)[c] = std::clamp(float(x - 1) / 9.0f, 0.0f, 1.0f);
    const auto p = tether::chanPercentiles(ramp);
    ASSERT_TRUE(p);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR((*p)[c][0], 2.0f / 9.0f, 0.5f / 255);
        EXPECT_NEAR((*p)[c][1], 8.0f / 9.0f, 0.5f / 255);
    }
    // 8 px or less, before or after the one-pixel inset: none. A large
    // picture is reduced first and measures the same.
    EXPECT_FALSE(tether::chanPercentiles(test::solidImage(8, 40, 0.5f, 0.5f, 0.5f)));
    EXPECT_FALSE(tether::chanPercentiles(test::solidImage(10, 40, 0.5f, 0.5f, 0.5f)));
    const auto big = tether::chanPercentiles(test::solidImage(1000, 600, 0.4f, 0.5f, 0.6f));
    const auto small = tether::chanPercentiles(test::solidImage(100, 60, 0.4f, 0.5f, 0.6f));
    ASSERT_TRUE(big && small);
    EXPECT_EQ(*big, *small);
}

TEST(LiveCalibration, CaptureAnalysisAndTrim) {
    // A capture of the wedge and a brighter thumbnail of it: the adoption
    // replaces the live analysis; the trim is measured and logged. With the
    // conversion off the analysis is left alone, yet the trim is set.
    test::TempHome home;
    const auto dir = home.dir("captures");
    const auto capture = test::writeJpeg(dir / "DSC1.JPG", test::wedgeOnTable(900, 600, 0.1, 0.2));
    const auto thumb = test::writeJpeg(dir / "thumb.jpg", test::gradientImage(300, 200));
    for (bool convert : {true, false}) {
        test::LiveRig rig;
        rig.settings.update([convert](tether::TetherSettings& s) { s.liveConvertOn = convert; });
        rig.live->adoptAnalysisFromCapture(capture.string());
        EXPECT_EQ(rig.live->analysis().has_value(), convert);
        rig.live->calibrateLiveTrim(capture.string(), thumb.string());
        const auto trim = rig.live->trim();
        ASSERT_TRUE(trim) << convert;
        for (const auto& [slope, off] : *trim) {
            EXPECT_GE(slope, tether::kSlopeMin);
            EXPECT_LE(slope, tether::kSlopeMax);
            EXPECT_LE(std::fabs(off), tether::kOffsetLimit);
        }
        EXPECT_EQ(rig.logCount("TETHER trim: R "), 1);
        rig.live->lvResetPreview();
        EXPECT_FALSE(rig.live->trim());
        EXPECT_FALSE(rig.live->analysis());
    }
    // Files that are no pictures change nothing.
    test::LiveRig rig;
    rig.live->adoptAnalysisFromCapture((dir / "missing.jpg").string());
    rig.live->calibrateLiveTrim(capture.string(), (dir / "missing.jpg").string());
    EXPECT_FALSE(rig.live->analysis());
    EXPECT_FALSE(rig.live->trim());
}

TEST(LiveCalibration, AnAdoptedAnalysisReplacesTheLiveOne) {
    test::TempHome home;
    const auto capture = test::writeJpeg(home.dir("c") / "DSC2.JPG", test::wedgeOnTable(900, 600, -1));
    test::LiveRig rig;
    rig.feed(test::b64JpegOf(test::wedgeOnTable(320, 240)));
    const auto fromFrame = rig.live->analysis();
    ASSERT_TRUE(fromFrame);
    rig.live->adoptAnalysisFromCapture(capture.string());
    ASSERT_TRUE(rig.live->analysis());
    EXPECT_NE(rig.live->analysis(), fromFrame);
}

TEST(LiveCalibration, TrimBreaksTheBlendAndChangesTheFrame) {
    test::TempHome home;
    const auto dir = home.dir("captures");
    const auto capture = test::writeJpeg(dir / "DSC1.JPG", test::wedgeOnTable(900, 600));
    const auto thumb = test::writeJpeg(dir / "thumb.jpg", test::solidImage(300, 200, 0.9f, 0.2f, 0.2f));
    test::LiveRig rig;
    const std::string frame = test::b64JpegOf(test::wedgeOnTable(320, 240));
    rig.feed(frame);
    rig.feed(frame);
    EXPECT_EQ(rig.live->lastSent(), tether::LiveView::Sent::blended);
    rig.live->calibrateLiveTrim(capture.string(), thumb.string());
    ASSERT_TRUE(rig.live->trim());
    rig.feed(frame);
    EXPECT_EQ(rig.live->lastSent(), tether::LiveView::Sent::converted);
    const auto frames = rig.page.frames();
    EXPECT_NE(frames[2], frames[1]);
}

TEST(LiveCalibration, EyedropperOnTheLiveFrame) {
    // Served with the next frame: on the clear film band the errors are
    // small; on the table "mesa"; outside 0…1 nothing is kept or answered.
    // Before any analysis the frame's own is used (and not kept).
    const std::string frame = test::b64JpegOf(test::wedgeOnTable(1024, 680));
    test::LiveRig rig;
    rig.live->anchorBase(0.5, 0.2);  // clear band: film from y 0.15, a quarter of 0.7 high
    rig.feed(frame);
    auto results = rig.page.baseResults();
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0];
    ASSERT_TRUE(r.at("ok").as_bool()) << boost::json::serialize(r);
    EXPECT_GE(r.at("n").as_int64(), 7);
    EXPECT_LT(std::fabs(r.at("dR").as_double()), 0.1);
    EXPECT_LT(std::fabs(r.at("dB").as_double()), 0.1);
    EXPECT_FALSE(r.at("irregular").as_bool());
    EXPECT_EQ(rig.logCount("TETHER gotero-borde: "), 1);

    rig.live->anchorBase(0.05, 0.05);
    rig.feed(frame);
    results = rig.page.baseResults();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], (boost::json::object{{"ok", false}, {"reason", "mesa"}}));

    for (auto [x, y] : {std::pair{1.2, 0.5}, std::pair{0.5, -1.0}, std::pair{double(NAN), 0.5}}) {
        rig.live->anchorBase(x, y);
        EXPECT_FALSE(rig.live->pendingAnchor());
    }
    rig.live->anchorBase(0.0, 1.0);
    EXPECT_TRUE(rig.live->pendingAnchor());
    rig.live->anchorBase(0.5, 0.2);  // a newer request replaces it
    EXPECT_EQ(rig.live->pendingAnchor(), std::make_pair(0.5, 0.2));
    rig.feed(frame);
    EXPECT_EQ(rig.page.baseResults().size(), 3u);
    EXPECT_FALSE(rig.live->pendingAnchor());
}
