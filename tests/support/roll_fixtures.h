#pragma once
// Frames of one colour-negative roll made at run time: coloured patches of a
// scene under an orange film base, with a strip of clear base at the edges;
// and a density analysis such a roll's frames may have.
#include <array>
#include <filesystem>
#include <optional>

#include "engine/records.h"
#include "imaging/Image.h"

namespace orv::test {

struct RollFrame {
    int seed = 0;               // which patches and colours
    float exposure = 0;         // added scene density: a denser, brighter negative
    std::array<float, 3> base{0.85f, 0.55f, 0.35f};
};

// Linear light, ready for writePng(…, 16) or writeTiff.
imaging::Image colourNegative(int w, int h, const RollFrame& frame);

// A convertible analysis with the film base's red `red` and the median
// chroma spread `medChroma`.
engine::DensityAnalysis rollAnalysis(std::optional<float> medChroma, float red = 0.8f);

}  // namespace orv::test
