#pragma once
// Frontal faces on an 8-bit grey picture, from the system's Haar cascade
// (opencv-data). Each thread keeps its own classifier, loaded on first use.
// A missing cascade file means no faces, with one diagnostic line.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::platform::vision {

struct FaceBox {
    int x = 0, y = 0, w = 0, h = 0;  // pixels, origin at the top left
    double confidence = 0;           // neighbouring detections that agreed
};

// `grey`: rows of `width` bytes, `stride` bytes apart, top row first.
std::vector<FaceBox> detectFaces(const std::uint8_t* grey, int width, int height, std::size_t stride);

}  // namespace orv::platform::vision
