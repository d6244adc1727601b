#include "adjust/tone/CurvesHsl.h"

#include "platform/numbers.h"
#include "adjust/StepOperations.h"
#include "imaging/Parallel.h"
#include "imaging/filters/tone_curve.h"
#include "imaging/simd/Avx2.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace orv::adjust {

using imaging::filters::ColorCube;

namespace {

// One cube kind's single-entry cache. The lock guards only the key compare
// and the copy of the shared cube, never the build. The cube is kept whole,
// so a hit neither copies its entries nor scans them for flat cells again.
struct CubeSlot {
    std::mutex lock;
    std::string key;
    std::optional<ColorCube> cube;
    std::atomic<int> builds{0};
};

CubeSlot& curveCubeCacheLock() {
    static CubeSlot slot;
    return slot;
}
CubeSlot& hslCubeCacheLock() {
    static CubeSlot slot;
    return slot;
}

template <class Build>
ColorCube cachedCube(CubeSlot& slot, const std::string& key, int dim, Build&& build) {
    {
        std::lock_guard g(slot.lock);
        if (slot.cube && slot.key == key) return *slot.cube;
    }
    ColorCube made(dim, build());
    slot.builds.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard g(slot.lock);
    slot.key = key;
    slot.cube = made;
    return made;
}


// Fills dim³ entries in parallel over the blue planes; fn(r, g, b) gives one
// entry's colour for the grid coordinates.
template <class Fn>
std::vector<float> fillCube(int dim, Fn&& fn) {
    std::vector<float> out(std::size_t(dim) * dim * dim * 4);
    imaging::forEachRowBand(dim, [&](int b0, int b1) {
        for (int bi = b0; bi < b1; ++bi)
            for (int gi = 0; gi < dim; ++gi)
                for (int ri = 0; ri < dim; ++ri) {
                    float* e = out.data() + 4 * (std::size_t(ri) + std::size_t(dim) * (gi + std::size_t(dim) * bi));
                    auto c = fn(ri, gi, bi);
                    e[0] = float(c[0]);
                    e[1] = float(c[1]);
                    e[2] = float(c[2]);
                    e[3] = 1.0f;
                }
    }, 1);
    return out;
}

double hslComponent(double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

std::array<double, 24> hslValues(const EditParams& params) {
    std::array<double, 24> v{};
    for (int i = 0; i < 24; ++i) v[i] = readParam(params, hslParamKeys()[i], 0.0);
    return v;
}

}  // namespace

std::optional<Curve5> curvePoints(std::string_view prefix, const EditParams& params) {
    Curve5 pts;
    bool changed = false;
    for (int i = 0; i < 5; ++i) {
        const double d = i * 0.25;
        const double x = readParam(params, indexedKey(prefix, i, "x"), d);
        const double y = readParam(params, indexedKey(prefix, i, "y"), d);
        if (std::fabs(x - d) > 0.001 || std::fabs(y - d) > 0.001) changed = true;
        pts[i] = {float(x), float(y)};
    }
    if (!changed) return std::nullopt;
    return pts;
}

float interpCurve(const Curve5& p, float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    std::size_t i = 0;
    while (i + 2 < p.size() && !(x <= p[i + 1].x)) ++i;
    const CurveXY a = p[i], b = p[i + 1];
    const float t = a.x < b.x ? (x - a.x) / (b.x - a.x) : 0.0f;
    return std::clamp(a.y + (b.y - a.y) * t, 0.0f, 1.0f);
}

std::string sig(const std::optional<Curve5>& points) {
    if (!points) return "-";
    std::string s;
    for (std::size_t i = 0; i < points->size(); ++i) {
        if (i) s += ';';
        s += platform::formatFixed((*points)[i].x, 3) + "," + platform::formatFixed((*points)[i].y, 3);
    }
    return s;
}

const std::array<HslBand, 8>& hslColors() {
    static const std::array<HslBand, 8> bands{{{"red", 0},
                                               {"orange", 30},
                                               {"yellow", 60},
                                               {"green", 120},
                                               {"aqua", 180},
                                               {"blue", 240},
                                               {"purple", 280},
                                               {"magenta", 320}}};
    return bands;
}

const std::array<std::string, 24>& hslParamKeys() {
    static const std::array<std::string, 24> keys = [] {
        std::array<std::string, 24> k;
        int n = 0;
        for (const HslBand& b : hslColors())
            for (const char* f : {"_h", "_s", "_l"}) k[n++] = std::string("hsl_") + b.name + f;
        return k;
    }();
    return keys;
}

std::string curveCubeKey(const EditParams& params) {
    return sig(curvePoints("cr", params)) + "|" + sig(curvePoints("cg", params)) + "|" +
           sig(curvePoints("cb", params));
}

std::string hslCubeKey(const EditParams& params) {
    std::string key;
    const auto v = hslValues(params);
    for (int i = 0; i < 24; ++i) {
        if (i) key += ',';
        key += platform::formatFixed(v[i], 3);
    }
    return key;
}

std::vector<float> buildCurveCube(const std::optional<Curve5>& r, const std::optional<Curve5>& g,
                                  const std::optional<Curve5>& b) {
    constexpr int n = kCurveCubeDim;
    auto map = [](const std::optional<Curve5>& c, int i) {
        const float t = float(i) / float(n - 1);
        return c ? interpCurve(*c, t) : t;
    };
    return fillCube(n, [&](int ri, int gi, int bi) {
        return std::array<float, 3>{map(r, ri), map(g, gi), map(b, bi)};
    });
}

std::array<double, 3> hslAdjust(double R, double G, double B, const std::array<double, 24>& v) {
    const double mx = std::max({R, G, B}), mn = std::min({R, G, B});
    const double L = (mx + mn) / 2, d = mx - mn;
    double hue = 0, S = 0;
    if (d > 0.0001) {
        S = L <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
        if (R == mx) hue = 60 * std::fmod((G - B) / d, 6.0);
        else if (G == mx) hue = 60 * ((B - R) / d + 2);
        else hue = 60 * ((R - G) / d + 4);
        if (hue < 0) hue += 360;
    }
    double shift = 0, satMul = 1, lightMul = 1;
    if (S > 0.02) {
        for (int i = 0; i < 8; ++i) {
            double dd = std::fabs(hue - hslColors()[i].hue);
            if (dd > 180) dd = 360 - dd;
            const double w = std::exp(-dd * dd / 2450);
            if (w < 0.01) continue;
            shift += w * v[3 * i] * 30;
            satMul *= 1 + w * v[3 * i + 1] * 0.8;
            lightMul *= 1 + w * v[3 * i + 2] * 0.5;
        }
    }
    const double light = lightMul - 1;
    double H = std::fmod(hue + shift, 360.0);
    if (H < 0) H += 360;
    const double S2 = std::min(std::max(S * satMul, 0.0), 1.0);
    double L2 = light >= 0 ? L + (1 - L) * std::min(light, 1.0) : L * std::max(light + 1, 0.0);
    L2 = std::clamp(L2, 0.0, 1.0);
    if (S2 <= 0.0001) return {L2, L2, L2};
    const double q = L2 < 0.5 ? L2 * (1 + S2) : L2 + S2 - L2 * S2;
    const double p = 2 * L2 - q;
    const double h = H / 360;
    return {hslComponent(p, q, h + 1.0 / 3), hslComponent(p, q, h), hslComponent(p, q, h - 1.0 / 3)};
}

std::vector<float> buildHslCube(const EditParams& params) {
    constexpr int n = kHslCubeDim;
    const auto v = hslValues(params);
    return fillCube(n, [&](int ri, int gi, int bi) {
        return hslAdjust(ri / double(n - 1), gi / double(n - 1), bi / double(n - 1), v);
    });
}

std::optional<ColorCube> channelCurveCube(const EditParams& params) {
    auto r = curvePoints("cr", params), g = curvePoints("cg", params), b = curvePoints("cb", params);
    if (!r && !g && !b) return std::nullopt;
    const std::string key = sig(r) + "|" + sig(g) + "|" + sig(b);
    return cachedCube(curveCubeCacheLock(), key, kCurveCubeDim, [&] { return buildCurveCube(r, g, b); });
}

std::optional<ColorCube> hslColorCube(const EditParams& params) {
    const auto v = hslValues(params);
    if (std::all_of(v.begin(), v.end(), [](double x) { return x == 0; })) return std::nullopt;
    return cachedCube(hslCubeCacheLock(), hslCubeKey(params), kHslCubeDim, [&] { return buildHslCube(params); });
}

int curveCubeBuilds() { return curveCubeCacheLock().builds.load(); }
int hslCubeBuilds() { return hslCubeCacheLock().builds.load(); }

// ---- pipeline steps 14-16: per-pixel operations of the fused pass ----

std::optional<RowFn> masterCurveRow(const EditParams& params) {
    auto p = curvePoints("cm", params);
    if (!p) return std::nullopt;
    std::vector<imaging::filters::CurvePoint> pts;
    for (const CurveXY& q : *p) pts.push_back({q.x, q.y});
    imaging::filters::ToneCurve curve(pts);
    return RowFn([t = curve.table()](float* px, int width, int, int) { t.process(px, width); });
}

namespace {

using Axes = std::array<std::array<float, kCurveCubeDim>, 3>;

// A channel clamped to 0..1 (NaN reads 0) and scaled to the lattice.
inline float onLattice(float v, int n) { return std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * float(n - 1); }

inline void axesPixel(const Axes& axes, float* p) {
    constexpr int n = kCurveCubeDim;
    for (int c = 0; c < 3; ++c) {
        const float q = onLattice(p[c], n);
        const int i = std::min(int(q), n - 2);
        const auto& a = axes[std::size_t(c)];
        p[c] = a[std::size_t(i)] + (q - float(i)) * (a[std::size_t(i) + 1] - a[std::size_t(i)]);
    }
}

// The same eight pixels at a time (simd::lerpAt does the one-pixel
// arithmetic); answers how many pixels it did.
ORV_AVX2 int axesRowAvx2(const Axes& axes, float* px, int width) {
    constexpr int n = kCurveCubeDim;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), top = _mm256_set1_ps(float(n - 1));
    const __m256i last = _mm256_set1_epi32(n - 2);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        imaging::simd::Planes8 v = imaging::simd::loadPixels8(px + 4 * x);
        __m256* ch[3] = {&v.r, &v.g, &v.b};
        for (int c = 0; c < 3; ++c) {
            // max(v, 0) answers 0 for NaN, as the one-pixel form reads it.
            const __m256 q = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(*ch[c], zero), one), top);
            *ch[c] = imaging::simd::lerpAt(axes[std::size_t(c)].data(), q,
                                           _mm256_min_epi32(_mm256_cvttps_epi32(q), last));
        }
        imaging::simd::storePixels8(px + 4 * x, v);
    }
    return x;
}

}  // namespace

std::optional<RowFn> channelCurvesRow(const EditParams& params) {
    auto cube = channelCurveCube(params);
    if (!cube || cube->isIdentity()) return std::nullopt;
    // Each output channel of this cube depends on its own input channel
    // only, so its trilinear lookup is a linear lookup along one axis: the
    // same values for a fraction of the work.
    constexpr int n = kCurveCubeDim;
    auto axes = std::make_shared<Axes>();
    const auto& e = cube->entries();
    for (int i = 0; i < n; ++i) {
        (*axes)[0][std::size_t(i)] = e[4 * std::size_t(i)];
        (*axes)[1][std::size_t(i)] = e[4 * std::size_t(n) * i + 1];
        (*axes)[2][std::size_t(i)] = e[4 * std::size_t(n) * n * i + 2];
    }
    const bool wide = imaging::simd::haveAvx2();
    return RowFn([axes, wide](float* px, int width, int, int) {
        for (int x = wide ? axesRowAvx2(*axes, px, width) : 0; x < width; ++x) axesPixel(*axes, px + 4 * x);
    });
}

std::optional<RowFn> toneCurvesRow(const EditParams& params) {
    auto pts = curvePoints("cm", params);
    auto cube = channelCurveCube(params);
    if (!pts || !cube || cube->isIdentity()) return pts ? masterCurveRow(params) : channelCurvesRow(params);
    // Both curves per channel: one table each of the channel curve read at
    // the master curve's value. Its samples sit on the master table's, so
    // it is the two lookups' own polyline but where the master value
    // crosses a channel-curve knot inside a sample interval (there the
    // chord cuts the corner: under 1/4096 for ordinary curves); values past
    // the table's reach take the two lookups exactly.
    std::vector<imaging::filters::CurvePoint> cp;
    for (const CurveXY& q : *pts) cp.push_back({q.x, q.y});
    const imaging::filters::ChannelTable master = imaging::filters::ToneCurve(cp).table();
    const auto& e = cube->entries();
    constexpr int n = kCurveCubeDim;
    auto tables = std::make_shared<std::array<imaging::filters::ChannelTable, 3>>();
    for (int c = 0; c < 3; ++c) {
        auto axis = std::make_shared<std::array<float, n>>();
        const std::size_t stride = c == 0 ? 4 : c == 1 ? 4 * std::size_t(n) : 4 * std::size_t(n) * n;
        for (int i = 0; i < n; ++i) (*axis)[std::size_t(i)] = e[stride * std::size_t(i) + std::size_t(c)];
        (*tables)[std::size_t(c)] = imaging::filters::ChannelTable([master, axis](float v) {
            const float q = onLattice(master(v), n);
            const int i = std::min(int(q), n - 2);
            const auto& a = *axis;
            return a[std::size_t(i)] + (q - float(i)) * (a[std::size_t(i) + 1] - a[std::size_t(i)]);
        });
    }
    return RowFn([tables](float* px, int width, int, int) {
        imaging::filters::lookUpRows((*tables)[0], (*tables)[1], (*tables)[2], px, width);
    });
}

std::optional<RowFn> cubeRow(std::optional<ColorCube> cube) {
    if (!cube || cube->isIdentity()) return std::nullopt;
    // The colour cubes of these steps have alpha 1 everywhere: the row is
    // looked up in place, alpha kept, eight pixels at a time.
    auto shared = std::make_shared<const ColorCube>(std::move(*cube));
    return RowFn([shared](float* px, int width, int, int) { shared->lookupRows(px, px, width); });
}

namespace {

// The saturation the HSL maths reads (0 for a grey), of the colour clamped
// to the cube's range.
float hslSaturation(const float* px) {
    const float r = std::clamp(px[0], 0.0f, 1.0f), g = std::clamp(px[1], 0.0f, 1.0f), b = std::clamp(px[2], 0.0f, 1.0f);
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    if (d <= 0.0001f) return 0;
    return mx + mn <= 1 ? d / (mx + mn) : d / (2 - mx - mn);
}

}  // namespace

std::optional<RowFn> hslRow(const EditParams& params) {
    auto cube = hslColorCube(params);
    if (!cube || cube->isIdentity()) return std::nullopt;
    // The bands move nothing of saturation 0.02 or less, but the cube's
    // interpolation reads neighbouring entries that are coloured and moved,
    // so it would tint greys a little. Those colours keep their values, and
    // the cube's answer is blended in over the next 0.02 of saturation so no
    // edge appears where the bands start to act.
    constexpr float kUntouched = 0.02f, kBlend = 0.02f;
    auto shared = std::make_shared<const ColorCube>(std::move(*cube));
    return RowFn([shared](float* px, int width, int, int) {
        thread_local std::vector<float> looked;
        looked.resize(std::size_t(width) * 4);
        shared->lookupRows(px, looked.data(), width);
        for (int x = 0; x < width; ++x) {
            float* p = px + 4 * x;
            const float w = std::clamp((hslSaturation(p) - kUntouched) / kBlend, 0.0f, 1.0f);
            if (w == 0) continue;
            const float* q = looked.data() + 4 * x;
            if (w == 1) {
                p[0] = q[0], p[1] = q[1], p[2] = q[2];
                continue;
            }
            for (int c = 0; c < 3; ++c) p[c] += w * (q[c] - p[c]);
        }
    });
}

}  // namespace orv::adjust
