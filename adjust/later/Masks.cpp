// Placeholder until local masks land: the image is kept.
#include "adjust/LaterSteps.h"

namespace orv::adjust {

Image applyLocalMasks(const Image& image, const EditParams&, int, double) { return image; }

}  // namespace orv::adjust
