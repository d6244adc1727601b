#include "imaging/simd/Avx2.h"

#include <cpuid.h>

namespace orv::imaging::simd {

namespace {

// F16C from the processor's own feature bits: not every compiler's
// __builtin_cpu_supports knows its name.
bool haveF16c() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
}

}  // namespace

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

bool haveAvx2F16c() {
    static const bool have = __builtin_cpu_supports("avx2") && haveF16c();
    return have;
}

}  // namespace orv::imaging::simd
