#pragma once
// Faces in a picture, from the frontal and profile face cascades of the
// system's OpenCV data. A missing cascade file is a clear state: no faces and
// one diagnostic line per process.
#include <cstdint>
#include <vector>

namespace orv::platform::vision {

struct Face {
    int x = 0, y = 0, w = 0, h = 0;  // pixels, top-left origin
    double confidence = 0;            // the cascade's level weight; higher is surer
};

// Faces in an 8-bit RGBA picture (rows of `stride` bytes). Thread-safe.
std::vector<Face> detectFaces(const std::uint8_t* rgba, int width, int height, int stride);

}  // namespace orv::platform::vision
