#include "imaging/geometry/Geometry.h"

#include "imaging/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace orv::imaging {

namespace {

constexpr double kMinAngle = 0.05;    // degrees; smaller straightenings are ignored
constexpr double kMinCropSide = 0.01;  // normalised
constexpr double kMinCropPixels = 4;   // a crop must keep more than this

bool angleApplies(double degrees) { return std::isfinite(degrees) && std::fabs(degrees) > kMinAngle; }

// Source pixel = (sx0 + x'·dxx + y'·dxy, sy0 + x'·dyx + y'·dyy) for output (x', y').
struct IntMap {
    int outW, outH;
    int sx0, dxx, dxy;
    int sy0, dyx, dyy;
};

// Remaps whole pixels by an exact integer map (turns and mirrors), in tiles
// so that column-wise reads of a transposing map stay in cache.
Image remap(const Image& src, const IntMap& m) {
    Image out(m.outW, m.outH);
    constexpr int kTile = 64;
    forEachRowBand(m.outH, [&](int y0, int y1) {
        for (int xt = 0; xt < m.outW; xt += kTile) {
            const int xe = std::min(m.outW, xt + kTile);
            for (int y = y0; y < y1; ++y) {
                float* d = out.pixel(xt, y);
                int sx = m.sx0 + xt * m.dxx + y * m.dxy;
                int sy = m.sy0 + xt * m.dyx + y * m.dyy;
                for (int x = xt; x < xe; ++x, d += 4, sx += m.dxx, sy += m.dyx)
                    std::memcpy(d, src.pixel(sx, sy), 4 * sizeof(float));
            }
        }
    }, kTile);
    return out;
}

IntMap mapForOrientation(int o, int W, int H) {
    switch (o) {
        case 2: return {W, H, W - 1, -1, 0, 0, 0, 1};             // mirror left-right
        case 3: return {W, H, W - 1, -1, 0, H - 1, 0, -1};        // half turn
        case 4: return {W, H, 0, 1, 0, H - 1, 0, -1};             // mirror top-bottom
        case 5: return {H, W, 0, 0, 1, 0, 1, 0};                  // transpose
        case 6: return {H, W, 0, 0, 1, H - 1, -1, 0};             // quarter turn clockwise
        case 7: return {H, W, W - 1, 0, -1, H - 1, -1, 0};        // transverse
        case 8: return {H, W, W - 1, 0, -1, 0, 1, 0};             // quarter turn anticlockwise
        default: return {W, H, 0, 1, 0, 0, 0, 1};
    }
}

Image atOrigin(Image img) {
    img.extentX = 0;
    img.extentY = 0;
    return img;
}

// Bounding box half-extents of a w x h frame turned by `degrees`.
void rotatedHalfExtents(int w, int h, double degrees, double& ex, double& ey) {
    const double r = degrees * std::numbers::pi / 180.0;
    const double c = std::fabs(std::cos(r)), s = std::fabs(std::sin(r));
    ex = 0.5 * w * c + 0.5 * h * s;
    ey = 0.5 * w * s + 0.5 * h * c;
}

}  // namespace

Image rotate90Steps(const Image& img, int steps) {
    const int n = steps & 3;
    if (n == 0 || img.empty()) return img;
    static constexpr int kOrientationForTurns[4] = {1, 6, 3, 8};
    return remap(img, mapForOrientation(kOrientationForTurns[n], img.width(), img.height()));
}

Image applyExifOrientation(const Image& img, int orientation) {
    if (orientation < 2 || orientation > 8 || img.empty()) return img;
    return remap(img, mapForOrientation(orientation, img.width(), img.height()));
}

Rect straightenedCanvas(int width, int height, double degrees) {
    if (!angleApplies(degrees)) return {0, 0, width, height};
    double ex, ey;
    rotatedHalfExtents(width, height, degrees, ex, ey);
    const double cx = 0.5 * width, cy = 0.5 * height;
    // Whole-pixel hull: origin down, far edge up. The 1e-9 keeps rounding
    // noise of sin/cos from adding a pixel at exact multiples of 90 degrees.
    const double x0 = std::floor(cx - ex + 1e-9), x1 = std::ceil(cx + ex - 1e-9);
    const double y0 = std::floor(cy - ey + 1e-9), y1 = std::ceil(cy + ey - 1e-9);
    return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

Rect cropRect(int width, int height, std::span<const double> crop) {
    if (crop.size() < 4 || width <= 0 || height <= 0) return {};
    const double x = crop[0], y = crop[1], w = crop[2], h = crop[3];
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h))) return {};
    if (w <= kMinCropSide || h <= kMinCropSide) return {};
    const double W = width, H = height;
    // Worked in bottom-up coordinates (y up from the bottom edge), where the
    // snapping rule is defined, then turned back to top-down rows at the end.
    const double rx = x * W, rw = w * W, rh = h * H;
    const double ry = H - y * H - h * H;
    double ix0 = std::max(rx, 0.0), ix1 = std::min(rx + rw, W);
    double iy0 = std::max(ry, 0.0), iy1 = std::min(ry + rh, H);
    if (ix1 - ix0 <= kMinCropPixels || iy1 - iy0 <= kMinCropPixels) return {};
    const double sx = std::round(ix0), sy = std::round(iy0);
    const double sw = std::floor(ix1 - ix0), sh = std::floor(iy1 - iy0);
    const double fx0 = std::max(sx, 0.0), fx1 = std::min(sx + sw, W);
    const double fy0 = std::max(sy, 0.0), fy1 = std::min(sy + sh, H);
    if (fx1 - fx0 <= kMinCropPixels || fy1 - fy0 <= kMinCropPixels) return {};
    const int left = int(fx0), cw = int(fx1 - fx0), ch = int(fy1 - fy0);
    const int top = height - int(fy0) - ch;
    return {left, top, cw, ch};
}

Placement planRotateAndCrop(int width, int height, std::span<const double> crop) {
    Placement p;
    const double degrees = crop.size() >= 5 ? crop[4] : 0.0;
    p.rotates = angleApplies(degrees);
    const Rect canvas = straightenedCanvas(width, height, p.rotates ? degrees : 0.0);
    p.canvasW = canvas.w;
    p.canvasH = canvas.h;
    Rect r = cropRect(canvas.w, canvas.h, crop);
    p.crop = r.empty() ? Rect{0, 0, canvas.w, canvas.h} : r;
    if (p.rotates) {
        // Output pixel -> canvas point q -> source point, turning about the
        // centre by -degrees (positive degrees turn the picture clockwise as
        // seen, with y pointing down).
        const double rad = degrees * std::numbers::pi / 180.0;
        const double c = std::cos(rad), s = std::sin(rad);
        const double cx = 0.5 * width, cy = 0.5 * height;
        const double qx0 = canvas.x + p.crop.x - cx, qy0 = canvas.y + p.crop.y - cy;
        p.outToSrc = {c, s, -s, c, cx + c * qx0 + s * qy0, cy - s * qx0 + c * qy0};
    } else {
        p.outToSrc = {1, 0, 0, 1, double(p.crop.x), double(p.crop.y)};
    }
    return p;
}

Image rotateNormalized(const Image& img, double degrees) {
    if (!angleApplies(degrees) || img.empty()) return img;
    const double full[5] = {0, 0, 1, 1, degrees};
    return rotateAndCrop(img, full);
}

Image cropNormalized(const Image& img, std::span<const double> crop) {
    if (img.empty()) return img;
    const Rect r = cropRect(img.width(), img.height(), crop);
    if (r.empty()) return img;
    return atOrigin(img.view(r));
}

Image rotateAndCrop(const Image& img, std::span<const double> crop) {
    if (img.empty()) return img;
    const Placement p = planRotateAndCrop(img.width(), img.height(), crop);
    if (!p.rotates) return cropNormalized(img, crop);
    if (std::int64_t(p.crop.w) * p.crop.h > kMaxPixels) return img;
    Image out = warpAffine(img, p.outToSrc, p.crop.w, p.crop.h);
    return out.empty() ? img : out;
}

}  // namespace orv::imaging
