#pragma once
// Numbers behind the finishing steps, kept apart from the passes for tests.
#include "adjust/EditParams.h"

#include <cstdint>
#include <vector>

namespace orv::adjust {

enum class EdgeSide { Left, Right, Top, Bottom };

struct EdgeBand {
    EdgeSide side;
    float band;      // width of the ramp in pixels
    float darkGain;  // 2^(-1.5 amount): the gain at the edge itself
};

// The sides that darken, in the order left, right, top, bottom.
std::vector<EdgeBand> edgeBands(const EditParams& p, int width, int height);

// 1 at the edge (distance 0) falling smoothly to 0 at `width`; a width of 0
// gives a hard edge instead of dividing by it.
float smoothRampFromEdge(float distance, float width);

// Uniform 0...1 noise of one lattice point.
float grainNoise(int x, int y);

// Below kClipShadow in some channel shows blue, above kClipHighlight red.
inline constexpr float kClipShadow = 0.015f;
inline constexpr float kClipHighlight = 0.985f;

}  // namespace orv::adjust
