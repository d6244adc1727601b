// The engine's one-entry cache of reduced file bases: a second call for the
// same file decodes nothing, another file replaces the entry, and a clear
// of the preview caches empties it.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ImageProcessor.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace orv;

TEST(RawBaseCache, SecondCallDecodesNothingAndAClearForgets) {
    test::TempHome home;
    engine::ImageProcessor engine;
    const auto a = test::writePng(home.dir("s") / "a.png", test::gradientImage(2048, 1024));
    const auto b = test::writePng(home.dir("s") / "b.png", test::gradientImage(300, 200));
    const auto first = engine.rawBase(a.string());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 1024);
    // The file is gone: only the cache can answer now.
    fs::rename(a, home.dir("s") / "moved.png");
    const auto again = engine.rawBase(a.string());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->sharesPixelsWith(*first));
    // One entry: another file replaces it.
    ASSERT_TRUE(engine.rawBase(b.string()));
    EXPECT_FALSE(engine.rawBase(a.string()));
    ASSERT_TRUE(engine.rawBase(b.string()));
    fs::remove(b);
    engine.clearPreviewCache();
    EXPECT_FALSE(engine.rawBase(b.string()));
}
