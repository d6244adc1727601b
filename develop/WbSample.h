#pragma once
// The white-balance picker: the mean colour of a small patch of the
// converted photo (before any edit) around a click, and the temperature and
// tint that would make that patch neutral.
#include <optional>
#include <string>

#include "develop/DevelopKeys.h"
#include "engine/ImageProcessor.h"
#include "imaging/Image.h"

namespace orv::develop {

struct WbSampleRequest {
    std::string path;
    double px = 0.5, py = 0.5;  // normalised click, origin at the top left
    bool isNegative = false;
    std::string filmStock = "generic";
    std::optional<CropList> crop;
    int rotate90 = 0;
};

// Mean sRGB colour (0..1, as rendered) of the patch of side
// max(0.008·width, 9) centred on the click, clipped to the picture.
struct PatchMean {
    double r = 0, g = 0, b = 0;
    long pixels = 0;
};
// None when the patch lies wholly outside the picture.
std::optional<PatchMean> samplePatch(const imaging::Image& picture, double px, double py);

// {"temperature":T,"tint":N,"r":R,"g":G,"b":B} (T, N truncated integers,
// R, G, B "%.3f"), or {"error":"Cannot load"|"Sample failed"|"No pixels"}.
std::string sampleColorForWB(engine::ImageProcessor& engine, const WbSampleRequest& request);

// The reply for a measured patch (the part after the render).
std::string sampleReply(const PatchMean& mean);

}  // namespace orv::develop
