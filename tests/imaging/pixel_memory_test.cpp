// Large pixel buffers are recycled; what an image holds never depends on it,
// and curve tables answer like their exact functions a little past 0..1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "imaging/Image.h"
#include "imaging/PixelMemory.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/filters/channel_table.h"

namespace orv::imaging {
namespace {

TEST(PixelMemory, AFreedLargeBufferIsReusedAndSmallOnesAreNotPooled) {
    if (!pixelPoolEnabled()) GTEST_SKIP() << "sanitizer build: no pool";
    releasePixelPool();
    const PixelPoolStats before = pixelPoolStats();
    const float* first = nullptr;
    {
        Image a(1000, 500);  // 8 MB
        first = a.data();
        a.row(499)[3999] = 7.0f;  // the last float is ours to write
    }
    EXPECT_GE(pixelPoolStats().keptBytes, std::size_t(8'000'000));
    {
        Image b(1000, 499);  // a little smaller: the same block fits it
        EXPECT_EQ(b.data(), first);
        EXPECT_EQ(pixelPoolStats().reused, before.reused + 1);
        Image c(1000, 500);  // the block is taken: a new one is mapped
        EXPECT_NE(c.data(), first);
    }
    {
        Image small(64, 64);  // 64 KB from the C allocator
        EXPECT_EQ(pixelPoolStats().reused, before.reused + 1);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small.data()) % 64, 0u);
    }
    releasePixelPool();
    EXPECT_EQ(pixelPoolStats().keptBytes, 0u);
}

TEST(PixelMemory, ABlockMuchLargerThanTheRequestIsLeftForOthers) {
    if (!pixelPoolEnabled()) GTEST_SKIP() << "sanitizer build: no pool";
    releasePixelPool();
    const float* big = nullptr;
    { Image a(4000, 1000); big = a.data(); }  // 64 MB kept
    Image b(600, 400);                         // 3.8 MB: not worth 64 MB
    EXPECT_NE(b.data(), big);
    releasePixelPool();
}

// A freed buffer serves the smaller buffers of the next step without mapping
// fresh memory, and once they are all back it serves its own size again.
TEST(PixelMemory, AKeptBlockIsCutForSmallerRequestsAndJoinedWhenTheyComeBack) {
    if (!pixelPoolEnabled()) GTEST_SKIP() << "sanitizer build: no pool";
    releasePixelPool();
    const float* whole = nullptr;
    constexpr std::size_t kPage = std::size_t(2) << 20;
    { Image a(4096, 1024); whole = a.data(); }  // 64 MiB, 32 huge pages, kept
    const PixelPoolStats before = pixelPoolStats();
    {
        Plane plane(3'000'000);   // 12 MB: 6 pages
        Image image(1000, 2000);  // 32 MB: 16 pages
        plane.back() = 1.0f;
        image.row(1999)[3999] = 2.0f;
        PixelVector<float> stats(2'000'000);  // 8 MB: 4 pages
        stats.back() = 3.0f;
        const PixelPoolStats during = pixelPoolStats();
        EXPECT_EQ(during.mapped, before.mapped);
        EXPECT_EQ(during.reused, before.reused + 3);
        EXPECT_EQ(during.keptBytes, (32 - 6 - 16 - 4) * kPage);
        // Pieces of one block never overlap.
        const auto* lo = reinterpret_cast<const char*>(whole);
        for (const void* p : {static_cast<const void*>(plane.data()), static_cast<const void*>(image.data()),
                              static_cast<const void*>(stats.data())})
            EXPECT_TRUE(static_cast<const char*>(p) >= lo && static_cast<const char*>(p) < lo + (64 << 20));
        EXPECT_EQ(plane.back(), 1.0f);
        EXPECT_EQ(image.row(1999)[3999], 2.0f);
    }
    EXPECT_EQ(pixelPoolStats().keptBlocks, 1u);
    EXPECT_EQ(pixelPoolStats().keptBytes, 32 * kPage);
    {
        Image again(4096, 1024);
        EXPECT_EQ(again.data(), whole);
        EXPECT_EQ(pixelPoolStats().mapped, before.mapped);
    }
    releasePixelPool();
}

TEST(PixelMemory, PlanesReuseBlocksOfTheirOwnSizeClass) {
    if (!pixelPoolEnabled()) GTEST_SKIP() << "sanitizer build: no pool";
    releasePixelPool();
    const float* first = nullptr;
    {
        Plane a(3'000'000);  // 12 MB: six huge pages
        a.back() = 1.0f;
        first = a.data();
    }
    {
        Plane b(2'900'000);  // the same six pages
        EXPECT_EQ(b.data(), first);
        Plane c(3'000'000);  // the block is taken
        EXPECT_NE(c.data(), first);
    }
    {
        Plane d(1'000'000);  // two pages: never a larger block, a plane frees by its own size
        EXPECT_NE(d.data(), first);
        Plane small(1000);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small.data()) % 64, 0u);
    }
    // An image may take a block a plane gave back and the other way round.
    releasePixelPool();
    { Image im(1000, 750); first = im.data(); }  // 12 MB
    { Plane e(3'000'000); EXPECT_EQ(e.data(), first); }
    releasePixelPool();
}

// The per-sample arrays of statistics take the same recycled memory: a large
// array freed by one analysis is the next one's, small arrays come from the C
// allocator, and a growing array keeps its values whichever memory it moves to.
TEST(PixelMemory, LargeSampleArraysAreRecycledAndKeepTheirValues) {
    struct Case { const char* name; std::size_t floats; bool pooled; };
    const Case cases[] = {
        {"grid of 680 x 453 samples", 680 * 453, true},
        {"just under a pooled block", (kLargePixelBlock - 128) / sizeof(float), false},
        {"a few values", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        releasePixelPool();
        const PixelPoolStats before = pixelPoolStats();
        const float* first = nullptr;
        {
            PixelVector<float> a(c.floats);
            first = a.data();
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 64, 0u);
            a.back() = 3.0f;  // the last element is ours to write
        }
        PixelVector<float> b;
        b.reserve(c.floats);
        if (pixelPoolEnabled() && c.pooled) {
            EXPECT_EQ(b.data(), first);
            EXPECT_EQ(pixelPoolStats().reused, before.reused + 1);
        } else {
            EXPECT_EQ(pixelPoolStats().reused, before.reused);
        }
        for (std::size_t i = 0; i < c.floats; ++i) b.push_back(float(i % 1000));
        b.push_back(-1.0f);  // grows into a new block, copying every value
        ASSERT_EQ(b.size(), c.floats + 1);
        bool same = true;
        for (std::size_t i = 0; i < c.floats; ++i) same = same && b[i] == float(i % 1000);
        EXPECT_TRUE(same);
        EXPECT_EQ(b.back(), -1.0f);
    }
    releasePixelPool();
}

TEST(ChannelTable, MatchesTheExactCurveOnItsWholeReach) {
    const filters::ChannelTable decode([](float v) { return srgbToLinear(v); });
    const filters::ChannelTable square([](float v) { return std::sqrt(v); });  // undefined under 0
    struct Case { const filters::ChannelTable& t; float (*exact)(float); float v; float tol; };
    auto srgb = [](float v) { return srgbToLinear(v); };
    auto root = [](float v) { return std::sqrt(v); };
    const Case cases[] = {
        {decode, srgb, 0.0f, 0}, {decode, srgb, 1.0f, 0}, {decode, srgb, 0.37f, 2e-6f},
        {decode, srgb, -0.13f, 2e-6f}, {decode, srgb, -0.5f, 1e-6f}, {decode, srgb, 1.7f, 1e-5f},
        {decode, srgb, 2.0f, 1e-6f},
        {decode, srgb, 3.5f, 0}, {decode, srgb, -2.0f, 0},  // beyond the reach: exact
        {square, root, 0.25f, 2e-5f}, {square, root, 1.5f, 2e-5f},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.t(c.v), c.exact(c.v), c.tol) << c.v;
    // The root has no samples under 0, so negatives take the exact function.
    EXPECT_TRUE(std::isnan(square(-0.1f)));
    EXPECT_TRUE(std::isnan(decode(std::numeric_limits<float>::quiet_NaN())));
}

TEST(ColorConversion, ValuesPastBlackAndWhiteMatchTheExactCurves) {
    Image im(4, 1);
    const float in[4] = {-0.4f, 1.3f, 1.9f, 4.0f};
    for (int x = 0; x < 4; ++x) {
        float* p = im.pixel(x, 0);
        p[0] = p[1] = p[2] = in[x];
        p[3] = 1;
    }
    convertColor(im, ColorSpace::SRGB, Encoding::Encoded, ColorSpace::SRGB, Encoding::Linear);
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(im.pixel(x, 0)[0], srgbToLinear(in[x]), 2e-5f * std::fabs(in[x]) + 1e-6f);
    convertColor(im, ColorSpace::SRGB, Encoding::Linear, ColorSpace::SRGB, Encoding::Encoded);
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(im.pixel(x, 0)[1], in[x], 1e-4f * std::fabs(in[x]));
}

}  // namespace
}  // namespace orv::imaging
