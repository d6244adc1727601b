// Placeholder until retouching lands: every operation keeps the image.
#include "adjust/LaterSteps.h"

namespace orv::adjust {

Image applyDustRemoval(const Image& image, const EditParams&) { return image; }
Image applyHairDustRemoval(const Image& image, const EditParams&) { return image; }
Image visualizaManchas(const Image& image, double, double) { return image; }

}  // namespace orv::adjust
