/*
 * Healing paints into a 16-bit copy of one rectangular region and writes the result back as float
 * pixels. The constructor converts the region once into src_, which is never written afterwards,
 * and clears the painted_ mask. Classic painting mixes each patch's gain-scaled donor pixels into
 * work_ with feathered weights from HealProfile. Stroke blending builds a donor guide per stroke,
 * relaxes its difference to the pixels underneath on a coarse grid, and paints guide plus
 * correction. Calls are expected in the order: construct, paint, compose; a pixel's work_ value is
 * valid only once painted_ is set for it.
 */
#include "adjust/retouch/HealPaint.h"

#include "imaging/Parallel.h"
#include "imaging/simd/Avx2.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

namespace orv::adjust::retouch {

using imaging::Image;

namespace {

// Nearest, halves away from zero (the values are never negative once clamped).
std::uint16_t to16(double v) {
    // The negated test sends NaN as well as zero and negatives to 0; e.g. 1.5 gives 2.0, truncated
    // to 2, and 65535.4 clamps to 65535.
    if (!(v > 0)) return 0;
    return v >= 65535.0 ? 65535 : std::uint16_t(v + 0.5);
}

// to16 over a row. The compiler keeps the clamps as branches, so the
// AVX2 form is written out: eight samples at a time through the same double
// arithmetic (max with 0 first, which turns NaN into 0 as to16 does).
std::uint16_t to16Branchless(float f) {
    // Scales a sample of [0, 1] to 16 bits; e.g. 0.5 gives 32767.5, plus 0.5 truncates to 32768.
    // std::max(0.0, NaN) returns its first argument, so NaN becomes 0.
    const double v = std::min(std::max(0.0, double(f) * 65535.0), 65535.0);
    return std::uint16_t(std::int32_t(v + 0.5));
}

ORV_AVX2 inline __m128i to16Four(const float* p) {
    __m256d v = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(p)), _mm256_set1_pd(65535.0));
    v = _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(65535.0));  // maxpd answers 0 for NaN
    // Values lie in [0.5, 65535.5] here, so truncating after adding 0.5 rounds to nearest and
    // always fits 32 bits.
    return _mm256_cvttpd_epi32(_mm256_add_pd(v, _mm256_set1_pd(0.5)));
}

ORV_AVX2 void to16RowAvx2(const float* in, std::uint16_t* out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi32(to16Four(in + i), to16Four(in + i + 4)));
    // The tail of fewer than eight samples goes through the scalar form, which gives identical
    // results.
    for (; i < n; ++i) out[i] = to16Branchless(in[i]);
}

void to16Row(const float* in, std::uint16_t* out, int n) {
    // Chosen at run time; both paths give the same output for the same input.
    if (imaging::simd::haveAvx2()) return to16RowAvx2(in, out, n);
    for (int i = 0; i < n; ++i) out[i] = to16Branchless(in[i]);
}

}  // namespace

double HealProfile::at(double d, double r) const {
    // t is 0 at inner·r and 1 at (inner + width)·r; w falls linearly from 1 to 0 and is then
    // smoothstepped. Example with r = 10 and defaults: d = 9.35 gives t = 2.15 / 4.3 = 0.5, w =
    // 0.5, weight 0.5; any d ≤ 7.2 gives 1.
    double t = (d - inner * r) / (width * r);
    double w = t < 0 ? 1.0 : (t >= 1 ? 0.0 : 1.0 - t);
    return w * w * (3 - 2 * w);
}

HealCanvas::HealCanvas(const Image& image, int minX, int minY, int maxX, int maxY)
    : image_(image), W_(image.width()), H_(image.height()), minX_(minX), minY_(minY), maxX_(maxX),
      maxY_(maxY), cols_(maxX - minX + 1), rows_(maxY - minY + 1) {
    // Four interleaved 16-bit samples per region pixel, matching the 4·cols samples to16Row
    // converts per row.
    std::size_t n = std::size_t(cols_) * std::size_t(rows_);
    // Left unfilled: the bands below write every sample of the source and
    // the mask, on all cores; working pixels are written when first painted.
    src_ = std::make_unique_for_overwrite<std::uint16_t[]>(4 * n);
    work_ = std::make_unique_for_overwrite<std::uint16_t[]>(4 * n);
    painted_ = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    // Bands cover disjoint rows, so the mask clearing and the conversion never write the same
    // bytes.
    imaging::forEachRowBand(rows_, [&](int r0, int r1) {
        std::memset(&painted_[std::size_t(r0) * std::size_t(cols_)], 0, std::size_t(r1 - r0) * std::size_t(cols_));
        for (int y = minY_ + r0; y < minY_ + r1; ++y) to16Row(image.pixel(minX_, y), &src_[index(minX_, y)], 4 * cols_);
    });
}

bool HealCanvas::anyPainted() const { return anyPainted_; }

void HealCanvas::pintaClasico(const Parche& p, const HealProfile& prof) {
    if (paintRows(p, prof, minY_, maxY_)) anyPainted_ = true;
}

void HealCanvas::pintaClasicos(const std::vector<const Parche*>& patches, const HealProfile& prof) {
    // Bands run concurrently and only ever set this flag, so an atomic collects it.
    std::atomic<bool> any{false};
    imaging::forEachRowBand(rows_, [&](int r0, int r1) {
        bool marked = false;
        // Bands hold half-open row ranges, while paintRows takes inclusive rows, hence r1 − 1.
        // Each band writes only its own target rows; donors come from src_, which no band writes.
        for (const Parche* p : patches) marked |= paintRows(*p, prof, minY_ + r0, minY_ + r1 - 1);
        if (marked) any.store(true, std::memory_order_relaxed);
    });
    if (any.load()) anyPainted_ = true;
}

namespace {

// Four doubles and four 32-bit integers as GCC vectors: the same lane-wise
// IEEE operations on any processor, four at a time where AVX2 runs.
using V4d = double __attribute__((vector_size(32)));
using V4i = std::int32_t __attribute__((vector_size(16)));

// What the classic painting of one patch needs of the canvas.
struct PaintPlanes {
    const std::uint16_t* src;
    std::uint16_t* work;
    std::uint8_t* painted;
    std::int64_t minX, minY, cols;
};

// The classic painting of patch p over offsets [i0, i1] × [j0, j1]. The
// three colour channels of a pixel go through the blend side by side in
// one vector (the fourth lane's result is dropped): the same operations in
// the same order as one channel at a time.
ORV_AVX2_CLONES bool paintOffsets(const PaintPlanes& c, const Parche& p, const HealProfile& prof, std::int64_t i0,
                                  std::int64_t i1, std::int64_t j0, std::int64_t j1) {
    // Offsets farther than outer·r from the centre get weight 0 and are skipped before the profile
    // is evaluated.
    const double reach = p.r * prof.outer;
    const V4d gains = {p.gr, p.gg, p.gb, 0};
    bool marked = false;
    for (std::int64_t j = j0; j <= j1; ++j)
        for (std::int64_t i = i0; i <= i1; ++i) {
            double d = std::sqrt(double(i * i + j * j));
            if (d > reach) continue;
            double w = prof.opacity * prof.at(d, p.r);
            // Weights of 0.004 or less, or NaN, leave the pixel untouched and unmarked.
            if (!(w > 0.004)) continue;
            const std::int64_t tx = p.cx + i, ty = p.cy + j;
            const std::size_t at = std::size_t(ty - c.minY) * std::size_t(c.cols) + std::size_t(tx - c.minX);
            // Index of the donor pixel, offset by (dxv, dyv); paintRows limits i and j so that
            // both this and the target lie inside the region.
            const std::size_t from = std::size_t(ty + p.dyv - c.minY) * std::size_t(c.cols) + std::size_t(tx + p.dxv - c.minX);
            const std::uint16_t* s = c.src + 4 * from;
            std::uint16_t* t = c.work + 4 * at;
            // A pixel's first paint starts from its source value, alpha included, so later patches
            // mix over what earlier ones left.
            if (!c.painted[at]) std::memcpy(t, c.src + 4 * at, 4 * sizeof(std::uint16_t));
            c.painted[at] = 1;
            const V4d sv = {double(s[0]), double(s[1]), double(s[2]), 0};
            const V4d tv = {double(t[0]), double(t[1]), double(t[2]), 0};
            const V4d wv = {w, w, w, w}, keep = {1 - w, 1 - w, 1 - w, 1 - w};
            // Donor times per-channel gain, mixed with the current working value on a 0–255 scale.
            // Example: w = 0.5, gain 1, donor 1000 and current 3000 give about 2000.
            V4d v = (wv * gains * sv / 257.0 + keep * tv / 257.0) * 257.0;
            // to16: NaN and below 0 to 0, at most 65535, halves up.
            v = v > 0 ? v : V4d{0, 0, 0, 0};
            v = v >= 65535.0 ? V4d{65535.0, 65535.0, 65535.0, 65535.0} : v;
            const V4i q = __builtin_convertvector(v + 0.5, V4i);
            // Only the colour channels are written; the alpha sample keeps its source value.
            for (int ch = 0; ch < 3; ++ch) t[ch] = std::uint16_t(q[ch]);
            marked = true;
        }
    return marked;
}

}  // namespace

bool HealCanvas::paintRows(const Parche& p, const HealProfile& prof, std::int64_t y0, std::int64_t y1) {
    // Half-size of the square of offsets to visit, rounded up. NaN, negative or huge radii paint
    // nothing rather than overflow the loops.
    const double hd = std::ceil(p.r * (prof.outer + 0.03));
    if (!(hd >= 0) || hd > 1e8) return false;
    const std::int64_t h = std::int64_t(hd);
    // Only offsets whose target and donor both fall in the region can paint.
    auto range = [&](std::int64_t c, std::int64_t dv, std::int64_t lo, std::int64_t hi) {
        // Bounds of offset i such that both the target c + i and the donor c + i + dv fall within
        // [lo, hi]; if lo exceeds hi the loops below do not run.
        return std::pair{std::max<std::int64_t>({-h, lo - c, lo - c - dv}), std::min<std::int64_t>({h, hi - c, hi - c - dv})};
    };
    // Target rows within y0..y1, donor rows within the region.
    const std::int64_t j0 = std::max<std::int64_t>({-h, y0 - p.cy, minY_ - p.cy - p.dyv});
    const std::int64_t j1 = std::min<std::int64_t>({h, y1 - p.cy, maxY_ - p.cy - p.dyv});
    auto [i0, i1] = range(p.cx, p.dxv, minX_, maxX_);
    const PaintPlanes planes{src_.get(), work_.get(), painted_.get(), minX_, minY_, cols_};
    return paintOffsets(planes, p, prof, i0, i1, j0, j1);
}

void HealCanvas::blendStrokes(const std::vector<Parche>& patches, const HealProfile& prof) {
    // A linear search per patch keeps each group once, in first-appearance order.
    std::vector<int> order;  // group numbers in the order of their first patch
    for (const Parche& p : patches)
        if (p.esTrazo && !p.clonar && std::find(order.begin(), order.end(), p.grupo) == order.end())
            order.push_back(p.grupo);
    for (int g : order) {
        std::vector<const Parche*> stroke;
        for (const Parche& p : patches)
            if (p.esTrazo && !p.clonar && p.grupo == g) stroke.push_back(&p);
        // Strokes go one after the other, so a later stroke's difference is taken against what
        // earlier strokes painted.
        blendStroke(stroke, prof);
    }
}

void HealCanvas::blendStroke(const std::vector<const Parche*>& stroke, const HealProfile& prof) {
    // A border of 2·scale pixels past each patch, so the box holds covered pixels around the ones
    // to be repainted.
    const std::int64_t margin = std::int64_t(std::ceil(2 * prof.scale));
    std::int64_t bx0 = INT64_MAX, by0 = INT64_MAX, bx1 = INT64_MIN, by1 = INT64_MIN;
    for (const Parche* p : stroke) {
        double rrd = std::ceil((prof.outer + 0.03) * p->r) + double(margin);
        if (!(rrd >= 0) || rrd > 1e8) continue;
        std::int64_t rr = std::int64_t(rrd);
        bx0 = std::min(bx0, p->cx - rr);
        bx1 = std::max(bx1, p->cx + rr);
        by0 = std::min(by0, p->cy - rr);
        by1 = std::max(by1, p->cy + rr);
    }
    bx0 = std::max<std::int64_t>(bx0, minX_);
    by0 = std::max<std::int64_t>(by0, minY_);
    bx1 = std::min<std::int64_t>(bx1, maxX_);
    by1 = std::min<std::int64_t>(by1, maxY_);
    const std::int64_t bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;
    // Boxes under 5 pixels a side paint nothing for the stroke.
    if (bw < 5 || bh < 5) return;
    // Boxes over six million pixels fall back to painting each patch classically, one after
    // another.
    if (bw * bh > 6'000'000) {
        for (const Parche* p : stroke) pintaClasico(*p, prof);
        return;
    }
    const std::size_t n = std::size_t(bw * bh);
    // guide is the weighted mean donor colour (0–255 scale); alpha is the highest profile weight
    // any patch gives a pixel; diff is the current value minus guide.
    std::vector<float> guide(3 * n, 0.f), wsum(n, 0.f), alpha(n, 0.f), diff(3 * n, 0.f);
    std::vector<std::uint8_t> covered(n, 0), solve(n, 0);

    for (const Parche* p : stroke) {
        double rrd = std::ceil((prof.outer + 0.03) * p->r) + double(margin);
        if (!(rrd >= 0) || rrd > 1e8) continue;
        const std::int64_t rr = std::int64_t(rrd);
        // Reaches 1.5·scale past the outer radius, so covered pixels ring the painted ones.
        const double reach = prof.outer * p->r + 1.5 * prof.scale;
        // Target inside the box, donor inside the region.
        std::int64_t j0 = std::max<std::int64_t>({-rr, by0 - p->cy, minY_ - p->cy - p->dyv});
        std::int64_t j1 = std::min<std::int64_t>({rr, by1 - p->cy, maxY_ - p->cy - p->dyv});
        std::int64_t i0 = std::max<std::int64_t>({-rr, bx0 - p->cx, minX_ - p->cx - p->dxv});
        std::int64_t i1 = std::min<std::int64_t>({rr, bx1 - p->cx, maxX_ - p->cx - p->dxv});
        for (std::int64_t j = j0; j <= j1; ++j)
            for (std::int64_t i = i0; i <= i1; ++i) {
                double d = std::sqrt(double(i * i + j * j));
                if (d > reach) continue;
                float pv = float(prof.at(d, p->r));
                // The weight floor keeps pixels beyond the outer edge, where the profile is 0, in
                // the guide average.
                float w = std::max(pv, 0.002f);
                std::int64_t tx = p->cx + i, ty = p->cy + j;
                std::size_t k = std::size_t((ty - by0) * bw + (tx - bx0));
                const std::uint16_t* s = source(int(tx + p->dxv), int(ty + p->dyv));
                for (int c = 0; c < 3; ++c) guide[3 * k + c] += w * (s[c] / 257.0f);
                wsum[k] += w;
                covered[k] = 1;
                alpha[k] = std::max(alpha[k], pv);
                // Pixels above 0.004 are repainted; covered pixels below it only supply boundary
                // differences.
                if (pv > 0.004f) solve[k] = 1;
            }
    }
    std::size_t nSolve = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (wsum[k] > 0)
            for (int c = 0; c < 3; ++c) guide[3 * k + c] /= wsum[k];
        if (covered[k]) {
            int x = int(bx0 + std::int64_t(k % bw)), y = int(by0 + std::int64_t(k / bw));
            const std::uint16_t* t = current(x, y);
            for (int c = 0; c < 3; ++c) diff[3 * k + c] = t[c] / 257.0f - guide[3 * k + c];
        }
        nSolve += solve[k];
    }
    if (nSolve == 0) return;

    // Downsampling factor keeping the grid near 30000 solved pixels' worth: nSolve = 120000 gives
    // f = 2, and 120001 gives 3.
    const std::int64_t f = std::max<std::int64_t>(1, std::int64_t(std::ceil(std::sqrt(nSolve / 30000.0))));
    const std::int64_t gc = (bw + f - 1) / f, gr = (bh + f - 1) / f;
    // Fewer than three cells a side leaves no interior cell to relax, and the stroke is skipped.
    if (gc < 3 || gr < 3) return;
    const std::size_t nc = std::size_t(gc * gr);
    std::vector<float> cell(3 * nc, 0.f);
    std::vector<int> cellCovered(nc, 0), cellSolve(nc, 0);
    for (std::int64_t y = 0; y < bh; ++y)
        for (std::int64_t x = 0; x < bw; ++x) {
            std::size_t k = std::size_t(y * bw + x);
            if (!covered[k]) continue;
            std::size_t ck = std::size_t((y / f) * gc + x / f);
            for (int c = 0; c < 3; ++c) cell[3 * ck + c] += diff[3 * k + c];
            cellCovered[ck] += 1;
            cellSolve[ck] += solve[k];
        }
    std::vector<std::uint8_t> solved(nc, 0);
    for (std::size_t ck = 0; ck < nc; ++ck) {
        if (cellCovered[ck] > 0)
            for (int c = 0; c < 3; ++c) cell[3 * ck + c] /= float(cellCovered[ck]);
        // A cell is relaxed when more than half its covered pixels are solve pixels; other cells
        // keep their mean difference as fixed boundary values, and cells with nothing covered stay
        // 0.
        solved[ck] = 2 * cellSolve[ck] > cellCovered[ck];
    }
    // Three times the square root of the cell count, within [60, 300]; a 40 × 40 grid gets 120
    // sweeps.
    const std::int64_t sweeps =
        std::min<std::int64_t>(std::max<std::int64_t>(3 * std::int64_t(std::sqrt(double(gc * gr))), 60), 300);
    // In-place over-relaxed sweeps (factor 1.85) toward the mean of the four neighbours spread the
    // boundary differences smoothly into solved cells. The outer ring of cells is never updated,
    // so neighbours always exist.
    for (std::int64_t it = 0; it < sweeps; ++it)
        for (std::int64_t y = 1; y <= gr - 2; ++y)
            for (std::int64_t x = 1; x <= gc - 2; ++x) {
                std::size_t ck = std::size_t(y * gc + x);
                if (!solved[ck]) continue;
                for (int c = 0; c < 3; ++c) {
                    float* v = &cell[3 * ck + c];
                    float s = cell[3 * (ck - 1) + c] + cell[3 * (ck + 1) + c] + cell[3 * (ck - gc) + c] +
                              cell[3 * (ck + gc) + c];
                    *v = *v + 1.85f * (s / 4 - *v);
                }
            }
    for (std::int64_t y = 0; y < bh; ++y) {
        // Pixel centre in grid coordinates; e.g. f = 2 and y = 3 give gy = 1.25, so y0 = 1 and fy
        // = 0.25. The clamp to gr − 2 keeps y0 + 1 inside the grid.
        double gy = (y + 0.5) / double(f) - 0.5;
        std::int64_t y0 = std::clamp<std::int64_t>(std::int64_t(std::floor(gy)), 0, gr - 2);
        double fy = std::clamp(gy - double(y0), 0.0, 1.0);
        for (std::int64_t x = 0; x < bw; ++x) {
            std::size_t k = std::size_t(y * bw + x);
            if (!solve[k]) continue;
            double gx = (x + 0.5) / double(f) - 0.5;
            std::int64_t x0 = std::clamp<std::int64_t>(std::int64_t(std::floor(gx)), 0, gc - 2);
            double fx = std::clamp(gx - double(x0), 0.0, 1.0);
            double a = prof.opacity * std::clamp(double(alpha[k]), 0.0, 1.0);
            if (!(a > 0)) continue;
            auto c = [&](std::int64_t yy, std::int64_t xx, int ch) { return double(cell[3 * std::size_t(yy * gc + xx) + ch]); };
            int px = int(bx0 + x), py = int(by0 + y);
            std::uint16_t* t = toPaint(px, py);
            for (int ch = 0; ch < 3; ++ch) {
                double corr = (1 - fy) * ((1 - fx) * c(y0, x0, ch) + fx * c(y0, x0 + 1, ch)) +
                              fy * ((1 - fx) * c(y0 + 1, x0, ch) + fx * c(y0 + 1, x0 + 1, ch));
                double value = guide[3 * k + ch] + corr;
                double current = t[ch] / 257.0;
                // Mixes the current value toward guide plus correction by alpha times opacity, on
                // the 0–255 scale.
                t[ch] = to16((a * (value - current) + current) * 257.0);
            }
            anyPainted_ = true;
        }
    }
}

Image HealCanvas::compose(const Image& input) const {
    if (!anyPainted()) return input;
    Image out(input.width(), input.height());
    out.extentX = input.extentX;
    out.extentY = input.extentY;
    const std::size_t rowBytes = std::size_t(input.width()) * Image::kChannels * sizeof(float);
    // Copy and overwrite in one pass over each row, on all cores.
    imaging::forEachRowBand(input.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            std::memcpy(out.row(y), input.row(y), rowBytes);
            // Rows outside the region are copied unchanged.
            if (y < minY_ || y > maxY_) continue;
            const std::uint8_t* painted = &painted_[std::size_t(y - minY_) * cols_];
            for (int x = minX_; x <= maxX_; ++x) {
                if (!painted[x - minX_]) continue;
                const std::uint16_t* w = &work_[index(x, y)];
                float* o = out.pixel(x, y);
                // Back to [0, 1] floats; painted pixels come out opaque whatever their source
                // alpha.
                for (int c = 0; c < 3; ++c) o[c] = w[c] / 65535.0f;
                o[3] = 1.0f;
            }
        }
    });
    return out;
}

}  // namespace orv::adjust::retouch
