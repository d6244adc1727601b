// The engine's stores: conversion settings and what changing them drops, the
// analysis keys and frozen analyses, catalog loaders, roll lookups, the
// render-cache clearing and the stale-result guard.
#include "engine/ImageProcessor.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/engine/records_fixtures.h"
#include "tests/support/TempHome.h"

using namespace orv::engine;
namespace bj = boost::json;

namespace {

// The fixture owns a fresh engine for each test; home is declared before ip, so it is constructed
// first and destroyed last.
class EngineStores : public ::testing::Test {
protected:
    orv::test::TempHome home;
    ImageProcessor ip;  // a fresh engine per test; production uses shared()

    // These analyses differ only in bp, so an EXPECT_EQ on a cached analysis tells which store
    // call it came from.
    static DensityAnalysis analysis(float bp) { return fixtures::identityAnalysis(bp); }
    // Access to the render caches goes through withRenderCaches; the preview entry is stored with
    // "exact" as its settings text.
    void putPreview(const std::string& key) {
        ip.withRenderCaches([&](RenderCaches& c) { c.preview.put(key, "exact", orv::imaging::Image::filled(2, 2, 1, 1, 1)); });
    }
    // Keys come back least recently used first, as LruCache::keys lists them.
    std::vector<std::string> previewKeys() {
        return ip.withRenderCaches([](RenderCaches& c) { return c.preview.keys(); });
    }
};

// exposure(0) gives neutral settings; any other value differs from neutral only in exposure.
DensityConvParams exposure(double e) {
    DensityConvParams p;
    p.exposure = e;
    return p;
}

}  // namespace

// shared() returns the same instance on every call.
TEST_F(EngineStores, SharedIsOneInstance) {
    EXPECT_EQ(&ImageProcessor::shared(), &ImageProcessor::shared());
}

// An unknown path reads as neutral, and storing neutral settings reads back as neutral too.
TEST_F(EngineStores, ConvParamsStoreDropsNeutral) {
    EXPECT_EQ(ip.convParams("/p.tif"), DensityConvParams::neutral);
    ip.setConvParams("/p.tif", exposure(20));
    EXPECT_EQ(ip.convParams("/p.tif"), exposure(20));
    ip.setConvParams("/p.tif", DensityConvParams::neutral);
    EXPECT_EQ(ip.convParams("/p.tif"), DensityConvParams::neutral);
}

// Frame keys print each coordinate with three decimals after standardising the rect. For example,
// {0.6, 0.8, -0.5, -0.6} becomes x 0.1, y 0.2, w 0.5, h 0.6, the same key as the case before it,
// and 0.0005 prints as 0.001. analysisKey joins the path and the frame key with '|', so no frame
// gives "P|".
TEST_F(EngineStores, FrameAndAnalysisKeys) {
    struct Case { std::optional<NormRect> f; const char* key; };
    const Case cases[] = {
        {std::nullopt, ""},
        {NormRect{0.1, 0.2, 0.5, 0.6}, "f0.100,0.200,0.500,0.600"},
        {NormRect{0.6, 0.8, -0.5, -0.6}, "f0.100,0.200,0.500,0.600"},  // standardised
        {NormRect{0.12345, 0, 1, 0.0005}, "f0.123,0.000,1.000,0.001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageProcessor::densityFrameKey(c.f), c.key);
        EXPECT_EQ(ImageProcessor::analysisKey("P", c.f), std::string("P|") + c.key);
    }
}

// Per the table, the photo's analyses are dropped only when its fixed film base appears, changes
// or goes away. A base with only one component set counts as no base, so onlyRed keeps them.
TEST_F(EngineStores, ChangingSettingsDropsWhatTheyInvalidate) {
    // Each case: starting settings, new settings, whether analyses survive.
    DensityConvParams fixed = exposure(0);
    fixed.baseR = 0.8; fixed.baseG = 0.5; fixed.baseB = 0.3;
    DensityConvParams fixedOther = fixed;
    fixedOther.baseB = 0.31;
    DensityConvParams fixedExp = fixed;
    fixedExp.exposure = 30;
    DensityConvParams onlyRed = exposure(0);
    onlyRed.baseR = 0.8;
    struct Case { const char* what; DensityConvParams before, after; bool analysesKept; };
    const Case cases[] = {
        {"exposure only", exposure(10), exposure(20), true},
        {"base set", {}, fixed, false},
        {"base changed", fixed, fixedOther, false},
        {"base removed", fixed, {}, false},
        {"same base, other slider", fixed, fixedExp, true},
        {"one base only stays absent", {}, onlyRed, true},
    };
    const NormRect frame{0.1, 0.1, 0.8, 0.8};
    for (const auto& c : cases) {
        ImageProcessor e;
        e.setConvParams("/a.tif", c.before);
        e.storeDensityAnalysis(analysis(0.1f), "/a.tif", std::nullopt);
        e.storeDensityAnalysis(analysis(0.2f), "/a.tif", frame);
        e.storeFrozenDensityAnalysis(analysis(0.3f), "/a.tif");
        // "/a.tif2" starts with the text "/a.tif" yet must keep its analysis and preview, so
        // dropping goes by path, not by raw text prefix.
        e.storeDensityAnalysis(analysis(0.4f), "/a.tif2", std::nullopt);  // another photo, shared prefix text
        e.withRenderCaches([&](RenderCaches& rc) {
            for (const char* k : {"/a.tif|x", "/b.tif|x", "/a.tif2|x"})
                rc.preview.put(k, "", orv::imaging::Image::filled(1, 1, 0, 0, 0));
        });
        // Whatever the change, the photo's preview "/a.tif|x" is dropped and the other two stay,
        // as the check below expects.
        e.setConvParams("/a.tif", c.after);

        EXPECT_EQ(e.cachedDensityAnalysis("/a.tif", frame).has_value(), c.analysesKept) << c.what;
        EXPECT_EQ(e.cachedDensityAnalysis("/a.tif", std::nullopt).has_value(), c.analysesKept) << c.what;
        EXPECT_TRUE(e.cachedDensityAnalysis("/a.tif2", std::nullopt)) << c.what;
        auto keys = e.withRenderCaches([](RenderCaches& rc) { return rc.preview.keys(); });
        EXPECT_EQ(keys, (std::vector<std::string>{"/b.tif|x", "/a.tif2|x"})) << c.what;
    }
}

// clearPreviewCache removes stored analyses and previews but keeps frozen analyses; the framed
// analysis of the same photo is not frozen, so it goes.
TEST_F(EngineStores, FrozenAnalysesSurviveClearing) {
    ip.storeFrozenDensityAnalysis(analysis(0.3f), "/f.tif");
    ip.storeDensityAnalysis(analysis(0.1f), "/f.tif", NormRect{0, 0, 0.5, 0.5});
    ip.storeDensityAnalysis(analysis(0.2f), "/g.tif", std::nullopt);
    putPreview("/f.tif|p");
    ip.clearPreviewCache();
    EXPECT_EQ(ip.cachedDensityAnalysis("/f.tif", std::nullopt), analysis(0.3f));
    EXPECT_FALSE(ip.cachedDensityAnalysis("/f.tif", NormRect{0, 0, 0.5, 0.5}));
    EXPECT_FALSE(ip.cachedDensityAnalysis("/g.tif", std::nullopt));
    EXPECT_TRUE(previewKeys().empty());

    // A base change drops the frozen analysis but keeps its key frozen, so the
    // next analysis under that key survives a clear again.
    DensityConvParams fixed;
    // All three components are positive, so this sets a fixed base and counts as a base change.
    fixed.baseR = fixed.baseG = fixed.baseB = 0.5;
    ip.setConvParams("/f.tif", fixed);
    EXPECT_FALSE(ip.cachedDensityAnalysis("/f.tif", std::nullopt));
    ip.storeDensityAnalysis(analysis(0.7f), "/f.tif", std::nullopt);
    ip.clearPreviewCache();
    EXPECT_EQ(ip.cachedDensityAnalysis("/f.tif", std::nullopt), analysis(0.7f));

    // Dropping unfreezes the key, so an analysis stored afterwards no longer survives a clear.
    ip.dropFrozenDensityAnalysis("/f.tif");
    EXPECT_FALSE(ip.cachedDensityAnalysis("/f.tif", std::nullopt));
    ip.storeDensityAnalysis(analysis(0.8f), "/f.tif", std::nullopt);
    ip.clearPreviewCache();
    EXPECT_FALSE(ip.cachedDensityAnalysis("/f.tif", std::nullopt));
}

// The clear empties the decoded pixels, the fiel cache, the native sizes, the raw image and the
// render-queue map. It keeps the fielEnCurso entries, the adjust caches and the stores for
// settings, frames and roll colors.
TEST_F(EngineStores, ClearKeepsStoresAndAdjustCaches) {
    ip.setConvParams("/p", exposure(5));
    ip.setConvFrame("/p", NormRect{0, 0, 0.5, 0.5});
    ip.setRollColors({{"r", PooledColor{}}});
    ip.withRenderCaches([](RenderCaches& c) {
        c.linearPix.put("/p|lin4096", {}, LinearPixels{std::make_shared<std::vector<float>>(16, 0.f), 2, 2});
        c.fiel.put("/p|fiel", "", orv::imaging::Image::filled(1, 1, 0, 0, 0));
        // A null entry is enough: the check below expects fielEnCurso still to hold one entry
        // after the clear.
        c.fielEnCurso["/p|fiel2"] = nullptr;
        c.nativeSize["/p"] = {6000, 4000};
        c.rawCacheKey = "/p";
        c.rawCacheImage = orv::imaging::Image::filled(1, 1, 0, 0, 0);
    });
    ip.withAdjustCaches([](AdjustCaches& c) { c.negrosCache["0.50000"] = std::make_shared<std::vector<float>>(3); });
    ip.onRenderQueue([](auto& m) { m["k"] = ChannelAnalysis{}; });

    ip.clearPreviewCache();

    ip.withRenderCaches([](RenderCaches& c) {
        EXPECT_TRUE(c.linearPix.empty());
        EXPECT_TRUE(c.fiel.empty());
        EXPECT_EQ(c.fielEnCurso.size(), 1u);
        EXPECT_TRUE(c.nativeSize.empty());
        EXPECT_TRUE(c.rawCacheKey.empty());
        EXPECT_FALSE(c.rawCacheImage);
    });
    EXPECT_EQ(ip.withAdjustCaches([](AdjustCaches& c) { return c.negrosCache.size(); }), 1u);
    EXPECT_TRUE(ip.onRenderQueue([](auto& m) { return m.empty(); }));
    EXPECT_EQ(ip.convParams("/p"), exposure(5));
    EXPECT_TRUE(ip.convFrame("/p"));
    EXPECT_EQ(ip.allRollColors().size(), 1u);
}

// The loaders read convFrame and convParams as JSON text inside each catalog record; records with
// a missing or non-string path are skipped.
TEST_F(EngineStores, CatalogLoaders) {
    auto rec = [](bj::object o) { return o; };
    std::vector<PhotoRecord> records = {
        rec({{"path", "/1"}, {"convFrame", "[0.9, 0.1, 0.5, 0.5]"}, {"convParams", R"({"exposure":12})"}}),
        rec({{"path", "/2"}, {"convFrame", "[-0.2, 0, 1, 1]"}, {"convParams", "{}"}}),
        rec({{"path", "/3"}, {"convFrame", "[0.99, 0, 0.5, 0.5]"}, {"convParams", R"({"profile":2.5})"}}),
        rec({{"path", "/4"}, {"convFrame", "[0, 0, 0.05, 0.5]"}}),
        rec({{"path", "/5"}, {"convFrame", "[0.1, 0.1, 0.5]"}}),
        rec({{"path", "/6"}, {"convFrame", "not json"}, {"convParams", 12}}),
        rec({{"path", "/7"}, {"convFrame", "[0.1, 0.1, 0.5, \"0.5\"]"}}),
        rec({{"path", 7}, {"convFrame", "[0, 0, 0.5, 0.5]"}}),
        rec({{"convFrame", "[0, 0, 0.5, 0.5]"}}),
    };
    ip.setConvParams("/2", exposure(3));  // loaders add; a skipped record leaves the entry
    ip.loadConvFrameStore(records);
    ip.loadConvParamsStore(records);

    struct FrameCase { const char* path; std::optional<NormRect> f; };
    // The expected frames show out-of-range rectangles moved and trimmed: [0.99, 0, 0.5, 0.5]
    // becomes x 0.95, w 0.05, and [-0.2, 0, 1, 1] becomes the whole unit square. A given width of
    // 0.05, three numbers, bad text or a string element leave no frame.
    const FrameCase frames[] = {
        {"/1", NormRect{0.9, 0.1, 0.1, 0.5}},
        {"/2", NormRect{0, 0, 1, 1}},
        {"/3", NormRect{0.95, 0, 0.05, 0.5}},
        {"/4", std::nullopt}, {"/5", std::nullopt}, {"/6", std::nullopt}, {"/7", std::nullopt},
    };
    for (const auto& c : frames) {
        auto f = ip.convFrame(c.path);
        ASSERT_EQ(f.has_value(), c.f.has_value()) << c.path;
        if (f) {
            EXPECT_NEAR(f->x, c.f->x, 1e-12) << c.path;
            EXPECT_NEAR(f->y, c.f->y, 1e-12) << c.path;
            EXPECT_NEAR(f->w, c.f->w, 1e-12) << c.path;
            EXPECT_NEAR(f->h, c.f->h, 1e-12) << c.path;
        }
    }
    EXPECT_EQ(ip.convParams("/1"), exposure(12));
    // "{}" reads as neutral settings, yet the exposure 3 set before the load is still there
    // afterwards.
    EXPECT_EQ(ip.convParams("/2"), exposure(3));
    // The reader refuses profile 2.5, so "/3" keeps its neutral default.
    EXPECT_EQ(ip.convParams("/3"), DensityConvParams::neutral);

    const std::string good = R"({"base":[0.8,0.5,0.3],"ctrlX":[[0],[0],[0]],"ctrlY":[[0],[0],[0]],"bp":0.1,"wp":1.5})";
    // Only a densityAnalysis given as JSON text is read; an object holding the same analysis, an
    // invalid analysis and a non-object element are all skipped.
    bj::array arr = {
        bj::object{{"path", "/a"}, {"densityAnalysis", good}},
        bj::object{{"path", "/b"}, {"densityAnalysis", R"({"base":[1]})"}},
        bj::object{{"path", "/c"}, {"densityAnalysis", bj::parse(good)}},  // an object, not text
        bj::value("not a record"),
    };
    ip.loadFrozenAnalyses(arr);
    EXPECT_EQ(ip.cachedDensityAnalysis("/a", std::nullopt), analysis(0.1f));
    EXPECT_FALSE(ip.cachedDensityAnalysis("/b", std::nullopt));
    EXPECT_FALSE(ip.cachedDensityAnalysis("/c", std::nullopt));
    ip.clearPreviewCache();
    EXPECT_TRUE(ip.cachedDensityAnalysis("/a", std::nullopt));  // loaded analyses are frozen
}

// rollReference needs a path-to-roll function installed and finds nothing until then, though
// lookup by roll name already works.
TEST_F(EngineStores, RollLookupsAndSetters) {
    RollReference ref{analysis(0.2f), false, "id", "a.tif"};
    ip.setRollRefs({{"R1", ref}});
    EXPECT_FALSE(ip.rollReference("/x"));  // no lookup installed yet
    EXPECT_EQ(ip.rollReferenceForRoll("R1"), ref);

    ip.setRollForPath([](const std::string& p) -> std::optional<std::string> {
        if (p == "/in-roll") return "R1";
        // An empty roll name is treated as no roll.
        if (p == "/empty-roll") return "";
        return std::nullopt;
    });
    EXPECT_EQ(ip.rollReference("/in-roll"), ref);
    EXPECT_FALSE(ip.rollReference("/empty-roll"));
    EXPECT_FALSE(ip.rollReference("/nowhere"));
    EXPECT_FALSE(ip.rollColor("/in-roll"));

    // Replacing the whole map clears nothing; a single change clears previews.
    putPreview("/in-roll|p");
    ip.setRollRefs({{"R1", ref}, {"R2", ref}});
    ip.setRollColors({{"R1", PooledColor{2, 0.5f, {}, 5}}});
    EXPECT_EQ(previewKeys().size(), 1u);
    EXPECT_EQ(ip.rollColor("/in-roll")->n, 5);
    // Passing nullopt removes R2's entry, leaving only R1 in the map.
    ip.setRollReference(std::nullopt, "R2");
    EXPECT_TRUE(previewKeys().empty());
    EXPECT_EQ(ip.allRollRefs().size(), 1u);
    putPreview("/in-roll|p");
    ip.setRollColor(std::nullopt, "R1");
    EXPECT_TRUE(previewKeys().empty());
    EXPECT_TRUE(ip.allRollColors().empty());
    putPreview("/in-roll|p");
    // Changing a photo's frame clears the preview as well.
    ip.setConvFrame("/in-roll", std::nullopt);
    EXPECT_TRUE(previewKeys().empty());
}

// A ticket records the state at the time it is taken. storeIfCurrent refuses it after a clear or
// after a settings change for the same path, and returns whether it stored.
TEST_F(EngineStores, StaleTicketsDoNotStore) {
    auto store = [&](const CacheTicket& t, const std::string& key) {
        return ip.storeIfCurrent(t, [&](RenderCaches& c) { c.preview.put(key, "", orv::imaging::Image::filled(1, 1, 0, 0, 0)); });
    };
    CacheTicket fresh = ip.cacheTicket("/p");
    EXPECT_TRUE(store(fresh, "/p|1"));

    CacheTicket beforeClear = ip.cacheTicket("/p");
    ip.clearPreviewCache();
    EXPECT_FALSE(store(beforeClear, "/p|2"));

    CacheTicket beforeSettings = ip.cacheTicket("/p");
    CacheTicket otherPath = ip.cacheTicket("/q");
    ip.setConvParams("/p", exposure(40));
    EXPECT_FALSE(store(beforeSettings, "/p|3"));
    EXPECT_TRUE(store(otherPath, "/q|3"));  // another photo's render is unaffected
    // The clear removed "/p|1", so "/q|3" is the only key left.
    EXPECT_EQ(previewKeys(), std::vector<std::string>{"/q|3"});
}

TEST_F(EngineStores, SettingsChangeKeepsWhatItDoesNotShape) {
    // A render in flight across a settings change still stores what the
    // change leaves as it was: the decoded linear pixels always, its analysis
    // while the fixed film base is the same. A clear retires both.
    auto storePixels = [&](const CacheTicket& t) {
        return ip.storeIfPixelsCurrent(t, [](RenderCaches& c) { c.linearPix.put("/p|lin230", {}, {}); });
    };
    auto storeAnalysis = [&](const CacheTicket& t) {
        return ip.storeDensityAnalysis(analysis(0.1f), "/p", std::nullopt, t);
    };
    DensityConvParams fixedBase = exposure(40);
    fixedBase.baseR = fixedBase.baseG = fixedBase.baseB = 0.7;
    struct Case {
        const char* change;
        DensityConvParams params;
        bool analysisStored;
    };
    // The cases run in order on one engine: exposure 40 without a base, then a new fixed base,
    // then neutral, which drops that base. A ticket taken before the change still stores pixels,
    // but stores the analysis only when the base is unchanged. A fresh ticket always stores.
    for (const Case& c : {Case{"exposure only", exposure(40), true}, Case{"a new fixed base", fixedBase, false},
                          Case{"back to neutral, base dropped", DensityConvParams::neutral, false}}) {
        const CacheTicket before = ip.cacheTicket("/p");
        ip.setConvParams("/p", c.params);
        EXPECT_TRUE(storePixels(before)) << c.change;
        EXPECT_EQ(storeAnalysis(before), c.analysisStored) << c.change;
        EXPECT_TRUE(storeAnalysis(ip.cacheTicket("/p"))) << c.change;
    }
    const CacheTicket beforeClear = ip.cacheTicket("/p");
    ip.clearPreviewCache();
    EXPECT_FALSE(storePixels(beforeClear));
    EXPECT_FALSE(storeAnalysis(beforeClear));
}

TEST_F(EngineStores, RenderQueueRunsNestedBlocksInline) {
    // A block already on the queue that clears the caches must not wait on
    // itself.
    ip.onRenderQueue([&](auto& m) {
        m["x"] = ChannelAnalysis{};
        // The clear runs inline on the same queue and empties the map this block holds, so the
        // check sees it empty.
        ip.clearPreviewCache();
        EXPECT_TRUE(m.empty());
    });
}
