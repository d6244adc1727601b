// The engine's stores and caches used from many threads at once: settings
// changes, cache clears, lookups and stores must not race, and a render that
// started before a clear (or before its photo's settings changed) must never
// put its result back into a cache. Run under ThreadSanitizer by CI.
#include "engine/ImageProcessor.h"

#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "tests/engine/records_fixtures.h"
#include "tests/support/TempHome.h"

using namespace orv::engine;

namespace {

class EngineConcurrency : public ::testing::Test {
protected:
    orv::test::TempHome home;
};

DensityAnalysis analysis(float bp) { return orv::engine::fixtures::identityAnalysis(bp); }

orv::imaging::Image tiny(float v) { return orv::imaging::Image::filled(2, 2, v, v, v); }

}  // namespace

TEST_F(EngineConcurrency, RenderStartedBeforeAClearNeverStores) {
    // Two threads, stepped by a barrier so every interleaving is exercised
    // deterministically: the renderer notes its ticket, the other thread
    // clears (or changes the photo's settings), then the renderer stores.
    ImageProcessor ip;
    constexpr int kRounds = 200;
    std::barrier sync(2);
    std::atomic<int> storedStale{0};
    std::thread renderer([&] {
        for (int i = 0; i < kRounds; ++i) {
            CacheTicket t = ip.cacheTicket("/p");
            sync.arrive_and_wait();  // ticket taken
            sync.arrive_and_wait();  // invalidation done
            bool stored = ip.storeIfCurrent(t, [&](RenderCaches& c) { c.preview.put("/p|k", "", tiny(float(i))); });
            stored = ip.storeDensityAnalysis(analysis(float(i)), "/p", std::nullopt, t) || stored;
            if (stored) storedStale.fetch_add(1);
            sync.arrive_and_wait();  // store attempted
        }
    });
    std::thread invalidator([&] {
        for (int i = 0; i < kRounds; ++i) {
            sync.arrive_and_wait();
            if (i % 2 == 0) {
                ip.clearPreviewCache();
            } else {
                DensityConvParams p;
                p.exposure = i;
                p.baseR = p.baseG = p.baseB = 0.1 + i * 1e-3;  // a new base each time
                ip.setConvParams("/p", p);
            }
            sync.arrive_and_wait();
            sync.arrive_and_wait();
        }
    });
    renderer.join();
    invalidator.join();
    EXPECT_EQ(storedStale.load(), 0);
    EXPECT_TRUE(ip.withRenderCaches([](RenderCaches& c) { return c.preview.empty(); }));
    EXPECT_FALSE(ip.cachedDensityAnalysis("/p", std::nullopt));
}

TEST_F(EngineConcurrency, EightThreadsMixingSettingsClearsAndLookups) {
    ImageProcessor ip;
    ip.setRollForPath([](const std::string& p) -> std::optional<std::string> { return p.back() == '0' ? "R" : ""; });
    ip.setRollRefs({{"R", RollReference{analysis(0.2f), false, "id", "a"}}});
    ip.storeFrozenDensityAnalysis(analysis(0.9f), "/frozen");

    constexpr int kThreads = 8, kIters = 400;
    std::atomic<bool> frozenLost{false}, staleHit{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kIters; ++i) {
                const std::string path = "/photo" + std::to_string((t + i) % 4);
                switch ((t + i) % 8) {
                    case 0: ip.clearPreviewCache(); break;
                    case 1: {
                        DensityConvParams p;
                        p.exposure = (i % 5) * 10;
                        ip.setConvParams(path, p);
                        break;
                    }
                    case 2: {
                        // A render: ticket, work outside the lock, guarded store;
                        // the exact text is what the key cannot tell apart.
                        DensityConvParams p = ip.convParams(path);
                        CacheTicket ticket = ip.cacheTicket(path);
                        ip.storeIfCurrent(ticket, [&](RenderCaches& c) {
                            c.preview.put(path + "|pv" + p.cacheKey(), p.exactKey(), tiny(float(p.exposure)));
                        });
                        break;
                    }
                    case 3: {
                        DensityConvParams p = ip.convParams(path);
                        auto hit = ip.withRenderCaches([&](RenderCaches& c) {
                            return c.preview.get(path + "|pv" + p.cacheKey(), p.exactKey());
                        });
                        if (hit && hit->pixel(0, 0)[0] != float(p.exposure)) staleHit = true;
                        break;
                    }
                    case 4:
                        ip.storeDensityAnalysis(analysis(0.1f), path, NormRect{0, 0, 0.5, 0.5}, ip.cacheTicket(path));
                        (void)ip.cachedDensityAnalysis(path, NormRect{0, 0, 0.5, 0.5});
                        break;
                    case 5:
                        (void)ip.rollReference(path);
                        (void)ip.rollColor(path);
                        break;
                    case 6:
                        ip.onRenderQueue([&](auto& m) { m[path] = ChannelAnalysis{}; });
                        break;
                    case 7:
                        if (!ip.cachedDensityAnalysis("/frozen", std::nullopt)) frozenLost = true;
                        ip.withAdjustCaches([&](AdjustCaches& c) {
                            c.altasCubeCache.put(path, {}, CubePair{});
                        });
                        break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(frozenLost.load());
    EXPECT_FALSE(staleHit.load());
}
