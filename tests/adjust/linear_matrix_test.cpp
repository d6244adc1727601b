// The white-balance matrix in linear light: eight at a time gives the numbers
// of one at a time, also for values the decoding table does not reach.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "adjust/steps/PixelKernels.h"
#include "imaging/color/white_balance.h"

namespace orv::adjust {
namespace {

TEST(LinearMatrixKernel, RowEqualsOneByOne) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-0.4f, 1.6f);
    const int n = 517;
    std::vector<float> px(std::size_t(n) * 4);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) px[std::size_t(i) * 4 + c] = any(rng);
    px[40] = 7.0f;                                        // past the table: its eight go one by one
    px[81] = std::numeric_limits<float>::quiet_NaN();
    const LinearMatrix wb(imaging::wbMatrix(4300, 12));
    std::vector<float> row = px, single = px;
    wb.process(row.data(), n);
    for (int i = 0; i < n; ++i) wb.process(single.data() + 4 * i, 1);
    for (std::size_t k = 0; k < px.size(); ++k) ASSERT_EQ(row[k], single[k]) << k;
}

}  // namespace
}  // namespace orv::adjust
