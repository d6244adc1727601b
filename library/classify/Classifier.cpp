/*
 * Decides whether a linear image looks like a colour negative from its mean colour. The image is
 * reduced to the classifier's size unless it already has it, then averaged over an inset rectangle
 * weighted by pixel coverage. The red/blue and red/green ratios of that mean pick the decision.
 * Raw files are not measured; other files are decoded at the classifier's size first.
 */
#include "library/classify/Classifier.h"

#include <algorithm>
#include <vector>

#include "imaging/codec/LinearNegative.h"
#include "imaging/resample/Resample.h"

namespace orv::library {

namespace {

// Floor for a divisor, so a blue or green mean at or near zero gives a large ratio instead of a
// division by zero.
constexpr float kTiny = 0.000001f;

// How much of each pixel [i, i+1) lies inside [lo, hi].
std::vector<double> coverage(int n, double lo, double hi) {
    std::vector<double> w(std::size_t(std::max(n, 0)), 0.0);
    // Overlap of pixel i with the interval: for 192 pixels inset to [9.6, 182.4], pixel 9 weighs
    // 0.4, pixels 10 to 181 weigh 1, pixel 182 weighs 0.4 and the rest weigh 0.
    for (int i = 0; i < n; ++i) w[std::size_t(i)] = std::max(0.0, std::min(hi, i + 1.0) - std::max(lo, double(i)));
    return w;
}

}  // namespace

Clasificacion decidirPorMedia(float r, float g, float b) {
    const float rp = r > 0 ? r : 0.0f;
    const float gp = g > 0 ? g : 0.0f;
    const float rb = b > kTiny ? rp / b : rp / kTiny;
    const float rg = gp > kTiny ? rp / gp : rp / kTiny;
    // Example: a mean of (0.4, 0.25, 0.15) gives red/blue 2.67 and red/green 1.6, so a negative; a
    // red/blue of 1.3 or more on its own only makes it doubtful.
    if (rb >= 2.0f && rg >= 1.4f) return {true, false};
    if (rb >= 1.3f) return {false, true};
    return {false, false};
}

Clasificacion clasificarMedida(const imaging::Image& img) {
    if (img.empty()) return {false, true};
    const double w = img.width(), h = img.height();
    const double x0 = 0.05 * w, x1 = w - 0.05 * w, y0 = 0.05 * h, y1 = h - 0.05 * h;
    // A side under 5 pixels insets to 4 or less (4 pixels give 3.6), so the result is doubtful.
    if (!(x1 - x0 > 4.0 && y1 - y0 > 4.0)) return {false, true};
    const auto wx = coverage(img.width(), x0, x1);
    const auto wy = coverage(img.height(), y0, y1);
    double sr = 0, sg = 0, sb = 0, sw = 0;
    for (int y = 0; y < img.height(); ++y) {
        const double ry = wy[std::size_t(y)];
        if (ry <= 0) continue;
        const float* p = img.row(y);
        double lr = 0, lg = 0, lb = 0, lw = 0;
        for (int x = 0; x < img.width(); ++x, p += 4) {
            const double k = wx[std::size_t(x)];
            lr += k * p[0];
            lg += k * p[1];
            lb += k * p[2];
            lw += k;
        }
        sr += ry * lr;
        sg += ry * lg;
        sb += ry * lb;
        sw += ry * lw;
    }
    if (sw <= 0) return {false, true};
    return decidirPorMedia(float(sr / sw), float(sg / sw), float(sb / sw));
}

Clasificacion clasificarImagen(const imaging::Image& linear) {
    if (linear.empty()) return {false, true};
    const auto size = imaging::fitWithin(linear.width(), linear.height(), kClasificadorLado);
    if (size.width == linear.width() && size.height == linear.height()) return clasificarMedida(linear);
    return clasificarMedida(imaging::areaReduce(linear, size.width, size.height));
}

Clasificacion clasificarNegativo(const std::filesystem::path& file, bool isRaw) {
    if (isRaw) return {true, false};
    auto img = imaging::decodeLinearNegative(file, kClasificadorLado);
    if (!img) return {false, true};
    return clasificarMedida(*img);
}

}  // namespace orv::library
