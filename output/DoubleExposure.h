#pragma once
// The double exposure: photo B laid over photo A with a blend mode, a
// strength, a scale for each photo and an offset for B, on A's canvas.
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "imaging/Image.h"
#include "library/PhotoRecord.h"

namespace orv::output {

struct DobleExpo {
    double mezcla = 100;   // percent of the blend over the base
    double escalaA = 100;  // percent, about the canvas centre
    double escalaB = 100;  // percent of the size at which B covers the canvas
    double posX = 0;       // percent of the canvas width, to the right
    double posY = 0;       // percent of the canvas height, downwards
    std::string modo = "pantalla";
};

// A's extent with A scaled over black and B placed and blended on it. Every
// placement is one inverse map from canvas pixels, so no scale or offset
// (0, negative, huge, not finite) makes a buffer larger than the inputs.
imaging::Image composeDoubleExposure(const imaging::Image& a, const imaging::Image& b, const DobleExpo& d);

// The preview's size: the canvas reduced to 1400 on its long side, never
// enlarged.
imaging::Image previewSized(const imaging::Image& composed);

// The pair reduced by the preview's factor (A to 1400 on its long side, B
// by the same factor), so a preview composes at its own size: what the
// composition of the full pair reduced afterwards shows, at a fraction of
// the work. Unchanged when A is not larger than 1400.
struct PreviewPair {
    imaging::Image a, b;
};
PreviewPair previewPair(const imaging::Image& a, const imaging::Image& b);

// The catalog record of a saved double exposure, made from A's record.
// `thumbnail` is the new thumbnail's path when it could be made; without it
// the record carries no thumbnail keys (A's would name A's file).
library::PhotoRecord doubleExposureRecord(const library::PhotoRecord& a, const library::PhotoRecord& b,
                                          const std::string& id, const std::string& path,
                                          const std::optional<std::string>& thumbnail);

}  // namespace orv::output
