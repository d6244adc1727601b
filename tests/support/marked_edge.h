#pragma once
// A picture that shows which way up it is: a band along its top edge, the
// rest an even grey, so a picture turned a quarter puts the band at a side
// and one turned twice at the bottom. A negative's conversion inverts the
// band and the grey, and the band is still the edge that differs.
#include "imaging/Image.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace orv::test {

inline imaging::Image bandAlongTheTop(int w, int h) {
    imaging::Image img = imaging::Image::filled(w, h, 0.4f, 0.42f, 0.38f, 1.0f);
    for (int y = 0; y < h / 5; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.pixel(x, y);
            p[0] = 0.92f;
            p[1] = 0.9f;
            p[2] = 0.85f;
        }
    return img;
}

// The edge ("top", "bottom", "left", "right") whose strip, an eighth of
// the picture deep, differs most from the picture's middle.
inline std::string markedEdge(const imaging::Image& img) {
    const int w = img.width(), h = img.height();
    auto mean = [&](int x0, int y0, int x1, int y1) {
        double s = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) s += img.pixel(x, y)[0] + img.pixel(x, y)[1] + img.pixel(x, y)[2];
        return s / (3.0 * std::max(1, (x1 - x0) * (y1 - y0)));
    };
    const int dx = std::max(1, w / 8), dy = std::max(1, h / 8);
    const double middle = mean(w * 3 / 8, h * 3 / 8, w * 5 / 8, h * 5 / 8);
    const struct { const char* name; double value; } edges[] = {
        {"top", mean(0, 0, w, dy)},
        {"bottom", mean(0, h - dy, w, h)},
        {"left", mean(0, 0, dx, h)},
        {"right", mean(w - dx, 0, w, h)},
    };
    const auto* most = &edges[0];
    for (const auto& e : edges)
        if (std::fabs(e.value - middle) > std::fabs(most->value - middle)) most = &e;
    return most->name;
}

}  // namespace orv::test
