#include "adjust/local/Masks.h"

#include "adjust/StepOperations.h"
#include "adjust/SliderCurves.h"
#include "imaging/Parallel.h"
#include "imaging/filters/color_controls.h"
#include "imaging/filters/pixel_kernel_avx2.h"
#include "imaging/filters/fast_blur.h"
#include "imaging/filters/highlight_shadow.h"
#include "imaging/filters/sharpen.h"
#include "imaging/simd/Avx2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace orv::adjust {

using imaging::Image;

namespace {

// A raw value as stored: none when missing; NaN when present but unusable.
std::optional<double> rawValue(const EditParams& p, const std::string& key) {
    auto it = p.find(key);
    if (it == p.end()) return std::nullopt;
    return it->second;
}

// The integer part of a present value; none for a value that is not finite
// or lies beyond the integer range (the mask is then skipped).
std::optional<long long> integerPart(double v) {
    if (!std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<long long>(std::trunc(v));
}

double field(const EditParams& p, int i, std::string_view name, double fallback) {
    return readParam(p, indexedKey("mask", i, name), fallback);
}

constexpr std::string_view kAdjustments[] = {"exposure", "brightness", "contrast", "saturation",
                                             "temp",     "clarity",    "highlights", "shadows"};

}  // namespace

std::optional<LocalMask> readMask(const EditParams& p, int i) {
    LocalMask m;
    double* slots[] = {&m.exposure, &m.brightness, &m.contrast, &m.saturation,
                       &m.temp,     &m.clarity,    &m.highlights, &m.shadows};
    bool any = false;
    for (int k = 0; k < 8; ++k) {
        *slots[k] = field(p, i, kAdjustments[k], 0.0);
        any = any || *slots[k] != 0;
    }
    if (!any) return std::nullopt;

    long long type = 0;
    if (auto raw = rawValue(p, indexedKey("mask", i, "type"))) {
        auto t = integerPart(*raw);
        if (!t) return std::nullopt;
        type = *t;
    }
    m.invert = field(p, i, "invert", 0.0) > 0;
    if (type == 1) {
        m.kind = LocalMask::Kind::Linear;
        m.x0 = field(p, i, "x0", 0.5);
        m.y0 = field(p, i, "y0", 0.0);
        m.x1 = field(p, i, "x1", 0.5);
        m.y1 = field(p, i, "y1", 1.0);
        if (m.x0 == m.x1 && m.y0 == m.y1) return std::nullopt;
    } else if (type == 2) {
        m.kind = LocalMask::Kind::Brush;
        long long count = 0;
        if (auto raw = rawValue(p, indexedKey("mask", i, "strokeCount"))) {
            auto c = integerPart(*raw);
            if (!c || *c < 0) return std::nullopt;
            count = std::min<long long>(*c, kMaxDabs);
        }
        for (int j = 0; j < count; ++j) {
            const std::string kx = indexedKey("mask", i, "s", j, "x"), ky = indexedKey("mask", i, "s", j, "y"),
                              kr = indexedKey("mask", i, "s", j, "r");
            if (!hasParam(p, kx) || !hasParam(p, ky) || !hasParam(p, kr)) continue;
            m.dabs.push_back({readParam(p, kx), readParam(p, ky), readParam(p, kr)});
        }
    } else {
        m.cx = field(p, i, "cx", 0.5);
        m.cy = field(p, i, "cy", 0.5);
        m.rx = std::max(field(p, i, "rx", 0.3), 0.02);
        m.ry = std::max(field(p, i, "ry", 0.3), 0.02);
        // A negative feather would put the inner radius outside the outer
        // one; it reads as a hard edge.
        m.feather = std::clamp(field(p, i, "feather", 0.5), 0.0, 0.95);
    }
    return m;
}

namespace {

// A radial or linear mask's shape on a w × h image, its numbers made once
// per row with maskWeight's arithmetic (each product as that rule forms it),
// so a row's weights are that rule's to the bit.
struct MaskShape {
    bool linear, invert;
    // Linear: the start point and the direction, and the length squared.
    double ax = 0, ay = 0, dx = 0, dy = 0, len2 = 1;
    // Radial: the outer and inner radii, the centre, the aspect factor.
    double r1 = 0, r0 = 0, cx = 0, cy = 0, aspect = 1;

    MaskShape(const LocalMask& m, int w, int h) : linear(m.kind == LocalMask::Kind::Linear), invert(m.invert) {
        if (linear) {
            ax = w * m.x0, ay = h * m.y0;
            const double bx = w * m.x1, by = h * m.y1;
            dx = bx - ax, dy = by - ay;
            len2 = dx * dx + dy * dy;
        } else {
            r1 = w * m.rx, r0 = r1 * (1 - m.feather);
            cx = w * m.cx, cy = h * m.cy;
            aspect = m.rx / m.ry;
        }
    }

    // The part of a pixel's weight that depends on its row alone.
    double rowTerm(int y) const {
        const double py = y + 0.5;
        return linear ? (py - ay) * dy : (py - cy) * aspect;
    }

    float weight(int x, double row) const {
        const double px = x + 0.5;
        double v;
        if (linear) {
            v = 1 - std::clamp(((px - ax) * dx + row) / len2, 0.0, 1.0);
        } else {
            const double ddx = px - cx;
            const double d = std::sqrt(ddx * ddx + row * row);
            v = d <= r0 ? 1 : d >= r1 ? 0 : (r1 - d) / (r1 - r0);
        }
        return float(invert ? 1 - v : v);
    }
};

// A mask's per-pixel adjustments with their numbers made once per mask
// (powers and exponentials per pixel cost more than the rest of the pass).
struct MaskAdjustment {
    bool exposure, controls, warmth;
    float gain = 1, u = 0;
    imaging::filters::ColorControls cc;

    explicit MaskAdjustment(const LocalMask& m)
        : exposure(m.exposure != 0), controls(m.brightness != 0 || m.contrast != 0 || m.saturation != 0),
          warmth(m.temp != 0) {
        if (exposure) gain = float(std::exp2(1.4 * powSigned(reach(m.exposure) / 2)));
        if (controls) {
            cc.brightness = float(0.38 * powSigned(reach(m.brightness)));
            cc.contrast = float(1 + 0.38 * powSigned(reach(m.contrast)));
            cc.saturation = float(1 + 0.55 * powSigned(reach(m.saturation)));
        }
        if (warmth) u = float(0.15 * powSigned(reach(m.temp)));
    }

    void apply(float* p) const {
        if (exposure) {
            p[0] *= gain; p[1] *= gain; p[2] *= gain;
        }
        if (controls) cc.process(p, 1);
        if (warmth) {
            p[0] *= 1 + u;
            p[2] *= 1 - u;
        }
    }
};

}  // namespace

float maskWeight(const LocalMask& m, int x, int y, int w, int h) {
    const MaskShape shape(m, w, h);
    return shape.weight(x, shape.rowTerm(y));
}

std::vector<float> brushPlane(const LocalMask& m, int w, int h) {
    std::vector<float> plane(std::size_t(w) * h, 0.0f);
    for (const MaskDab& d : m.dabs) {
        const double r = std::max(w * d.r, 2.0), r0 = r / 2;
        const double cx = w * d.x, cy = h * d.y;
        const int xa = std::max(0, int(std::floor(cx - r))), xb = std::min(w - 1, int(std::ceil(cx + r)));
        const int ya = std::max(0, int(std::floor(cy - r))), yb = std::min(h - 1, int(std::ceil(cy + r)));
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x) {
                const double dist = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                const double a = dist <= r0 ? 1 : dist >= r ? 0 : (r - dist) / (r - r0);
                float& v = plane[std::size_t(y) * w + x];
                v = float(a + v * (1 - a));  // source over
            }
    }
    if (m.invert)
        for (float& v : plane) v = 1 - v;
    return plane;
}

void adjustPixel(const LocalMask& m, float* p) { MaskAdjustment(m).apply(p); }

namespace {

// The weights of one row of a radial or linear shape, four at a time in
// doubles with weight()'s operations (the same bits); answers how many.
ORV_AVX2 int weightsAvx2(const MaskShape& s, double row, float* k, int width) {
    const __m256d half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m256d px = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3))), half);
        __m256d v;
        if (s.linear) {
            const __m256d t = _mm256_div_pd(
                _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(px, _mm256_set1_pd(s.ax)), _mm256_set1_pd(s.dx)),
                              _mm256_set1_pd(row)),
                _mm256_set1_pd(s.len2));
            // The clamp answers +0 for -0 where std::clamp keeps -0: 1 - t is 1 either way.
            v = _mm256_sub_pd(one, _mm256_min_pd(_mm256_max_pd(t, zero), one));
        } else {
            const __m256d ddx = _mm256_sub_pd(px, _mm256_set1_pd(s.cx));
            const __m256d d = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(ddx, ddx), _mm256_set1_pd(row * row)));
            const __m256d r1 = _mm256_set1_pd(s.r1), r0 = _mm256_set1_pd(s.r0);
            v = _mm256_div_pd(_mm256_sub_pd(r1, d), _mm256_sub_pd(r1, r0));
            v = _mm256_blendv_pd(v, zero, _mm256_cmp_pd(d, r1, _CMP_GE_OQ));
            v = _mm256_blendv_pd(v, one, _mm256_cmp_pd(d, r0, _CMP_LE_OQ));
        }
        if (s.invert) v = _mm256_sub_pd(one, v);
        _mm_storeu_ps(k + x, _mm256_cvtpd_ps(v));
    }
    return x;
}

// p + k (a - p) where the mask reaches, p elsewhere.
ORV_AVX2 inline __m256 mix(__m256 p, __m256 a, __m256 k, __m256 reached) {
    return _mm256_blendv_ps(p, _mm256_add_ps(p, _mm256_mul_ps(k, _mm256_sub_ps(a, p))), reached);
}

// What one mask's row needs: its shape (radial, linear) or brush plane, its
// adjustments, and the adjusted copy when they read neighbours.
struct MaskRow {
    std::shared_ptr<const LocalMask> mask;
    MaskAdjustment adjust;
    std::shared_ptr<const std::vector<float>> brush;
    std::shared_ptr<const Image> adjusted;

    explicit MaskRow(std::shared_ptr<const LocalMask> m) : mask(std::move(m)), adjust(*mask) {}

    // in → out (which may be in): each pixel blended toward its adjusted
    // colour by the mask's weight; pixels the mask does not reach are copied.
    void operator()(const float* in, float* out, int width, int y, int height) const {
        const float* k = brush ? brush->data() + std::size_t(y) * std::size_t(width) : nullptr;
        if (!k) {
            thread_local std::vector<float> weights;
            weights.resize(std::size_t(width));
            const MaskShape shape(*mask, width, height);
            const double row = shape.rowTerm(y);
            int x = imaging::simd::haveAvx2() ? weightsAvx2(shape, row, weights.data(), width) : 0;
            for (; x < width; ++x) weights[std::size_t(x)] = shape.weight(x, row);
            k = weights.data();
        }
        const float* adj = adjusted ? adjusted->row(y) : nullptr;
        int x = imaging::simd::haveAvx2() ? blendAvx2(k, in, adj, out, width) : 0;
        for (; x < width; ++x) {
            const float* p = in + 4 * x;
            float* o = out + 4 * x;
            if (k[x] <= 0) {
                if (o != p) std::copy_n(p, 4, o);
                continue;
            }
            float a[4] = {p[0], p[1], p[2], p[3]};
            if (adj) std::copy_n(adj + 4 * x, 4, a);
            else adjust.apply(a);
            for (int c = 0; c < 4; ++c) o[c] = p[c] + k[x] * (a[c] - p[c]);
        }
    }

    // The blend eight pixels at a time, with apply()'s and the blend's
    // operations in their order (the same bits); answers how many.
    ORV_AVX2 int blendAvx2(const float* k, const float* in, const float* adj, float* out, int width) const {
        // loadPixels8 lays pixels 0..7 in lanes 0 2 4 6 1 3 5 7.
        const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256 gain = _mm256_set1_ps(adjust.gain), warm = _mm256_set1_ps(1 + adjust.u),
                     cool = _mm256_set1_ps(1 - adjust.u);
        const imaging::filters::ColorControls8 controls(adjust.cc);
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m256 kv = _mm256_loadu_ps(k + x);
            if (_mm256_movemask_ps(_mm256_cmp_ps(kv, _mm256_setzero_ps(), _CMP_GT_OQ)) == 0) {
                if (out != in) std::memcpy(out + 4 * x, in + 4 * x, 8 * 4 * sizeof(float));
                continue;
            }
            const __m256 kl = _mm256_permutevar8x32_ps(kv, order);
            const __m256 reached = _mm256_cmp_ps(kl, _mm256_setzero_ps(), _CMP_GT_OQ);
            const imaging::simd::Planes8 p = imaging::simd::loadPixels8(in + 4 * x);
            imaging::simd::Planes8 a = adj ? imaging::simd::loadPixels8(adj + 4 * x) : p;
            if (!adj) {
                if (adjust.exposure) {
                    a.r = _mm256_mul_ps(a.r, gain);
                    a.g = _mm256_mul_ps(a.g, gain);
                    a.b = _mm256_mul_ps(a.b, gain);
                }
                if (adjust.controls) controls(a);
                if (adjust.warmth) {
                    a.r = _mm256_mul_ps(a.r, warm);
                    a.b = _mm256_mul_ps(a.b, cool);
                }
            }
            imaging::simd::storePixels8(out + 4 * x, {mix(p.r, a.r, kl, reached), mix(p.g, a.g, kl, reached),
                                                      mix(p.b, a.b, kl, reached), mix(p.a, a.a, kl, reached)});
        }
        return x;
    }
};

RowOp maskRowOp(std::shared_ptr<const MaskRow> r) {
    return RowOp::fromCopying(
        [r](const float* in, float* out, int width, int y, int height) { (*r)(in, out, width, y, height); });
}

// The fully adjusted copy of a mask whose adjustments read neighbours.
Image adjustedCopy(const LocalMask& m, const Image& im, double renderScale) {
    Image a = im.clone();
    const int w = a.width();
    const MaskAdjustment adjustment(m);
    imaging::forEachRowBand(a.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) adjustment.apply(a.row(y) + 4 * x);
    });
    if (m.clarity > 0) {
        a = imaging::filters::unsharpMask(a, float(20 * renderScale), float(0.35 * reach(m.clarity)));
    } else if (m.clarity < 0) {
        const Image blurred = imaging::filters::gaussianBlur(a, float(8 * renderScale));
        const float t = float(std::min(-0.4 * reach(m.clarity), 0.6));
        imaging::forEachRowBand(a.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* p = a.row(y);
                const float* b = blurred.row(y);
                for (int x = 0; x < 4 * w; ++x) p[x] += t * (b[x] - p[x]);
            }
        });
    }
    if (m.highlights < 0 || m.shadows > 0) {
        imaging::filters::HighlightShadow hs;
        hs.highlightAmount = float(m.highlights < 0 ? 1 + std::max(m.highlights, -1.0) : 1.0);
        hs.shadowAmount = float(std::clamp(m.shadows, 0.0, 1.0));
        hs.radius = 2.0f;
        a = imaging::filters::highlightShadowAdjust(a, hs);
    }
    return a;
}

}  // namespace

void addLocalMasks(Plan& plan, int step, const EditParams& params, int count, double renderScale) {
    const int n = std::min(count, kMaxMasks);
    for (int i = 0; i < n; ++i) {
        auto mask = readMask(params, i);
        if (!mask) continue;
        auto m = std::make_shared<const LocalMask>(std::move(*mask));
        if (m->kind != LocalMask::Kind::Brush && !m->needsNeighbourhood()) {
            plan.pixel(step, maskRowOp(std::make_shared<const MaskRow>(m)));
            continue;
        }
        plan.guided(step, [m, renderScale](const Image& im) -> RowOp {
            auto r = std::make_shared<MaskRow>(m);
            if (m->kind == LocalMask::Kind::Brush)
                r->brush = std::make_shared<const std::vector<float>>(brushPlane(*m, im.width(), im.height()));
            if (m->needsNeighbourhood()) r->adjusted = std::make_shared<const Image>(adjustedCopy(*m, im, renderScale));
            return maskRowOp(std::move(r));
        });
    }
}

Image applyLocalMasks(const Image& image, const EditParams& params, int count, double renderScale) {
    Plan plan;
    addLocalMasks(plan, 25, params, count, renderScale);
    return plan.run(image);
}

}  // namespace orv::adjust
