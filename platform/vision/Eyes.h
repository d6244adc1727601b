#pragma once
// Eye boxes inside the faces found on an 8-bit grey picture: the eye cascade
// searches the upper 60 % of each face; an eye it misses gets a box placed
// from its face, so every face found protects two eyes.
#include "platform/vision/Faces.h"

namespace orv::platform::vision {

struct EyeBox {
    int x = 0, y = 0, w = 0, h = 0;  // pixels, origin at the top left
};

std::vector<EyeBox> detectEyes(const std::uint8_t* grey, int width, int height, std::size_t stride);
// The two eyes of one face from the eyes the cascade found inside it (face
// coordinates already applied): the found eye nearest each expected place,
// or the expected box when none lies on that side.
std::vector<EyeBox> eyesOfFace(const FaceBox& face, const std::vector<EyeBox>& found);

}  // namespace orv::platform::vision
