#pragma once
// imaging/resample — size changes and warps. Reductions widen their kernel
// with the reduction factor so a downscale never aliases; every pass runs on
// all cores by row bands. Results start their extent at (0, 0).
#include "imaging/Image.h"

#include <vector>

namespace orv::imaging {

// Separable Lanczos-3 resampling to exactly w x h. When reducing, the kernel
// is stretched by the reduction (support 3·scale source pixels) so it acts as
// the low-pass filter it must be; edges repeat. w <= 0, h <= 0 or an empty
// image return the input unchanged; the same rounded size only resets the
// extent origin (no pixels touched).
Image lanczos(const Image& img, int w, int h);
// The same for a picture that spans only extentW x extentH pixels of `img`
// (at most its size): a last column or row that stands for part of a pixel,
// as a reduction by whole blocks leaves when the size is not a multiple.
Image lanczos(const Image& img, int w, int h, double extentW, double extentH);

// The pixels of lanczos(img, w, h, extentW, extentH) at every `step`-th
// column and row from (0, 0): ceil(w/step) x ceil(h/step) values exactly
// equal to those, computed for those rows and columns only. A measurement
// that reads a sparse grid of a reduced picture needs neither the time nor
// the memory of the whole reduction.
Image lanczosSamples(const Image& img, int w, int h, double extentW, double extentH, int step);
// The pixels of `img` itself at every `step`-th column and row from (0, 0).
Image everyNthPixel(const Image& img, int step);
// lanczos(img, w, h, extentW, extentH) one output row at a time, for a
// source that arrives top to bottom and is never held whole: output row y
// reads source rows [firstRow(y), endRow(y)) and gives the same values the
// whole-picture call gives (lanczos() and areaReduce() make their rows here).
class SeparableRows {
public:
    // Lanczos-3 with the extents clamped as lanczos() clamps them.
    SeparableRows(int srcW, int srcH, int w, int h, double extentW, double extentH);
    int width() const { return w_; }
    int height() const { return h_; }
    int firstRow(int y) const { return ty_.start[std::size_t(y)]; }
    int endRow(int y) const { return ty_.start[std::size_t(y)] + ty_.count[std::size_t(y)]; }
    // Output row y into `out` (w pixels). `window` holds consecutive source
    // rows from `windowFirst` on, covering [firstRow(y), endRow(y));
    // `scratch` holds a source row (srcW pixels).
    void makeRow(int y, const Image& window, int windowFirst, float* out, float* scratch) const;

    // The taps of one output sample along one axis: a contiguous run of
    // source indices, all inside the image (edge taps folded onto the edge
    // pixel, which is what repeating the edges means), weights summing to 1.
    struct Taps {
        std::vector<int> start;      // first source index per output index
        std::vector<int> count;      // taps used per output index
        std::vector<float> weights;  // maxTaps per output index
        int maxTaps = 0;
    };
    enum class Kernel { Lanczos3, Box };
    SeparableRows(int srcW, int srcH, int w, int h, double extentW, double extentH, Kernel kernel);

private:
    friend class LanczosSampleRows;  // samples this reduction's own taps
    int srcW_, w_, h_;
    bool sameW_;
    Taps tx_, ty_;
};

// lanczosSamples for a source that arrives row by row and is never held
// whole: grid row l (output row step·l) reads source rows [firstRow(l),
// endRow(l)) and gives the same values lanczosSamples gives, from only
// those rows, with the same sums in the same order.
class LanczosSampleRows {
public:
    // Extents clamped as lanczos() clamps them.
    LanczosSampleRows(int srcW, int srcH, int w, int h, double extentW, double extentH, int step);
    int gridWidth() const { return gw_; }
    int gridHeight() const { return gh_; }
    int firstRow(int l) const { return whole_.firstRow(step_ * l); }
    int endRow(int l) const { return whole_.endRow(step_ * l); }
    // The most source rows a grid row reads.
    int maxRows() const { return whole_.ty_.maxTaps; }
    // Grid row l (gridWidth() pixels) into `out`: rows[k] holds source row
    // firstRow(l) + k (srcW pixels); `scratch` holds a source row.
    void makeRow(int l, const float* const* rows, float* out, float* scratch) const;

private:
    SeparableRows whole_;  // the reduction sampled
    int step_, gw_, gh_;
};

// Box (area) reduction to exactly w x h (each <= the input's): every output
// pixel is the coverage-weighted mean of the input pixels under it. Fast and
// exact for integer factors. Larger targets fall back to lanczos.
Image areaReduce(const Image& img, int w, int h);

// The size that fits `maxDim` on the longer side, floor(s·w) x floor(s·h)
// with s = maxDim / max(w, h) (at least 1 pixel); the input size when maxDim
// <= 0 or s >= 1.
struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
Size fitWithin(int w, int h, double maxDim);

// An affine map from output pixel coordinates to source pixel coordinates,
// both with pixel centres at half-integers (pixel (i, j) covers [i, i+1)):
//   sx = a·ox + b·oy + tx,  sy = c·ox + d·oy + ty.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// Bilinear warp into a new outW x outH image; samples outside the source take
// the nearest edge pixel (edges repeat without end). No anti-aliasing: meant
// for rotations and mild scales (>= 0.5), not reductions.
Image warpAffine(const Image& src, const Affine& outToSrc, int outW, int outH);

}  // namespace orv::imaging
