#pragma once
// Faces in a picture, from the Haar cascades of the system's OpenCV data
// (opencv-data). Each thread keeps its own classifiers, loaded on first use.
// A missing cascade file is a clear state: no faces and one diagnostic line.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::platform::vision {

struct FaceBox {
    int x = 0, y = 0, w = 0, h = 0;  // pixels, origin at the top left
    double confidence = 0;           // how strongly the cascade agreed; higher is surer
};

// Frontal faces on an 8-bit grey picture: rows of `width` bytes, `stride`
// bytes apart, top row first. `confidence` counts the neighbouring
// detections merged into each face.
std::vector<FaceBox> detectFaces(const std::uint8_t* grey, int width, int height, std::size_t stride);

// Frontal faces and faces in profile, turned either way, on an 8-bit RGBA
// picture. `confidence` is the cascade's level weight.
std::vector<FaceBox> detectFacesAnyPose(const std::uint8_t* rgba, int width, int height, std::size_t stride);

}  // namespace orv::platform::vision
