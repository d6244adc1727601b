#pragma once
// Scans of framed negatives made at run time for the frame tools: clear film
// (the orange base, black once converted) around a textured picture, with
// optional opaque bands above and below (a strip in a holder, white once
// converted), a light table around the film, or bright edges. Linear light.
#include <array>

#include "imaging/Image.h"

namespace orv::test {

struct FramedScan {
    int width = 900, height = 600;
    // The picture, in pixels of the untilted scan.
    int x0 = 90, y0 = 60, x1 = 810, y1 = 540;
    // Opaque bands of this many rows at the top and bottom (0: none).
    int opaqueRows = 0;
    // Light table around the film: the film covers [tableX0, width - tableX0)
    // x [tableY0, height - tableY0); 0: no table.
    int tableX0 = 0, tableY0 = 0;
    // The whole scan turned clockwise by this many degrees about its centre.
    double tiltDegrees = 0;
    std::array<float, 3> base{0.85f, 0.55f, 0.35f};
};

imaging::Image framedNegative(const FramedScan& s);

// An even grey negative: nothing to find.
imaging::Image evenNegative(int w, int h);

}  // namespace orv::test
