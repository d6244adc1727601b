// Classic inversions on many threads at once. Each inversion measures its own
// picture on buffers of its own and applies a chain it owns; the only state
// shared between callers is the engine's channel-analysis cache, taken under
// the engine's render-queue lock (a clear empties it there). So inversions of
// one photo, of different photos and a clear of the caches may all run
// together, and every result equals the serial one bit for bit. The pixel
// loops run as in the program, on oneTBB's arena over every core, and the
// jobs reach both routes: the matrix inversion and, for a negative whose
// levels lie too close together, the simple one. Run under ThreadSanitizer
// by CI.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ImageProcessor.h"
#include "engine/classic/ChannelAnalysis.h"
#include "engine/classic/ClassicInversion.h"
#include "tests/concurrency/SerialPixelLoops.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

using namespace orv;
using namespace orv::engine;

namespace {

// A negative with a coloured block, so the median matching and the grey
// world balance have colour to work on.
imaging::Image photo(int w, int h, std::array<float, 3> base, std::array<float, 3> block) {
    imaging::Image n = test::syntheticNegative(w, h, base);
    for (int y = h / 4; y < h / 2; ++y)
        for (int x = w / 3; x < 2 * w / 3; ++x)
            for (int c = 0; c < 3; ++c) n.pixel(x, y)[c] = block[std::size_t(c)];
    return n;
}

// A thin, nearly even negative: its channel levels lie closer together than
// the matrix route accepts.
imaging::Image faint(int w, int h) {
    imaging::Image n = test::syntheticNegative(w, h, {0.62f, 0.6f, 0.61f});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) n.pixel(x, y)[c] = 0.6f + 0.01f * float((x + y) % 3);
    return n;
}

struct Inversion {
    const imaging::Image* negative;
    std::string stock;
    std::optional<std::string> key;
    std::optional<NormRect> frame;
};

}  // namespace

TEST(ClassicInversionsConcurrency, ManyAtOnceEqualTheSerialPixels) {
    test::TempHome home;
    test::AllCores allCores;
    const imaging::Image a = photo(320, 214, {0.85f, 0.55f, 0.35f}, {0.3f, 0.1f, 0.05f});
    const imaging::Image b = photo(257, 301, {0.8f, 0.6f, 0.38f}, {0.05f, 0.2f, 0.1f});
    const imaging::Image c = photo(180, 120, {0.7f, 0.7f, 0.7f}, {0.2f, 0.2f, 0.2f});
    const imaging::Image d = faint(240, 160);
    const std::vector<Inversion> jobs = {
        {&a, "portra400", "a", std::nullopt},
        {&a, "portra400", "a", std::nullopt},  // the same photo and key twice in one round
        {&a, "cinestill800t", std::nullopt, std::nullopt},
        {&b, "noritsu", "b", NormRect{0.1, 0.1, 0.8, 0.8}},
        {&b, "frontier", "b2", std::nullopt},
        {&c, "hp5", "c", std::nullopt},
        {&c, "bw-test", std::nullopt, std::nullopt},
        {&c, "generic", "c2", std::nullopt},
        {&d, "portra400", "d", std::nullopt},
        {&d, "hp5", std::nullopt, std::nullopt},
    };
    // The faint negative takes the simple route.
    {
        ImageProcessor probe;
        const classic::ChannelAnalysis a = classic::analyzeNegative(d, std::nullopt);
        const auto character = classic::characterFor("portra400", a);
        ASSERT_TRUE(test::samePixels(classic::invertNegative(probe, d, "portra400"),
                                     classic::simpleInvertChain(d, character).apply(d)));
    }

    ImageProcessor serialEngine;
    std::vector<imaging::Image> want;
    for (const Inversion& j : jobs)
        want.push_back(classic::invertNegative(serialEngine, *j.negative, j.stock, j.key, j.frame));

    ImageProcessor engine;
    constexpr int kThreads = 8, kRounds = 3;
    std::atomic<int> started{0}, finished{0}, mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            started.fetch_add(1);
            while (started.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round)
                for (std::size_t i = 0; i < jobs.size(); ++i) {
                    // Each thread walks the jobs from its own starting point.
                    const std::size_t k = (i + std::size_t(t) * 3) % jobs.size();
                    const Inversion& j = jobs[k];
                    const imaging::Image got = classic::invertNegative(engine, *j.negative, j.stock, j.key, j.frame);
                    if (!test::samePixels(got, want[k])) mismatches.fetch_add(1);
                }
            finished.fetch_add(1);
        });
    // Clears land in the middle of it all: the analyses are measured again
    // and come out the same.
    std::thread clearer([&] {
        while (finished.load() < kThreads) {
            engine.clearPreviewCache();
            std::this_thread::yield();
        }
    });
    for (auto& t : threads) t.join();
    clearer.join();
    EXPECT_EQ(mismatches.load(), 0);
}
