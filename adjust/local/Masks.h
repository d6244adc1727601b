#pragma once
// Local masks: a few adjustments inside a radial (elliptical) area, along a
// linear gradient or under brush dabs, applied one mask after another. Radial
// and linear weights are computed per pixel in the fused pass (no mask
// image); a brush mask is drawn once into a plane. Masks whose adjustments
// need a neighbourhood (clarity, highlights and shadows) prepare their
// adjusted copy once from the image as it stands.
#include "adjust/EditParams.h"
#include "adjust/Plan.h"

#include <optional>
#include <vector>

namespace orv::adjust {

inline constexpr int kMaxMasks = 20;
inline constexpr int kMaxDabs = 500;

struct MaskDab {
    double x, y, r;  // fractions of the width/height (r: of the width)
};

struct LocalMask {
    enum class Kind { Radial, Linear, Brush } kind = Kind::Radial;
    bool invert = false;
    // Adjustments; 0 is off.
    double exposure = 0, brightness = 0, contrast = 0, saturation = 0, temp = 0, clarity = 0,
           highlights = 0, shadows = 0;
    // Radial.
    double cx = 0.5, cy = 0.5, rx = 0.3, ry = 0.3, feather = 0.5;
    // Linear.
    double x0 = 0.5, y0 = 0, x1 = 0.5, y1 = 1;
    // Brush.
    std::vector<MaskDab> dabs;

    bool needsNeighbourhood() const { return clarity != 0 || highlights < 0 || shadows > 0; }
};

// Mask i as the edits describe it; none when it is skipped (no adjustment
// set, a kind or dab count that is not a usable number, coincident linear
// points).
std::optional<LocalMask> readMask(const EditParams& params, int i);

// The mask's weight 0..1 at pixel centre (x + 0.5, y + 0.5) of a w × h image
// (radial and linear kinds; brush weights come from brushPlane).
float maskWeight(const LocalMask& m, int x, int y, int w, int h);
// The brush mask of a w × h image, row by row.
std::vector<float> brushPlane(const LocalMask& m, int w, int h);

// The adjusted colour of one pixel for the per-pixel adjustments
// (exposure, brightness/contrast/saturation, warmth).
void adjustPixel(const LocalMask& m, float* px);

// Adds masks 0..min(count, 20)-1 to the plan as step `step`.
void addLocalMasks(Plan& plan, int step, const EditParams& params, int count, double renderScale);

}  // namespace orv::adjust
