// Placeholder until the curve and HSL cubes land: the image is kept.
#include "adjust/LaterSteps.h"

namespace orv::adjust {

Image applyMasterCurve(const Image& image, const EditParams&) { return image; }
Image applyChannelCurves(const Image& image, const EditParams&) { return image; }
Image applyHslCube(const Image& image, const EditParams&) { return image; }

}  // namespace orv::adjust
