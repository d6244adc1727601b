/*
 * Finds which sides of a negative's small converted picture are brighter than its centre and turns
 * each one into a strength and a width edit. measureEdgeFix averages luma over the middle half of
 * every column and every row to build two profiles, and over the central area for the interior
 * level. It then reads each profile from its outer end, once per side. autoEdgeFix builds the luma
 * from the tool bitmap, runs the measurement, replaces every side key in the record's edits and
 * saves the catalog.
 */
#include "develop/AutoEdgeFix.h"

#include <algorithm>
#include <cmath>

#include "develop/AutoTools.h"
#include "library/Catalog.h"
#include "platform/json.h"

namespace bj = boost::json;

namespace orv::develop {

namespace {

// The floor keeps the division by the interior level finite when the centre is near black.
constexpr double kInteriorFloor = 0.02;
constexpr int kMinProfile = 9;
constexpr double kBright = 1.045;
constexpr double kScanLimit = 0.35;
constexpr double kBand = 1.02;
constexpr int kMinBand = 3;
constexpr double kStrengthFactor = 3;
constexpr double kWidthFactor = 1.25;

constexpr const char* kSideKeys[] = {"edgeFix", "efL", "efLw", "efR", "efRw", "efT", "efTw", "efB", "efBw"};

double roundTo(double v, double scale) { return std::round(v * scale) / scale; }

}  // namespace

EdgeFixSides measureEdgeFix(std::span<const double> luma, int W, int H) {
    EdgeFixSides out;
    // A non-positive size or a short buffer gives no sides instead of reading past the data.
    if (W <= 0 || H <= 0 || luma.size() < std::size_t(W) * std::size_t(H)) return out;
    auto L = [&](int x, int y) { return luma[std::size_t(y) * std::size_t(W) + std::size_t(x)]; };
    // Only the middle half of each column or row is summed, so the corners and the other sides do
    // not weigh in.
    const int y0 = H / 4, y1 = 3 * H / 4, x0 = W / 4, x1 = 3 * W / 4;
    std::vector<double> cols(std::size_t(W), 0.0), rows(std::size_t(H), 0.0);
    for (int x = 0; x < W; ++x) {
        double s = 0;
        for (int y = y0; y < y1; ++y) s += L(x, y);
        cols[std::size_t(x)] = y1 > y0 ? s / (y1 - y0) : 0;
    }
    for (int y = 0; y < H; ++y) {
        double s = 0;
        for (int x = x0; x < x1; ++x) s += L(x, y);
        rows[std::size_t(y)] = x1 > x0 ? s / (x1 - x0) : 0;
    }
    double inner = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) inner += L(x, y);
    const long innerCount = long(y1 - y0) * long(x1 - x0);
    const double interior = std::max(innerCount > 0 ? inner / double(innerCount) : 0.0, kInteriorFloor);
    // Widths are measured against the shorter side, so they are comparable between portrait and
    // landscape pictures.
    const double S = std::min(W, H);

    struct SideSpec {
        const std::vector<double>& profile;
        bool reversed;
        const char* strengthKey;
        const char* widthKey;
    };
    const SideSpec sides[] = {{cols, false, "efL", "efLw"},
                              {cols, true, "efR", "efRw"},
                              {rows, false, "efT", "efTw"},
                              {rows, true, "efB", "efBw"}};
    for (const auto& side : sides) {
        const int n = int(side.profile.size());
        // At least nine entries are needed: the first three are averaged, and the band scan starts
        // at entry three.
        if (n < kMinProfile) continue;
        auto p = [&](int i) { return side.profile[std::size_t(side.reversed ? n - 1 - i : i)]; };
        // The edge ratio is the mean of the three outermost entries over the interior level. For
        // example, interior 0.5 and outer mean 0.55 give 1.1, which is above 1.045, so the side
        // counts; the negated test also skips NaN.
        const double edge = (p(0) + p(1) + p(2)) / 3 / interior;
        if (!(edge > kBright)) continue;
        // The band grows from three entries while the profile stays more than 2% above the
        // interior, up to 35% of the profile; below four entries it stays at three.
        const int limit = int(n * kScanLimit);
        int band = kMinBand;
        if (limit >= 4)
            while (band < limit && p(band) > kBand * interior) ++band;
        // For example, an edge of 1.1 gives a strength of 0.3, and a band of 10 on a shorter side
        // of 100 gives a width of 0.125.
        const double strength = (edge - 1) * kStrengthFactor;
        const double width = band / S * kWidthFactor;
        // Values under 0.08 are raised to 0.08. Strength is capped at 1 and rounded to hundredths;
        // width is capped at 0.4 and rounded to thousandths.
        out.emplace_back(side.strengthKey, strength < 0.08 ? 0.08 : roundTo(std::min(strength, 1.0), 100));
        out.emplace_back(side.widthKey, width < 0.08 ? 0.08 : roundTo(std::min(width, 0.4), 1000));
    }
    return out;
}

std::string autoEdgeFix(engine::ImageProcessor& engine, library::Catalog& catalog, std::string_view photoId) {
    std::string errorReply;
    const auto picture = negativeToolPicture(engine, catalog.store(), photoId, errorReply);
    if (!picture) return errorReply;
    const auto bm = toolBitmap(*picture, kEdgeFixLongSide);
    if (!bm) return R"({"error":"sample_failed"})";
    const int W = bm->width(), H = bm->height();
    if (W < kEdgeFixMinSize || H < kEdgeFixMinSize) return R"({"error":"too_small"})";
    std::vector<double> luma(std::size_t(W) * std::size_t(H));
    for (std::size_t i = 0; i < luma.size(); ++i) {
        const std::uint8_t* px = bm->bytes.data() + i * 4;
        // Each pixel is four bytes, and the first three are weighted with the BT.601 luma weights.
        luma[i] = (0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]) / 255.0;
    }
    const EdgeFixSides sides = measureEdgeFix(luma, W, H);
    if (sides.empty()) return R"({"applied":false})";

    bj::object map;
    for (const auto& [k, v] : sides) map[k] = v;
    mergeEdits(catalog.store(), photoId, [&](bj::object& edits) {
        // Every side key and edgeFix are erased first, so a side no longer bright loses its old
        // value.
        for (const char* k : kSideKeys) edits.erase(k);
        for (const auto& [k, v] : sides) edits[k] = v;
    });
    catalog.saveCatalogToDisk();
    const auto text = json::write(map);
    return "{\"applied\":true,\"sides\":" + (text ? *text : std::string("{}")) + "}";
}

}  // namespace orv::develop
