#pragma once
// Power on each colour channel, our formula for the platform's "gamma adjust"
// filter: c' = c^power for c ≥ 0 and −(−c)^power below 0 (mirrored, so
// extended-range values keep their sign). Alpha is untouched.
#include <cmath>

namespace orv::imaging::filters {

struct GammaAdjust {
    float power = 1.0f;  // neutral 1

    bool isNeutral() const { return power == 1.0f; }

    static float apply(float c, float power) {
        return c >= 0.0f ? std::pow(c, power) : -std::pow(-c, power);
    }

    void process(float* rgba, int n) const {
        for (int i = 0; i < n; ++i) {
            float* p = rgba + 4 * i;
            p[0] = apply(p[0], power);
            p[1] = apply(p[1], power);
            p[2] = apply(p[2], power);
        }
    }
};

}  // namespace orv::imaging::filters
