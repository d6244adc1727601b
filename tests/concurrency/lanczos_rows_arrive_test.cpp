// A reduction made while bands of its source arrive from several threads:
// each thread writes its rows, then says so, and output rows that read rows
// of other threads' bands are made by whichever thread completes them. The
// result must be that of the whole-picture reduction, every row made once.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "imaging/codec/Internal.h"
#include "imaging/resample/Resample.h"
#include "tests/support/fixtures.h"

namespace {

using orv::imaging::Image;

TEST(LanczosRowsArrive, BandsFromManyThreadsGiveTheWholeReduction) {
    const Image picture = orv::test::gradientImage(300, 401);
    const Image whole = orv::imaging::lanczos(picture, 240, 320, 300.0, 401.0);
    for (int round = 0; round < 4; ++round) {
        Image source(300, 401);
        orv::imaging::codec::LanczosAsRowsArrive reduce(source, 240, 320, 300.0, 401.0);
        const int bands = 6;
        std::vector<std::thread> threads;
        for (int k = 0; k < bands; ++k)
            threads.emplace_back([&, k] {
                // Bands come in an order of their own each round.
                const int b = (k * 5 + round) % bands;
                const int y0 = 401 * b / bands, y1 = 401 * (b + 1) / bands;
                for (int y = y0; y < y1; ++y)
                    std::memcpy(source.row(y), picture.row(y), sizeof(float) * 4 * 300);
                reduce.arrived(y0, y1);
            });
        for (auto& t : threads) t.join();
        const Image got = reduce.result();
        ASSERT_EQ(got.width(), whole.width());
        ASSERT_EQ(got.height(), whole.height());
        for (int y = 0; y < got.height(); ++y)
            ASSERT_EQ(std::memcmp(got.row(y), whole.row(y), sizeof(float) * 4 * 240), 0) << "row " << y;
    }
}

}  // namespace
