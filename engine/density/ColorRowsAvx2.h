#pragma once
// The colour conversion of a density negative eight pixels at a time on
// processors with AVX2: the three table reads are gathers and the colour
// finish runs on whole vectors, in the same operation order as the scalar
// finish (no fused multiply-add), so both give the same numbers.
namespace orv::engine {

struct ColorRowArgs {
    const float* tables[3];  // red, green, blue: 4096 entries each
    float vibK = 0;
    float sky = 0;           // 0: the sky step is skipped
};

// Converts the first n - n % 8 pixels of `src` (RGBA floats) into `dst`,
// alpha 1; `dst` may be `src`. Returns how many pixels it converted; the
// caller converts the rest. Call only when imaging::simd::haveAvx2().
int convertColorPixelsAvx2(const float* src, float* dst, int n, const ColorRowArgs& args);

}  // namespace orv::engine
