#pragma once
// imaging/geometry — how every rendering places a picture: quarter turns
// first, then the straightening angle, then the normalised crop. Pure
// functions; an argument out of range leaves the image unchanged (the same
// pixels are returned, no copy). Results of a change start at extent (0, 0).
//
// Crop arrays are [x, y, w, h] or [x, y, w, h, degrees], fractions of the
// image the crop applies to, origin at the top left, y downwards; positive
// degrees turn the picture clockwise about its centre.
#include "imaging/Image.h"
#include "imaging/resample/Resample.h"

#include <span>

namespace orv::imaging {

// Quarter turns clockwise; only the two lowest bits count (-1 is three). n=0
// returns the input itself with its extent untouched.
Image rotate90Steps(const Image& img, int steps);

// Straightening onto the enlarged whole-pixel canvas, corners filled with the
// repeated edge pixels. |degrees| <= 0.05 returns the input.
Image rotateNormalized(const Image& img, double degrees);

// Crop as a view (no copy). Ignored (input returned) when the array has
// fewer than four numbers, w or h <= 0.01, or 4 pixels or fewer remain.
Image cropNormalized(const Image& img, std::span<const double> crop);

// Straighten by crop[4] (when present) then crop by crop[0..3] on the
// straightened canvas, in one bilinear pass over the output rectangle only;
// without an angle this is cropNormalized (a view).
Image rotateAndCrop(const Image& img, std::span<const double> crop);

// The placement that rotateAndCrop performs, for callers that want to know
// the output size, or fold it into their own pass, before touching pixels.
struct Placement {
    bool rotates = false;    // a straightening warp is needed
    int canvasW = 0, canvasH = 0;  // the straightened canvas (input size when !rotates)
    Rect crop;               // output rectangle within the canvas (top-left origin)
    Affine outToSrc;         // output pixel -> source pixel (valid when rotates)
};
Placement planRotateAndCrop(int width, int height, std::span<const double> crop);

// The integral canvas of a straightening: floor/ceil of the rotated extent.
// Returns the input size for |degrees| <= 0.05.
Rect straightenedCanvas(int width, int height, double degrees);

// The whole-pixel rectangle of a normalised crop (top-left origin) in a
// width x height image, or an empty Rect when the crop is ignored.
Rect cropRect(int width, int height, std::span<const double> crop);

// Applies an EXIF orientation (1..8) so the picture stands upright; other
// values return the input.
Image applyExifOrientation(const Image& img, int orientation);

}  // namespace orv::imaging
