/*
 * Corrects red eyes on a copy of the image. Each eye's fractional centre and radius become a pixel
 * disk, with y flipped because it is measured from the bottom. Inside the disk, pixels whose red
 * dominates have their red pulled toward 0.85 of the green–blue mean: fully within 72% of the
 * radius, fading to nothing at the rim. The copy is made on the first eye whose box overlaps the
 * image, so with no such eye the input comes back untouched.
 */
#include "adjust/retouch/RedEye.h"

#include <algorithm>
#include <cmath>

namespace orv::adjust::retouch {

using imaging::Image;

namespace {

// The byte the rule compares: round(255·v), clamped.
double byteOf(float v) { return std::isfinite(v) ? std::clamp(std::round(255.0 * v), 0.0, 255.0) : 0.0; }

}  // namespace

Image redEyeFix(const Image& image, const std::vector<RedEye>& eyes) {
    const int w = image.width(), h = image.height();
    // Images 8 pixels or less on a side, and empty eye lists, are returned as they are.
    if (image.empty() || w <= 8 || h <= 8 || eyes.empty()) return image;
    Image out;
    for (const RedEye& e : eyes) {
        // The radius scales with the width only and is at least 2 pixels; for x=0.5, y=0.25 on a
        // 1000×800 image the centre is (500, 600).
        const double cx = e.x * w, cy = (1 - e.y) * h, rad = std::max(e.r * w, 2.0);
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rad)) continue;
        // The disk's bounding box, one pixel wider each way, is clipped to the image; a box wholly
        // outside gives x0 > x1 or y0 > y1 and is skipped.
        const double x0 = std::max(std::trunc(cx - rad - 1), 0.0), x1 = std::min(std::trunc(cx + rad + 1), w - 1.0);
        const double y0 = std::max(std::trunc(cy - rad - 1), 0.0), y1 = std::min(std::trunc(cy + rad + 1), h - 1.0);
        if (x0 > x1 || y0 > y1) continue;
        if (out.empty()) {
            out = image.clone();
            out.extentX = image.extentX;
            out.extentY = image.extentY;
        }
        for (int j = int(y0); j <= int(y1); ++j)
            for (int k = int(x0); k <= int(x1); ++k) {
                double d = std::hypot(k - cx, j - cy);
                if (d > rad) continue;
                // Pixels are read from the copy, so where eyes overlap, the later eye tests values
                // the earlier one already lowered.
                float* p = out.pixel(k, j);
                double R = byteOf(p[0]), G = byteOf(p[1]), B = byteOf(p[2]);
                // The test works on bytes: R=200, G=100, B=90 passes, since 1.45·100+8 = 153 <
                // 200; any R of 60 or less never changes.
                if (!(R > 60 && R > 1.45 * std::max(G, B) + 8)) continue;
                // At d = 0.86·rad the weight is 1 − 0.14/0.28 = 0.5.
                double weight = d <= 0.72 * rad ? 1.0 : std::max(1 - (d - 0.72 * rad) / (0.28 * rad), 0.0);
                if (weight <= 0) continue;
                double target = std::min(0.85 * (G + B) / 2, R);
                // Continuing the example: target = min(0.85·95, 200) = 80.75, and red = trunc(200
                // + 0.5·(80.75−200)) = 140.
                double red = std::trunc(std::clamp(R + weight * (target - R), 0.0, 255.0));
                p[0] = float(red / 255.0);
            }
    }
    return out.empty() ? image : out;
}

}  // namespace orv::adjust::retouch
