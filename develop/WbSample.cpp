/*
 * Serves the white-balance picker. sampleColorForWB gets the unedited picture from
 * photoPreviewBase, passing 4096 as its size. samplePatch then averages a square patch around the
 * normalised click, reading it through an 8-bit bitmap. sampleReply turns that mean into
 * temperature and tint with estimateWhiteBalance. Each failing step answers its own fixed error
 * object.
 */
#include "develop/WbSample.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "develop/Bitmap.h"
#include "develop/PhotoBase.h"
#include "develop/WhiteBalanceSearch.h"

namespace orv::develop {

namespace {

// std::to_chars writes exactly three decimals with a dot whatever the locale.
std::string fixed3(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

}  // namespace

std::optional<PatchMean> samplePatch(const imaging::Image& picture, double px, double py) {
    const int W = picture.width(), H = picture.height();
    if (W <= 0 || H <= 0 || !std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
    // The patch side is 0.8% of the width but never under 9 px: 3000 px wide gives 24, 800 px
    // gives 9 rather than 6.4.
    const double s = std::max(0.008 * W, 9.0);
    const double x0 = std::max(px * W - s / 2, 0.0);
    // The patch is placed bottom-up (its lower edge held at or above the
    // picture's bottom), then read top-down.
    const double y0Up = std::max(H - py * H - s / 2, 0.0);
    // With H=1000 and s=24, py=0.5 gives top 488, and py=1 gives y0Up 0 and top 976, a whole patch
    // at the bottom. py=0 gives top −12, which the clamps below cut to 12 rows.
    const double top = H - y0Up - s;
    const long ix0 = std::max<long>(0, long(std::floor(x0)));
    const long ix1 = std::min<long>(W, long(std::ceil(x0 + s)));
    const long iy0 = std::max<long>(0, long(std::floor(top)));
    const long iy1 = std::min<long>(H, long(std::ceil(top + s)));
    if (ix1 <= ix0 || iy1 <= iy0) return std::nullopt;
    const imaging::Image patch =
        picture.view({int(ix0), int(iy0), int(ix1 - ix0), int(iy1 - iy0)});
    auto bm = makeBitmapUnlocked(patch, &picture);
    if (!bm) return std::nullopt;
    PatchMean m;
    double r = 0, g = 0, b = 0;
    for (std::size_t i = 0; i + 3 < bm->bytes.size(); i += 4) {
        r += bm->bytes[i];
        g += bm->bytes[i + 1];
        b += bm->bytes[i + 2];
        ++m.pixels;
    }
    if (m.pixels > 0) {
        // Byte sums are divided by 255 and by the count, so each mean lies in 0..1. With no pixels
        // the means stay 0 and the caller answers "No pixels".
        m.r = r / 255.0 / double(m.pixels);
        m.g = g / 255.0 / double(m.pixels);
        m.b = b / 255.0 / double(m.pixels);
    }
    return m;
}

std::string sampleReply(const PatchMean& mean) {
    const WbEstimate wb = estimateWhiteBalance(mean.r, mean.g, mean.b);
    const double tint = std::clamp(wb.rawTint, -100.0, 100.0);
    return "{\"temperature\":" + std::to_string(long(std::trunc(wb.temperature))) +
           ",\"tint\":" + std::to_string(long(std::trunc(tint))) + ",\"r\":" + fixed3(mean.r) +
           ",\"g\":" + fixed3(mean.g) + ",\"b\":" + fixed3(mean.b) + "}";
}

std::string sampleColorForWB(engine::ImageProcessor& engine, const WbSampleRequest& rq) {
    const auto picture = photoPreviewBase(engine, rq, 4096);
    if (!picture) return R"({"error":"Cannot load"})";
    const auto mean = samplePatch(*picture, rq.px, rq.py);
    if (!mean) return R"({"error":"Sample failed"})";
    if (mean->pixels == 0) return R"({"error":"No pixels"})";
    return sampleReply(*mean);
}

}  // namespace orv::develop
