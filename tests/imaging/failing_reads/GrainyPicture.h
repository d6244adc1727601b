#pragma once
// A picture that compresses to many bytes, so the middle of its file, where
// the failing disk strikes, is pixel data: a gradient under noise. The same
// picture every time.
#include <algorithm>
#include <random>

#include "imaging/Image.h"
#include "tests/support/fixtures.h"

namespace orv::test {

inline imaging::Image grainyPicture(int w, int h) {
    imaging::Image img = gradientImage(w, h);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> grain(-0.2f, 0.2f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) img.pixel(x, y)[c] = std::clamp(img.pixel(x, y)[c] + grain(rng), 0.0f, 1.0f);
    return img;
}

}  // namespace orv::test
