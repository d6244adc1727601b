#include "adjust/frames/Canvas8.h"

#include "imaging/Parallel.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/filters/fast_blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

Image canvasToImage(Canvas8& canvas) {
    cairo_surface_flush(canvas.surface.get());
    const unsigned char* base = cairo_image_surface_get_data(canvas.surface.get());
    const int stride = cairo_image_surface_get_stride(canvas.surface.get());
    Image out(canvas.width, canvas.height);
    const int w = canvas.width;
    imaging::forEachRowBand(canvas.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(base + std::size_t(y) * stride);
            float* d = out.row(y);
            for (int x = 0; x < w; ++x) {
                const std::uint32_t p = src[x];
                d[4 * x + 0] = float((p >> 16) & 255) * (1.0f / 255.0f);
                d[4 * x + 1] = float((p >> 8) & 255) * (1.0f / 255.0f);
                d[4 * x + 2] = float(p & 255) * (1.0f / 255.0f);
                d[4 * x + 3] = float(p >> 24) * (1.0f / 255.0f);
            }
        }
    });
    return out;
}

namespace {

Image reduceBy(const Image& src, int f) {
    const int w = (src.width() + f - 1) / f, h = (src.height() + f - 1) / f;
    Image out(w, h);
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int sy0 = y * f, sy1 = std::min(sy0 + f, src.height());
            float* d = out.row(y);
            for (int x = 0; x < w; ++x) {
                const int sx0 = x * f, sx1 = std::min(sx0 + f, src.width());
                float acc[4] = {0, 0, 0, 0};
                for (int sy = sy0; sy < sy1; ++sy) {
                    const float* s = src.pixel(sx0, sy);
                    for (int sx = sx0; sx < sx1; ++sx, s += 4)
                        for (int c = 0; c < 4; ++c) acc[c] += s[c];
                }
                const float inv = 1.0f / float((sy1 - sy0) * (sx1 - sx0));
                for (int c = 0; c < 4; ++c) d[4 * x + c] = acc[c] * inv;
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

void enlargeInto(Image& dst, const Image& small, int f) {
    const int sw = small.width(), sh = small.height();
    const int w = dst.width();
    std::vector<int> x0(static_cast<std::size_t>(w)), x1(static_cast<std::size_t>(w));
    std::vector<float> fx(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const auto [a, t] = tap((x + 0.5) / f - 0.5, sw);
        x0[std::size_t(x)] = a;
        x1[std::size_t(x)] = std::min(a + 1, sw - 1);
        fx[std::size_t(x)] = t;
    }
    imaging::forEachRowBand(dst.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const auto [a, fy] = tap((y + 0.5) / f - 0.5, sh);
            const int b = std::min(a + 1, sh - 1);
            const float* ra = small.row(a);
            const float* rb = small.row(b);
            float* d = dst.row(y);
            for (int x = 0; x < w; ++x) {
                const float* p00 = ra + 4 * x0[std::size_t(x)];
                const float* p01 = ra + 4 * x1[std::size_t(x)];
                const float* p10 = rb + 4 * x0[std::size_t(x)];
                const float* p11 = rb + 4 * x1[std::size_t(x)];
                const float tx = fx[std::size_t(x)];
                for (int c = 0; c < 4; ++c) {
                    const float top = p00[c] + tx * (p01[c] - p00[c]);
                    const float bot = p10[c] + tx * (p11[c] - p10[c]);
                    d[4 * x + c] = top + fy * (bot - top);
                }
            }
        }
    });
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

void blurLayer(Image& layer, double sigma) {
    if (!(sigma >= 0.3) || layer.empty()) return;
    const int f = std::max(1, int(std::floor(sigma / 8)));
    if (f == 1) {
        imaging::filters::gaussianBlurInterleaved(layer.data(), layer.width(), layer.height(), 4, float(sigma));
        return;
    }
    // Beyond the canvas a wider blur only approaches the clamped mean.
    sigma = std::min(sigma, 2.0 * std::max(layer.width(), layer.height()));
    Image small = reduceBy(layer, f);
    // The block average already spreads each sample over f pixels. The
    // reduced copy is small enough for a true Gaussian kernel, whose error
    // the enlargement does not magnify.
    const double rest = std::sqrt(std::max(sigma * sigma - (double(f) * f - 1) / 12.0, 1.0));
    gaussianExact(small, rest / f);
    enlargeInto(layer, small, f);
}

void softenOutside(Image& im, imaging::Rect keep, double sigma) {
    const int w = im.width(), h = im.height();
    const int m = int(std::ceil(4 * sigma)) + 2;
    if (keep.w <= 2 * m || keep.h <= 2 * m) {
        imaging::filters::gaussianBlurInterleaved(im.data(), w, h, 4, float(sigma));
        return;
    }
    const imaging::Rect parts[4] = {{0, 0, w, keep.y},
                                    {0, keep.y + keep.h, w, h - keep.y - keep.h},
                                    {0, keep.y, keep.x, keep.h},
                                    {keep.x + keep.w, keep.y, w - keep.x - keep.w, keep.h}};
    // Each part is blurred on a copy grown by m pixels of its surroundings,
    // all copies taken before any part is written back.
    struct Done {
        imaging::Rect part, grown;
        Image pixels;
    };
    std::vector<Done> done;
    for (const imaging::Rect& part : parts) {
        if (part.w <= 0 || part.h <= 0) continue;
        const int x0 = std::max(part.x - m, 0), x1 = std::min(part.x + part.w + m, w);
        const int y0 = std::max(part.y - m, 0), y1 = std::min(part.y + part.h + m, h);
        const imaging::Rect grown{x0, y0, x1 - x0, y1 - y0};
        done.push_back({part, grown, im.view(grown).clone()});
    }
    for (Done& d : done) {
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
template <class Fn>
void overlap(Image& dst, const Image& layer, int ox, int oy, Fn&& fn) {
    const int x0 = std::max(ox, 0), x1 = std::min(ox + layer.width(), dst.width());
    const int y0 = std::max(oy, 0), y1 = std::min(oy + layer.height(), dst.height());
    if (x1 <= x0 || y1 <= y0) return;
    imaging::forEachRowBand(y1 - y0, [&](int r0, int r1) {
        for (int y = y0 + r0; y < y0 + r1; ++y) fn(dst.pixel(x0, y), layer.pixel(x0 - ox, y - oy), x1 - x0);
    });
}

}  // namespace

void screenOnto(Image& dst, const Image& layer, int x, int y) {
    overlap(dst, layer, x, y, [](float* d, const float* s, int n) {
        for (int i = 0; i < 4 * n; ++i) d[i] = s[i] + d[i] - s[i] * d[i];
    });
}

void overOnto(Image& dst, const Image& layer, int x, int y) {
    overlap(dst, layer, x, y, [](float* d, const float* s, int n) {
        for (int i = 0; i < n; ++i) {
            const float k = 1.0f - s[4 * i + 3];
            for (int c = 0; c < 4; ++c) d[4 * i + c] = s[4 * i + c] + d[4 * i + c] * k;
        }
    });
}

}  // namespace orv::adjust::frames
