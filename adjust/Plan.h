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
// Two kinds of pixel operation say what they are, so that a pass can do a
// run of them as one kernel: a curve on red, green and blue alike, and a
// matrix in linear light. Curves followed by linear-light matrices become
// one LinearLightChain: one table from the encoded values to light, the
// matrices, one encoding.
#include "imaging/Image.h"
#include "imaging/PixelMemory.h"
#include "imaging/filters/linear_light_chain.h"

#include <functional>
#include <optional>
#include <vector>

namespace orv::adjust {

// Called for one row: pixels of the row, its width, its y and the height.
using RowFn = std::function<void(float* px, int width, int y, int height)>;
// The same operation reading the row from `in` and writing it to `out`.
using CopyRowFn = std::function<void(const float* in, float* out, int width, int y, int height)>;

// A pixel operation: its in-place form, and optionally a copying one. A
// pass that writes a fresh image and starts with an operation that has the
// copying form lets it read the source rows itself instead of copying them
// first (for a pass of one cheap operation, the copy is half the work).
struct RowOp {
    RowFn inPlace;
    CopyRowFn copying;  // when set, the same values as inPlace

    RowOp() = default;
    RowOp(RowFn f) : inPlace(std::move(f)) {}  // NOLINT: a plain row function is an operation
    RowOp(RowFn f, CopyRowFn c) : inPlace(std::move(f)), copying(std::move(c)) {}
    // From a copying form that may be handed the same row to read and to
    // write: the in-place form is that call.
    template <class Copy>
    static RowOp fromCopying(Copy copy) {
        return RowOp([copy](float* px, int width, int y, int height) { copy(px, px, width, y, height); }, copy);
    }
    explicit operator bool() const { return bool(inPlace); }
};

// Prepares from the current image and returns the operation to fuse.
using PrepareFn = std::function<RowOp(const imaging::Image&)>;
// The same, handed the luma plane of the current image as well
// (imaging::filters::lumaPlane of it).
using LumaPrepareFn = std::function<RowFn(const imaging::Image&, imaging::Plane)>;
using WholeFn = std::function<imaging::Image(const imaging::Image&)>;
using ImageTest = std::function<bool(const imaging::Image&)>;

class Plan {
public:
    void pixel(int step, RowFn fn) { pixel(step, RowOp(std::move(fn))); }
    void pixel(int step, RowOp op);
    // A pixel operation that is `curve` on each of red, green and blue
    // (alpha untouched); `row` does the same on a row when nothing fuses.
    void curve(int step, std::function<float(float)> curve, RowOp row);
    // A 3x3 matrix in linear light on sRGB-curve encoded values, as
    // imaging::filters::linearLightRows does it.
    void linearLight(int step, const imaging::filters::LinearLightChain::Stage& stage);
    void guided(int step, PrepareFn prepare);
    // A guided operation that starts from the luma of the image as it
    // stands: the pass that runs just before it writes each row's luma as it
    // goes, instead of the whole image being read again for it.
    void guidedByLuma(int step, LumaPrepareFn prepare);
    // `when`, if given, is asked with the current image at run time; the
    // operation is skipped (and not traced) when it answers false. It may
    // look only at the image's size and place: it is asked before the
    // pending pixel pass runs, so a skipped operation does not split it.
    void whole(int step, WholeFn fn, ImageTest when = {});

    // Records `step` in the trace without any work (a step whose gate held
    // but whose setting turned out to change nothing).
    void mark(int step);

    bool empty() const { return ops_.empty(); }

    // Runs every operation in order. The input is never written unless
    // `inputIsScratch` says its caller gives its pixels up; with no
    // operations the input itself is returned. `trace`, when given, receives
    // the step number of each operation that ran, in order (one entry per
    // step even when a step added several operations; steps numbered below
    // 0 are not traced).
    imaging::Image run(const imaging::Image& input, std::vector<int>* trace = nullptr,
                       bool inputIsScratch = false) const;

    // What a pixel operation is, when it says: one curve on red, green and
    // blue, or a matrix in linear light.
    struct FusibleForm {
        std::function<float(float)> curve;
        std::optional<imaging::filters::LinearLightChain::Stage> linear;
    };

private:
    enum class Kind { Mark, Pixel, Guided, GuidedByLuma, Whole };
    struct Op {
        Kind kind;
        int step;
        RowOp row;
        PrepareFn prepare;
        WholeFn whole;
        ImageTest when;
        LumaPrepareFn prepareByLuma;
        FusibleForm form;
    };
    std::vector<Op> ops_;
};

}  // namespace orv::adjust
