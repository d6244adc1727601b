/*
 * Builds highlight recovery and deep blacks as pixel operations. Recovery samples the tone curve
 * T, which is a density bake of a negative's conversion settings or sRGB encoding when there are
 * none. From it, a dim³ cube of per-channel gains T(target)/T(x) is built, where altasNorma
 * reshapes the brightest channel. The gains are split into coarse and fine halves, stored in the
 * engine's adjust caches, rejoined into one ColorCube and kept for the last key. The pixel pass
 * indexes that cube by the auxiliary row or, without one, by the picture mapped through a cached
 * inverse of T. Deep blacks pull values below negrosXr down through a cached 4096-entry curve.
 */
#include "adjust/tone/HighlightRecovery.h"

#include "platform/numbers.h"
#include "adjust/StepOperations.h"
#include "engine/density/PixelConverter.h"
#include "engine/density/Tables.h"
#include "imaging/Parallel.h"
#include "imaging/resample/Resample.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace orv::adjust {

using imaging::Image;

namespace {



// The sRGB transfer function, linear below 0.0031308 and a 1/2.4 power above, with the input
// clamped to 0..1 first.
float srgbEncode(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// The tone curve T behind the displayed picture.
struct ToneT {
    const DensityConvParams* curva;
    // A null curva means the picture was made with plain sRGB encoding.
    float operator()(float x) const { return curva ? engine::densityBake(x, *curva) : srgbEncode(x); }
};

// Linear interpolation in a per-channel table of n RGB triples over lo..hi,
// the input clamped to the domain.
inline float curveAt(const float* rgb, int n, int channel, float v, float lo, float hi) {
    // Example: with n = 1024 over 0..1, v = 0.5 gives q = 511.5, so entries 511 and 512 are mixed
    // half and half; v = hi gives i = n-2 and f = 1, which stays inside the table.
    const float q = (std::clamp(v, lo, hi) - lo) / (hi - lo) * float(n - 1);
    const int i = std::min(int(q), n - 2);
    const float f = q - float(i);
    const float a = rgb[3 * i + channel], b = rgb[3 * (i + 1) + channel];
    return a + f * (b - a);
}

}  // namespace

std::optional<DensityConvParams> curvaAltas(engine::ImageProcessor& engine, const std::string& path,
                                            std::string_view filmStock, bool isNegative) {
    // Only negatives of a density stock have conversion settings that shape T; every other photo
    // falls back to sRGB.
    if (!isNegative || !engine::densityStock(filmStock)) return std::nullopt;
    return engine.convParams(path);
}

std::optional<DensityConvParams> curvaAltas(engine::ImageProcessor& engine, const engine::PhotoRecord& entry) {
    auto text = [&](const char* k, std::string fallback) {
        auto it = entry.find(k);
        return it != entry.end() && it->value().is_string() ? std::string(it->value().as_string()) : fallback;
    };
    auto neg = entry.find("isNegative");
    // A record without a boolean isNegative counts as a negative.
    const bool isNegative = neg == entry.end() || !neg->value().is_bool() || neg->value().as_bool();
    return curvaAltas(engine, text("path", ""), text("filmStock", "generic"), isNegative);
}

std::string altasCurveKey(const DensityConvParams* c) {
    if (!c) return "srgb";
    using platform::pointDecimal;
    return std::to_string(c->profile) + "|" + pointDecimal(c->contrast) + "|" + pointDecimal(c->shadows) + "|" +
           pointDecimal(c->highlights) + "|" + pointDecimal(c->rangoAltas);
}

std::string altasCubeKey(float t, const DensityConvParams* curva, int dim, bool v2) {
    return "ratio|" + platform::formatFixed(t, 5) + "|" + altasCurveKey(curva) + "|" + std::to_string(dim) + (v2 ? "|v2" : "");
}

float altasNorma(float p, float t, bool v2) {
    t = std::clamp(t, -1.0f, 1.0f);
    // Values at or below altasK (0.5) are never changed, and t = 0 leaves every value unchanged.
    if (p <= altasK || t == 0) return p;
    const float d = p - altasK;
    if (t < 0 && v2) {
        // The roll-off's pole at a = 1 is out of reach: t is kept to -1..1.
        const float a = altasF * std::min(-t, 1.0f);
        // Example: t = -1 gives a = 0.8; then p = 1.5 (d = 1) maps to 0.5 + 1/(1 + 2.44·0.8/0.2) ≈
        // 0.593.
        return altasK + d / (1 + d * altasS0 * a / (1 - a));
    }
    const float e = std::min(d / 1.5f, 1.0f);
    if (t >= 0) {
        const float f = std::min(e / 0.7f, 1.0f);
        // Lifts by a bump 4f(1-f) that peaks at d = 0.525 and vanishes from d = 1.05 up. Example:
        // t = 1, p = 1.025 gives 1.025 + 0.525·0.2·1 = 1.13.
        return p + d * 0.2f * std::min(t, 1.0f) * 4 * f * (1 - f);
    }
    const float n = 1.2f * std::max(t, -1.0f) + 1.5f;
    const float h = 1.5f / n - 1;
    // Maps altasTop to altasK + n and keeps slope n/1.5 above it. Example: t = -1 gives n = 0.3
    // and h = 4, so p = 2 (e = 1) maps to 0.5 + 0.3·5/5 = 0.8. As t nears 0, n becomes 1.5 and h
    // becomes 0, which is the identity.
    return altasK + n * (h + 1) * e / (h * e + 1) + n * std::max(p - altasTop, 0.0f) / 1.5f;
}

float altasNeutralW(float m, float p) {
    auto smooth = [](float s) { return s * s * (3 - 2 * s); };
    // The weight is the smoothstep of the smallest channel over 0.6..0.9 times the smoothstep of
    // the largest over 1.15..1.3. It reaches 1 only for bright pixels with no dim channel.
    const float a = std::clamp((m - altasBlancoMin0) / (altasBlancoMin1 - altasBlancoMin0), 0.0f, 1.0f);
    const float b = std::clamp((p - altasFiable0) / (altasFiable1 - altasFiable0), 0.0f, 1.0f);
    return smooth(a) * smooth(b);
}

CubePair partirCubo(std::span<const float> cube) {
    std::vector<float> g(cube.size()), f(cube.size());
    for (std::size_t i = 0; i < cube.size(); ++i) {
        if (i % 4 == 3) {
            g[i] = f[i] = 1.0f;
            continue;
        }
        const float v = std::clamp(cube[i], 0.0f, 1.0f);
        // Example: v = 0.5 gives g = 127/255 and f = 255·(0.5 − 127/255) = 0.5, and joinedCube
        // recovers 127/255 + 0.5/255 = 0.5. Alpha entries (i % 4 == 3) are set to 1 in both
        // halves.
        g[i] = std::floor(255 * v) / 255;
        f[i] = std::min(std::max(255 * (v - g[i]), 0.0f), 1.0f);
    }
    return {std::make_shared<const std::vector<float>>(std::move(g)),
            std::make_shared<const std::vector<float>>(std::move(f))};
}

std::vector<float> altasRatioCubeData(float t, const DensityConvParams* curva, int dim, bool v2) {
    constexpr int kN = 8192;
    std::vector<float> table(kN);
    const ToneT T{curva};
    // T is sampled over 0..2, the same domain as the cube coordinates, so lookT clamps at both
    // ends instead of extrapolating.
    for (int i = 0; i < kN; ++i) table[i] = T(2.0f * float(i) / float(kN - 1));
    auto lookT = [&](float v) {
        if (v >= 2) return table.back();
        if (v <= 0) return table.front();
        const float q = v * 0.5f * float(kN - 1);
        const int i0 = std::min(int(std::floor(q)), kN - 2);
        return table[i0] + (q - float(i0)) * (table[i0 + 1] - table[i0]);
    };
    // The neutral blend is used only when t is negative, and it is at full strength from t = -0.5
    // down.
    const float w = t < 0 ? std::min(-2 * t, 1.0f) : 0.0f;
    std::vector<float> cube(std::size_t(dim) * dim * dim * 4);
    imaging::forEachRowBand(dim, [&](int k0, int k1) {
        for (int k = k0; k < k1; ++k)
            for (int j = 0; j < dim; ++j)
                for (int i = 0; i < dim; ++i) {
                    // Red index fastest, then green, then blue.
                    float* e = cube.data() + 4 * (std::size_t(i) + std::size_t(dim) * (j + std::size_t(dim) * k));
                    // The cube stores gain/2, so 0.5 means an unchanged pixel; joinedGainCube
                    // scales by 2 to undo this.
                    e[0] = e[1] = e[2] = 0.5f;
                    e[3] = 1.0f;
                    const float c[3] = {2.0f * i / (dim - 1), 2.0f * j / (dim - 1), 2.0f * k / (dim - 1)};
                    const float p = std::max({c[0], c[1], c[2]});
                    if (p <= altasK) continue;
                    // One scale factor for all three channels, taken from the brightest, so the
                    // ratios between channels survive apart from the neutral blend.
                    const float s = altasNorma(p, t, v2) / p;
                    const float n = t < 0 ? w * altasNeutralW(std::min({c[0], c[1], c[2]}), p) : 0.0f;
                    const float mean = (c[0] + c[1] + c[2]) / 3;
                    for (int ch = 0; ch < 3; ++ch) {
                        // Near-zero channels and near-zero T values keep gain 1 rather than
                        // dividing by almost nothing.
                        if (c[ch] <= 0.002f) continue;
                        const float tc = lookT(c[ch]);
                        if (tc < 0.0001f) continue;
                        const float target = s * (n * mean + (1 - n) * c[ch]);
                        // Gains are clamped to 0..2 and then halved to fit the 0..1 range that
                        // partirCubo splits.
                        e[ch] = std::clamp(lookT(target) / tc, 0.0f, 2.0f) / 2;
                    }
                }
    }, 1);
    return cube;
}

CubePair altasRatioCube(float t, const DensityConvParams* curva, int dim, bool v2) {
    return partirCubo(altasRatioCubeData(t, curva, dim, v2));
}

imaging::filters::ColorCube joinedCube(const CubePair& pair, int dim, float scale, float bias) {
    std::vector<float> joined(pair.grueso->size());
    for (std::size_t i = 0; i < joined.size(); ++i)
        joined[i] = i % 4 == 3 ? 1.0f : scale * ((*pair.grueso)[i] + (*pair.fino)[i] / 255) + bias;
    return imaging::filters::ColorCube(dim, std::move(joined));
}

engine::FloatBlob auxDerivadaCurve(const DensityConvParams* curva, const std::string& curveKey) {
    auto& engine = engine::ImageProcessor::shared();
    // The cache is checked before building, so repeated calls with the same curve key skip the
    // 8192 samples.
    if (auto hit = engine.withAdjustCaches([&](engine::AdjustCaches& c) { return c.auxDerivadaCache.get(curveKey); }))
        return *hit;
    constexpr int kN = 8192, kOut = 1024;
    const ToneT T{curva};
    std::vector<float> xs(kN), ys(kN);
    for (int i = 0; i < kN; ++i) {
        // T is sampled over -0.1..2.0, so display values at T's low end invert to slightly
        // negative x, which later clamps to 0.
        xs[i] = -0.1f + 2.1f * float(i) / float(kN - 1);
        ys[i] = T(xs[i]);
    }
    std::vector<float> data(3 * kOut);
    for (int j = 0; j < kOut; ++j) {
        const float o = float(j) / float(kOut - 1);
        float result;
        if (ys[0] >= o) {
            result = xs[0];
        } else {
            // Outputs above T's top are inverted as the top itself, giving the last sample.
            const float t = std::min(ys[kN - 1], o);
            int lo = 0, hi = kN - 1;
            // The bisection finds neighbouring samples around t, which relies on the samples
            // rising.
            while (hi - lo > 1) {
                const int mid = (lo + hi) / 2;
                if (ys[mid] < t) lo = mid;
                else hi = mid;
            }
            // A flat pair of samples takes the upper x.
            const float u = ys[lo] < ys[hi] ? (t - ys[lo]) / (ys[hi] - ys[lo]) : 1.0f;
            result = xs[lo] + u * (xs[hi] - xs[lo]);
        }
        // Stores x/2, the same encoding as the auxiliary image, in all three channels.
        data[3 * j] = data[3 * j + 1] = data[3 * j + 2] = std::clamp(result / 2, 0.0f, 1.0f);
    }
    auto blob = std::make_shared<const std::vector<float>>(std::move(data));
    engine.withAdjustCaches([&](engine::AdjustCaches& c) { c.auxDerivadaCache.put(curveKey, {}, blob); });
    return blob;
}

namespace {

// The pixel pass reads grueso + fino/255 as one cube: made once per cube key
// (its making costs more than a preview's pass), kept for the last key only.
std::shared_ptr<const imaging::filters::ColorCube> joinedGainCube(const std::string& key, float t,
                                                                  const DensityConvParams* curva, int dim, bool v2) {
    // A single entry per process, guarded by the lock. The lock is released while the cube is
    // built or fetched, so callers can build the same key at the same time; the last to finish is
    // kept.
    static std::mutex lock;
    static std::string lastKey;
    static std::shared_ptr<const imaging::filters::ColorCube> last;
    {
        std::lock_guard g(lock);
        if (last && lastKey == key) return last;
    }
    auto& engine = engine::ImageProcessor::shared();
    auto pair = engine.withAdjustCaches([&](engine::AdjustCaches& c) { return c.altasCubeCache.get(key); });
    if (!pair) {
        pair = altasRatioCube(t, curva, dim, v2);
        engine.withAdjustCaches([&](engine::AdjustCaches& c) { c.altasCubeCache.put(key, {}, *pair); });
    }
    // A scale of 2 undoes the halving in altasRatioCubeData.
    auto joined = std::make_shared<const imaging::filters::ColorCube>(joinedCube(*pair, dim, 2.0f, 0.0f));
    std::lock_guard g(lock);
    lastKey = key;
    last = joined;
    return joined;
}

}  // namespace

RowOp altasRow(float t, const DensityConvParams* curva, std::shared_ptr<const Image> aux, int dim, bool v2) {
    auto gain = joinedGainCube(altasCubeKey(t, curva, dim, v2), t, curva, dim, v2);
    engine::FloatBlob inverse;
    // The inverse curve is fetched only when there is no auxiliary image to index the cube.
    if (!aux) inverse = auxDerivadaCurve(curva, altasCurveKey(curva));
    // Opaque pixels scaled by the gains of the auxiliary row, or of the
    // curve's inverse of this one.
    auto copying = [gain, aux, inverse](const float* in, float* out, int width, int y, int) {
        if (aux) {
            gain->multiplyRows(aux->row(y), in, out, width, 1.0f);
            return;
        }
        // Scratch space is reused for each row on the same thread, resized to the row's width.
        thread_local std::vector<float> lin;
        lin.resize(std::size_t(width) * 4);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                lin[4 * std::size_t(x) + c] = curveAt(inverse->data(), 1024, c, in[4 * x + c], 0.0f, 1.0f);
        gain->multiplyRows(lin.data(), in, out, width, 1.0f);
    };
    return RowOp::fromCopying(copying);
}

Image applyAltas(const Image& image, float t, const engine::DensityConvParams* curva, const Image* aux, int dim,
                 bool v2) {
    // An empty picture is returned as is, before any cube is built.
    if (image.empty()) return image;
    std::shared_ptr<const Image> fitted;
    // An auxiliary image of another size is Lanczos-resampled to the picture's size; an empty one
    // counts as absent.
    if (aux && !aux->empty())
        fitted = std::make_shared<const Image>(aux->width() == image.width() && aux->height() == image.height()
                                                   ? *aux
                                                   : imaging::lanczos(*aux, image.width(), image.height()));
    Plan plan;
    plan.pixel(4, altasRow(t, curva, fitted, dim, v2));
    return plan.run(image);
}

engine::FloatBlob negrosCurve(float b) {
    const std::string key = platform::formatFixed(b, 5);
    auto& engine = engine::ImageProcessor::shared();
    engine::FloatBlob hit;
    engine.withAdjustCaches([&](engine::AdjustCaches& c) {
        if (auto it = c.negrosCache.find(key); it != c.negrosCache.end()) hit = it->second;
    });
    if (hit) return hit;
    constexpr int kN = 4096;
    std::vector<float> data(3 * kN);
    for (int i = 0; i < kN; ++i) {
        const float x = 2.0f * float(i) / float(kN - 1);
        float y = x;
        if (x < negrosXr) {
            // Example: b = 0.11 and x = 0.21 give e = 0.5 and y = 0.21 − 0.11·0.25 = 0.1825. At x
            // = 0.42 the curve meets the identity with no step, and at x = 0 the result clamps to
            // 0.
            const float e = 1 - x / negrosXr;
            y = std::max(x - b * e * e, 0.0f);
        }
        data[3 * i] = data[3 * i + 1] = data[3 * i + 2] = y;
    }
    auto blob = std::make_shared<const std::vector<float>>(std::move(data));
    engine.withAdjustCaches([&](engine::AdjustCaches& c) {
        // The cache is emptied whole once it holds more than 16 curves, before the new one is
        // added.
        if (c.negrosCache.size() > 16) c.negrosCache.clear();
        c.negrosCache[key] = blob;
    });
    return blob;
}

std::optional<RowFn> negrosRow(float b) {
    // Also rejects NaN, so only a positive b gives an operation.
    if (!(b > 0)) return std::nullopt;
    engine::FloatBlob curve = negrosCurve(b);
    return RowFn([curve](float* px, int width, int, int) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // The curve is the identity from 0.42 up; values past its
                // domain keep their highlight detail.
                float& v = px[4 * x + c];
                if (v < negrosXr) v = curveAt(curve->data(), 4096, c, v, 0.0f, 2.0f);
            }
    });
}

Image negrosV2(const Image& image, float b) {
    auto row = negrosRow(b);
    // With nothing to do, or an empty picture, the input is returned unchanged.
    if (!row || image.empty()) return image;
    Plan plan;
    plan.pixel(8, std::move(*row));
    return plan.run(image);
}

}  // namespace orv::adjust
