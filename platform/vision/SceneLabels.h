#pragma once
// From the detector's class heat maps to scene labels, apart from the network
// so the rules are tested without a model: a class's confidence is its
// highest heat less 0.15 (the tagger keeps labels above 0.15, so a class
// needs a peak above the detector's usual 0.30); COCO names are mapped onto
// the library's tag vocabulary where a word fits; three person peaks above
// 0.30 add "people", eight add "crowd".
#include "platform/vision/SceneAnalysis.h"

#include <string_view>

namespace orv::platform::vision {

inline constexpr int kCocoClasses = 80;
inline constexpr float kHeatOffset = 0.15f;
inline constexpr float kPeakHeat = 0.30f;

// The COCO-80 name of class `index` (0 = person), or "" outside 0..79.
std::string_view cocoName(int index);
// The tag a COCO name becomes: "cell phone" → "phone", "orange" → "fruit" …;
// names without a better word stay as they are.
std::string_view vocabularyLabel(std::string_view cocoName);
// Distinct local maxima (8 neighbours) of one side × side heat map above kPeakHeat.
int countPeaks(const float* heat, int side);
// Labels of `classes` heat maps of side × side floats each, class-major;
// only labels with a confidence above 0, highest first, each label once.
std::vector<SceneLabel> labelsFromHeat(const float* heat, int classes, int side);

}  // namespace orv::platform::vision
