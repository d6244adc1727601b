/*
 * Draws one frame of a negative. A xorshift stream started from the seed picks 24 patch colours.
 * Each pixel is then either bare base at the border or the base attenuated by a scene density.
 * rollAnalysis returns a fixed analysis carrying the given red and chroma.
 */
#include "tests/support/roll_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orv::test {

imaging::Image colourNegative(int w, int h, const RollFrame& frame) {
    imaging::Image im(w, h);
    // A width of 300 gives a 10-pixel border; the minimum of 2 keeps a border on tiny frames.
    const int border = std::max(2, w / 30);
    std::uint32_t state = 2463534242u + std::uint32_t(frame.seed) * 747796405u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float(state % 10000) / 10000.0f;
    };
    // A 6 x 4 grid of saturated patches over a brightness ramp.
    std::array<std::array<float, 3>, 24> patch;
    for (auto& p : patch)
        for (float& c : p) c = next();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* px = im.pixel(x, y);
            px[3] = 1.0f;
            const bool edge = x < border || y < border || x >= w - border || y >= h - border;
            if (edge) {
                for (int c = 0; c < 3; ++c) px[c] = frame.base[std::size_t(c)];
                continue;
            }
            // With w = 300 and x = 150: (150 - 10) * 6 / 280 = 3; the min keeps the last column
            // and row inside the 6 x 4 grid.
            const int cell = std::min(5, (x - border) * 6 / std::max(1, w - 2 * border)) +
                             6 * std::min(3, (y - border) * 4 / std::max(1, h - 2 * border));
            const float ramp = 0.2f + 0.6f * float(x) / float(w);
            for (int c = 0; c < 3; ++c) {
                const float scene = 0.5f * ramp + 0.5f * patch[std::size_t(cell)][std::size_t(c)];
                // The scene lies in [0.1, 0.9), so density runs from 0.31 to 1.59 plus the
                // exposure, and every picture pixel is darker than the bare base at the border.
                const float density = 0.15f + frame.exposure + 1.6f * scene;
                px[c] = frame.base[std::size_t(c)] * std::pow(10.0f, -density);
            }
        }
    return im;
}

engine::DensityAnalysis rollAnalysis(std::optional<float> medChroma, float red) {
    engine::DensityAnalysis a;
    a.base = {red, 0.5f, 0.3f};
    a.ctrlX = {{0, 1}, {0, 1}, {0, 1}};
    a.ctrlY = {{0, 1.1f}, {0, 1}, {0, 0.9f}};
    a.bp = 0.05f;
    a.wp = 1.2f;
    a.medChroma = medChroma;
    return a;
}

}  // namespace orv::test
