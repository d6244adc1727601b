#pragma once
#include <vector>
// imaging/color — the RGB spaces we read and write (sRGB, Display P3,
// Adobe RGB (1998), all D65), their matrices and transfer curves, and image
// conversions between them. Working values of the engine are encoded Display
// P3; linear decoding gives linear Display P3. Extended range throughout:
// curves mirror negative values and extend past 1, matrices never clamp.
#include "imaging/Image.h"

#include <array>

namespace orv::imaging {

enum class ColorSpace { SRGB, DisplayP3, AdobeRGB };

// Whether pixel values are light (linear) or display-encoded.
enum class Encoding { Linear, Encoded };

struct Mat3 {
    std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
    static Mat3 identity() { return {}; }
    Mat3 operator*(const Mat3& o) const;
    Mat3 inverse() const;
    void apply(float& r, float& g, float& b) const {
        float x = m[0] * r + m[1] * g + m[2] * b;
        float y = m[3] * r + m[4] * g + m[5] * b;
        float z = m[6] * r + m[7] * g + m[8] * b;
        r = x; g = y; b = z;
    }
};

// Linear RGB of `space` -> CIE XYZ (D65, Y of white = 1), computed from the
// primaries once.
const Mat3& rgbToXyz(ColorSpace space);
const Mat3& xyzToRgb(ColorSpace space);
// Linear `from` -> linear `to`.
Mat3 linearConversion(ColorSpace from, ColorSpace to);

// Transfer curves. sRGB and Display P3 share the sRGB curve; Adobe RGB is a
// pure power of 563/256. Exact formulas (use the image functions below for
// buffers: they are table-driven inside 0..1).
float srgbToLinear(float v);
float linearToSrgb(float v);
float adobeToLinear(float v);
float linearToAdobe(float v);
float toLinear(ColorSpace space, float encoded);
float toEncoded(ColorSpace space, float linear);

// One fused pass over the image (all cores): decode the curve of `from` when
// it is encoded, apply the matrix, encode with the curve of `to`. Alpha is
// left alone. A no-op when nothing changes.
void convertColor(Image& img, ColorSpace from, Encoding fromEnc, ColorSpace to, Encoding toEnc);

// The linear value convertColor(img, space, Encoded, …) takes a sample read
// as float(code) · scale to, before any change of primaries, for every code
// below `codes`: a reader that looks its samples up here and then changes
// only the primaries ends with the same values.
std::vector<float> linearOfCodes(ColorSpace space, std::size_t codes, float scale);

namespace detail {
struct CurveTable;
}

// convertColor's pass for one row, for callers that fuse it with their own
// work on the row while it is in cache. Built once per conversion, then used
// from any thread; the numbers are convertColor's own.
class RowColorConversion {
public:
    RowColorConversion(ColorSpace from, Encoding fromEnc, ColorSpace to, Encoding toEnc);
    // False when the conversion changes nothing.
    bool changes() const { return changes_; }
    void operator()(float* px, int width) const;

private:
    Mat3 m_;
    const detail::CurveTable* dec_ = nullptr;
    const detail::CurveTable* enc_ = nullptr;
    bool needMatrix_ = false;
    bool changes_ = false;
    bool wide_ = false;
};
// Multiplies RGB by a matrix (all cores); alpha untouched.
void applyMatrix(Image& img, const Mat3& m);

}  // namespace orv::imaging
