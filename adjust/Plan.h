#pragma once
// The pipeline's execution plan. Steps add operations in order; running the
// plan fuses every run of consecutive per-pixel operations into one pass over
// row bands, so the image is read and written once per run instead of once
// per step. Three kinds of operation:
//   - pixel: a function of each pixel (and its position) alone;
//   - guided: a pixel function that also reads data prepared from the image
//     as it stands before it (a blurred copy, a luma plane); preparing ends
//     the current pass, the pixel part joins the next one;
//   - whole: image in, image out (geometry, retouching, frames, the crop).
#include "imaging/Image.h"

#include <functional>
#include <vector>

namespace orv::adjust {

// Called for one row: pixels of the row, its width, its y and the height.
using RowFn = std::function<void(float* px, int width, int y, int height)>;
// Prepares from the current image and returns the row function to fuse.
using PrepareFn = std::function<RowFn(const imaging::Image&)>;
using WholeFn = std::function<imaging::Image(const imaging::Image&)>;
using ImageTest = std::function<bool(const imaging::Image&)>;

class Plan {
public:
    void pixel(int step, RowFn fn);
    void guided(int step, PrepareFn prepare);
    // `when`, if given, is asked with the current image at run time; the
    // operation is skipped (and not traced) when it answers false.
    void whole(int step, WholeFn fn, ImageTest when = {});

    // Records `step` in the trace without any work (a step whose gate held
    // but whose setting turned out to change nothing).
    void mark(int step);

    bool empty() const { return ops_.empty(); }

    // Runs every operation in order. The caller's pixels are never written:
    // an input handed over as the only holder of its pixels (moved in) is
    // worked on in place, any other is copied by the first pass. With no
    // operations the input itself is returned. `trace`, when given, receives
    // the step number of each operation that ran, in order (one entry per
    // step even when a step added several operations).
    imaging::Image run(imaging::Image input, std::vector<int>* trace = nullptr) const;

private:
    enum class Kind { Mark, Pixel, Guided, Whole };
    struct Op {
        Kind kind;
        int step;
        RowFn row;
        PrepareFn prepare;
        WholeFn whole;
        ImageTest when;
    };
    std::vector<Op> ops_;
};

}  // namespace orv::adjust
