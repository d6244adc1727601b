/*
 * Decides how many quarter turns a photo needs and stores them as rotate90. Faces decide first,
 * then horizon tilt, then the brightness of the band that would be on top. decideOrientationSteps
 * works only on the three detector callbacks, so tests can supply them; bitmapDetectors builds
 * them from a bitmap. autoOrientDetect renders an unturned preview and writes the steps, turning
 * any stored crop from the old rotation to the new one.
 */
#include "develop/AutoOrient.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "develop/AutoTools.h"
#include "engine/frames/FrameDetect.h"
#include "engine/preview/PreviewBase.h"
#include "library/Catalog.h"
#include "platform/jsonread.h"
#include "platform/sanitize.h"
#include "platform/vision/FaceScore.h"
#include "platform/vision/Horizon.h"

namespace orv::develop {

namespace {

constexpr float kFaceFloor = 0.6f;
constexpr double kMaxTilt = 0.35;
constexpr double kOddStepTilt = 0.25;
constexpr double kTiltMargin = 0.12;
constexpr double kOppositeMargin = 0.05;
constexpr double kUpsideDownMargin = 0.1;

int faceDecision(const OrientDetectors& d, bool& decided) {
    std::array<double, 4> score{};
    for (int s = 0; s < 4; ++s) score[std::size_t(s)] = d.faceScore(s);
    // The first step of the table wins an exact tie.
    int best = 0;
    for (int s = 1; s < 4; ++s)
        if (score[std::size_t(s)] > score[std::size_t(best)]) best = s;
    const double top = score[std::size_t(best)];
    // decided is set whenever the best score passes the floor. A turn is then chosen only when it
    // clearly beats step 0: with score 0.8 at step 0 and 1.6 at step 1, 0.8 × 1.5 + 0.3 = 1.5 <
    // 1.6, so the result is 1.
    decided = top > kFaceFloor;
    if (!decided) return 0;
    return best != 0 && score[0] * 1.5 + 0.3 < top ? best : 0;
}

}  // namespace

int decideOrientationSteps(const OrientDetectors& d) {
    bool byFaces = false;
    const int faces = faceDecision(d, byFaces);
    // Once faces decide, even a decision of 0 ends the search.
    if (byFaces) return faces;

    std::array<std::optional<double>, 4> tilt;
    for (int s = 0; s < 4; ++s) tilt[std::size_t(s)] = d.tilt(s);
    // Without a horizon at step 0 there is nothing to compare against, so the photo stays as it
    // is.
    if (!tilt[0]) return 0;
    std::vector<int> cands;
    for (int s = 0; s < 4; ++s)
        if (tilt[std::size_t(s)] && *tilt[std::size_t(s)] < kMaxTilt) cands.push_back(s);
    // The stable sort keeps the lower step first when tilts tie.
    std::stable_sort(cands.begin(), cands.end(),
                     [&](int a, int b) { return *tilt[std::size_t(a)] < *tilt[std::size_t(b)]; });
    if (cands.empty()) return 0;
    const int a = cands.front();
    const double t = *tilt[std::size_t(a)], t0 = *tilt[0];
    // An odd step is taken only when the unturned tilt is at least 0.25.
    if (a % 2 == 1 && t0 < kOddStepTilt) return 0;
    // The best candidate must beat step 0 by 0.12; with t0 0.3 and t 0.1 it does. The opposite
    // step then wins if its top band is more than 0.05 brighter.
    if (t + kTiltMargin <= t0) {
        const int o = (a + 2) % 4;
        if (tilt[std::size_t(o)] && d.topBrightness(a) + kOppositeMargin < d.topBrightness(o)) return o;
        return a;
    }
    // When no turn beats step 0 by tilt, the photo is turned upside down only if the bottom band
    // is more than 0.1 brighter.
    if (tilt[2]) return d.topBrightness(2) > d.topBrightness(0) + kUpsideDownMargin ? 2 : 0;
    return 0;
}

double topBrightness(const Bitmap8View& bm, int steps) {
    const int W = bm.width, H = bm.height;
    const std::size_t rowBytes = bm.rowBytes ? bm.rowBytes : std::size_t(W) * 4;
    // The size check lets the last row be shorter than a full row stride.
    if (W <= 0 || H <= 0 || bm.bytes.size() < rowBytes * std::size_t(H - 1) + std::size_t(W) * 4) return 0;
    int x0 = 0, x1 = W, y0 = 0, y1 = H;
    // After normalizing negative steps, the sampled third is the top for step 0, the bottom for
    // step 2, the left for step 1 and the right for step 3, read every third pixel.
    switch (((steps % 4) + 4) % 4) {
        case 0: y1 = H / 3; break;
        case 2: y0 = (H * 2) / 3; break;
        case 1: x1 = W / 3; break;
        default: x0 = (W * 2) / 3; break;
    }
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1; y += 3) {
        const std::uint8_t* row = bm.bytes.data() + std::size_t(y) * rowBytes;
        for (int x = x0; x < x1; x += 3) {
            const std::uint8_t* p = row + std::size_t(x) * 4;
            sum += (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
            ++n;
        }
    }
    return n ? sum / double(n) : 0.0;
}

OrientDetectors bitmapDetectors(const Bitmap& bm) {
    const Bitmap8View v = bm.view();
    const std::size_t stride = std::size_t(v.width) * 4;
    OrientDetectors d;
    // The score sums the confidences above the floor of every face found in the step's
    // orientation.
    d.faceScore = [v, stride](int step) {
        double s = 0;
        for (const auto& f : platform::detectFaceRects(v.bytes.data(), v.width, v.height, stride,
                                                       kStepOrientation[std::size_t(step)]))
            if (f.confidence > kFaceFloor) s += f.confidence;
        return s;
    };
    d.tilt = [v, stride](int step) -> std::optional<double> {
        const auto h = platform::detectHorizon(v.bytes.data(), v.width, v.height, stride,
                                               kStepOrientation[std::size_t(step)]);
        if (!h) return std::nullopt;
        return std::abs(h->angle);
    };
    d.topBrightness = [v](int step) { return topBrightness(v, step); };
    return d;
}

int detectOrientationSteps(const Bitmap& bm) { return decideOrientationSteps(bitmapDetectors(bm)); }

// Each turn maps (x, y, w, h) to (1 − y − h, x, h, w). For example, {0.1, 0.2, 0.5, 0.3} becomes
// {0.5, 0.1, 0.3, 0.5}. Turning from 3 to 1 is two turns, and entries after the fourth are kept as
// they are.
CropList turnCrop(const CropList& crop, int from, int to) {
    if (crop.size() < 4) return crop;
    CropList c = crop;
    const int turns = (((to - from) % 4) + 4) % 4;
    for (int i = 0; i < turns; ++i) {
        const double x = c[0], y = c[1], w = c[2], h = c[3];
        c[0] = 1 - y - h;
        c[1] = x;
        c[2] = h;
        c[3] = w;
    }
    return c;
}

std::string autoOrientDetect(engine::ImageProcessor& engine, library::Catalog& catalog, std::string_view photoId) {
    const auto rec = toolRecord(catalog.store(), photoId);
    if (!rec) return R"({"error":"not_found"})";
    engine::PreviewRequest rq;
    rq.path = rec->path;
    rq.filmStock = rec->filmStock;
    rq.isNegative = rec->isNegative;
    // The preview is rendered unturned, so the detected steps are absolute rather than added to
    // the stored rotation.
    rq.rotate90 = 0;
    rq.baseMaxDim = engine::frames::kFramePictureLongSide;
    const auto picture = engine::previewBase(engine, rq);
    if (!picture) return R"({"error":"render_failed"})";
    const auto bm = toolBitmap(*picture, kOrientLongSide);
    if (!bm) return R"({"error":"render_failed"})";
    const int n = detectOrientationSteps(*bm);
    if (n <= 0) return R"({"rotated":false})";

    catalog.store().write(photoId, [&](library::PhotoRecord& r) {
        int old = 0;
        // The old rotation is normalized into 0..3; a missing or non-integer value counts as 0.
        if (const auto* v = json::member(r, "rotate90"))
            if (auto k = json::asInteger(*v)) old = int(((*k % 4) + 4) % 4);
        r["rotate90"] = n;
        // A crop that does not parse is left untouched.
        if (auto text = library::textOf(r, "crop"))
            if (auto crop = platform::parseCropString(std::string(*text)))
                r["crop"] = cropText(turnCrop(*crop, old, n));
    });
    catalog.saveCatalogToDisk();
    return "{\"rotated\":true,\"steps\":" + std::to_string(n) + "}";
}

}  // namespace orv::develop
