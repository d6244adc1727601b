// The row forms of the table and linear-light filters (eight pixels at a time
// where the processor allows) give the numbers of one pixel at a time, for
// ordinary values, values past a table's reach, NaN, infinities, identity
// channels and every row length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "imaging/filters/channel_table.h"
#include "imaging/filters/temperature_tint.h"

namespace orv::imaging::filters {
namespace {

std::vector<float> pixels(int n) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> any(-0.3f, 1.4f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), 7.0f, -3.0f,
                              std::numeric_limits<float>::infinity(), 0.0f, 1.0f, -0.0f};
    std::vector<float> px(std::size_t(n) * 4);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) px[std::size_t(i) * 4 + c] = i % 13 == 5 && c < 3 ? specials[(i + c) % 7] : any(rng);
    return px;
}

// Same bits, NaN included.
void expectSame(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        ASSERT_EQ(std::memcmp(&a[k], &b[k], sizeof(float)), 0) << what << " at " << k << ": " << a[k] << " vs " << b[k];
}

TEST(FilterRows, EightAtATimeEqualsOneByOne) {
    const ChannelTable gamma([](float v) { return v > 0 ? std::pow(v, 0.8f) : v; });
    const ChannelTable sqrtOnly([](float v) { return std::sqrt(v); });  // reaches no further than 0
    const Matrix3 warm = temperatureTintMatrix({5200, 8, 6500, 0});
    float m[9];
    for (int i = 0; i < 9; ++i) m[i] = float(warm[std::size_t(i)] * 1.6);  // pushes results past 1
    struct Case {
        const char* name;
        std::function<void(float*, int)> process;
    };
    const Case cases[] = {
        {"one table on three channels", [&](float* p, int n) { gamma.process(p, n); }},
        {"a table reaching only 0..2", [&](float* p, int n) { sqrtOnly.process(p, n); }},
        {"three tables", [&](float* p, int n) { PerChannelTables{gamma, sqrtOnly, gamma}.process(p, n); }},
        {"green only", [&](float* p, int n) { PerChannelTables{ChannelTable(), gamma, ChannelTable()}.process(p, n); }},
        {"linear light, clamped", [&](float* p, int n) { linearLightRows(m, true, p, n); }},
        {"linear light, unclamped", [&](float* p, int n) { linearLightRows(m, false, p, n); }},
        {"temperature filter", [&](float* p, int n) { LinearLightMatrix(TemperatureTint{4000, -20, 6500, 0}).process(p, n); }},
    };
    for (int n : {1, 7, 8, 9, 517}) {
        const std::vector<float> in = pixels(n);
        for (const Case& c : cases) {
            std::vector<float> row = in, single = in;
            c.process(row.data(), n);
            for (int i = 0; i < n; ++i) c.process(single.data() + 4 * i, 1);
            expectSame(row, single, c.name);
        }
    }
}

}  // namespace
}  // namespace orv::imaging::filters
