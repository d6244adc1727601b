// A valid picture a million pixels wide, read for a small size: its reduction
// band would be past the largest picture the image type takes, so every
// decode entry refuses it as an unreadable file, with a logged reason, and
// no exception reaches the caller. The same file read at a size whose band
// fits still decodes.
#include "imaging/Log.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/LinearNegative.h"
#include "tests/support/TempHome.h"
#include "tests/support/wide_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace orv::imaging;
namespace fs = std::filesystem;

namespace {

constexpr int kWide = 1 << 20;

struct WidePictureTest : ::testing::Test {
    orv::test::TempHome home;
    fs::path dir = home.dir("wide");
    std::mutex m;
    std::vector<std::string> reasons;
    void SetUp() override {
        setLogSink([this](std::string_view s) {
            std::lock_guard l(m);
            reasons.emplace_back(s);
        });
    }
    void TearDown() override { setLogSink({}); }
    bool saidTooLarge() {
        std::lock_guard l(m);
        for (const auto& r : reasons)
            if (r.find("image too large") != std::string::npos) return true;
        return false;
    }
};

DecodeOptions at(int maxDim, DecodeOptions::Color color = DecodeOptions::Color::WorkingP3) {
    DecodeOptions o;
    o.maxDim = maxDim;
    o.color = color;
    return o;
}

TEST_F(WidePictureTest, EveryDecodeEntryRefusesItAsUnreadable) {
    const std::vector<fs::path> files = {
        orv::test::writeWideTiff(dir / "wide.tif", kWide, 64),
        orv::test::writeWidePng(dir / "wide.png", kWide, 64),
        orv::test::writeWidePng(dir / "interlaced.png", kWide, 64, true),
    };
    const std::vector<std::pair<std::string, std::function<bool(const fs::path&)>>> entries = {
        {"decodeFile at 1600", [](const fs::path& p) { return decodeFile(p, at(1600)).has_value(); }},
        {"decodeImage linear at 256",
         [](const fs::path& p) { return decodeImage(p, at(256, DecodeOptions::Color::LinearP3)).has_value(); }},
        {"rawBase", [](const fs::path& p) { return rawBase(p).has_value(); }},
        {"decodeLinearNegative", [](const fs::path& p) { return decodeLinearNegative(p, 1600).has_value(); }},
        {"decodeLinearNegativeInBands", [](const fs::path& p) { return decodeLinearNegativeInBands(p, 1600).has_value(); }},
        {"decodeLinearNegativeSamples",
         [&](const fs::path& p) { return decodeLinearNegativeSamples(p, 1600, [](Size) { return 4; }).has_value(); }},
    };
    for (const auto& file : files) {
        for (const auto& [name, decode] : entries) {
            SCOPED_TRACE(file.filename().string() + " through " + name);
            reasons.clear();
            bool decoded = true;
            EXPECT_NO_THROW(decoded = decode(file));
            EXPECT_FALSE(decoded);
            EXPECT_TRUE(saidTooLarge());
        }
    }
}

TEST_F(WidePictureTest, AWidePictureWhoseBandFitsStillDecodes) {
    // A tenth of the width: its band at the same size is well inside the limit.
    const fs::path file = orv::test::writeWidePng(dir / "narrower.png", kWide / 10, 4);
    const auto d = decodeFile(file, at(1600));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->nativeWidth, kWide / 10);
    EXPECT_EQ(d->image.width(), 1600);
    EXPECT_FALSE(saidTooLarge());
}

}  // namespace
