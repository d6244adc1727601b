#include "adjust/Masks.h"

#include "adjust/LaterSteps.h"
#include "adjust/SliderCurves.h"
#include "imaging/Parallel.h"
#include "imaging/filters/color_controls.h"
#include "imaging/filters/fast_blur.h"
#include "imaging/filters/highlight_shadow.h"
#include "imaging/filters/sharpen.h"

#include <algorithm>
#include <cmath>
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
        const float* wrow = brush ? brush->data() + std::size_t(y) * std::size_t(width) : nullptr;
        const MaskShape shape(*mask, width, height);
        const double row = shape.rowTerm(y);
        const float* adj = adjusted ? adjusted->row(y) : nullptr;
        for (int x = 0; x < width; ++x) {
            const float k = wrow ? wrow[x] : shape.weight(x, row);
            const float* p = in + 4 * x;
            float* o = out + 4 * x;
            if (k <= 0) {
                if (o != p) std::copy_n(p, 4, o);
                continue;
            }
            float a[4] = {p[0], p[1], p[2], p[3]};
            if (adj) std::copy_n(adj + 4 * x, 4, a);
            else adjust.apply(a);
            for (int c = 0; c < 4; ++c) o[c] = p[c] + k * (a[c] - p[c]);
        }
    }
};

RowOp maskRowOp(std::shared_ptr<const MaskRow> r) {
    return RowOp([r](float* px, int width, int y, int height) { (*r)(px, px, width, y, height); },
                 [r](const float* in, float* out, int width, int y, int height) { (*r)(in, out, width, y, height); });
}

// The fully adjusted copy of a mask whose adjustments read neighbours.
Image adjustedCopy(const LocalMask& m, const Image& im, double renderScale) {
    Image a = im.clone();
    const int w = a.width();
    imaging::forEachRowBand(a.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) adjustPixel(m, a.row(y) + 4 * x);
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
