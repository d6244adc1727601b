#pragma once
// Frontal faces for deciding which way up a picture goes: OpenCV's
// haarcascade_frontalface_alt2 of the system's opencv-data, one classifier
// per thread. A face's confidence is how many raw detections merged into it
// (at least 3) divided by 20, at most 1: a real face gathers many
// overlapping hits, a stray pattern only a few. A missing cascade file means
// no faces and one diagnostic line per process.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::platform {

struct FaceRect {
    int x = 0, y = 0, w = 0, h = 0;  // pixels of the turned picture, top-left origin
    float confidence = 0;            // 0..1
};

// `rgba`: 8-bit RGBA rows `stride` bytes apart, analysed as turned by the
// EXIF-style `orientation` (1 none, 6 a quarter clockwise, 3 a half, 8 three
// quarters; others count as 1), as detectHorizon does.
std::vector<FaceRect> detectFaceRects(const std::uint8_t* rgba, int width, int height, std::size_t stride,
                                      int orientation = 1);

// Whether the cascade could be loaded on this machine.
bool faceCascadeAvailable();

}  // namespace orv::platform
