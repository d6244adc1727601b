// Placeholder until skin tones land: the image is kept.
#include "adjust/LaterSteps.h"

namespace orv::adjust {

Image aplicarPiel(const Image& image, double, const std::string&) { return image; }
std::string pielClaveGeometria(const EditParams&) { return {}; }

}  // namespace orv::adjust
