// The horizon finder on generated pictures: a sky over ground at a known
// angle, noise, vertical lines, and the orientations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "platform/vision/Horizon.h"

using orv::platform::detectHorizon;

namespace {

constexpr double kPi = std::numbers::pi;

struct Rgba {
    int w, h;
    std::vector<std::uint8_t> px;
    Rgba(int w_, int h_) : w(w_), h(h_), px(std::size_t(w_) * std::size_t(h_) * 4, 255) {}
    void set(int x, int y, std::uint8_t v) {
        std::uint8_t* p = px.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
        p[0] = p[1] = p[2] = v;
    }
};

// Bright sky over dark ground, the boundary through the centre rising to the
// right by `deg` (rows grow downwards).
Rgba skyOverGround(int w, int h, double deg) {
    Rgba im(w, h);
    const double t = std::tan(deg * kPi / 180);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double boundary = h / 2.0 - (x - w / 2.0) * t;
            im.set(x, y, y + 0.5 < boundary ? 210 : 60);
        }
    return im;
}

TEST(Horizon, SkyOverGroundAtKnownAngles) {
    for (double deg : {2.35, -1.7, 0.0, 5.0}) {
        const Rgba im = skyOverGround(512, 341, deg);
        const auto h = detectHorizon(im.px.data(), im.w, im.h, std::size_t(im.w) * 4);
        ASSERT_TRUE(h) << deg;
        EXPECT_NEAR(h->angle * 180 / kPi, deg, 0.05) << deg;
        EXPECT_GT(h->confidence, 0.8f) << deg;
    }
}

TEST(Horizon, NoiseHasNoConfidentHorizon) {
    Rgba im(512, 341);
    std::mt19937 rng(3);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) im.set(x, y, std::uint8_t(rng() & 255));
    const auto h = detectHorizon(im.px.data(), im.w, im.h, std::size_t(im.w) * 4);
    if (h) {
        EXPECT_LT(h->confidence, 0.4f);
    }
}

TEST(Horizon, VerticalLinesAndOrientations) {
    // A vertical boundary: a quarter turn from level, answered as pi/2.
    Rgba im(400, 400);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) im.set(x, y, x < 200 ? 220 : 40);
    const auto v = detectHorizon(im.px.data(), im.w, im.h, std::size_t(im.w) * 4);
    ASSERT_TRUE(v);
    EXPECT_NEAR(std::abs(v->angle), kPi / 2, 1e-3);
    // The same picture read with a quarter turn shows a level boundary.
    for (int orientation : {6, 8}) {
        const auto t = detectHorizon(im.px.data(), im.w, im.h, std::size_t(im.w) * 4, orientation);
        ASSERT_TRUE(t) << orientation;
        EXPECT_NEAR(t->angle, 0, 1e-3) << orientation;
    }
    // A rising boundary turned half way still rises the same way.
    const Rgba sky = skyOverGround(512, 341, 2.0);
    const auto half = detectHorizon(sky.px.data(), sky.w, sky.h, std::size_t(sky.w) * 4, 3);
    ASSERT_TRUE(half);
    EXPECT_NEAR(half->angle * 180 / kPi, 2.0, 0.05);
}

TEST(Horizon, DegenerateInputs) {
    Rgba flat(64, 64);
    EXPECT_FALSE(detectHorizon(flat.px.data(), 64, 64, 64 * 4)) << "flat";
    EXPECT_FALSE(detectHorizon(nullptr, 64, 64, 64 * 4));
    EXPECT_FALSE(detectHorizon(flat.px.data(), 4, 4, 16));
    EXPECT_FALSE(detectHorizon(flat.px.data(), 64, 64, 10)) << "stride shorter than a row";
}

}  // namespace
