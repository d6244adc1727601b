// Sampled TIFF reads from several threads at once: each read splits its file
// into segments that the pool's threads decode side by side, with one TIFF
// handle per thread and per read, and rows shared by two segments kept
// aside. Every caller gets the grid a lone read gives. Run under
// ThreadSanitizer by CI.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "imaging/codec/LinearNegative.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/roll_fixtures.h"

using namespace orv;
namespace fs = std::filesystem;

TEST(SampledReadsConcurrency, ReadsSideBySideGiveTheLoneReadsGrid) {
    test::TempHome home;
    const fs::path dir = home.dir("scans");
    // Over the 1000-pixel cap by less than twice: reduced band by band, in
    // several segments of 64-row strips.
    test::TiffFixture strips;
    strips.rowsPerStrip = 64;
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(test::writeTiff(dir / ("f" + std::to_string(i) + ".tif"), test::colourNegative(300, 1400, {i}), strips));
    const auto step = [](imaging::Size) { return 5; };
    std::vector<imaging::Image> lone;
    for (const auto& f : files) {
        const auto s = imaging::decodeLinearNegativeSamples(f, 1000, step);
        ASSERT_TRUE(s);
        lone.push_back(s->samples);
    }
    std::vector<std::thread> threads;
    std::vector<int> same(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            const std::size_t i = std::size_t(t) % files.size();
            const auto s = imaging::decodeLinearNegativeSamples(files[i], 1000, step);
            if (!s || s->samples.width() != lone[i].width() || s->samples.height() != lone[i].height()) return;
            bool equal = true;
            for (int y = 0; y < s->samples.height(); ++y)
                equal &= std::memcmp(s->samples.row(y), lone[i].row(y), std::size_t(s->samples.width()) * 4 * sizeof(float)) == 0;
            same[std::size_t(t)] = equal;
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 6; ++t) EXPECT_TRUE(same[std::size_t(t)]) << "thread " << t;
}
