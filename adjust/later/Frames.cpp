// Placeholder until frames land: the image is kept.
#include "adjust/LaterSteps.h"

namespace orv::adjust {

Image renderFrame(const Image& image, const FrameArgs&) { return image; }

}  // namespace orv::adjust
