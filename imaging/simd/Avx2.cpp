#include "imaging/simd/Avx2.h"

namespace orv::imaging::simd {

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

bool haveAvx2F16c() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c");
    return have;
}

}  // namespace orv::imaging::simd
