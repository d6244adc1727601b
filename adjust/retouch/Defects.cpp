/*
 * Finds hairs, specks and scratches on a downscaled luma copy of the image and returns a soft mask
 * of them at full size. Opening and closing with a radius-4 disk give each pixel's bright or dark
 * contrast, which is thresholded against local texture. Touching candidates are grouped and then
 * filtered by peak, shape, size mode, surrounding texture, eye guards, exclusion points and
 * crowding. Survivors are painted, resized back, grown and blurred. Eyes are detected only when
 * some component survives the earlier tests.
 */
#include "adjust/retouch/Defects.h"

#include "adjust/retouch/Fill.h"
#include "imaging/Parallel.h"
#include "platform/vision/Eyes.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace orv::adjust::retouch {

using imaging::Image;

namespace {

// Pixels are flat indices y*W+x into the working copy; cx, cy is the integer centroid and sigmaS
// the spread of the opened luma around the component.
struct Component {
    std::vector<int> pixels;
    int cx = 0, cy = 0;
    float sigmaS = 0;
};

// The 49-offset disk (|d| ≤ 4) of the detector: its own shape, not an ellipse.
cv::Mat detectorDisk() { return diskKernel(4.0); }

// Rec. 601 weights over the first three floats of each four-channel pixel, computed at full
// resolution before any downscaling.
cv::Mat lumaOf(const Image& image) {
    cv::Mat y(image.height(), image.width(), CV_32F);
    imaging::forEachRowBand(image.height(), [&](int y0, int y1) {
        for (int r = y0; r < y1; ++r) {
            const float* p = image.row(r);
            float* o = y.ptr<float>(r);
            for (int x = 0; x < image.width(); ++x)
                o[x] = 0.299f * p[4 * x] + 0.587f * p[4 * x + 1] + 0.114f * p[4 * x + 2];
        }
    });
    return y;
}

// The detector takes 8-bit grey, so luma is scaled by 255, and convertTo saturates values outside
// 0..1. Each found eye box is widened by eyeGuard.
std::vector<cv::Rect2d> detectEyeGuards(const cv::Mat& Y) {
    cv::Mat grey;
    Y.convertTo(grey, CV_8U, 255.0);
    std::vector<cv::Rect2d> out;
    for (const auto& e : platform::vision::detectEyes(grey.ptr<std::uint8_t>(), grey.cols, grey.rows, grey.step))
        out.push_back(eyeGuard(e.x, e.y, e.w, e.h));
    return out;
}

// 8-connected flood fill with an explicit stack; pixels are marked when pushed, so each one joins
// exactly one component.
std::vector<std::vector<int>> components(const cv::Mat& cand) {
    const int W = cand.cols, H = cand.rows;
    std::vector<std::uint8_t> seen(std::size_t(W) * H, 0);
    std::vector<std::vector<int>> out;
    std::vector<int> stack;
    for (int i = 0; i < W * H; ++i) {
        if (seen[i] || !cand.ptr<std::uint8_t>()[i]) continue;
        std::vector<int> comp;
        stack.push_back(i);
        seen[i] = 1;
        while (!stack.empty()) {
            int p = stack.back();
            stack.pop_back();
            comp.push_back(p);
            int px = p % W, py = p / W;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int x = px + dx, y = py + dy;
                    if (x < 0 || y < 0 || x >= W || y >= H) continue;
                    int q = y * W + x;
                    if (!seen[q] && cand.ptr<std::uint8_t>()[q]) {
                        seen[q] = 1;
                        stack.push_back(q);
                    }
                }
        }
        out.push_back(std::move(comp));
    }
    return out;
}

}  // namespace

cv::Rect2d eyeGuard(double x, double y, double w, double h) {
    // Pads 40% of the width plus 3 on each side, and 60% of the height plus 3: a 20×10 box at
    // (100, 50) becomes (89, 41, 42, 28).
    double px = 0.4 * w + 3, py = 0.6 * h + 3;
    return {x - px, y - py, w + 2 * px, h + 2 * py};
}

std::optional<cv::Mat> advancedDefectMask(const Image& image, const DefectOptions& opt) {
    const int ew = image.width(), eh = image.height();
    if (image.empty() || ew <= 32 || eh <= 32) return std::nullopt;
    // A 3000×2000 image gives f = 0.5 and a 1500×1000 copy; images already within 1500 keep f = 1.
    // Neither side drops below 16.
    const double f = std::min(1500.0 / std::max(ew, eh), 1.0);
    const int W = std::max(int(std::lround(ew * f)), 16), H = std::max(int(std::lround(eh * f)), 16);
    cv::Mat Y = lumaOf(image);
    if (W != ew || H != eh) {
        cv::Mat small;
        cv::resize(Y, small, cv::Size(W, H), 0, 0, cv::INTER_AREA);
        Y = small;
    }
    // A NaN would spread through every min and max below, so it is zeroed first.
    cv::patchNaNs(Y, 0);
    const double s = std::clamp(std::isfinite(opt.strength) ? opt.strength / 100 : 0.0, 0.0, 1.0);

    const cv::Mat disk = detectorDisk();
    cv::Mat er, O, di, C;
    // O is the opening, which drops bright features narrower than the disk; C is the closing,
    // which fills dark ones. Y−O and C−Y are the two top-hats.
    cv::erode(Y, er, disk, {-1, -1}, 1, cv::BORDER_REPLICATE);
    cv::dilate(er, O, disk, {-1, -1}, 1, cv::BORDER_REPLICATE);
    cv::dilate(Y, di, disk, {-1, -1}, 1, cv::BORDER_REPLICATE);
    cv::erode(di, C, disk, {-1, -1}, 1, cv::BORDER_REPLICATE);
    cv::Mat bright = Y - O, dark = C - Y, T;
    cv::max(bright, dark, T);
    cv::max(T, 0.0, T);

    cv::Mat sum, sqsum;
    // Integral sums of O give the mean and variance over a 17×17 window clipped at the edges,
    // where n counts only the pixels inside.
    cv::integral(O, sum, sqsum, CV_64F, CV_64F);
    cv::Mat cand(H, W, CV_8U);
    // Strength 0 gives a floor of 0.085 and a factor of 8; strength 1 gives 0.045 and 4, so
    // stronger settings accept fainter features.
    const float thrBase = float(0.085 - 0.04 * s), thrK = float(8 - 4 * s);
    imaging::forEachRowBand(H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            int ya = std::max(y - 8, 0), yb = std::min(y + 9, H);
            for (int x = 0; x < W; ++x) {
                int xa = std::max(x - 8, 0), xb = std::min(x + 9, W);
                double n = double(yb - ya) * (xb - xa);
                double s1 = sum.at<double>(yb, xb) - sum.at<double>(ya, xb) - sum.at<double>(yb, xa) + sum.at<double>(ya, xa);
                double s2 = sqsum.at<double>(yb, xb) - sqsum.at<double>(ya, xb) - sqsum.at<double>(yb, xa) + sqsum.at<double>(ya, xa);
                double var = std::max(s2 / n - (s1 / n) * (s1 / n), 0.0);
                float thr = std::max(thrBase, thrK * float(std::sqrt(var)));
                float t = T.at<float>(y, x);
                // The threshold never exceeds 0.35: with s = 0 and a local deviation of 0.05, thr
                // = 0.4, so t > 0.35 is used instead.
                cand.at<std::uint8_t>(y, x) = thr < 0.35f ? t > thr : t > 0.35f;
            }
        }
    });

    int mode = opt.mode;
    std::vector<Component> kept;
    const float* Tp = T.ptr<float>();
    const float* Op = O.ptr<float>();
    for (auto& pix : components(cand)) {
        const int n = int(pix.size());
        if (n < 3) continue;
        float peak = 0;
        int minx = W, maxx = -1, miny = H, maxy = -1;
        double mx = 0, my = 0;
        for (int p : pix) {
            peak = std::max(peak, Tp[p]);
            int x = p % W, y = p / W;
            minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
            mx += x, my += y;
        }
        // The strongest pixel must reach 0.115 at s = 0, or 0.075 at s = 1.
        if (peak < 0.115 - 0.04 * s) continue;
        int longSide = std::max(maxx - minx + 1, maxy - miny + 1);
        double thick = double(n) / longSide;
        bool elongated = false;
        if (thick > 3.4) {
            double ax = mx / n, ay = my / n, a = 0, b = 0, c = 0;
            for (int p : pix) {
                double dx = p % W - ax, dy = p / W - ay;
                a += dx * dx, b += dx * dy, c += dy * dy;
            }
            a /= n, b /= n, c /= n;
            // These are the eigenvalues of the pixel covariance; a ratio of at least 8 marks a
            // thick but line-like shape. The max keeps a zero minor axis from dividing by zero.
            double root = std::sqrt((a - c) * (a - c) + 4 * b * b);
            double l1 = (a + c + root) / 2, l2 = (a + c - root) / 2;
            elongated = l1 / std::max(l2, 0.000001) >= 8;
        }
        bool hairLike = (thick <= 3.4 || elongated) && longSide >= 8 && longSide <= 400;
        // Mode 1 keeps only hair-like shapes under 1201 pixels, mode 2 any shape under 141;
        // otherwise the limit depends on the shape.
        bool sizeOk = mode == 1 ? hairLike && n < 1201 : mode == 2 ? n < 141 : (hairLike ? n < 1201 : n < 141);
        if (!sizeOk) continue;

        int gx0 = std::max(minx - 6, 0), gx1 = std::min(maxx + 6, W - 1);
        int gy0 = std::max(miny - 6, 0), gy1 = std::min(maxy + 6, H - 1);
        double so = 0, so2 = 0, rt = 0;
        int ns = 0, nr = 0;
        // Sampled every second pixel over the box grown by 6. sigmaS measures the texture of the
        // opened luma; ringT is the mean contrast beyond 2 pixels outside the box.
        for (int y = gy0; y <= gy1; y += 2)
            for (int x = gx0; x <= gx1; x += 2) {
                double o = Op[y * W + x];
                so += o, so2 += o * o, ++ns;
                if (x < minx - 2 || x > maxx + 2 || y < miny - 2 || y > maxy + 2) rt += Tp[y * W + x], ++nr;
            }
        double sigmaS = std::sqrt(std::max(so2 / ns - (so / ns) * (so / ns), 0.0));
        double ringT = nr ? rt / nr : 0;
        int cx = int(mx / n), cy = int(my / n);
        bool included = false;
        // Inclusion points are fractions of the image, scaled to working pixels; their radius is
        // 6% of the longer side.
        const double inR = 0.06 * std::max(W, H);
        for (auto [ix, iy] : opt.inclusion)
            if (std::hypot(ix * W - cx, iy * H - cy) <= inR) included = true;
        // Unless included, a component is dropped on textured ground when it is not strongly
        // contrasted, or when its ring is itself busy.
        if (!included && ((sigmaS > 0.045 && peak < 0.5) || (nr > 0 && ringT > 0.042 && sigmaS > 0.014))) continue;
        kept.push_back({std::move(pix), cx, cy, float(sigmaS)});
    }
    if (kept.empty()) return std::nullopt;

    const std::vector<cv::Rect2d> eyes = opt.eyes ? *opt.eyes : detectEyeGuards(Y);
    // Centroids bucketed in 32-pixel cells: the neighbours within 32 pixels
    // lie in the 3 × 3 cells around a centroid's own.
    std::unordered_map<std::int64_t, std::vector<int>> buckets;
    auto cellKey = [](int cx, int cy) { return std::int64_t(cx >> 5) * 1000003 + (cy >> 5); };
    for (int i = 0; i < int(kept.size()); ++i) buckets[cellKey(kept[i].cx, kept[i].cy)].push_back(i);

    cv::Mat bytes = cv::Mat::zeros(H, W, CV_32F);
    bool any = false;
    // The exclusion radius is 1.5% of the longer side, but at least 10 working pixels.
    const double exR = std::max(0.015 * std::max(W, H), 10.0);
    const int base = int(std::lround(4 * s)) + 3;
    for (int i = 0; i < int(kept.size()); ++i) {
        const Component& k = kept[i];
        bool inEye = std::any_of(eyes.begin(), eyes.end(), [&](const cv::Rect2d& r) {
            return k.cx >= r.x && k.cx < r.x + r.width && k.cy >= r.y && k.cy < r.y + r.height;
        });
        if (inEye) continue;
        bool excluded = false;
        for (auto [ex, ey] : opt.exclusion)
            if (std::hypot(ex * W - k.cx, ey * H - k.cy) <= exR) excluded = true;
        if (excluded) continue;
        // base runs from 3 to 7; on smooth ground (sigmaS < 0.015) the limit rises to 5·base+10,
        // so 3 becomes 25 at s = 0. Crowded components are taken for texture.
        int limit = k.sigmaS < 0.015f ? 5 * base + 10 : base;
        int near = 0;
        for (int by = -1; by <= 1; ++by)
            for (int bx = -1; bx <= 1; ++bx) {
                auto it = buckets.find(std::int64_t((k.cx >> 5) + bx) * 1000003 + ((k.cy >> 5) + by));
                if (it == buckets.end()) continue;
                for (int j : it->second) {
                    if (j == i) continue;
                    double dx = kept[j].cx - k.cx, dy = kept[j].cy - k.cy;
                    // 1024 is 32², so only centroids within 32 pixels count, which is why the 3×3
                    // cells suffice.
                    near += dx * dx + dy * dy <= 1024;
                }
            }
        if (near > limit) continue;
        for (int p : k.pixels) bytes.ptr<float>()[p] = 1.0f;
        any = true;
    }
    if (!any) return std::nullopt;

    // sx converts working pixels to full-size ones: at sx = 2 the mask grows by 1.4 and blurs with
    // sigma 1.0.
    const double sx = double(ew) / W;
    cv::Mat mask;
    if (W != ew || H != eh)
        cv::resize(bytes, mask, cv::Size(ew, eh), 0, 0, cv::INTER_LINEAR);
    else
        mask = bytes;
    cv::Mat grown;
    dilateDisk(mask, grown, std::max(0.7 * sx, 1.0));
    blurMask(grown, std::max(0.5 * sx, 0.6));
    return grown;
}

}  // namespace orv::adjust::retouch
