// Retouching: automatic dust removal, heal points and red-eye (the first
// step), hair and defect removal (the second), and the spot view near the end.
#include "adjust/StepOperations.h"
#include "adjust/retouch/Defects.h"
#include "adjust/retouch/Fill.h"
#include "adjust/retouch/Heal.h"
#include "adjust/retouch/RedEye.h"
#include "adjust/retouch/RetouchParams.h"
#include "imaging/ImageMat.h"
#include "imaging/Parallel.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/filters/color_controls.h"
#include "imaging/filters/fast_blur.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace orv::adjust {

using namespace retouch;

namespace {

// Bright specks: what an opening by a disk of radius ρ removes, strongest
// channel, above 0.45 − 0.003·strength; grown, softened and filled from the
// surroundings.
Image removeDust(const Image& image, double strength) {
    // ρ grows with the long side: 3200 px gives 5, and anything up to 960 px gets the 1.5 floor.
    const double rho = std::max(std::max(image.width(), image.height()) / 1600.0 * 2.5, 1.5);
    // The threshold falls as strength rises: 0 gives 0.45, 100 gives 0.15.
    cv::Mat mask = specksMask(image, rho, float(0.45 - 0.003 * strength));
    // With no speck found, the dilation, blur and fill are all skipped.
    if (cv::countNonZero(mask) == 0) return image;
    cv::Mat grown;
    dilateDisk(mask, grown, rho);
    blurMask(grown, std::max(0.4 * rho, 0.8));
    return inpaintFill(image, grown, std::max(3 * rho, 4.0));
}

}  // namespace

Image applyDustRemoval(const Image& image, const EditParams& p) {
    if (image.empty()) return image;
    Image out = image;
    const double dust = readParam(p, "dustAuto", 0);
    // Dust, heal points and red eyes run in that order, each on the previous result; dust strength
    // is capped at 100.
    if (dust > 0) out = removeDust(out, std::min(dust, 100.0));
    std::vector<HealPt> points = healPointsOf(p);
    if (!points.empty())
        out = contentAwareHeal(out, points, optionalParam(p, "healFeather"), optionalParam(p, "healOpacity"));
    std::vector<RedEye> eyes = redEyesOf(p);
    if (!eyes.empty()) out = redEyeFix(out, eyes);
    return out;
}

Image applyHairDustRemoval(const Image& image, const EditParams& p) {
    const double strength = readParam(p, "hairAuto", 0);
    // A NaN strength fails the test and leaves the image as it is.
    if (!(strength > 0) || image.empty()) return image;
    DefectOptions opt;
    opt.strength = strength;
    const double mode = readParam(p, "hairMode", 0);
    // 2.7 becomes mode 2; values outside −1…3 are pinned to the nearer end.
    opt.mode = int(std::clamp(std::trunc(mode), -1.0, 3.0));
    opt.exclusion = hairPointsOf(p, "hairEx", "hairExCount");
    opt.inclusion = hairPointsOf(p, "hairIn", "hairInCount");
    std::optional<cv::Mat> mask = advancedDefectMask(image, opt);
    if (!mask) return image;
    const int w = image.width(), h = image.height();
    if (!(readParam(p, "hairShow", 0) > 0)) {
        // Fill radius scales with the long side: 3000 px gives 6, with a floor of 4.
        const double radius = std::max(3.0 * std::max(w, h) / 1500, 4.0);
        return inpaintFill(image, *mask, radius);
    }
    Image out = image.clone();
    // The extents are copied onto the clone explicitly.
    out.extentX = image.extentX;
    out.extentY = image.extentY;
    static constexpr float kRed[4] = {0.9f, 0.13f, 0.17f, 1.0f};
    // Show mode blends every channel, alpha included, toward the marker colour by the mask's
    // weight, so a mask of 1 paints it solid.
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* m = mask->ptr<float>(y);
            float* o = out.row(y);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) o[4 * x + c] += m[x] * (kRed[c] - o[4 * x + c]);
        }
    });
    return out;
}

Image visualizaManchas(const Image& image, double t, double escala) {
    if (image.empty()) return image;
    const int w = image.width(), h = image.height();
    using imaging::filters::ColorControls;
    // Luma is taken from sRGB-encoded channels, so the high-pass below works on perceptual levels.
    std::vector<float> grey(std::size_t(w) * h);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* p = image.row(y);
            float* g = &grey[std::size_t(y) * w];
            for (int x = 0; x < w; ++x)
                g[x] = ColorControls::kLumaR * imaging::linearToSrgb(p[4 * x]) +
                       ColorControls::kLumaG * imaging::linearToSrgb(p[4 * x + 1]) +
                       ColorControls::kLumaB * imaging::linearToSrgb(p[4 * x + 2]);
        }
    });
    std::vector<float> blurred = grey;
    // For example, escala 2 gives σ 4.4; a non-finite escala counts as 1, and σ never goes below
    // 1.
    const double sigma = std::max(2.2 * (std::isfinite(escala) ? escala : 1.0), 1.0);
    imaging::filters::gaussianBlurInterleaved(blurred.data(), w, h, 1, float(sigma));
    // Gain runs from 3 at t=0 to 40 at t≥1, e.g. 21.5 at t=0.5; a NaN t gives 3.
    const float k = t >= 1 ? 40.0f : float(std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * 37 + 3);
    Image out(w, h);
    out.extentX = image.extentX;
    out.extentY = image.extentY;
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* p = image.row(y);
            float* o = out.row(y);
            const std::size_t base = std::size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                float v = std::clamp(k * std::fabs(grey[base + x] - blurred[base + x]), 0.0f, 1.0f);
                // The amplified difference is an encoded level, so it is linearised to show as
                // that grey.
                float lin = imaging::srgbToLinear(v);
                o[4 * x] = o[4 * x + 1] = o[4 * x + 2] = lin;
                o[4 * x + 3] = std::clamp(p[4 * x + 3], 0.0f, 1.0f);
            }
        }
    });
    return out;
}

}  // namespace orv::adjust
