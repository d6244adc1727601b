#pragma once
// The classic inversion, once measured for a photo, is a pure colour
// function: a short list of per-pixel steps. ColorChain holds that list and
// runs it in one pass over an image (each span of pixels goes through every
// step while it sits in the cache), so a full-size conversion reads and
// writes the image once however many steps there are.
#include <variant>
#include <vector>

#include "imaging/Image.h"
#include "imaging/filters/channel_table.h"
#include "imaging/filters/color_controls.h"
#include "imaging/filters/temperature_tint.h"
#include "imaging/filters/tone_curve.h"

namespace orv::engine::classic {

// c' = gain × c + bias on red, green and blue (a diagonal colour matrix);
// with `clamp`, every channel, alpha included, is then held to 0..1 (NaN
// becomes 0).
struct ChannelAffine {
    float gain[3] = {1, 1, 1};
    float bias[3] = {0, 0, 0};
    bool clamp = false;

    bool isIdentity() const {
        return !clamp && gain[0] == 1 && gain[1] == 1 && gain[2] == 1 && bias[0] == 0 && bias[1] == 0 &&
               bias[2] == 0;
    }
    void process(float* rgba, int n) const;  // eight at a time where the processor allows
    void processOne(float* p) const;
};

// Split toning: two tints added in proportion to shadow and highlight masks
// taken from the luminance (Display P3 weights) of the incoming pixel:
//   c' = c + hMask × highlightBias + sMask × (1 − hMask) × shadowBias
// which is the shadow-toned picture blended over the input by the shadow
// mask, then the highlight-toned input blended over that by the highlight
// mask. Masks are held to 0..1.
struct SplitToning {
    static constexpr float kLumaR = 0.2289746f, kLumaG = 0.6917385f, kLumaB = 0.0792869f;
    imaging::filters::ChannelTable shadowMask, highlightMask;
    float shadowBias[3] = {0, 0, 0};
    float highlightBias[3] = {0, 0, 0};

    void process(float* rgba, int n) const;  // eight at a time where the processor allows
    void processOne(float* p) const;
};

using ChainStep = std::variant<ChannelAffine, imaging::filters::PerChannelTables, imaging::filters::ColorControls,
                               imaging::filters::LinearLightMatrix, imaging::filters::ChannelTable, SplitToning>;

class ColorChain {
public:
    // Appends a step; identity steps are dropped.
    void add(ChainStep step);
    const std::vector<ChainStep>& steps() const { return steps_; }
    bool empty() const { return steps_.empty(); }

    void process(float* rgba, int n) const;
    // A new image: `src` through every step, in one parallel pass.
    imaging::Image apply(const imaging::Image& src) const;

private:
    std::vector<ChainStep> steps_;
};

}  // namespace orv::engine::classic
