#include "imaging/filters/color_cube.h"

#include <algorithm>
#include <cmath>

namespace orv::imaging::filters {

namespace {
const std::vector<float> kNoEntries;

// Lattice cell and weight of one clamped channel.
inline void locate(float v, int dim, int& i0, float& f) {
    v = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * float(dim - 1);
    i0 = std::min(int(v), dim - 2);
    f = v - float(i0);
}
}  // namespace

ColorCube::ColorCube(int dim, std::vector<float> rgba) {
    if (dim < 2 || dim > 256 || rgba.size() != std::size_t(dim) * dim * dim * 4) return;
    dim_ = dim;
    data_ = std::make_shared<const std::vector<float>>(std::move(rgba));
}

ColorCube ColorCube::build(int dim, const std::function<Rgb(float, float, float)>& fn) {
    if (dim < 2 || dim > 256) return {};
    std::vector<float> e(std::size_t(dim) * dim * dim * 4);
    const float step = 1.0f / float(dim - 1);
    std::size_t o = 0;
    for (int k = 0; k < dim; ++k)
        for (int j = 0; j < dim; ++j)
            for (int i = 0; i < dim; ++i, o += 4) {
                const Rgb c = fn(i * step, j * step, k * step);
                e[o] = c.r; e[o + 1] = c.g; e[o + 2] = c.b; e[o + 3] = 1.0f;
            }
    return ColorCube(dim, std::move(e));
}

const std::vector<float>& ColorCube::entries() const { return data_ ? *data_ : kNoEntries; }

Rgb ColorCube::lookup(float r, float g, float b) const {
    if (!data_) return {r, g, b};
    float rgba[4] = {r, g, b, 1.0f};
    process(rgba, 1);
    return {rgba[0], rgba[1], rgba[2]};
}

void ColorCube::process(float* rgba, int n) const {
    if (!data_) return;
    const float* d = data_->data();
    const std::size_t sj = std::size_t(dim_) * 4, sk = sj * dim_;
    for (int p = 0; p < n; ++p) {
        float* px = rgba + 4 * p;
        int i, j, k;
        float fr, fg, fb;
        locate(px[0], dim_, i, fr);
        locate(px[1], dim_, j, fg);
        locate(px[2], dim_, k, fb);
        const float* c = d + std::size_t(k) * sk + std::size_t(j) * sj + std::size_t(i) * 4;
        float out[4];
        for (int ch = 0; ch < 4; ++ch) {
            const float c00 = c[ch] + fr * (c[4 + ch] - c[ch]);
            const float c10 = c[sj + ch] + fr * (c[sj + 4 + ch] - c[sj + ch]);
            const float c01 = c[sk + ch] + fr * (c[sk + 4 + ch] - c[sk + ch]);
            const float c11 = c[sk + sj + ch] + fr * (c[sk + sj + 4 + ch] - c[sk + sj + ch]);
            const float c0 = c00 + fg * (c10 - c00), c1 = c01 + fg * (c11 - c01);
            out[ch] = c0 + fb * (c1 - c0);
        }
        px[0] = out[0]; px[1] = out[1]; px[2] = out[2]; px[3] *= out[3];
    }
}

}  // namespace orv::imaging::filters
