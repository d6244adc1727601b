#pragma once
// The lens and perspective settings and the map they make.
#include "adjust/EditParams.h"
#include "imaging/Image.h"
#include "imaging/filters/bump_distortion.h"
#include "imaging/filters/perspective_transform.h"

#include <array>
#include <optional>

namespace orv::adjust {

struct GeometrySetting {
    double vertical = 0, horizontal = 0, rotate = 0, aspect = 0, scale = 100;
    double offsetX = 0, offsetY = 0, distortion = 0;
    bool constrain = false;
    // Any key off neutral; scale counts while more than 0.001 from 100.
    bool active() const;
};

GeometrySetting geometrySetting(const EditParams& p);

struct GeometryMap {
    double width = 0, height = 0;
    imaging::filters::PointF center, shift;
    std::array<double, 4> forward{1, 0, 0, 1}, inverse{1, 0, 0, 1};
    std::optional<imaging::filters::Homography> keystoneInverse;
    std::optional<imaging::filters::BumpDistortion> bump;

    imaging::filters::PointF applyAffine(imaging::filters::PointF p) const;
    imaging::filters::PointF beforeAffine(imaging::filters::PointF p) const;
};

// None when the setting is degenerate (zero or mirrored scale, crossed
// keystone corners) or moves the frame entirely out of view.
std::optional<GeometryMap> geometryMap(const GeometrySetting& g, int width, int height);

// The transformed image in the input's frame, or the input itself when the
// map is degenerate or the image is 4 pixels or less on a side.
imaging::Image applyGeometry(const imaging::Image& src, const GeometrySetting& g);

}  // namespace orv::adjust
