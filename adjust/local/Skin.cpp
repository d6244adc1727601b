/*
 * Shifts the hue of coloured pixels toward a fixed hue curve, but only where a person segmentation
 * mask covers them. pielColor does the per-colour work in Lab: it finds the target hue, weights it
 * by chroma and `fuerza`, and keeps the result inside the gamut. pielCuboDatos samples pielColor
 * over a grid, and pielCubo caches that grid by strength. mascaraPersonas runs the swappable
 * segmenter on a downscaled sRGB byte copy and caches the mask under a caller-given key.
 * aplicarPiel joins the two: each pixel gains its cube-looked-up change scaled by the bilinearly
 * sampled mask.
 */
#include "adjust/local/Skin.h"

#include "adjust/tone/HighlightRecovery.h"
#include "platform/numbers.h"
#include "adjust/StepOperations.h"
#include "adjust/Plan.h"
#include "engine/records.h"
#include "imaging/Parallel.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/resample/Resample.h"
#include "platform/vision/PersonSegmenter.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace orv::adjust {

using imaging::Image;

// ---- the hue curve ----

CurvaTono::CurvaTono(std::vector<std::pair<double, double>> pts) {
    // The points must number at least two with strictly increasing x: h[k] divides, and f scans
    // for x_[k+1].
    for (auto& [x, y] : pts) {
        x_.push_back(x);
        y_.push_back(y);
    }
    const std::size_t n = x_.size();
    std::vector<double> h(n - 1), d(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = x_[k + 1] - x_[k];
        d[k] = (y_[k + 1] - y_[k]) / h[k];
    }
    // End slopes are 1, so the curve joins the identity line smoothly at its ends. An interior
    // slope is 0 where either neighbouring secant does not rise. Otherwise it is a weighted
    // harmonic mean of the two secants, which lies between them. For pielCurva at x = 30: h = 20
    // and 12, d = 0.85 and 0.583, w1 = 44, w2 = 52, so the slope is 96 / (51.8 + 89.1) ≈ 0.68.
    m_.assign(n, 1.0);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (d[k - 1] <= 0 || d[k] <= 0) {
            m_[k] = 0;
            continue;
        }
        const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
        m_[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
    }
}

// Values at or outside the end points come back unchanged, so hues outside 10..108 degrees are
// never moved. Inside, the scan stops at the piece with x_k ≤ v < x_{k+1}, and the cubic Hermite
// basis is evaluated there.
double CurvaTono::f(double v) const {
    if (v <= x_.front() || v >= x_.back()) return v;
    std::size_t k = 0;
    while (!(v < x_[k + 1])) ++k;
    const double h = x_[k + 1] - x_[k], s = (v - x_[k]) / h, s2 = s * s, s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * y_[k] + h * (s3 - 2 * s2 + s) * m_[k] + (3 * s2 - 2 * s3) * y_[k + 1] +
           h * (s3 - s2) * m_[k + 1];
}

// Built once, on first use. A hue of 42 maps to 34, so full strength moves it 8 degrees down.
const CurvaTono& pielCurva() {
    static const CurvaTono curve({{10, 10}, {30, 27}, {42, 34}, {54, 39.5}, {66, 45}, {80, 61}, {108, 108}});
    return curve;
}

namespace {

// Expects s already clamped to 0..1.
double smoothstep(double s) { return s * s * (3 - 2 * s); }

// The sRGB transfer curve, which Display P3 also uses for its encoding.
double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linearToSrgb(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

// D65 white point X and Z; its Y is 1.
constexpr double kWx = 0.95047, kWz = 1.08883;

// The CIE Lab f function, linear below (6/29)³.
double labF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; }
double labFInv(double t) {
    const double t3 = t * t * t;
    return t3 > 0.008856 ? t3 : (t - 16.0 / 116) / 7.787;
}

struct Xyz { double x, y, z; };

// Lab at the given lightness, chroma and hue (degrees) to XYZ. Only the hue varies between
// candidate colours.
Xyz atHue(double L, double C, double hueDeg) {
    const double u = hueDeg * M_PI / 180;
    const double fy = (L + 16) / 116, fx = fy + C * std::cos(u) / 500, fz = fy - C * std::sin(u) / 200;
    return {labFInv(fx) * kWx, labFInv(fy), labFInv(fz) * kWz};
}

// XYZ to linear sRGB.
std::array<double, 3> toSrgbLinear(const Xyz& c) {
    return {3.2404542 * c.x - 1.5371385 * c.y - 0.4985314 * c.z, -0.969266 * c.x + 1.8760108 * c.y + 0.041556 * c.z,
            0.0556434 * c.x - 0.2040259 * c.y + 1.0572252 * c.z};
}
// XYZ to linear Display P3.
std::array<double, 3> toP3Linear(const Xyz& c) {
    return {2.4934969 * c.x - 0.9313836 * c.y - 0.4027108 * c.z, -0.829489 * c.x + 1.7626641 * c.y + 0.0236247 * c.z,
            0.0358458 * c.x - 0.0761724 * c.y + 0.9568845 * c.z};
}

// How far the furthest channel lies outside 0..1; 0 when all are inside.
double outOfGamut(const std::array<double, 3>& c) {
    double w = 0;
    for (double v : c) w = std::max({w, -v, v - 1});
    return w;
}



}  // namespace

// Rises from 0 at C = 3 to 1 at C = 12, stays 1 up to C = 55, then falls to 0 at C = 90. At C =
// 7.5 the weight is 0.5.
double pielPesoCroma(double C) {
    return smoothstep(std::clamp((C - 3) / 9, 0.0, 1.0)) * (1 - smoothstep(std::clamp((C - 55) / 35, 0.0, 1.0)));
}

// R, G, B are encoded Display P3 values, taken to XYZ with the P3 matrix and then to Lab.
std::array<double, 3> pielColor(double R, double G, double B, double fuerza) {
    const double r = srgbToLinear(R), g = srgbToLinear(G), b = srgbToLinear(B);
    const double X = 0.4865709 * r + 0.2656677 * g + 0.1982173 * b;
    const double Y = 0.2289746 * r + 0.6917385 * g + 0.0792869 * b;
    const double Z = 0.0451134 * g + 1.0439444 * b;
    const double fy = labF(Y);
    const double L = 116 * fy - 16, a = 500 * (labF(X / kWx) - fy), bb = 200 * (fy - labF(Z / kWz));
    const double C = std::sqrt(a * a + bb * bb);
    // Near-neutral colours keep their values; their hue angle is unstable.
    if (C <= 3) return {R, G, B};
    double h = std::atan2(bb, a) * 180 / M_PI;
    if (h < 0) h += 360;
    // For h = 42, C = 30 (weight 1) and `fuerza` 0.5: h2 = 42 + 0.5 × (34 − 42) = 38.
    const double h2 = h + fuerza * pielPesoCroma(C) * (pielCurva().f(h) - h);
    // Tiny shifts are skipped, so untouched colours do not pick up round-trip error.
    if (std::fabs(h2 - h) <= 0.05) return {R, G, B};

    // A candidate hue fits when it lies no further outside sRGB than the original already did, and
    // inside P3.
    const double w0 = outOfGamut(toSrgbLinear(atHue(L, C, h)));
    auto fits = [&](double u) {
        const Xyz c = atHue(L, C, u);
        return outOfGamut(toSrgbLinear(c)) <= w0 + 1e-7 && outOfGamut(toP3Linear(c)) <= 1e-7;
    };
    double target = h2;
    // Fourteen halvings find, to 1/16384, the largest fraction of the shift found to fit. If no
    // fraction fits, the colour is kept.
    if (!fits(h2)) {
        double lo = 0, hi = 1;
        for (int i = 0; i < 14; ++i) {
            const double mid = (lo + hi) / 2;
            if (fits(h + (h2 - h) * mid)) lo = mid;
            else hi = mid;
        }
        if (lo == 0) return {R, G, B};
        target = h + (h2 - h) * lo;
    }
    // Clamped to P3 and re-encoded.
    const auto p3 = toP3Linear(atHue(L, C, target));
    return {linearToSrgb(std::clamp(p3[0], 0.0, 1.0)), linearToSrgb(std::clamp(p3[1], 0.0, 1.0)),
            linearToSrgb(std::clamp(p3[2], 0.0, 1.0))};
}

// Grid point (i, j, k) is R = i/(dim−1), G = j, B = k, stored with i fastest. Each channel holds
// 128/255 plus half the change, clamped to 0..1. A change of +0.1 stores about 0.552.
std::vector<float> pielCuboDatos(double fuerza, int dim) {
    std::vector<float> cube(std::size_t(dim) * dim * dim * 4);
    const double step = 1.0 / (dim - 1);
    imaging::forEachRowBand(dim, [&](int k0, int k1) {
        for (int k = k0; k < k1; ++k)
            for (int j = 0; j < dim; ++j)
                for (int i = 0; i < dim; ++i) {
                    const double in[3] = {i * step, j * step, k * step};
                    const auto out = pielColor(in[0], in[1], in[2], fuerza);
                    float* e = cube.data() + 4 * (std::size_t(i) + std::size_t(dim) * (j + std::size_t(dim) * k));
                    for (int c = 0; c < 3; ++c) e[c] = float(std::clamp(128.0 / 255 + (out[c] - in[c]) / 2, 0.0, 1.0));
                    e[3] = 1.0f;
                }
    }, 1);
    return cube;
}

// Keyed by strength to two decimals, matching the rounding in aplicarPiel.
engine::CubePair pielCubo(double fuerza) {
    const std::string key = platform::formatFixed(fuerza, 2);
    auto& engine = engine::ImageProcessor::shared();
    if (auto hit = engine.withAdjustCaches([&](engine::AdjustCaches& c) { return c.pielCuboCache.get(key); }))
        return *hit;
    engine::CubePair pair = partirCubo(pielCuboDatos(fuerza, pielCuboDim));
    engine.withAdjustCaches([&](engine::AdjustCaches& c) { c.pielCuboCache.put(key, {}, pair); });
    return pair;
}

// Rotation is normalised to 0..3, so −1 gives "r3". Crop values are written to four decimals;
// "entera" stands for no crop.
std::string pielClave(const std::string& path, int rotate90, const std::optional<std::vector<double>>& crop) {
    std::string out = path + "|r" + std::to_string(((rotate90 % 4) + 4) % 4) + "|";
    if (!crop) return out + "entera";
    out += platform::fixedList(*crop, 4);
    return out;
}

// Only keys that are present, in a fixed order and comma-joined, so equal geometry gives equal
// strings.
std::string pielClaveGeometria(const EditParams& params) {
    std::string out;
    for (const char* k : {"pDistortion", "pVertical", "pHorizontal", "pRotate", "pAspect", "pScale", "pOffsetX",
                          "pOffsetY", "pConstrain"}) {
        auto it = params.find(k);
        if (it == params.end()) continue;
        if (!out.empty()) out += ",";
        out += std::string(k) + "=" + platform::pointDecimal(it->second);
    }
    return out;
}

// ---- the person mask ----

namespace {

// Guards every read and replacement of segmentationFn.
std::mutex& segmentationLock() {
    static std::mutex m;
    return m;
}
std::optional<PersonMask> platformSegmentation(const std::uint8_t* rgba, int w, int h) {
    auto m = platform::vision::segmentPeople(rgba, w, h);
    if (!m) return std::nullopt;
    return PersonMask{m->width, m->height, std::move(m->bytes)};
}

// The platform's segmenter unless a caller put another in its place.
PersonSegmentation& segmentationFn() {
    static PersonSegmentation fn = platformSegmentation;
    return fn;
}

}  // namespace

// An empty function brings back the platform segmenter.
void setPersonSegmentation(PersonSegmentation fn) {
    std::lock_guard g(segmentationLock());
    segmentationFn() = fn ? std::move(fn) : PersonSegmentation(platformSegmentation);
}

// A bilinear sample of the byte mask at the pixel centre mapped onto the mask grid, clamped at its
// edges, scaled to 0..1. With w = 4000, m.w = 1000 and x = 10: fx = 2.125, taps 2 and 3, weight
// 0.125.
float maskAt(const engine::ByteMask& m, int x, int y, int w, int h) {
    const float fx = std::clamp((x + 0.5f) * m.w / w - 0.5f, 0.0f, float(m.w - 1));
    const float fy = std::clamp((y + 0.5f) * m.h / h - 0.5f, 0.0f, float(m.h - 1));
    const int x0 = int(fx), y0 = int(fy), x1 = std::min(x0 + 1, m.w - 1), y1 = std::min(y0 + 1, m.h - 1);
    const float ax = fx - x0, ay = fy - y0;
    auto b = [&](int xx, int yy) { return float(m.bytes[std::size_t(yy) * m.w + xx]); };
    const float top = b(x0, y0) + ax * (b(x1, y0) - b(x0, y0));
    const float bottom = b(x0, y1) + ax * (b(x1, y1) - b(x0, y1));
    return (top + ay * (bottom - top)) / 255.0f;
}

namespace {

// The segmenter reads an sRGB picture: the working values (encoded Display
// P3) are taken to sRGB, clipped to its gamut, and rounded to bytes with an
// opaque alpha (a value that is not a number reads as 0).
std::vector<std::uint8_t> srgbBytes(const Image& work) {
    const int w = work.width();
    std::vector<std::uint8_t> rgba(std::size_t(w) * work.height() * 4);
    const imaging::RowColorConversion toSrgb(imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded,
                                             imaging::ColorSpace::SRGB, imaging::Encoding::Encoded);
    imaging::forEachRowBand(work.height(), [&](int y0, int y1) {
        std::vector<float> row(std::size_t(w) * 4);
        for (int y = y0; y < y1; ++y) {
            std::copy_n(work.row(y), row.size(), row.begin());
            toSrgb(row.data(), w);
            std::uint8_t* out = rgba.data() + std::size_t(y) * std::size_t(w) * 4;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const float v = row[i] > 0 ? std::min(row[i], 1.0f) : 0.0f;
                // Alpha is forced opaque whatever the source holds.
                out[i] = i % 4 == 3 ? 255 : std::uint8_t(std::lround(v * 255));
            }
        }
    });
    return rgba;
}

}  // namespace

// Small and large renders of the same key are cached apart. A cached empty result (no usable
// person) returns null without segmenting again.
std::shared_ptr<const engine::ByteMask> mascaraPersonas(const Image& image, const std::string& clave) {
    const int w = image.width(), h = image.height();
    const std::string key = clave + (std::max(w, h) < 1000 ? "|p" : "|g");
    auto& engine = engine::ImageProcessor::shared();
    if (auto hit = engine.withAdjustCaches([&](engine::AdjustCaches& c) { return c.pielMascaraCache.get(key); }))
        return hit->value_or(nullptr);
    if (w < 16 || h < 16) return nullptr;

    PersonSegmentation segment;
    {
        std::lock_guard g(segmentationLock());
        // Copied under the lock so the segmenter runs without holding it.
        segment = segmentationFn();
    }
    if (!segment) return nullptr;

    // The longest side is capped at 2048: 6000 × 4000 becomes 2048 × 1365.
    const double s = std::min(2048.0 / std::max(w, h), 1.0);
    const int W = std::max(int(std::lround(w * s)), 16), H = std::max(int(std::lround(h * s)), 16);
    const Image work = s < 0.9999 ? imaging::lanczos(image, W, H) : image;
    const std::vector<std::uint8_t> rgba = srgbBytes(work);
    auto found = segment(rgba.data(), work.width(), work.height());
    if (!found) return nullptr;  // a failure is tried again next time

    std::shared_ptr<const engine::ByteMask> mask;
    // A mask is kept only when its size matches its bytes and at least 0.05% of them are 128 or
    // more. Otherwise null is cached, so the same picture is not segmented again.
    const std::size_t set = std::count_if(found->bytes.begin(), found->bytes.end(), [](auto b) { return b >= 128; });
    if (found->width >= 1 && found->height >= 1 && found->bytes.size() == std::size_t(found->width) * found->height &&
        double(set) >= 0.0005 * found->width * found->height)
        mask = std::make_shared<const engine::ByteMask>(engine::ByteMask{found->width, found->height, std::move(found->bytes)});
    engine.withAdjustCaches([&](engine::AdjustCaches& c) {
        c.pielMascaraCache.put(key, {}, std::optional<std::shared_ptr<const engine::ByteMask>>(mask));
    });
    return mask;
}

// ---- the step ----

Image aplicarPiel(const Image& image, double fuerza, const std::string& clave) {
    // A strength of at most 0.004, or NaN, leaves the image as it is.
    if (!(fuerza > 0.004) || image.empty()) return image;
    auto mask = mascaraPersonas(image, clave);
    if (!mask) return image;
    // Capped and rounded to hundredths, so nearby strengths share one cached cube.
    const double used = std::round(std::min(fuerza, pielMaxFuerza) * 100) / 100;
    // The change is 2 (grueso + fino/255) - 256/255, looked up once.
    auto change = std::make_shared<const imaging::filters::ColorCube>(
        joinedCube(pielCubo(used), pielCuboDim, 2.0f, -256.0f / 255.0f));
    // The mask's horizontal taps are the same on every row: made once, with
    // maskAt's own arithmetic. Rows whose two mask rows are empty change
    // nothing.
    const int w = image.width(), h = image.height();
    struct Taps {
        std::vector<int> x0, x1;
        std::vector<float> ax;
        // A row counts as set when any of its bytes is above 0.
        std::vector<std::uint8_t> rowSet;  // per mask row: any byte above 0
    };
    auto taps = std::make_shared<Taps>();
    const engine::ByteMask& m = *mask;
    for (int x = 0; x < w; ++x) {
        const float fx = std::clamp((x + 0.5f) * m.w / w - 0.5f, 0.0f, float(m.w - 1));
        const int x0 = int(fx);
        taps->x0.push_back(x0);
        taps->x1.push_back(std::min(x0 + 1, m.w - 1));
        taps->ax.push_back(fx - x0);
    }
    for (int r = 0; r < m.h; ++r) {
        const auto* b = &m.bytes[std::size_t(r) * m.w];
        taps->rowSet.push_back(std::any_of(b, b + m.w, [](std::uint8_t v) { return v > 0; }));
    }
    Plan plan;
    plan.pixel(12, [mask, change, taps, w, h](float* px, int width, int y, int height) {
        // When the pass runs at another size than the one the taps were built for, each pixel is
        // sampled with maskAt instead.
        if (width != w || height != h) {
            for (int x = 0; x < width; ++x) {
                const float k = maskAt(*mask, x, y, width, height);
                if (k <= 0) continue;
                float* p = px + 4 * x;
                const auto d = change->lookup(p[0], p[1], p[2]);
                p[0] += k * d.r;
                p[1] += k * d.g;
                p[2] += k * d.b;
            }
            return;
        }
        const engine::ByteMask& m = *mask;
        const float fy = std::clamp((y + 0.5f) * m.h / h - 0.5f, 0.0f, float(m.h - 1));
        const int y0 = int(fy), y1 = std::min(y0 + 1, m.h - 1);
        // If both mask rows are all zero, every k on this row is 0.
        if (!taps->rowSet[std::size_t(y0)] && !taps->rowSet[std::size_t(y1)]) return;
        const float ay = fy - y0;
        const std::uint8_t* r0 = &m.bytes[std::size_t(y0) * m.w];
        const std::uint8_t* r1 = &m.bytes[std::size_t(y1) * m.w];
        thread_local std::vector<float> change8;
        change8.resize(std::size_t(width) * 4);
        // Changes for the whole row go into a per-thread buffer that is reused across rows.
        change->lookupRows(px, change8.data(), width);
        for (int x = 0; x < width; ++x) {
            const int a = taps->x0[std::size_t(x)], b = taps->x1[std::size_t(x)];
            const float ax = taps->ax[std::size_t(x)];
            const float top = float(r0[a]) + ax * (float(r0[b]) - float(r0[a]));
            const float bottom = float(r1[a]) + ax * (float(r1[b]) - float(r1[a]));
            const float k = (top + ay * (bottom - top)) / 255.0f;
            if (k <= 0) continue;
            float* p = px + 4 * x;
            const float* d = &change8[4 * std::size_t(x)];
            p[0] += k * d[0];
            p[1] += k * d[1];
            p[2] += k * d[2];
        }
    });
    return plan.run(image);
}

}  // namespace orv::adjust
