// A pass that writes a fresh image lets its first operation read the source
// rows itself when that operation has a copying form: the input is never
// written, the result is the in-place form's, and a pass that may work in
// place, or an operation that is not first, keeps the in-place form.
#include "adjust/Plan.h"
#include "tests/adjust/AdjustFixtures.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <atomic>

namespace orv::adjust {
namespace {

struct Counted {
    std::atomic<int> inPlaceRows{0}, copyingRows{0};
    // Doubles red and adds the row number to green; alpha kept.
    RowOp op() {
        auto one = [](const float* in, float* out, int width, int y) {
            for (int x = 0; x < width; ++x) {
                out[4 * x] = 2 * in[4 * x];
                out[4 * x + 1] = in[4 * x + 1] + float(y);
                out[4 * x + 2] = in[4 * x + 2];
                out[4 * x + 3] = in[4 * x + 3];
            }
        };
        return RowOp([this, one](float* px, int w, int y, int) { ++inPlaceRows; one(px, px, w, y); },
                     [this, one](const float* in, float* out, int w, int y, int) { ++copyingRows; one(in, out, w, y); });
    }
};

TEST(PlanCopying, FirstOperationOfAFreshPassReadsTheSource) {
    const RowFn halveBlue = [](float* px, int width, int, int) {
        for (int x = 0; x < width; ++x) px[4 * x + 2] *= 0.5f;
    };
    struct Case {
        const char* name;
        bool copyingFirst;  // the counted operation opens the pass
        bool scratch;       // the caller gives the input up
        int wantCopyingRows;
    };
    const Case cases[] = {{"first, fresh image", true, false, 61},
                          {"first, input given up", true, true, 0},
                          {"second, fresh image", false, false, 0}};
    const imaging::Image input = test::rampImage(37, 61);
    imaging::Image want = input.clone();
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            float* p = want.pixel(x, y);
            p[0] *= 2;
            p[1] += float(y);
            p[2] *= 0.5f;
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counted counted;
        Plan plan;
        if (c.copyingFirst) plan.pixel(1, counted.op());
        plan.pixel(2, halveBlue);
        if (!c.copyingFirst) plan.pixel(3, counted.op());
        const imaging::Image before = input.clone();
        imaging::Image given = input.clone();
        const imaging::Image out = c.scratch ? plan.run(given, nullptr, true) : plan.run(input);
        EXPECT_TRUE(test::samePixels(out, want));
        EXPECT_TRUE(test::samePixels(input, before)) << "the input is never written";
        EXPECT_EQ(counted.copyingRows.load(), c.wantCopyingRows);
        EXPECT_EQ(counted.inPlaceRows.load(), 61 - c.wantCopyingRows);
    }
}

}  // namespace
}  // namespace orv::adjust
