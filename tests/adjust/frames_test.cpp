// Frames, mats and film borders through the frame step, checked on small
// generated photos.
#include "adjust/StepOperations.h"
#include "adjust/Pipeline.h"
#include "adjust/frames/Canvas8.h"
#include "adjust/frames/FrameFonts.h"
#include "imaging/codec/Encode.h"
#include "imaging/filters/fast_blur.h"
#include "tests/adjust/AdjustFixtures.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include "tests/support/TreePaths.h"

namespace orv::adjust {
namespace {

using imaging::Image;

Image grey(int w, int h) { return Image::filled(w, h, 0.5f, 0.5f, 0.5f); }

void useShippedFont() { ::setenv("ORV_RESOURCE_DIR", orv::test::buildTree().c_str(), 1); }

Image frame(const Image& im, const EditParams& p) {
    FrameArgs a = frameArgs(p);
    return renderFrame(im, a);
}

bool near(const float* p, float r, float g, float b, float tol = 0.02f) {
    return std::fabs(p[0] - r) < tol && std::fabs(p[1] - g) < tol && std::fabs(p[2] - b) < tol;
}

bool identical(const Image& a, const Image& b) {
    return a.width() == b.width() && a.height() == b.height() && test::maxAbsDiff(a, b) == 0.0f;
}

// Pixels close to the orange ink inside rows [y0, y1).
int orangePixels(const Image& im, int y0, int y1) {
    const auto ink = frames::srgbToCanvas(0.925, 0.56, 0.23);
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < im.width(); ++x)
            if (near(im.pixel(x, y), float(ink[0]), float(ink[1]), float(ink[2]), 0.12f)) ++n;
    return n;
}

TEST(Frames, ColourBordersAndMat) {
    const Image photo = grey(300, 200);
    Image white = frame(photo, {{"frameStyle", 1}});
    ASSERT_EQ(white.width(), 318);
    ASSERT_EQ(white.height(), 218);
    EXPECT_TRUE(near(white.pixel(8, 100), 1, 1, 1));
    EXPECT_TRUE(near(white.pixel(9, 100), 0.5f, 0.5f, 0.5f));
    EXPECT_TRUE(near(white.pixel(308, 208), 0.5f, 0.5f, 0.5f));
    EXPECT_TRUE(near(white.pixel(309, 209), 1, 1, 1));
    // Rounded: the photo's corner pixel shows the border colour.
    Image rounded = frame(photo, {{"frameStyle", 1}, {"frameRound", 1}});
    EXPECT_TRUE(near(rounded.pixel(9, 9), 1, 1, 1));
    EXPECT_TRUE(near(rounded.pixel(40, 40), 0.5f, 0.5f, 0.5f));

    // A custom colour makes style 9 a border; without one style 9 is no frame.
    Image red = frame(photo, {{"frameStyle", 9}, {"frameColR", 255}, {"frameColG", 0}, {"frameColB", 0}});
    ASSERT_EQ(red.width(), 318);
    EXPECT_GT(red.pixel(2, 2)[0], 0.9f);
    EXPECT_LT(red.pixel(2, 2)[1], 0.3f);
    EXPECT_TRUE(frame(photo, {{"frameStyle", 9}}).sharesPixelsWith(photo));
    // Components are rounded and clamped: 300 → 255, −5 → 0, 127.6 → 128.
    Image clamped = frame(photo, {{"frameStyle", 2}, {"frameColR", 300}, {"frameColG", -5}, {"frameColB", 127.6}});
    Image expected = colorBorder(photo, FrameColor{1, 0, 128 / 255.0}, 3, false);
    EXPECT_TRUE(identical(clamped, expected));
    // Two components only: the style's own colour.
    Image wine = frame(photo, {{"frameStyle", 3}, {"frameColR", 0}, {"frameColG", 0}});
    EXPECT_TRUE(identical(wine, colorBorder(photo, FrameColor{114 / 255.0, 47 / 255.0, 55 / 255.0}, 3, false)));
    // Width 0: 0.1 % of the long side rounds to no border at all here.
    EXPECT_EQ(frame(photo, {{"frameStyle", 1}, {"frameWidth", 0}}).width(), 300);
    EXPECT_EQ(frame(photo, {{"frameStyle", 1}, {"frameWidth", 50}}).width(), 300 + 2 * 90);

    // The mat keeps the size, darkens the margin and ignores a custom colour.
    Image mat = frame(photo, {{"frameStyle", 4}, {"frameWidth", 10}, {"frameColR", 255}, {"frameColG", 0},
                              {"frameColB", 0}});
    ASSERT_EQ(mat.width(), 300);
    ASSERT_EQ(mat.height(), 200);
    EXPECT_LT(mat.pixel(3, 100)[0], 0.1f);
    EXPECT_LT(std::fabs(mat.pixel(3, 100)[0] - mat.pixel(3, 100)[1]), 0.02f);
    EXPECT_TRUE(near(mat.pixel(150, 100), 0.5f, 0.5f, 0.5f));
    for (auto [w, pct] : {std::pair{8, 3.0}, std::pair{16, 30.0}}) {
        Image small = grey(w, w);
        EXPECT_TRUE(frame(small, {{"frameStyle", 4}, {"frameWidth", pct}}).sharesPixelsWith(small)) << w;
    }
}

// frameWindow says where renderFrame puts the picture: each pixel of a
// picture that carries its own place in its colour is found there, for every
// style, both orientations and a film's leader.
TEST(Frames, TheWindowIsWhereThePictureLies) {
    useShippedFont();
    for (auto [W, H] : {std::pair{300, 200}, std::pair{200, 300}}) {
        Image photo(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float* p = photo.pixel(x, y);
                p[0] = float(x) / W, p[1] = float(y) / H, p[2] = 0.5f, p[3] = 1;
            }
        const EditParams cases[] = {
            {{"frameStyle", 1}}, {{"frameStyle", 2}, {"frameWidth", 12}}, {{"frameStyle", 3}, {"frameRound", 1}},
            {{"frameStyle", 9}, {"frameColR", 255}, {"frameColG", 0}, {"frameColB", 0}}, {{"frameStyle", 4}},
            {{"frameStyle", 5}}, {{"frameStyle", 6}, {"frameWidth", 8}}, {{"frameStyle", 7}}, {{"frameStyle", 8}},
            {{"frameStyle", 10}}, {{"frameStyle", 11}, {"frameInicio", 1}}, {{"frameStyle", 12}, {"frameNum", 7}},
        };
        for (const EditParams& p : cases) {
            const FrameArgs a = frameArgs(p);
            const Image out = renderFrame(photo, a);
            const auto w = frameWindow(a, W, H);
            SCOPED_TRACE(std::to_string(a.style) + " " + std::to_string(W) + "x" + std::to_string(H));
            ASSERT_TRUE(w);
            EXPECT_EQ(w->w, W);
            EXPECT_EQ(w->h, H);
            ASSERT_LE(w->x + W, out.width());
            ASSERT_LE(w->y + H, out.height());
            for (auto [fx, fy] : {std::pair{0.5, 0.5}, std::pair{0.25, 0.3}, std::pair{0.8, 0.7}}) {
                const int x = int(fx * W), y = int(fy * H);
                EXPECT_TRUE(near(out.pixel(w->x + x, w->y + y), float(x) / W, float(y) / H, 0.5f, 0.003f))
                    << fx << "," << fy;
            }
        }
    }
    EXPECT_FALSE(frameWindow(frameArgs({{"frameStyle", 9}}), 300, 200));
    EXPECT_FALSE(frameWindow(frameArgs({}), 300, 200));
}

TEST(Frames, FilmFormatSizesAndHoles) {
    useShippedFont();
    const Image photo = test::rampImage(300, 200);
    Image f6 = frame(photo, {{"frameStyle", 6}});
    ASSERT_EQ(f6.width(), 322);
    ASSERT_EQ(f6.height(), 292);
    for (auto [x, y] : {std::pair{31, 271}, std::pair{31, 20}, std::pair{110, 271}})
        EXPECT_TRUE(near(f6.pixel(x, y), 0.949f, 0.937f, 0.91f)) << x << "," << y;
    EXPECT_LT(f6.pixel(51, 271)[0], 0.05f);
    // The photo sits on whole pixels at (11, 292 − 46 − 200): never resampled.
    for (auto [x, y] : {std::pair{20, 20}, std::pair{150, 100}, std::pair{290, 180}})
        for (int c = 0; c < 4; ++c) EXPECT_EQ(f6.pixel(11 + x, 46 + y)[c], photo.pixel(x, y)[c]) << x << "," << y;
    // Styles without an edge type never get a leak or a leader.
    EXPECT_TRUE(identical(frame(photo, {{"frameStyle", 6}, {"frameVelado", 1}, {"frameInicio", 1}}), f6));

    Image f8 = frame(grey(200, 300), {{"frameStyle", 8}});
    ASSERT_EQ(f8.width(), 223);
    ASSERT_EQ(f8.height(), 371);
    EXPECT_TRUE(near(f8.pixel(111, 340), 0.972f, 0.964f, 0.945f));  // the wide band below
    EXPECT_TRUE(near(f8.pixel(111, 150), 0.5f, 0.5f, 0.5f));

    struct Case {
        double width;
        int w, h;
    } scales[] = {{0.1 * 3, 0, 0}, {0.25 * 3, 0, 0}, {5 * 3, 0, 0}, {3 * 3, 0, 0}};
    for (auto& c : scales) {
        Image im = frame(photo, {{"frameStyle", 5}, {"frameWidth", c.width}});
        c.w = im.width(), c.h = im.height();
    }
    EXPECT_EQ(scales[0].w, scales[1].w);  // escala 0.1 behaves as 0.25
    EXPECT_EQ(scales[2].w, scales[3].w);  // 5 behaves as 3
    EXPECT_EQ(scales[3].w, 300 + 2 * std::lround(0.05 * 200 * 3) - 0);

    // Large enough for the film to be softened: the photo stays exact.
    const Image big = test::rampImage(1200, 800);
    Image soft = frame(big, {{"frameStyle", 10}, {"frameNum", 3}});
    const int bx = int(std::lround(0.055 * 800)), by = soft.height() - int(std::lround(0.229 * 800)) - 800;
    for (auto [x, y] : {std::pair{30, 30}, std::pair{600, 400}, std::pair{1170, 770}})
        for (int c = 0; c < 4; ++c) EXPECT_EQ(soft.pixel(bx + x, by + y)[c], big.pixel(x, y)[c]) << x << "," << y;
    EXPECT_TRUE(test::allFinite(soft));

    Image tiny = grey(4, 4);
    EXPECT_TRUE(frame(tiny, {{"frameStyle", 5}}).sharesPixelsWith(tiny));
}

TEST(Frames, FilmStockMarkingsLeaderAndLeaks) {
    useShippedFont();
    const Image photo = grey(900, 600);
    const EditParams p{{"frameStyle", 10}, {"frameNum", 12}};
    Image a = frame(photo, p);
    ASSERT_EQ(a.width(), 966);
    ASSERT_EQ(a.height(), 875);
    EXPECT_GT(orangePixels(a, 0, 137), 200) << "title";
    EXPECT_GT(orangePixels(a, 875 - 137, 875), 200) << "bars and numbers";
    EXPECT_TRUE(identical(a, frame(photo, p)));

    const EditParams one{{"frameStyle", 10}, {"frameNum", 1}};
    auto with = [&](std::initializer_list<std::pair<const std::string, double>> extra) {
        EditParams q = one;
        for (const auto& kv : extra) q[kv.first] = kv.second;
        return frame(photo, q);
    };
    Image v0 = with({}), v1 = with({{"frameVelado", 1}}), v2 = with({{"frameVelado", 2}});
    EXPECT_FALSE(identical(v1, v0));
    EXPECT_FALSE(identical(v1, v2));
    EXPECT_TRUE(identical(with({{"frameVelado", 1.4}}), v1));
    EXPECT_TRUE(identical(with({{"frameVelado", 0.4}}), v0));
    for (double odd : {1e300, std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(identical(with({{"frameVelado", odd}}), v0)) << odd;
    EXPECT_EQ(with({{"frameInicio", 1}}).width(), 966 + 209);
    // A negative frame number seeds as 0 and prints no number.
    EXPECT_TRUE(identical(frame(photo, {{"frameStyle", 10}, {"frameNum", -3}}),
                          frame(photo, {{"frameStyle", 10}, {"frameNum", 0}})));
    EXPECT_LT(orangePixels(frame(photo, {{"frameStyle", 10}, {"frameNum", 0}}), 875 - 137, 875),
              orangePixels(a, 875 - 137, 875));

    // The leak starts at the film's start: the left edge of a landscape
    // frame, the bottom of a portrait one; the far end is untouched.
    auto changedIn = [](const Image& a, const Image& b, imaging::Rect r) {
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x)
                for (int c = 0; c < 3; ++c)
                    if (a.pixel(x, y)[c] != b.pixel(x, y)[c]) return true;
        return false;
    };
    EXPECT_TRUE(changedIn(v1, v0, {0, 400, 20, 20}));
    EXPECT_FALSE(changedIn(v1, v0, {940, 0, 26, 875}));
    const Image up = frame(grey(600, 900), one);
    EXPECT_EQ(up.width(), 875);
    const Image upLeak = frame(grey(600, 900), {{"frameStyle", 10}, {"frameNum", 1}, {"frameVelado", 1}});
    EXPECT_TRUE(changedIn(upLeak, up, {400, up.height() - 20, 20, 20}));
    EXPECT_FALSE(changedIn(upLeak, up, {0, 0, 875, 26}));

    // Portrait: the markings run along the long sides, the leader below.
    Image portrait = frame(grey(600, 900), {{"frameStyle", 10}, {"frameNum", 1}, {"frameInicio", 1}});
    EXPECT_EQ(portrait.width(), 875);
    EXPECT_EQ(portrait.height(), 966 + 209);
}

TEST(Frames, ShippedFontIsUsedWhenPresent) {
    useShippedFont();
    if (!std::filesystem::exists(orv::test::buildTree() / "web/fonts/BebasNeue-400.ttf"))
        GTEST_SKIP() << "fonts-bebas-neue is not installed";
    EXPECT_EQ(frames::edgeFont().family, "Bebas Neue");
}

TEST(Frames, TextsPrintWithoutTheShippedFont) {
    test::TempHome home;
    ::setenv("ORV_RESOURCE_DIR", home.dir("empty").c_str(), 1);
    Image a = frame(grey(900, 600), {{"frameStyle", 10}, {"frameNum", 12}});
    EXPECT_GT(orangePixels(a, 0, 137), 200);
    EXPECT_GT(orangePixels(a, 875 - 137, 875), 200);
}

TEST(Frames, HugeCanvasesAreRefused) {
    // 20000 × 10000 pixels sharing one row: no pixel memory is taken.
    std::vector<float> row(20000 * 4, 0.5f);
    Image huge = Image::wrap(row.data(), 20000, 10000, 0, nullptr);
    for (double style : {1.0, 6.0, 10.0})
        EXPECT_TRUE(frame(huge, {{"frameStyle", style}}).sharesPixelsWith(huge)) << style;
}

TEST(Frames, ThreadsFramingAtOnceGiveTheSerialResult) {
    useShippedFont();
    const Image photo = test::rampImage(450, 300);
    const EditParams p{{"frameStyle", 10}, {"frameNum", 12}, {"frameVelado", 1}, {"frameNombre", 1}};
    const Image serial = frame(photo, p);
    std::vector<Image> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[std::size_t(i)] = frame(photo, p); });
    for (auto& t : threads) t.join();
    for (const Image& g : got) EXPECT_TRUE(identical(g, serial));
}

TEST(Frames, ReducedLeakBlurMatchesAFullSizeGaussian) {
    frames::Canvas8 c = frames::makeCanvas(400, 300);
    cairo_t* cr = c.cr.get();
    cairo_set_source_rgba(cr, 1, 0.5, 0.1, 0.8);
    cairo_rectangle(cr, 40, 40, 150, 120);
    cairo_fill(cr);
    cairo_arc(cr, 300, 200, 60, 0, 6.3);
    cairo_fill(cr);
    const Image sharp = frames::canvasToImage(c);
    for (double sigma : {16.0, 23.0, 40.0}) {
        const frames::Layer layer = frames::blurredLayer(c, sigma);
        EXPECT_GT(layer.factor, 1) << sigma;
        Image exact = sharp.clone();
        frames::gaussianExact(exact, sigma);
        EXPECT_LT(test::maxAbsDiff(frames::expand(layer), exact), 1.0f / 255) << sigma;
    }
    // Small blurs run at full size.
    EXPECT_EQ(frames::blurredLayer(c, 5).factor, 1);
    EXPECT_TRUE(identical(frames::expand(frames::blurredLayer(c, 0.2)), sharp));
}

TEST(Frames, SofteningOutsideTheWindowMatchesAWholeBlur) {
    const Image base = test::rampImage(300, 200);
    const imaging::Rect keep{40, 50, 200, 100};
    for (double sigma : {0.25, 1.0, 2.5}) {
        Image whole = base.clone(), parts = base.clone();
        imaging::filters::gaussianBlurInterleaved(whole.data(), 300, 200, 4, float(sigma));
        frames::softenOutside(parts, keep, sigma);
        float worst = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                const bool inside = x >= keep.x && x < keep.x + keep.w && y >= keep.y && y < keep.y + keep.h;
                if (inside) continue;
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::fabs(parts.pixel(x, y)[c] - whole.pixel(x, y)[c]));
            }
        EXPECT_LT(worst, 1e-5f) << sigma;
    }
}

TEST(Frames, PartialConversionAndFusedLeakLayers) {
    // The film canvas is converted around the part the photo covers, every
    // other pixel exactly as a whole conversion; the glow and the core of a
    // leak laid in one pass give the values of the two passes, for layers
    // read at full size and reduced, placed inside, across and off the edge.
    frames::Canvas8 c = frames::makeCanvas(300, 200);
    cairo_t* cr = c.cr.get();
    cairo_set_source_rgba(cr, 0.2, 0.6, 0.9, 0.7);
    cairo_arc(cr, 120, 90, 70, 0, 6.3);
    cairo_fill(cr);
    const Image whole = frames::canvasToImage(c);
    for (imaging::Rect skip : {imaging::Rect{40, 30, 200, 120}, imaging::Rect{0, 0, 300, 10},
                               imaging::Rect{250, 150, 100, 100}, imaging::Rect{10, 10, 0, 50}}) {
        const Image part = frames::canvasToImage(c, skip);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                if (x >= skip.x && x < skip.x + skip.w && y >= skip.y && y < skip.y + skip.h) continue;
                for (int k = 0; k < 4; ++k) ASSERT_EQ(part.pixel(x, y)[k], whole.pixel(x, y)[k]) << x << "," << y;
            }
    }
    const Image photo = test::rampImage(260, 180);
    // A core blurred as little as 1.5 keeps only its drawing's part (laid in
    // a second pass); one of 17 is reduced and whole (laid in the same pass).
    for (double glowSigma : {3.0, 20.0})
        for (double coreSigma : {1.5, 17.0})
            for (auto [x, y] : {std::pair{10, 5}, {-40, 30}, {200, 150}}) {
                const frames::Layer glow = frames::blurredLayer(c, glowSigma), core = frames::blurredLayer(c, coreSigma);
                Image two = photo.clone(), one = photo.clone();
                frames::screenOnto(two, glow, x, y);
                frames::overOnto(two, core, x, y);
                frames::screenThenOver(one, glow, core, x, y);
                EXPECT_TRUE(identical(one, two)) << glowSigma << " " << coreSigma << " at " << x << "," << y;
            }
}

TEST(Frames, FullSizeLayersHoldOnlyWhatTheirBlurReaches) {
    // A drawing in one corner: the layer keeps the drawing and the blur's
    // reach around it. Against the whole canvas blurred, the kept part
    // differs only by the rounding of the blur's running sums and the rest is
    // exactly 0 (where the whole blur left that rounding alone); laid over a
    // picture, both give the same picture to that rounding.
    frames::Canvas8 c = frames::makeCanvas(900, 600);
    cairo_t* cr = c.cr.get();
    cairo_set_source_rgba(cr, 0.9, 0.6, 0.2, 0.95);
    cairo_rectangle(cr, 30, 20, 200, 150);
    cairo_fill(cr);
    const Image picture = test::rampImage(900, 600);
    for (double sigma : {0.25, 2.0, 13.2}) {
        const frames::Layer layer = frames::blurredLayer(c, sigma);
        ASSERT_EQ(layer.factor, 1);
        EXPECT_LT(layer.pixels.width(), 300 + 4 * sigma) << sigma;
        Image whole = frames::canvasToImage(c);
        if (sigma >= 0.3) imaging::filters::gaussianBlurInterleaved(whole.data(), 900, 600, 4, float(sigma));
        EXPECT_LT(test::maxAbsDiff(frames::expand(layer), whole), 1e-6f) << sigma;
        Image mine = picture.clone(), ref = picture.clone();
        frames::overOnto(mine, layer, 40, -30);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 900; ++x) {
                if (x - 40 < 0 || y + 30 >= 600) continue;
                const float* s = whole.pixel(x - 40, y + 30);
                float* d = ref.pixel(x, y);
                for (int k = 0; k < 4; ++k) d[k] = s[k] + d[k] * (1.0f - s[3]);
            }
        EXPECT_LT(test::maxAbsDiff(mine, ref), 1e-6f) << sigma;
    }
    // Nothing drawn: a layer of nothing, and laying it changes nothing.
    frames::Canvas8 empty = frames::makeCanvas(50, 40);
    Image pic = test::rampImage(50, 40), before = pic.clone();
    frames::overOnto(pic, frames::blurredLayer(empty, 3), 0, 0);
    EXPECT_TRUE(identical(pic, before));
}

// Every film style and colour border in both orientations, with and without
// leaks, frame numbers and the product name, for a reviewer to look at.
TEST(Frames, Gallery) {
    useShippedFont();
    const std::filesystem::path out = orv::test::buildTree() / "tests/adjust/output/frames";
    std::filesystem::create_directories(out);
    imaging::EncodeOptions png;
    png.format = imaging::EncodeFormat::Png8;
    png.space = imaging::ColorSpace::DisplayP3;
    png.fastCompression = true;
    const Image land = test::rampImage(480, 320), port = test::rampImage(320, 480);
    int written = 0;
    for (int style = 1; style <= 12; ++style)
        for (bool portrait : {false, true})
            for (int leak : {0, 1, 2})
                for (int num : {0, 12})
                    for (int name : {0, 1}) {
                        if (style < 10 && (leak || name)) continue;  // they change nothing there
                        const EditParams p{{"frameStyle", style}, {"frameNum", num}, {"frameVelado", leak},
                                           {"frameNombre", name}, {"frameRound", 1}};
                        Image im = frame(portrait ? port : land, p);
                        ASSERT_TRUE(test::allFinite(im));
                        const std::string file = "style" + std::to_string(style) + (portrait ? "-portrait" : "-landscape") +
                                                 "-leak" + std::to_string(leak) + "-num" + std::to_string(num) +
                                                 (name ? "-name" : "") + ".png";
                        EXPECT_TRUE(imaging::writeImageFile(im, out / file, png)) << file;
                        ++written;
                    }
    EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace orv::adjust
