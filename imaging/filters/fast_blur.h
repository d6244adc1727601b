#pragma once
// Gaussian blur whose cost does not grow with the radius: small sigmas use a
// direct separable kernel, larger ones three stacked box filters (running
// sums), which match a Gaussian to within a few percent of its peak. Edges
// are clamped (edge pixels repeat outward), so a blurred border never fades
// to transparent black.
#include "imaging/Image.h"

#include <optional>
#include <vector>

namespace orv::imaging::filters {

// Blurs an interleaved buffer of `channels` floats per pixel (1, 2 or 4) in
// place; rows are `width * channels` floats apart. sigma <= 0 leaves it as is.
void gaussianBlurInterleaved(float* data, int width, int height, int channels, float sigma);

// A blurred copy of an RGBA image (every channel, alpha included). From
// kReducedBlurMinSigma up, on images large enough, the blur is made on the
// image reduced by an integer factor f (2 to 8, about sigma / 8: means of
// f x f blocks), with the sigma left once the reduction and the enlargement
// are counted, and enlarged back bilinearly. So wide a blur holds no detail
// a reduced image loses: the result stays within a small fraction of the
// image's range of the full-size blur (tested), at a tenth of its work.
Image gaussianBlur(const Image& src, float sigma);
inline constexpr float kReducedBlurMinSigma = 24.0f;

// gaussianBlur's reduced form kept reduced: a filter that reads the blurred
// image row by row makes each row when it needs it, and no full-size blurred
// copy is ever written. Rows are the same values gaussianBlur gives.
class ReducedBlur {
public:
    // None when gaussianBlur would blur `src` at full size.
    static std::optional<ReducedBlur> make(const Image& src, float sigma);
    int width() const { return width_; }
    // Row y of the blurred image: 4 * width() floats into `out`.
    void row(int y, float* out) const;

private:
    struct Tap {
        int i0, i1;
        float t;
    };
    Tap tapAt(int x, int n) const;
    Image small_;
    int f_ = 1, width_ = 0, height_ = 0;
    std::vector<Tap> cols_;
};

// Box widths (odd) of three stacked boxes whose variance matches sigma^2.
struct BoxWidths { int w[3]; };
BoxWidths boxesForGaussian(float sigma);

// Sigmas up to this use a direct kernel (at most 2*ceil(3*sigma)+1 taps).
inline constexpr float kDirectKernelMaxSigma = 3.0f;
// How far (in pixels, plus one) gaussianBlurInterleaved reads from a pixel:
// beyond this a crop's clamped edge cannot reach it, nor can a set pixel
// make it other than 0.
int blurReach(float sigma);

}  // namespace orv::imaging::filters
