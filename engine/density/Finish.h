#pragma once
// The per-pixel colour finish of a density conversion, on display values:
// the saturation the engine always adds, shadow neutralisation, the sky
// slider and vibrance. Inline because it is the whole per-pixel cost beyond
// the three table reads.
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/density/Constants.h"

namespace orv::engine {

inline float finishLuma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// u^1.3 on 0..1 from a table with linear interpolation (largest error about 1.2e-5,
// near 0), so the sky slider costs no pow per pixel.
inline constexpr int kSkyPowSteps = 1024;
inline const std::array<float, kSkyPowSteps + 2>& skyPow13Table() {
    static const auto table = [] {
        std::array<float, kSkyPowSteps + 2> t{};
        for (int i = 0; i <= kSkyPowSteps; ++i) t[std::size_t(i)] = float(std::pow(double(i) / kSkyPowSteps, 1.3));
        t[kSkyPowSteps + 1] = t[kSkyPowSteps];
        return t;
    }();
    return table;
}

inline float skyPow13(float u) {
    const auto& table = skyPow13Table();
    const float x = std::clamp(u, 0.0f, 1.0f) * float(kSkyPowSteps);
    const int i = int(x);
    return table[std::size_t(i)] + (x - float(i)) * (table[std::size_t(i) + 1] - table[std::size_t(i)]);
}

inline void densityLabFinish(float& r, float& g, float& b, float vibK, float sky) {
    float Y = finishLuma(r, g, b);
    r = Y + (r - Y) * densityBaseSat;
    g = Y + (g - Y) * densityBaseSat;
    b = Y + (b - Y) * densityBaseSat;
    float L = finishLuma(r, g, b);

    {
        // Written as selects so the compiler emits no branch for this
        // unpredictable test; bright pixels keep their values exactly.
        const float q = 1 - L * (1.0f / densityShadowNeutralL);
        const float m = 1 - densityShadowNeutralK * q * q;
        const bool dark = L < densityShadowNeutralL;
        r = dark ? L + (r - L) * m : r;
        g = dark ? L + (g - L) * m : g;
        b = dark ? L + (b - L) * m : b;
    }

    if (sky > 0 && L > 0.27f && b - L > 0.001f) {
        const float k = sky * std::min((L - 0.27f) / 0.2f, 1.0f) * skyPow13(std::min((b - L) / 0.14f, 1.0f));
        const float t = 1 + 0.16f * k;
        r *= t;
        g *= t;
        b *= t;
        L *= t;
        const float u = b - L;
        if (u > 0) {
            const float dR = -0.22f * u * k, dG = 0.19f * u * k;
            const float w = 0.299f * dR + 0.587f * dG;
            r = r + dR - w;
            g = g + dG - w;
            b = b - w;
        }
    }

    const float mx = std::max({r, g, b});
    if (vibK > 0 && mx > 0.001f) {
        const float mn = std::min({r, g, b});
        const float sat = (mx - mn) / mx;
        const float lw = std::clamp((L - 0.12f) * 5.0f, 0.0f, 1.0f);
        const float u = std::max(1 - sat, 0.0f);
        const float u2 = u * u;
        const float f = 1 + vibK * lw * (u2 * u2 * u2);
        r = L + (r - L) * f;
        g = L + (g - L) * f;
        b = L + (b - L) * f;
    }
    r = std::clamp(r, 0.0f, 1.0f);
    g = std::clamp(g, 0.0f, 1.0f);
    b = std::clamp(b, 0.0f, 1.0f);
}

}  // namespace orv::engine
