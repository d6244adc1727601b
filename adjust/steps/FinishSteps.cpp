// Edge fix, vignette, grain and the clipping display.
#include "adjust/SliderCurves.h"
#include "adjust/steps/FinishShaping.h"
#include "adjust/steps/Steps.h"
#include "imaging/filters/vignette.h"

#include <algorithm>
#include <cmath>

namespace orv::adjust {

float smoothRampFromEdge(float distance, float width) {
    if (!(width > 0.0f)) return distance <= 0.0f ? 1.0f : 0.0f;  // zero width: a hard edge
    // An inverted smoothstep: halfway across the band gives 0.5, a quarter gives about 0.84, and
    // the far end gives 0.
    float t = std::clamp(distance / width, 0.0f, 1.0f);
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

std::vector<EdgeBand> edgeBands(const EditParams& p, int width, int height) {
    static constexpr struct { const char* amount; const char* width; EdgeSide side; } kSides[] = {
        {"efL", "efLw", EdgeSide::Left}, {"efR", "efRw", EdgeSide::Right},
        {"efT", "efTw", EdgeSide::Top},  {"efB", "efBw", EdgeSide::Bottom}};
    std::vector<EdgeBand> bands;
    // Band widths are fractions of the shorter side, clamped to 6%–40% of it.
    double s = std::min(width, height);
    for (const auto& side : kSides) {
        // The global edgeFix adds to each side's own amount; the 0.004 threshold matches
        // edgeFixRuns. An amount of 1 gives an edge gain of 2^−1.5 ≈ 0.354.
        double a = readParam(p, "edgeFix") + readParam(p, side.amount);
        if (!(a > 0.004)) continue;
        double wf = readParam(p, side.width);
        double band = std::clamp(s * wf, 0.06 * s, 0.4 * s);
        bands.push_back({side.side, float(band), float(std::exp2(-1.5 * a))});
    }
    return bands;
}

float grainNoise(int x, int y) {
    // Integer hash of the lattice point: deterministic, no visible pattern.
    std::uint32_t h = std::uint32_t(x) * 0x8da6b343u ^ std::uint32_t(y) * 0xd8163841u;
    h ^= h >> 16; h *= 0x7feb352du; h ^= h >> 15; h *= 0x846ca68bu; h ^= h >> 16;
    // The top 24 bits of the hash, divided by 2^24, give a value in [0, 1).
    return float(h >> 8) * (1.0f / 16777216.0f);
}

bool edgeFixRuns(const StepContext& c) {
    for (const char* side : {"efL", "efR", "efT", "efB"})
        if (c.v("edgeFix") + c.v(side) > 0.004) return true;
    return false;
}

void addEdgeFix(StepContext& c, Plan& plan) {
    // The parameters are copied so the pass keeps its own set for as long as it lives.
    const EditParams params = c.params;
    // The bands depend on the image size at this step, known when the pass
    // runs; working them out per row costs nothing next to the row itself.
    plan.pixel(22, [params](float* px, int width, int y, int height) {
            const auto bands = edgeBands(params, width, height);
            for (int x = 0; x < width; ++x) {
                float gain = 1.0f;
                for (const EdgeBand& b : bands) {
                    float d;
                    switch (b.side) {
                    // Distances are measured from the pixel centre, so the outermost pixel sits
                    // 0.5 from its edge.
                    case EdgeSide::Left: d = float(x) + 0.5f; break;
                    case EdgeSide::Right: d = float(width) - (float(x) + 0.5f); break;
                    case EdgeSide::Top: d = float(y) + 0.5f; break;
                    default: d = float(height) - (float(y) + 0.5f); break;
                    }
                    float m = smoothRampFromEdge(d, b.band);
                    // Gains from overlapping bands multiply, so corners darken from both sides.
                    gain *= 1.0f - m * (1.0f - b.darkGain);
                }
                float* p = px + 4 * x;
                p[0] *= gain; p[1] *= gain; p[2] *= gain;
            }
    });
}

bool vignetteRuns(const StepContext& c) { return c.v("vignette") != 0.0; }

void addVignette(StepContext& c, Plan& plan) {
    imaging::filters::Vignette v{float(reach(c.v("vignette"))), 1.5f};
    plan.pixel(23, [v](float* px, int width, int y, int height) {
        for (int x = 0; x < width; ++x) {
            float g = v.gain(x, y, width, height);
            float* p = px + 4 * x;
            p[0] *= g; p[1] *= g; p[2] *= g;
        }
    });
}

bool grainRuns(const StepContext& c) { return c.v("grain") != 0.0; }

void addGrain(StepContext& c, Plan& plan) {
    // Grain 4 gives 0.6; negative grain clamps to 0 and adds no pass.
    float alpha = std::clamp(float(0.15 * c.v("grain")), 0.0f, 1.0f);
    if (alpha == 0.0f) return;
    // The noise is enlarged with the image so its grain size matches the preview.
    float inv = c.radiusScale > 1.01 ? float(1.0 / c.radiusScale) : 1.0f;
    plan.pixel(24, [alpha, inv](float* px, int width, int y, int) {
        int ny = int(std::floor((float(y) + 0.5f) * inv));
        for (int x = 0; x < width; ++x) {
            float g = grainNoise(int(std::floor((float(x) + 0.5f) * inv)), ny);
            float* p = px + 4 * x;
            p[0] = g * alpha + p[0] * (1 - alpha);
            p[1] = g * alpha + p[1] * (1 - alpha);
            p[2] = g * alpha + p[2] * (1 - alpha);
            // Alpha is blended toward 1 by the same weight, so grain also makes transparent areas
            // more opaque.
            p[3] = alpha + p[3] * (1 - alpha);
        }
    });
}

bool clippingRuns(const StepContext& c) { return c.v("showClipping") > 0.0; }

void addClipping(StepContext& c, Plan& plan) {
    plan.pixel(26, [](float* px, int width, int, int) {
        for (int x = 0; x < width; ++x) {
            float* p = px + 4 * x;
            // The highlight test reads the colour just written, whose largest channel is 0.85, so
            // a pixel clipped at both ends stays blue.
            if (std::min(p[0], std::min(p[1], p[2])) < kClipShadow) {
                p[0] = 0.23f; p[1] = 0.49f; p[2] = 0.85f; p[3] = 1.0f;
            }
            if (std::max(p[0], std::max(p[1], p[2])) > kClipHighlight) {
                p[0] = 0.79f; p[1] = 0.25f; p[2] = 0.25f; p[3] = 1.0f;
            }
        }
    });
}

}  // namespace orv::adjust
