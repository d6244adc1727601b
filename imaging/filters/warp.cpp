/*
 * Bilinear sampling at a continuous source point, reading a 2×2 neighbourhood with either repeated
 * edges or transparent surroundings.
 */
#include "imaging/filters/warp.h"

#include <algorithm>

namespace orv::imaging::filters {

void sampleBilinear(const Image& src, double x, double y, WarpEdges edges, float* out) {
    const int w = src.width(), h = src.height();
    // This converts to pixel-centre indices, so pixel i's centre lands exactly on index i.
    double fx = x - 0.5, fy = y - 0.5;
    if (edges == WarpEdges::Clamp) {
        fx = std::clamp(fx, 0.0, double(w - 1));
        fy = std::clamp(fy, 0.0, double(h - 1));
    } else if (fx < -1.0 || fy < -1.0 || fx > double(w) || fy > double(h)) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    float ax = float(fx - x0), ay = float(fy - y0);
    float acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j) {
        int yy = y0 + j;
        float wy = j ? ay : 1.0f - ay;
        if (yy < 0 || yy >= h) {
            // Missing neighbours are skipped without renormalising the weights, so edges fade out.
            // At x = 0, fx = -0.5 and pixel 0 gets only half weight.
            if (edges == WarpEdges::Transparent) continue;
            yy = std::clamp(yy, 0, h - 1);
        }
        for (int i = 0; i < 2; ++i) {
            int xx = x0 + i;
            float wx = i ? ax : 1.0f - ax;
            if (xx < 0 || xx >= w) {
                if (edges == WarpEdges::Transparent) continue;
                xx = std::clamp(xx, 0, w - 1);
            }
            const float* p = src.pixel(xx, yy);
            float wgt = wx * wy;
            for (int c = 0; c < 4; ++c) acc[c] += wgt * p[c];
        }
    }
    for (int c = 0; c < 4; ++c) out[c] = acc[c];
}

}  // namespace orv::imaging::filters
