#include "imaging/filters/fast_blur.h"

#include "imaging/Parallel.h"
#include "imaging/simd/Avx2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace orv::imaging::filters {

namespace {

// Pixels of one vertical strip processed together; 16 RGBA pixels is 256
// bytes per row, so a strip of a 4000-row image stays in L2.
constexpr int kStripFloats = 64;

// Line buffers of one worker thread, kept from one blur to the next: every
// preview runs several blurs, and fresh zero-filled vectors for each chunk
// of work cost more than blurring a narrow strip. Contents are never read
// before they are written. Buffers larger than kKeptFloats are let go after
// the blur so a huge image leaves nothing behind.
class LineBuffers {
public:
    static constexpr std::size_t kKeptFloats = std::size_t(1) << 20;  // 4 MiB
    static constexpr int kSlots = 4;

    float* get(int slot, std::size_t floats) {
        Slot& s = slots_[slot];
        if (s.size < floats) {
            s.data = std::make_unique_for_overwrite<float[]>(floats);
            s.size = floats;
        }
        return s.data.get();
    }
    void trim() {
        for (Slot& s : slots_)
            if (s.size > kKeptFloats) s = Slot{};
    }

private:
    struct Slot {
        std::unique_ptr<float[]> data;
        std::size_t size = 0;
    };
    Slot slots_[kSlots];
};

// This thread's buffers, trimmed when the holder goes out of scope.
struct Borrowed {
    LineBuffers& buffers;
    Borrowed() : buffers(local()) {}
    ~Borrowed() { buffers.trim(); }
    static LineBuffers& local() {
        thread_local LineBuffers b;
        return b;
    }
};

std::vector<float> gaussianKernel(float sigma) {
    int r = std::max(1, int(std::ceil(3.0f * sigma)));
    std::vector<float> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) {
        double v = std::exp(-0.5 * double(i) * i / (double(sigma) * sigma));
        k[i + r] = float(v);
        sum += v;
    }
    for (float& v : k) v = float(v / sum);
    return k;
}

// Convolves a line of n samples (`lanes` floats each, sample i of lane l at
// i*lanes + l) with a clamped-edge kernel. `pad` is scratch of at least
// (n + 2r) * lanes floats. Each tap is one multiply-add over contiguous
// memory, which vectorises whatever the lane count. Multiplies and adds
// stay separate (no fused multiply-add), so both versions give the same bits.
ORV_AVX2_CLONES void convolveLine(const float* line, float* out, float* pad, int n, int lanes, const std::vector<float>& k) {
    const int r = int(k.size() / 2);
    const std::size_t L = std::size_t(lanes), total = std::size_t(n) * L;
    for (int i = 0; i < r; ++i) {
        std::memcpy(pad + std::size_t(i) * L, line, L * sizeof(float));
        std::memcpy(pad + (std::size_t(r) + n + i) * L, line + (std::size_t(n) - 1) * L, L * sizeof(float));
    }
    std::memcpy(pad + std::size_t(r) * L, line, total * sizeof(float));
    for (std::size_t i = 0; i < total; ++i) out[i] = 0.0f;
    for (int t = 0; t <= 2 * r; ++t) {
        const float w = k[t];
        const float* src = pad + std::size_t(t) * L;
        for (std::size_t i = 0; i < total; ++i) out[i] += w * src[i];
    }
}

// One box of odd width `bw` along a line of n samples with `lanes` floats
// each, clamped edges, running sum (cost independent of the width). Sample i
// of the input starts at in + i * inStep, of the output at out + i * outStep
// (steps of `lanes` for a packed line, of a whole image row for a strip read
// or written in place). `Lanes` is the lane count when known at compile time
// (0: read `lanes`), so the per-lane loops of the common layouts become whole
// vector operations; the arithmetic of each lane is the same either way.
template <int Lanes>
ORV_AVX2_CLONES void boxLineOf(const float* __restrict in, std::size_t inStep, float* __restrict out, std::size_t outStep, int n,
               int lanes, int bw, float* accScratch) {
    // A fixed lane count keeps the sums in a local array the compiler can hold
    // in vector registers; otherwise they live in the caller's scratch.
    float local[Lanes > 0 ? Lanes : 1];
    float* __restrict acc = Lanes > 0 ? local : accScratch;
    if constexpr (Lanes > 0) lanes = Lanes;
    int r = bw / 2;
    float inv = 1.0f / float(bw);
    for (int l = 0; l < lanes; ++l) acc[l] = float(r + 1) * in[l];
    for (int t = 1; t <= r; ++t) {
        const float* s = in + std::size_t(std::min(t, n - 1)) * inStep;
        for (int l = 0; l < lanes; ++l) acc[l] += s[l];
    }
    for (int i = 0; i < n; ++i) {
        float* o = out + std::size_t(i) * outStep;
        for (int l = 0; l < lanes; ++l) o[l] = acc[l] * inv;
        const float* add = in + std::size_t(std::min(i + r + 1, n - 1)) * inStep;
        const float* sub = in + std::size_t(std::max(i - r, 0)) * inStep;
        for (int l = 0; l < lanes; ++l) acc[l] += add[l] - sub[l];
    }
}

void boxLine(const float* in, std::size_t inStep, float* out, std::size_t outStep, int n, int lanes, int bw,
             float* acc) {
    switch (lanes) {
        case 1: return boxLineOf<1>(in, inStep, out, outStep, n, lanes, bw, acc);
        case 2: return boxLineOf<2>(in, inStep, out, outStep, n, lanes, bw, acc);
        case 4: return boxLineOf<4>(in, inStep, out, outStep, n, lanes, bw, acc);
        case kStripFloats: return boxLineOf<kStripFloats>(in, inStep, out, outStep, n, lanes, bw, acc);
        default: return boxLineOf<0>(in, inStep, out, outStep, n, lanes, bw, acc);
    }
}

// Copies n samples of `lanes` floats between a strided and a packed layout.
void copySamples(const float* in, std::size_t inStep, float* out, std::size_t outStep, int n, int lanes) {
    if (lanes == kStripFloats) {
        for (int i = 0; i < n; ++i)
            std::memcpy(out + std::size_t(i) * outStep, in + std::size_t(i) * inStep, kStripFloats * sizeof(float));
        return;
    }
    for (int i = 0; i < n; ++i)
        std::memcpy(out + std::size_t(i) * outStep, in + std::size_t(i) * inStep, std::size_t(lanes) * sizeof(float));
}

// Blurs the line read at `in` (sample step inStep) into `out` (step outStep),
// with `a` and `b` as packed scratch of the line's size; `in` and `out` may
// be the same samples.
void blurLine(const float* in, std::size_t inStep, float* out, std::size_t outStep, float* a, float* b, float* pad,
              int n, int lanes, float sigma, const std::vector<float>& kernel, const BoxWidths& boxes, float* acc) {
    const std::size_t packed = std::size_t(lanes);
    if (sigma <= kDirectKernelMaxSigma) {
        // The kernel reads a packed line whole into `pad` before writing.
        const float* line = in;
        if (inStep != packed) {
            copySamples(in, inStep, a, packed, n, lanes);
            line = a;
        }
        float* dst = outStep == packed ? out : b;
        convolveLine(line, dst, pad, n, lanes, kernel);
        if (dst != out) copySamples(b, packed, out, outStep, n, lanes);
        return;
    }
    // The first box has read every input sample before the last one writes.
    boxLine(in, inStep, b, packed, n, lanes, boxes.w[0], acc);
    boxLine(b, packed, a, packed, n, lanes, boxes.w[1], acc);
    boxLine(a, packed, out, outStep, n, lanes, boxes.w[2], acc);
}

// Horizontal pass from `src` rows into `dst` rows (the same rows when
// blurring in place), then the vertical pass over `dst` in place.
void blurInto(const float* src, std::size_t srcStride, float* dst, int width, int height, int channels,
              float sigma) {
    // Beyond the image size a wider blur only approaches the clamped mean;
    // capping keeps the work bounded for absurd radii.
    sigma = std::min(sigma, float(std::max(width, height)) * 2.0f);
    const std::vector<float> kernel = sigma <= kDirectKernelMaxSigma ? gaussianKernel(sigma)
                                                                      : std::vector<float>{};
    const BoxWidths boxes = boxesForGaussian(sigma);
    const std::size_t rowFloats = std::size_t(width) * channels, lanes = std::size_t(channels);

    // Horizontal: each row is one line with `channels` lanes.
    forEachRowBand(height, [&](int y0, int y1) {
        Borrowed line;
        float* a = line.buffers.get(0, rowFloats);
        float* b = line.buffers.get(1, rowFloats);
        float* acc = line.buffers.get(2, lanes);
        float* pad = line.buffers.get(3, (std::size_t(width) + 2 * kernel.size()) * channels);
        for (int y = y0; y < y1; ++y)
            blurLine(src + std::size_t(y) * srcStride, lanes, dst + std::size_t(y) * rowFloats, lanes, a, b, pad,
                     width, channels, sigma, kernel, boxes, acc);
    }, 4);

    // Vertical: strips of columns, each a line of `height` samples whose lanes
    // are the strip's floats, read from and written back to the image rows.
    int strips = int((rowFloats + kStripFloats - 1) / kStripFloats);
    forEachRowBand(strips, [&](int s0, int s1) {
        Borrowed line;
        float* a = line.buffers.get(0, std::size_t(height) * kStripFloats);
        float* b = line.buffers.get(1, std::size_t(height) * kStripFloats);
        float* acc = line.buffers.get(2, kStripFloats);
        float* pad = line.buffers.get(3, (std::size_t(height) + 2 * kernel.size()) * kStripFloats);
        for (int s = s0; s < s1; ++s) {
            const std::size_t x0 = std::size_t(s) * kStripFloats;
            const int stripLanes = int(std::min<std::size_t>(kStripFloats, rowFloats - x0));
            blurLine(dst + x0, rowFloats, dst + x0, rowFloats, a, b, pad, height, stripLanes, sigma, kernel, boxes,
                     acc);
        }
    }, 1);
}

}  // namespace

BoxWidths boxesForGaussian(float sigma) {
    // Three boxes of widths wl or wl+2 whose summed variance (w^2-1)/12 is
    // sigma^2 (the usual ideal-width construction).
    double ideal = std::sqrt(12.0 * double(sigma) * sigma / 3.0 + 1.0);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    wl = std::max(wl, 1);
    int wu = wl + 2;
    double mIdeal = (12.0 * double(sigma) * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
    int m = std::clamp(int(std::lround(mIdeal)), 0, 3);
    BoxWidths b{};
    for (int i = 0; i < 3; ++i) b.w[i] = i < m ? wl : wu;
    return b;
}

int blurReach(float sigma) {
    if (!(sigma > 0)) return 0;
    if (sigma <= kDirectKernelMaxSigma) return int(std::ceil(3 * sigma)) + 1;
    const BoxWidths b = boxesForGaussian(sigma);
    return (b.w[0] - 1) / 2 + (b.w[1] - 1) / 2 + (b.w[2] - 1) / 2 + 1;
}

void gaussianBlurInterleaved(float* data, int width, int height, int channels, float sigma) {
    if (!data || width <= 0 || height <= 0 || !(sigma > 0.0f) || !std::isfinite(sigma)) return;
    blurInto(data, std::size_t(width) * channels, data, width, height, channels, sigma);
}

namespace {

// The reduction factor for a blur of `sigma` on a w x h image, 1 when the
// blur is made at full size.
int reductionFor(float sigma, int w, int h) {
    if (!(sigma >= kReducedBlurMinSigma)) return 1;
    const int f = std::clamp(int(sigma / 8.0f), 2, 8);
    return std::min(w, h) / f >= 32 ? f : 1;
}

// Pixel index along one axis of n pixels for each of the f samples of each
// of `blocks` blocks: a last block reaching past the border repeats the edge
// pixel, so every block is centred where its f pixels would be.
std::vector<int> clampedIndices(int n, int f, int blocks) {
    std::vector<int> idx(std::size_t(blocks) * f);
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = std::min(int(i), n - 1);
    return idx;
}

// Means of f x f blocks.
Image blockMeans(const Image& src, int f) {
    const int bw = (src.width() + f - 1) / f, bh = (src.height() + f - 1) / f;
    const std::vector<int> cols = clampedIndices(src.width(), f, bw);
    const std::vector<int> rows = clampedIndices(src.height(), f, bh);
    Image small(bw, bh);
    const float inv = 1.0f / float(f * f);
    forEachRowBand(small.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* o = small.row(y);
            for (int x = 0; x < small.width(); ++x) {
                float sum[4] = {0, 0, 0, 0};
                for (int r = 0; r < f; ++r) {
                    const float* line = src.row(rows[std::size_t(y) * f + r]);
                    for (int c = 0; c < f; ++c) {
                        const float* p = line + 4 * cols[std::size_t(x) * f + c];
                        for (int k = 0; k < 4; ++k) sum[k] += p[k];
                    }
                }
                for (int k = 0; k < 4; ++k) o[4 * x + k] = sum[k] * inv;
            }
        }
    });
    return small;
}

}  // namespace

std::optional<ReducedBlur> ReducedBlur::make(const Image& src, float sigma) {
    if (src.empty() || !(sigma > 0.0f) || !std::isfinite(sigma)) return std::nullopt;
    sigma = std::min(sigma, float(std::max(src.width(), src.height())) * 2.0f);
    const int f = reductionFor(sigma, src.width(), src.height());
    if (f < 2) return std::nullopt;
    ReducedBlur r;
    r.f_ = f;
    r.width_ = src.width();
    r.height_ = src.height();
    // The block mean (variance (f^2-1)/12) and the bilinear enlargement
    // (f^2/6) blur too: the reduced image gets what is left of sigma^2.
    // The reduced blur clamps its boxes at the border of the blocks as the
    // full-size one clamps at the border of the pixels (the closest match
    // found: blocks reaching past the border, standing for the repeated edge
    // pixels, moved the border values three times as far).
    const double rest = double(sigma) * sigma - (double(f) * f - 1.0) / 12.0 - double(f) * f / 6.0;
    r.small_ = blockMeans(src, f);
    gaussianBlurInterleaved(r.small_.data(), r.small_.width(), r.small_.height(), Image::kChannels,
                            float(std::sqrt(rest) / f));
    r.cols_.resize(std::size_t(r.width_));
    for (int x = 0; x < r.width_; ++x) r.cols_[std::size_t(x)] = r.tapAt(x, r.small_.width());
    return r;
}

// Block centres sit on the centres of the pixels they cover; clamped at the
// borders.
ReducedBlur::Tap ReducedBlur::tapAt(int x, int n) const {
    const float u = (float(x) + 0.5f) / float(f_) - 0.5f;
    const int i = int(std::floor(u));
    return Tap{std::clamp(i, 0, n - 1), std::clamp(i + 1, 0, n - 1), u - float(i)};
}

void ReducedBlur::row(int y, float* out) const {
    const Tap r = tapAt(y, small_.height());
    const float* a = small_.row(r.i0);
    const float* b = small_.row(r.i1);
    for (int x = 0; x < width_; ++x) {
        const Tap& c = cols_[std::size_t(x)];
        const float *a0 = a + 4 * c.i0, *a1 = a + 4 * c.i1, *b0 = b + 4 * c.i0, *b1 = b + 4 * c.i1;
        for (int k = 0; k < 4; ++k) {
            const float top = a0[k] + c.t * (a1[k] - a0[k]);
            const float bottom = b0[k] + c.t * (b1[k] - b0[k]);
            out[4 * x + k] = top + r.t * (bottom - top);
        }
    }
}

Image gaussianBlur(const Image& src, float sigma) {
    if (src.empty() || !(sigma > 0.0f) || !std::isfinite(sigma)) {
        Image out = src.clone();
        out.extentX = src.extentX;
        out.extentY = src.extentY;
        return out;
    }
    Image out(src.width(), src.height());
    out.extentX = src.extentX;
    out.extentY = src.extentY;
    if (const auto reduced = ReducedBlur::make(src, sigma)) {
        forEachRowBand(out.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) reduced->row(y, out.row(y));
        });
        return out;
    }
    // The first pass reads the source and writes the copy: no separate copy.
    sigma = std::min(sigma, float(std::max(src.width(), src.height())) * 2.0f);
    blurInto(src.data(), src.strideFloats(), out.data(), out.width(), out.height(), Image::kChannels, sigma);
    return out;
}

}  // namespace orv::imaging::filters
