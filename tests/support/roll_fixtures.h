#pragma once
// Frames of one colour-negative roll made at run time: coloured patches of a
// scene under an orange film base, with a strip of clear base at the edges.
#include <array>
#include <filesystem>

#include "imaging/Image.h"

namespace orv::test {

struct RollFrame {
    int seed = 0;               // which patches and colours
    float exposure = 0;         // added scene density: a denser, brighter negative
    std::array<float, 3> base{0.85f, 0.55f, 0.35f};
};

// Linear light, ready for writePng(…, 16) or writeTiff.
imaging::Image colourNegative(int w, int h, const RollFrame& frame);

}  // namespace orv::test
