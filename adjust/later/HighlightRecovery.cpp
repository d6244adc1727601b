// Placeholder until highlight recovery and blacks land: the image is kept.
#include "adjust/LaterSteps.h"

namespace orv::adjust {

Image applyAltas(const Image& image, float, const engine::DensityConvParams*, const Image*, int, bool) {
    return image;
}
Image negrosV2(const Image& image, float) { return image; }

}  // namespace orv::adjust
