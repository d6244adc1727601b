// Clarity and texture, dehaze, output levels, sharpening and noise.
#include "adjust/SliderCurves.h"
#include "adjust/steps/PixelKernels.h"
#include "adjust/steps/Steps.h"
#include "adjust/steps/ToneShaping.h"
#include "imaging/PixelMemory.h"
#include "imaging/Parallel.h"
#include "imaging/filters/color_controls.h"
#include "imaging/filters/fast_blur.h"
#include "imaging/filters/gamma.h"
#include "imaging/filters/noise_reduction.h"
#include "imaging/filters/sharpen.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace orv::adjust {

using imaging::Image;

namespace {

// Unsharp mask (amount > 0) or soften blend (amount < 0) from one blurred
// copy of the image as it stands.
// Detail against a blurred copy. A wide blur stays reduced and each of its
// rows is made beside the row it is applied to, so the pass writes no
// full-size blurred copy to read back.
void addDetail(Plan& plan, int step, float sigma, float amount) {
    // The guided callback receives the image as it stands at this step and returns the row
    // function that the pass runs.
    plan.guided(step, [sigma, amount](const Image& im) -> RowFn {
        std::function<const float*(int)> blurredRow;
        // If a reduced blur can be made, its rows are rebuilt on demand; otherwise a full-size
        // Gaussian copy is made and held.
        if (auto reduced = imaging::filters::ReducedBlur::make(im, sigma)) {
            auto kept = std::make_shared<const imaging::filters::ReducedBlur>(std::move(*reduced));
            blurredRow = [kept](int y) {
                // Each thread has its own buffer so parallel bands do not overwrite each other; a
                // returned pointer stays valid only until that thread asks for another row.
                thread_local std::vector<float> line;
                line.resize(4 * std::size_t(kept->width()));
                kept->row(y, line.data());
                return static_cast<const float*>(line.data());
            };
        } else {
            auto blurred = std::make_shared<Image>(imaging::filters::gaussianBlur(im, sigma));
            blurredRow = [blurred](int y) { return blurred->row(y); };
        }
        if (amount > 0.0f) {
            return [blurredRow, amount](float* px, int width, int y, int) {
                const float* b = blurredRow(y);
                for (int x = 0; x < width; ++x) imaging::filters::unsharpPixel(px + 4 * x, b + 4 * x, amount);
            };
        }
        // The soften blend moves every channel, alpha included, toward the blur, by at most 70%.
        float t = std::clamp(-amount, 0.0f, 0.7f);
        return [blurredRow, t](float* px, int width, int y, int) {
            const float* b = blurredRow(y);
            for (int i = 0; i < 4 * width; ++i) px[i] += t * (b[i] - px[i]);
        };
    });
}

// Full-range YCbCr of the chroma: Cb and Cr only, two floats per pixel.
constexpr float kCb[3] = {-0.168736f, -0.331264f, 0.5f};
constexpr float kCr[3] = {0.5f, -0.418688f, -0.081312f};

}  // namespace

bool clarityTextureRuns(const StepContext& c) { return c.v("clarity") != 0.0 || c.v("texture") != 0.0; }

void addClarityTexture(StepContext& c, Plan& plan) {
    const double rs = c.radiusScale;
    // Clarity and texture can both add passes at step 18, each guided by the image the earlier one
    // produced.
    double cl = reach(c.v("clarity")), tx = reach(c.v("texture"));
    // Negative amounts mean "soften with this weight".
    if (cl > 0) addDetail(plan, 18, float(20 * rs), float(0.38 * std::pow(cl, 1.7)));
    else if (cl < 0) addDetail(plan, 18, float(10 * rs), -float(0.42 * std::pow(-cl, 1.7)));
    if (tx > 0) addDetail(plan, 18, float(4 * rs), float(0.32 * std::pow(tx, 1.7)));
    else if (tx < 0) addDetail(plan, 18, float(2.5 * rs), -float(0.48 * std::pow(-tx, 1.7)));
}

bool dehazeRuns(const StepContext& c) { return c.v("dehaze") != 0.0; }

void addDehaze(StepContext& c, Plan& plan) {
    // One signed strength drives both contrast and saturation, so negative dehaze lowers both.
    double d = reach(c.v("dehaze")), s = powSigned(d);
    imaging::filters::ColorControls cc;
    cc.contrast = float(1 + 0.3 * s);
    cc.saturation = float(1 + 0.12 * s);
    plan.pixel(19, rowOf(cc));
    // Only positive dehaze adds the gamma table; its power is floored at 0.6.
    if (d > 0) {
        float power = float(std::max(1 - 0.18 * s, 0.6));
        plan.pixel(19, rowOf(imaging::filters::ChannelTable(
                               [power](float v) { return imaging::filters::GammaAdjust::apply(v, power); })));
    }
}

bool outputLevelsRuns(const StepContext& c) { return c.v("whiteClip") != 0.0 || c.v("blackClip") != 0.0; }

void addOutputLevels(StepContext& c, Plan& plan) {
    // Black lifts the floor, white lowers the ceiling, and g is the span between them. For reached
    // values of 5 and 10, b0=0.05 and g=0.85, so 0 maps to 0.05 and 1 to 0.9.
    float b0 = float(std::max(0.01 * reach(c.v("blackClip")), 0.0));
    float g = float(std::min(1 - 0.01 * reach(c.v("whiteClip")), 1.0)) - b0;
    plan.pixel(20, [g, b0](float* px, int width, int, int) {
        for (int x = 0; x < width; ++x) {
            float* p = px + 4 * x;
            p[0] = g * p[0] + b0; p[1] = g * p[1] + b0; p[2] = g * p[2] + b0;
        }
    });
}

bool sharpenNoiseRuns(const StepContext& c) {
    return c.v("sharpness") != 0.0 || c.v("noiseReduction") != 0.0 || c.v("colorNoise") > 0.0;
}

void addSharpenNoise(StepContext& c, Plan& plan) {
    const double rs = c.radiusScale;
    double sh = reach(c.v("sharpness")), nr = reach(c.v("noiseReduction")), cn = c.v("colorNoise");
    if (sh != 0) addLumaSharpen(plan, 21, float(0.5 * sh), float(1.7 * rs));
    if (nr != 0) {
        // Noise level and sharpness both follow nr, so negative nr fails the check below and adds
        // nothing.
        imaging::filters::NoiseReduction n{float(nr), float(2 * nr)};
        if (n.noiseLevel > 0.0f || n.sharpness > 0.0f) {
            plan.guided(21, [n](const Image& im) -> RowFn {
                auto blurred = std::make_shared<Image>(
                    imaging::filters::gaussianBlur(im, imaging::filters::kNoiseReductionSigma));
                return [n, blurred](float* px, int width, int y, int) {
                    const float* b = blurred->row(y);
                    for (int x = 0; x < width; ++x) n.applyPixel(px + 4 * x, b + 4 * x);
                };
            });
        }
    }
    if (cn > 0) {
        // Colour noise is used as given, not reached, and capped at 1, so σ is at most 8·rs.
        float sigma = float(8 * std::min(cn, 1.0) * rs);
        plan.guided(21, [sigma](const Image& im) -> RowFn {
            const int w = im.width(), h = im.height();
            // Two floats per pixel, Cb and Cr, built from the image as it stands and then blurred
            // together.
            auto chroma = std::make_shared<imaging::Plane>(std::size_t(w) * h * 2);
            imaging::forEachRowBand(h, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    const float* p = im.row(y);
                    float* o = chroma->data() + std::size_t(y) * w * 2;
                    for (int x = 0; x < w; ++x, p += 4) {
                        o[2 * x] = kCb[0] * p[0] + kCb[1] * p[1] + kCb[2] * p[2];
                        o[2 * x + 1] = kCr[0] * p[0] + kCr[1] * p[1] + kCr[2] * p[2];
                    }
                }
            });
            imaging::filters::gaussianBlurInterleaved(chroma->data(), w, h, 2, sigma);
            return [chroma](float* px, int width, int y, int) {
                const float* o = chroma->data() + std::size_t(y) * width * 2;
                for (int x = 0; x < width; ++x) {
                    float* p = px + 4 * x;
                    // Luma comes from the current pixel and only the chroma is replaced by its
                    // blur before converting back to RGB.
                    float Y = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
                    float cb = o[2 * x], cr = o[2 * x + 1];
                    p[0] = Y + 1.402f * cr;
                    p[1] = Y - 0.344136f * cb - 0.714136f * cr;
                    p[2] = Y + 1.772f * cb;
                }
            };
        });
    }
}

}  // namespace orv::adjust
