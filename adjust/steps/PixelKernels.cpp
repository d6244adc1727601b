#include "adjust/steps/PixelKernels.h"

#include <cmath>

namespace orv::adjust {

namespace {
constexpr int kGammaTableSize = 4096;
}

GammaTable::GammaTable(float power) : power_(power), table_(kGammaTableSize + 1) {
    for (int i = 0; i <= kGammaTableSize; ++i)
        table_[i] = float(std::pow(double(i) / kGammaTableSize, double(power)));
}

float GammaTable::operator()(float v) const {
    float a = std::fabs(v);
    float r;
    if (a < 1.0f) {
        float f = a * float(kGammaTableSize);
        int i = int(f);
        r = table_[i] + (f - float(i)) * (table_[i + 1] - table_[i]);
    } else {
        r = std::pow(a, power_);
    }
    return v < 0.0f ? -r : r;
}

}  // namespace orv::adjust
