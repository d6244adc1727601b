// Heal cases on small pictures: feathering, patch order, the stroke blend on
// a gradient, the patch-by-patch fallback of huge strokes, given donors,
// neighbouring spots, corners and the process switches.
#include <gtest/gtest.h>

#include "adjust/HealInforme.h"
#include "adjust/retouch/Heal.h"
#include "adjust/retouch/HealPaint.h"

#include <tbb/global_control.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace orv::adjust;
using namespace orv::adjust::retouch;
using orv::imaging::Image;

Image grey(int w, int h, float v) { return Image::filled(w, h, v, v, v); }

// Opaque, and no two neighbouring pixels alike: a donor found or a patch
// painted in the wrong place shows in the pixels.
Image textured(int w, int h) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            p[0] = 0.2f + 0.6f * float((x * 13 + y * 7) % 101) / 101;
            p[1] = 0.3f + 0.4f * float(y) / float(h) + 0.05f * std::sin(0.3f * float(x));
            p[2] = 0.1f + 0.8f * float((x * y + 3 * x) % 53) / 53;
            p[3] = 1;
        }
    return im;
}

void paintDisk(Image& im, int cx, int cy, int r, float v) {
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) std::fill_n(im.pixel(x, y), 3, v);
}

HealPt spot(double x, double y, double r, int idx = 0) {
    HealPt p;
    p.x = x, p.y = y, p.r = r, p.idx = idx;
    return p;
}

std::vector<HealDonante> donorsOf(const Image& im, const std::vector<HealPt>& pts, Image* out = nullptr,
                                  const HealSwitches& sw = {}) {
    HealInforme informe;
    HealInformeScope scope(informe);
    Image r = contentAwareHeal(im, pts, std::nullopt, std::nullopt, sw);
    if (out) *out = r;
    return informe.donantes;
}

TEST(HealPaint, FeatherProfiles) {
    HealProfile hard;  // feather 0
    hard.inner = 0.92, hard.outer = 1.03, hard.width = std::max(1.03 - 0.92, 0.05);
    HealProfile soft;  // default
    soft.width = 1.15 - 0.72;
    const double r = 10;
    EXPECT_EQ(hard.at(9.2, r), 1.0);
    EXPECT_NEAR(hard.at(10.3, r), 0.0, 1e-12);
    EXPECT_EQ(soft.at(7.2, r), 1.0);
    EXPECT_NEAR(soft.at(11.5, r), 0.0, 1e-12);
    EXPECT_GT(soft.at(9.0, r), 0.0);
    EXPECT_LT(soft.at(9.0, r), 1.0);
}

TEST(HealPaint, LaterPatchBlendsOverEarlierAndDonorsOutsideAreSkipped) {
    Image im = grey(100, 60, 0.5f);
    for (int y = 0; y < 60; ++y)
        for (int x = 70; x < 100; ++x) std::fill_n(im.pixel(x, y), 3, 0.9f);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 20; ++x) std::fill_n(im.pixel(x, y), 3, 0.1f);
    HealCanvas canvas(im, 0, 0, 99, 59);
    HealProfile prof;
    prof.inner = 0.92, prof.outer = 1.03, prof.width = 0.11;
    canvas.pintaClasico({40, 30, 8, 40, 0, 0, false, 1, 1, 1, false}, prof);   // from x 80: 0.9
    canvas.pintaClasico({44, 30, 8, -34, 0, 1, false, 1, 1, 1, false}, prof);  // from x 10: 0.1
    const Image out = canvas.compose(im);
    EXPECT_NEAR(out.pixel(44, 30)[0], 0.1f, 1e-4);  // the later one wins where both are full
    EXPECT_NEAR(out.pixel(34, 30)[0], 0.9f, 1e-4);  // only the first reaches here
    EXPECT_EQ(out.pixel(60, 30)[0], 0.5f);
    // A patch whose donor lies outside the image paints only where it is inside.
    HealCanvas edge(im, 0, 0, 99, 59);
    edge.pintaClasico({50, 30, 8, 0, -26, 0, false, 1, 1, 1, false}, prof);
    const Image e = edge.compose(im);
    EXPECT_EQ(e.pixel(50, 30)[3], 1.0f);
    EXPECT_EQ(e.pixel(50, 24)[0], 0.5f);  // donor row -2: skipped, still the input
}

TEST(HealPaint, PatchesPaintedTogetherMatchPaintingThemInTurn) {
    // Overlapping patches of mixed sizes crossing many bands of rows, some
    // with donors partly outside a region that does not start at 0, on a
    // picture where every pixel differs: the result must match painting
    // them one after the other bit for bit.
    const Image im = textured(180, 300);
    HealProfile prof;
    prof.opacity = 0.8;
    std::vector<Parche> patches;
    for (int i = 0; i < 40; ++i)
        patches.push_back({20 + (i * 37) % 140, 15 + (i * 53) % 270, 3.0 + i % 9, (i % 5 - 2) * 9, (i % 7 - 3) * 11, i,
                           false, 0.7 + 0.02 * i, 1.0, 1.3 - 0.01 * i, i % 6 == 0});
    HealCanvas one(im, 5, 3, 170, 290), all(im, 5, 3, 170, 290);
    std::vector<const Parche*> order;
    for (const Parche& p : patches) {
        one.pintaClasico(p, prof);
        order.push_back(&p);
    }
    all.pintaClasicos(order, prof);
    const Image a = one.compose(im), b = all.compose(im);
    ASSERT_FALSE(a.sharesPixelsWith(im));
    for (int y = 0; y < 300; ++y)
        ASSERT_EQ(0, std::memcmp(a.row(y), b.row(y), sizeof(float) * 4 * 180)) << "row " << y;
    // Nothing to paint: the input comes back as it is.
    HealCanvas none(im, 5, 3, 170, 290);
    none.pintaClasicos({}, prof);
    EXPECT_TRUE(none.compose(im).sharesPixelsWith(im));
}

TEST(HealPaint, StrokeOnAGradientMeetsItsSurroundingsAndCloneStaysClassic) {
    // A vertical gradient with a dark horizontal scratch.
    Image im(240, 160);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            float v = 0.2f + 0.6f * y / 159.0f;
            if (y >= 79 && y <= 81 && x >= 60 && x <= 180) v = 0.05f;
            float* p = im.pixel(x, y);
            p[0] = p[1] = p[2] = v, p[3] = 1;
        }
    std::vector<HealPt> pts;
    for (int i = 0; i < 13; ++i) {
        HealPt p = spot((66 + 9.0 * i) / 240, 80.0 / 160, 8.0 / 240, i);
        p.s = 1;
        pts.push_back(p);
    }
    Image out;
    auto donors = donorsOf(im, pts, &out);
    EXPECT_EQ(donors.size(), 13u);
    float worst = 0;
    for (int y = 70; y <= 90; ++y)
        for (int x = 70; x <= 170; ++x) worst = std::max(worst, std::fabs(out.pixel(x, y)[0] - (0.2f + 0.6f * y / 159.0f)));
    EXPECT_LT(worst, 0.03f) << "the blend follows the gradient without a seam";

    // A clone point inside the stroke is painted at once from its donor
    // without gains; the stroke's blend then passes over it, so it lands
    // close to the donor rather than bit for bit.
    pts[6].clonar = true;
    pts[6].manual = true;
    pts[6].dx = 0;
    pts[6].dy = 40.0 / 160;
    Image cloned;
    donorsOf(im, pts, &cloned);
    EXPECT_NEAR(cloned.pixel(120, 80)[0], im.pixel(120, 120)[0], 1e-3);
}

TEST(HealPaint, HugeStrokeIsPaintedPatchByPatchWithGains) {
    Image im = grey(2600, 2400, 0.5f);
    HealCanvas canvas(im, 0, 0, 2599, 2399);
    HealProfile prof;
    prof.inner = 0.92, prof.outer = 1.03, prof.width = 0.11;
    std::vector<Parche> stroke{{1300, 1200, 1300, 0, 0, 0, true, 0.6, 0.6, 0.6, false},
                               {1310, 1200, 1300, 0, 0, 0, true, 0.6, 0.6, 0.6, false}};
    canvas.blendStrokes(stroke, prof);
    const Image out = canvas.compose(im);
    // The blend would keep the tone (its donor is the same grey); the
    // patch-by-patch fallback applies the gains (donors read the source).
    EXPECT_NEAR(out.pixel(1300, 1200)[0], 0.5f * 0.6f, 2e-4);
}

TEST(Heal, GivenDonorsAndNeighbouringSpots) {
    Image im = grey(300, 200, 0.5f);
    paintDisk(im, 100, 100, 4, 0.1f);
    paintDisk(im, 125, 100, 4, 0.1f);
    const double r = 6.0 / 300;
    // Two spots whose search areas overlap: no donor touches the other's disk.
    auto donors = donorsOf(im, {spot(100 / 300.0, 0.5, r, 0), spot(125 / 300.0, 0.5, r, 1)});
    ASSERT_EQ(donors.size(), 2u);
    const double rOut = 1.15 * 6;
    for (const auto& d : donors) {
        const double sx = d.indice == 0 ? 100 : 125, ox = d.indice == 0 ? 125 : 100;
        const double Dx = sx + d.dx * 300, Dy = 100 + d.dy * 200;
        EXPECT_GE(std::hypot(Dx - ox, Dy - 100), 2 * rOut) << d.indice;
    }

    // A manual donor without auto is used even on the other spot, unreported.
    HealPt manual = spot(100 / 300.0, 0.5, r, 0);
    manual.manual = true;
    manual.dx = 25.0 / 300;
    manual.dy = 0;
    Image out;
    EXPECT_TRUE(donorsOf(im, {manual, spot(125 / 300.0, 0.5, r, 1)}, &out).size() == 1);
    EXPECT_LT(out.pixel(100, 100)[0], 0.3f) << "painted from the other spot";
    // With auto set that donor is searched again and reported.
    manual.autoDonor = true;
    donors = donorsOf(im, {manual, spot(125 / 300.0, 0.5, r, 1)});
    ASSERT_EQ(donors.size(), 2u);
    EXPECT_EQ(donors[0].indice, 0);
}

TEST(Heal, CornerSpotDonorsKeepTheirDiskInside) {
    Image im = grey(200, 150, 0.5f);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) im.pixel(x, y)[0] += 0.01f * ((x * 7 + y * 3) % 5);
    paintDisk(im, 4, 4, 3, 0.1f);
    const double rPx = 6;
    auto donors = donorsOf(im, {spot(4 / 200.0, 4 / 150.0, rPx / 200, 0)});
    ASSERT_EQ(donors.size(), 1u);
    const double Dx = 4 + donors[0].dx * 200, Dy = 4 + donors[0].dy * 150, o = 1.15 * rPx;
    EXPECT_GE(Dx, o - 1e-6);
    EXPECT_GE(Dy, o - 1e-6);
}

TEST(Heal, LoneSpotVariantsAreAtLeast45DegreesApart) {
    Image im = grey(300, 200, 0.5f);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) im.pixel(x, y)[1] += 0.02f * std::sin(x * 0.3f) * std::cos(y * 0.2f);
    paintDisk(im, 150, 100, 4, 0.1f);
    auto angleOf = [&](int v) {
        HealPt p = spot(0.5, 0.5, 6.0 / 300, 0);
        p.v = v;
        auto d = donorsOf(im, {p});
        EXPECT_EQ(d.size(), 1u);
        return std::atan2(d.at(0).dy * 200, d.at(0).dx * 300);
    };
    const double a0 = angleOf(0), a1 = angleOf(1);
    EXPECT_GE(std::fabs(std::remainder(a1 - a0, 2 * M_PI)), M_PI / 4 - 0.05);
}

// Run in a child process with the switches' variables set (they are read
// once per process); does nothing in an ordinary run.
TEST(Heal, SwitchProbe) {
    const char* expect = std::getenv("ORV_HEAL_PROBE");
    if (!expect) GTEST_SKIP() << "only in the child process";
    const bool fanOff = std::string(expect) == "off";
    EXPECT_EQ(healSwitches().fan, !fanOff);
    EXPECT_EQ(healSwitches().poisson, !fanOff);
    // A horizontal stroke: with the fan off every donor lies straight above or below.
    Image im = grey(240, 160, 0.5f);
    for (int x = 60; x <= 180; ++x) std::fill_n(im.pixel(x, 80), 3, 0.1f);
    std::vector<HealPt> pts;
    for (int i = 0; i < 5; ++i) {
        HealPt p = spot((80 + 20.0 * i) / 240, 0.5, 8.0 / 240, i);
        p.s = 2;
        pts.push_back(p);
    }
    HealInforme informe;
    HealInformeScope scope(informe);
    contentAwareHeal(im, pts, std::nullopt, std::nullopt);
    ASSERT_EQ(informe.donantes.size(), 5u);
    if (fanOff)
        for (const auto& d : informe.donantes) {
            EXPECT_EQ(d.dx, 0.0);
            const double dist = std::fabs(d.dy * 160);
            EXPECT_GE(dist, 2.0 * 8 - 1);
            EXPECT_LE(dist, 3.9 * 8 + 1);
        }
}

int runProbe(const char* value, const char* expect) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HEALFAN", value, 1);
        setenv("HEALPOISSON", value, 1);
        setenv("ORV_HEAL_PROBE", expect, 1);
        execl("/proc/self/exe", "probe", "--gtest_filter=Heal.SwitchProbe", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Heal, SwitchesAreOffOnlyForExactlyZeroInTheirOwnProcess) {
    EXPECT_EQ(runProbe("0", "off"), 0);
    EXPECT_EQ(runProbe("no", "on"), 0);
}

}  // namespace

namespace {

TEST(Heal, HugeDisksAnswerAsTheGridWould) {
    Image im = grey(300, 200, 0.5f);
    paintDisk(im, 60, 100, 4, 0.1f);
    const HealPt lone = spot(0.2, 0.5, 6.0 / 300, 0);
    const auto alone = donorsOf(im, {lone});
    ASSERT_EQ(alone.size(), 1u);
    // A huge point far away (outside the image) changes nothing.
    HealPt far = spot(3.0, 0.5, 0.5, 1);
    const auto withFar = donorsOf(im, {lone, far});
    ASSERT_EQ(withFar.size(), 1u);
    EXPECT_EQ(withFar[0].dx, alone[0].dx);
    EXPECT_EQ(withFar[0].dy, alone[0].dy);
    // One whose disk covers the whole picture leaves no free donor.
    HealPt over = spot(0.5, 2.0, 1.2, 1);
    EXPECT_TRUE(donorsOf(im, {lone, over}).empty());
}

}  // namespace

// The 16-bit copy healing works on: NaN reads as black, everything is
// clamped and rounded to the nearest level, in the wide path and at a row's
// odd end alike (the donor sits on the last column of an odd-width image).
TEST(Heal, ClonedSamplesKeepTheirSixteenBitLevel) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {std::nanf(""), -0.5f, -0.0f, 0.0f, 1e-9f, 0.5f / 65535, 1.4999f / 65535,
                                       0.25f, 0.5f, 0.99999f, 1.0f, 1.5f, inf, -inf, 0.123456f, 0.77f};
    Image im = grey(301, 200, 0.5f);
    std::size_t k = 0;
    for (int y = 96; y <= 104; ++y)
        for (int x = 293; x <= 300; ++x)
            for (int c = 0; c < 3; ++c) im.pixel(x, y)[c] = values[k++ % values.size()];
    HealPt p = spot(20 / 301.0, 0.5, 5.0 / 301);
    p.manual = true;
    p.clonar = true;
    p.dx = 280.0 / 301;
    Image out;
    donorsOf(im, {p}, &out);
    int checked = 0;
    for (int j = -3; j <= 3; ++j)
        for (int i = -3; i <= 0; ++i) {
            if (i * i + j * j > 12) continue;  // fully painted inside 0.72 r
            const float* s = im.pixel(300 + i, 100 + j);
            const float* o = out.pixel(20 + i, 100 + j);
            for (int c = 0; c < 3; ++c) {
                const double v = std::isnan(s[c]) ? 0.0 : std::clamp(double(s[c]) * 65535.0, 0.0, 65535.0);
                EXPECT_EQ(o[c], float(std::floor(v + 0.5)) / 65535.0f) << "sample " << s[c] << " at " << i << "," << j;
                ++checked;
            }
        }
    EXPECT_GT(checked, 60);
}

namespace {

// Donors are searched on all cores and patches painted by bands of rows:
// neither may make the result depend on how the work was shared out. A
// dense scene (overlapping spots of several sizes, strokes, given donors,
// clones, variants, spots at the edges) on a textured picture is healed on
// one thread and on every core; pixels and donor reports must agree exactly.
TEST(Heal, ResultsDoNotDependOnTheNumberOfThreads) {
    const Image im = textured(420, 300);
    std::vector<HealPt> pts;
    for (int i = 0; i < 160; ++i) {
        HealPt p = spot(0.03 + 0.94 * ((i * 37) % 160) / 160.0, 0.03 + 0.94 * ((i * 61) % 160) / 160.0,
                        (3.0 + i % 5) / 420, i % 9 == 0 ? -1 : i);
        p.v = i % 7 == 0 ? 1 + i % 4 : 0;
        if (i % 11 == 0) {
            p.manual = true;
            p.dx = 0.05;
            p.dy = -0.04;
            p.clonar = i % 22 == 0;
        }
        pts.push_back(p);
    }
    for (int t = 0; t < 12; ++t) {  // a stroke across the middle
        HealPt p = spot((100.0 + 9 * t) / 420, 0.5, 5.0 / 420, 200 + t);
        p.s = 7;
        pts.push_back(p);
    }
    Image one, all;
    std::vector<HealDonante> donorsOne, donorsAll;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        donorsOne = donorsOf(im, pts, &one);
    }
    donorsAll = donorsOf(im, pts, &all);
    ASSERT_GT(donorsOne.size(), 100u);
    ASSERT_EQ(donorsOne.size(), donorsAll.size());
    for (std::size_t i = 0; i < donorsOne.size(); ++i) {
        EXPECT_EQ(donorsOne[i].indice, donorsAll[i].indice);
        EXPECT_EQ(donorsOne[i].dx, donorsAll[i].dx);
        EXPECT_EQ(donorsOne[i].dy, donorsAll[i].dy);
    }
    for (int y = 0; y < 300; ++y)
        ASSERT_EQ(0, std::memcmp(one.row(y), all.row(y), sizeof(float) * 4 * 420)) << "row " << y;
}

}  // namespace
