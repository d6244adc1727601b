#include "adjust/frames/Canvas8.h"

#include "imaging/Parallel.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/filters/fast_blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace orv::adjust::frames {

using imaging::Image;

Canvas8 makeCanvas(int width, int height) {
    Canvas8 c;
    if (width <= 0 || height <= 0) return c;
    SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (!s || cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return c;
    ContextPtr cr(cairo_create(s.get()));
    if (!cr || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return c;
    // y-up: every path below is written with the origin at the bottom left.
    cairo_translate(cr.get(), 0, height);
    cairo_scale(cr.get(), 1, -1);
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
    c.surface = std::move(s);
    c.cr = std::move(cr);
    c.width = width;
    c.height = height;
    return c;
}

std::array<double, 3> srgbToCanvas(double r, double g, double b) {
    static const imaging::Mat3 m =
        imaging::linearConversion(imaging::ColorSpace::SRGB, imaging::ColorSpace::DisplayP3);
    float lr = imaging::srgbToLinear(float(r)), lg = imaging::srgbToLinear(float(g)),
          lb = imaging::srgbToLinear(float(b));
    m.apply(lr, lg, lb);
    auto enc = [](float v) { return std::clamp(double(imaging::linearToSrgb(v)), 0.0, 1.0); };
    return {enc(lr), enc(lg), enc(lb)};
}

namespace {

void convertPixels(const std::uint32_t* src, float* d, int n) {
    for (int x = 0; x < n; ++x) {
        const std::uint32_t p = src[x];
        d[4 * x + 0] = float((p >> 16) & 255) * (1.0f / 255.0f);
        d[4 * x + 1] = float((p >> 8) & 255) * (1.0f / 255.0f);
        d[4 * x + 2] = float(p & 255) * (1.0f / 255.0f);
        d[4 * x + 3] = float(p >> 24) * (1.0f / 255.0f);
    }
}

}  // namespace

Image canvasToImage(Canvas8& canvas, imaging::Rect skip) {
    cairo_surface_flush(canvas.surface.get());
    const unsigned char* base = cairo_image_surface_get_data(canvas.surface.get());
    const int stride = cairo_image_surface_get_stride(canvas.surface.get());
    Image out(canvas.width, canvas.height);
    const int w = canvas.width;
    const int sx0 = std::clamp(skip.x, 0, w), sx1 = std::clamp(skip.x + std::max(skip.w, 0), sx0, w);
    imaging::forEachRowBand(canvas.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(base + std::size_t(y) * stride);
            float* d = out.row(y);
            if (y < skip.y || y >= skip.y + skip.h || sx1 == sx0) {
                convertPixels(src, d, w);
                continue;
            }
            convertPixels(src, d, sx0);
            convertPixels(src + sx1, d + 4 * std::size_t(sx1), w - sx1);
        }
    });
    return out;
}

namespace {

// Block averages of f x f canvas pixels, read straight from the 8-bit
// surface: the full-size float copy is never made.
Image reduceCanvas(Canvas8& canvas, int f) {
    cairo_surface_flush(canvas.surface.get());
    const unsigned char* base = cairo_image_surface_get_data(canvas.surface.get());
    const int stride = cairo_image_surface_get_stride(canvas.surface.get());
    const int W = canvas.width, H = canvas.height;
    const int w = (W + f - 1) / f, h = (H + f - 1) / f;
    Image out(w, h);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        std::vector<std::uint32_t> acc(std::size_t(w) * 4);
        for (int y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0u);
            const int sy0 = y * f, sy1 = std::min(sy0 + f, H);
            for (int sy = sy0; sy < sy1; ++sy) {
                const auto* src = reinterpret_cast<const std::uint32_t*>(base + std::size_t(sy) * stride);
                for (int sx = 0; sx < W; ++sx) {
                    const std::uint32_t p = src[sx];
                    std::uint32_t* a = &acc[std::size_t(sx / f) * 4];
                    a[0] += (p >> 16) & 255, a[1] += (p >> 8) & 255, a[2] += p & 255, a[3] += p >> 24;
                }
            }
            float* d = out.row(y);
            for (int x = 0; x < w; ++x) {
                const int n = (sy1 - sy0) * (std::min(x * f + f, W) - x * f);
                const float k = 1.0f / (255.0f * float(n));
                for (int c = 0; c < 4; ++c) d[4 * x + c] = float(acc[std::size_t(x) * 4 + std::size_t(c)]) * k;
            }
        }
    });
    return out;
}

// The left sample and weight of a bilinear tap at `pos`. The outer half
// blocks extrapolate the edge's slope: clamping there would hold the value
// of a block centre up to f/2 pixels away from the true edge.
std::pair<int, float> tap(double pos, int n) {
    if (n < 2) return {0, 0.0f};
    const int a = std::clamp(int(std::floor(pos)), 0, n - 2);
    return {a, float(pos - a)};
}

// Reads a layer back at full size, one row at a time.
class LayerRows {
public:
    LayerRows(const Layer& layer, int x0, int x1) : layer_(layer), x0_(x0) {
        if (layer.factor == 1) return;
        const int n = x1 - x0, sw = layer.pixels.width();
        a_.resize(std::size_t(n)), b_.resize(std::size_t(n)), t_.resize(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            const auto [a, t] = tap((x0 + i + 0.5) / layer.factor - 0.5, sw);
            a_[std::size_t(i)] = 4 * a, b_[std::size_t(i)] = 4 * std::min(a + 1, sw - 1), t_[std::size_t(i)] = t;
        }
    }
    // Working rows of one thread: the row handed out and the two rows of
    // the reduced layer interpolated across, kept while the following full
    // size rows fall between the same two (`factor` rows in a row do).
    struct Scratch {
        std::vector<float> out, top, bot;
        int cached = -1;
    };
    // Pixels x0.. of row y. A layer of factor 1 is read only inside the part
    // it holds (see heldArea).
    const float* row(int y, Scratch& s) const {
        if (layer_.factor == 1) return layer_.pixels.pixel(x0_ - layer_.x0, y - layer_.y0);
        const auto [a, fy] = tap((y + 0.5) / layer_.factor - 0.5, layer_.pixels.height());
        const std::size_t n = t_.size();
        if (s.cached != a) {
            s.out.resize(4 * n), s.top.resize(4 * n), s.bot.resize(4 * n);
            const float* ra = layer_.pixels.row(a);
            const float* rb = layer_.pixels.row(std::min(a + 1, layer_.pixels.height() - 1));
            for (std::size_t i = 0; i < n; ++i) {
                const float tx = t_[i];
                for (int c = 0; c < 4; ++c) {
                    s.top[4 * i + std::size_t(c)] = ra[a_[i] + c] + tx * (ra[b_[i] + c] - ra[a_[i] + c]);
                    s.bot[4 * i + std::size_t(c)] = rb[a_[i] + c] + tx * (rb[b_[i] + c] - rb[a_[i] + c]);
                }
            }
            s.cached = a;
        }
        const float* __restrict top = s.top.data();
        const float* __restrict bot = s.bot.data();
        float* __restrict out = s.out.data();
        for (std::size_t k = 0; k < 4 * n; ++k) out[k] = top[k] + fy * (bot[k] - top[k]);
        return out;
    }

private:
    const Layer& layer_;
    int x0_;
    std::vector<int> a_, b_;
    std::vector<float> t_;
};

}  // namespace

namespace {

// The drawn pixels' bounding box grown by `reach`, within the canvas (empty
// when nothing is drawn). Premultiplied: a pixel whose alpha is 0 is 0.
imaging::Rect reachedPart(Canvas8& canvas, int reach) {
    cairo_surface_flush(canvas.surface.get());
    const unsigned char* base = cairo_image_surface_get_data(canvas.surface.get());
    const int stride = cairo_image_surface_get_stride(canvas.surface.get());
    const int W = canvas.width, H = canvas.height;
    std::mutex lock;
    int x0 = W, x1 = -1, y0 = H, y1 = -1;
    imaging::forEachRowBand(H, [&](int r0, int r1) {
        int bx0 = W, bx1 = -1, by0 = H, by1 = -1;
        for (int y = r0; y < r1; ++y) {
            const auto* p = reinterpret_cast<const std::uint32_t*>(base + std::size_t(y) * stride);
            int first = 0;
            while (first < W && p[first] == 0) ++first;
            if (first == W) continue;
            int last = W - 1;
            while (p[last] == 0) --last;
            bx0 = std::min(bx0, first), bx1 = std::max(bx1, last), by0 = std::min(by0, y), by1 = std::max(by1, y);
        }
        std::lock_guard g(lock);
        x0 = std::min(x0, bx0), x1 = std::max(x1, bx1), y0 = std::min(y0, by0), y1 = std::max(y1, by1);
    });
    if (x1 < 0) return {0, 0, std::min(W, 1), std::min(H, 1)};
    x0 = std::max(x0 - reach, 0), y0 = std::max(y0 - reach, 0);
    x1 = std::min(x1 + reach + 1, W), y1 = std::min(y1 + reach + 1, H);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The canvas pixels of `part` as a float image of the part's size.
Image canvasPart(Canvas8& canvas, imaging::Rect part) {
    cairo_surface_flush(canvas.surface.get());
    const unsigned char* base = cairo_image_surface_get_data(canvas.surface.get());
    const int stride = cairo_image_surface_get_stride(canvas.surface.get());
    Image out(part.w, part.h);
    imaging::forEachRowBand(part.h, [&](int r0, int r1) {
        for (int y = r0; y < r1; ++y)
            convertPixels(reinterpret_cast<const std::uint32_t*>(base + std::size_t(part.y + y) * stride) + part.x,
                          out.row(y), part.w);
    });
    return out;
}

}  // namespace

void gaussianExact(Image& im, double sigma) {
    if (!(sigma > 0) || im.empty()) return;
    const int radius = std::max(1, int(std::ceil(3.5 * sigma)));
    std::vector<float> k(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += k[std::size_t(i + radius)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (float& v : k) v = float(v / sum);
    const int w = im.width(), h = im.height();
    Image tmp(w, h);
    // Rows, then columns; edge pixels repeat outward.
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* s = im.row(y);
            float* d = tmp.row(y);
            for (int x = 0; x < w; ++x) {
                float acc[4] = {0, 0, 0, 0};
                for (int i = -radius; i <= radius; ++i) {
                    const float* p = s + 4 * std::clamp(x + i, 0, w - 1);
                    const float kv = k[std::size_t(i + radius)];
                    for (int c = 0; c < 4; ++c) acc[c] += kv * p[c];
                }
                for (int c = 0; c < 4; ++c) d[4 * x + c] = acc[c];
            }
        }
    });
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* d = im.row(y);
            std::fill(d, d + 4 * std::size_t(w), 0.0f);
            for (int i = -radius; i <= radius; ++i) {
                const float* s = tmp.row(std::clamp(y + i, 0, h - 1));
                const float kv = k[std::size_t(i + radius)];
                for (int x = 0; x < 4 * w; ++x) d[x] += kv * s[x];
            }
        }
    });
}

Layer blurredLayer(Canvas8& canvas, double sigma) {
    Layer out;
    out.width = canvas.width, out.height = canvas.height;
    const int f = sigma >= 0.3 ? std::max(1, int(std::floor(sigma / 8))) : 1;
    if (f == 1) {
        const float s = sigma >= 0.3 ? float(sigma) : 0.0f;
        const imaging::Rect held = reachedPart(canvas, imaging::filters::blurReach(s));
        out.x0 = held.x, out.y0 = held.y;
        out.pixels = canvasPart(canvas, held);
        if (s > 0) imaging::filters::gaussianBlurInterleaved(out.pixels.data(), held.w, held.h, 4, s);
        return out;
    }
    // Beyond the canvas a wider blur only approaches the clamped mean.
    sigma = std::min(sigma, 2.0 * std::max(canvas.width, canvas.height));
    out.factor = f;
    out.pixels = reduceCanvas(canvas, f);
    // The block average already spreads each sample over f pixels. The
    // reduced copy is small enough for a true Gaussian kernel, whose error
    // the enlargement does not magnify.
    const double rest = std::sqrt(std::max(sigma * sigma - (double(f) * f - 1) / 12.0, 1.0));
    gaussianExact(out.pixels, rest / f);
    return out;
}

Image expand(const Layer& layer) {
    if (layer.factor == 1) {
        Image out = Image::filled(layer.width, layer.height, 0, 0, 0, 0);
        for (int y = 0; y < layer.pixels.height(); ++y)
            std::memcpy(out.pixel(layer.x0, layer.y0 + y), layer.pixels.row(y),
                        std::size_t(layer.pixels.width()) * 4 * sizeof(float));
        return out;
    }
    Image out(layer.width, layer.height);
    const LayerRows rows(layer, 0, layer.width);
    imaging::forEachRowBand(layer.height, [&](int y0, int y1) {
        LayerRows::Scratch scratch;
        for (int y = y0; y < y1; ++y)
            std::memcpy(out.row(y), rows.row(y, scratch), std::size_t(layer.width) * 4 * sizeof(float));
    });
    return out;
}

void softenOutside(Image& im, imaging::Rect keep, double sigma) {
    const int w = im.width(), h = im.height();
    const int m = softenReach(sigma);
    if (keep.w <= 2 * m || keep.h <= 2 * m || !im.contiguous()) {
        imaging::filters::gaussianBlurInterleaved(im.data(), w, h, 4, float(sigma));
        return;
    }
    // The strips beside `keep` are blurred on copies grown by m pixels of
    // their surroundings, taken before anything is written.
    struct Side {
        imaging::Rect part, grown;
        Image pixels;
    };
    std::vector<Side> sides;
    for (const imaging::Rect& part : {imaging::Rect{0, keep.y, keep.x, keep.h},
                                      imaging::Rect{keep.x + keep.w, keep.y, w - keep.x - keep.w, keep.h}}) {
        if (part.w <= 0) continue;
        const int x0 = std::max(part.x - m, 0), x1 = std::min(part.x + part.w + m, w);
        const imaging::Rect grown{x0, part.y - m, x1 - x0, part.h + 2 * m};
        sides.push_back({part, grown, im.view(grown).clone()});
    }
    // The bands above and below are whole rows: blurred in place, each with
    // m rows of `keep` as its margin (those rows are left inexact).
    const std::size_t rowFloats = std::size_t(w) * 4;
    imaging::filters::gaussianBlurInterleaved(im.data(), w, keep.y + m, 4, float(sigma));
    const int below = keep.y + keep.h - m;
    imaging::filters::gaussianBlurInterleaved(im.data() + std::size_t(below) * rowFloats, w, h - below, 4,
                                              float(sigma));
    for (Side& d : sides) {
        imaging::filters::gaussianBlurInterleaved(d.pixels.data(), d.grown.w, d.grown.h, 4, float(sigma));
        const std::size_t bytes = std::size_t(d.part.w) * 4 * sizeof(float);
        imaging::forEachRowBand(d.part.h, [&](int r0, int r1) {
            for (int y = d.part.y + r0; y < d.part.y + r1; ++y)
                std::memcpy(im.pixel(d.part.x, y), d.pixels.pixel(d.part.x - d.grown.x, y - d.grown.y), bytes);
        });
    }
}

namespace {

// Calls fn(dstRow, layerRow, pixels) for the rows the layer covers in dst.
// The part of a layer that holds pixels, in the layer's own coordinates:
// all of it, or for a factor-1 layer the part it keeps (outside, the layer
// is 0 and laying it changes nothing).
imaging::Rect heldArea(const Layer& layer) {
    if (layer.factor != 1) return {0, 0, layer.width, layer.height};
    return {layer.x0, layer.y0, layer.pixels.width(), layer.pixels.height()};
}

template <class Fn>
void overlap(Image& dst, const Layer& layer, int ox, int oy, Fn&& fn) {
    const imaging::Rect a = heldArea(layer);
    const int x0 = std::max(ox + a.x, 0), x1 = std::min(ox + a.x + a.w, dst.width());
    const int y0 = std::max(oy + a.y, 0), y1 = std::min(oy + a.y + a.h, dst.height());
    if (x1 <= x0 || y1 <= y0) return;
    const LayerRows rows(layer, x0 - ox, x1 - ox);
    imaging::forEachRowBand(y1 - y0, [&](int r0, int r1) {
        LayerRows::Scratch scratch;
        for (int y = y0 + r0; y < y0 + r1; ++y) fn(dst.pixel(x0, y), rows.row(y - oy, scratch), x1 - x0);
    });
}

}  // namespace

void screenOnto(Image& dst, const Layer& layer, int x, int y) {
    overlap(dst, layer, x, y, [](float* d, const float* s, int n) {
        for (int i = 0; i < 4 * n; ++i) d[i] = s[i] + d[i] - s[i] * d[i];
    });
}

void screenThenOver(Image& dst, const Layer& screen, const Layer& over, int x, int y) {
    const imaging::Rect sa = heldArea(screen), oa = heldArea(over);
    if (screen.width != over.width || screen.height != over.height || sa.w != screen.width ||
        sa.h != screen.height || oa.w != over.width || oa.h != over.height) {
        screenOnto(dst, screen, x, y);
        overOnto(dst, over, x, y);
        return;
    }
    const int x0 = std::max(x, 0), x1 = std::min(x + screen.width, dst.width());
    const int y0 = std::max(y, 0), y1 = std::min(y + screen.height, dst.height());
    if (x1 <= x0 || y1 <= y0) return;
    const LayerRows srows(screen, x0 - x, x1 - x), orows(over, x0 - x, x1 - x);
    const int n = x1 - x0;
    imaging::forEachRowBand(y1 - y0, [&](int r0, int r1) {
        LayerRows::Scratch scratchS, scratchO;
        for (int yy = y0 + r0; yy < y0 + r1; ++yy) {
            float* d = dst.pixel(x0, yy);
            const float* s = srows.row(yy - y, scratchS);
            const float* o = orows.row(yy - y, scratchO);
            for (int i = 0; i < n; ++i) {
                const float k = 1.0f - o[4 * i + 3];
                for (int c = 0; c < 4; ++c) {
                    float& v = d[4 * i + c];
                    const float sv = s[4 * i + c];
                    v = sv + v - sv * v;
                    v = o[4 * i + c] + v * k;
                }
            }
        }
    });
}

void overOnto(Image& dst, const Layer& layer, int x, int y) {
    overlap(dst, layer, x, y, [](float* d, const float* s, int n) {
        for (int i = 0; i < n; ++i) {
            const float k = 1.0f - s[4 * i + 3];
            for (int c = 0; c < 4; ++c) d[4 * i + c] = s[4 * i + c] + d[4 * i + c] * k;
        }
    });
}

}  // namespace orv::adjust::frames
