#pragma once
// The horizon of a picture: the dominant direction of its long straight
// lines, for the automatic straightening tools. Luma, Canny edges and
// probabilistic Hough segments (each at least a quarter of the width long),
// then a length-weighted histogram of their angles.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orv::platform {

struct Horizon {
    // Radians in (-pi/2, pi/2], positive when the line rises to the right
    // (turning the picture clockwise by it levels the line); a vertical
    // line gives pi/2.
    double angle = 0;
    // Share of segment length within 1 degree of the peak, times
    // min(1, longest segment / half the width); 0..1.
    float confidence = 0;
};

// `rgba`: 8-bit RGBA rows, `stride` bytes apart. The picture is analysed as
// turned by the EXIF-style `orientation`: 1 none, 6 a quarter clockwise,
// 3 a half, 8 three quarters; other values count as 1. None when the
// picture is too small or shows no segment.
std::optional<Horizon> detectHorizon(const std::uint8_t* rgba, int width, int height, std::size_t stride,
                                     int orientation = 1);

}  // namespace orv::platform
