#include "engine/classic/ColorChain.h"

#include <cmath>

#include "imaging/filters/pixel_kernel.h"

namespace orv::engine::classic {

namespace {
inline float clamp01(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }  // NaN becomes 0

bool isIdentityStep(const ChainStep& s) {
    return std::visit(
        [](const auto& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, imaging::filters::ColorControls>) return f.isNeutral();
            else if constexpr (std::is_same_v<T, SplitToning>) return false;
            else return f.isIdentity();
        },
        s);
}
}  // namespace

void ChannelAffine::process(float* rgba, int n) const {
    const float g0 = gain[0], g1 = gain[1], g2 = gain[2], b0 = bias[0], b1 = bias[1], b2 = bias[2];
    if (clamp) {
        for (int i = 0; i < n; ++i) {
            float* p = rgba + 4 * i;
            p[0] = clamp01(g0 * p[0] + b0);
            p[1] = clamp01(g1 * p[1] + b1);
            p[2] = clamp01(g2 * p[2] + b2);
            p[3] = clamp01(p[3]);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            float* p = rgba + 4 * i;
            p[0] = g0 * p[0] + b0;
            p[1] = g1 * p[1] + b1;
            p[2] = g2 * p[2] + b2;
        }
    }
}

void SplitToning::process(float* rgba, int n) const {
    for (int i = 0; i < n; ++i) {
        float* p = rgba + 4 * i;
        const float y = kLumaR * p[0] + kLumaG * p[1] + kLumaB * p[2];
        const float hm = clamp01(highlightMask(y));
        const float sm = clamp01(shadowMask(y)) * (1.0f - hm);
        p[0] += hm * highlightBias[0] + sm * shadowBias[0];
        p[1] += hm * highlightBias[1] + sm * shadowBias[1];
        p[2] += hm * highlightBias[2] + sm * shadowBias[2];
    }
}

void ColorChain::add(ChainStep step) {
    if (isIdentityStep(step)) return;
    // Two plain affine steps in a row are one.
    if (!steps_.empty()) {
        auto* prev = std::get_if<ChannelAffine>(&steps_.back());
        const auto* next = std::get_if<ChannelAffine>(&step);
        if (prev && next && !prev->clamp) {
            for (int c = 0; c < 3; ++c) {
                prev->bias[c] = next->gain[c] * prev->bias[c] + next->bias[c];
                prev->gain[c] *= next->gain[c];
            }
            prev->clamp = next->clamp;
            return;
        }
    }
    steps_.push_back(std::move(step));
}

void ColorChain::process(float* rgba, int n) const {
    for (const auto& s : steps_) std::visit([&](const auto& f) { f.process(rgba, n); }, s);
}

imaging::Image ColorChain::apply(const imaging::Image& src) const { return imaging::filters::applied(src, *this); }

}  // namespace orv::engine::classic
