/*
 * Measures how far the analysis's film-base colour is from the frame colour around a pointer, as
 * red-minus-green and blue-minus-green density errors. Each in-range sample point is averaged over
 * a small clamped pixel window and sorted into bare table, too dark, or a good sample. The good
 * samples' upper medians become the answer, and their median absolute deviations flag a spread-out
 * reading.
 */
#include "tether/BaseAnchor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace orv::tether {

namespace {

// Every refusal has the same shape, {"ok":false,"reason":…}, and carries an empty log line.
boost::json::object refusal(const char* reason) { return {{"ok", false}, {"reason", reason}}; }

// evaluated counts every in-range point; red and blue grow together, one entry per good sample.
struct Samples {
    std::vector<float> red, blue;  // errors of the good samples
    int evaluated = 0, table = 0, dark = 0;
};

}  // namespace

// The values are taken by copy, so sorting leaves the caller's order intact. For example,
// {3,1,2,4} sorts to {1,2,3,4}, and index 4/2 = 2 gives 3.
float upperMedian(std::vector<float> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

BaseAnchorAnswer processBaseAnchor(const imaging::Image& linear, const engine::DensityAnalysis& analysis, double x,
                                   double y) {
    const auto& base = analysis.base;
    if (base.size() < 3) return {refusal("error"), {}};
    // A logarithm of a base that is not a positive number would put NaN in
    // the answer.
    for (int c = 0; c < 3; ++c)
        if (!std::isfinite(base[c]) || base[c] <= 0) return {refusal("error"), {}};
    const float bR = std::max(base[0], kAnchorFloor), bG = std::max(base[1], kAnchorFloor),
                bB = std::max(base[2], kAnchorFloor);

    Samples s;
    const int w = linear.width(), h = linear.height();
    for (const auto& [dx, dy] : kAnchorOffsets) {
        const double px = x + dx, py = y + dy;
        if (linear.empty() || px < 0 || px > 1 || py < 0 || py > 1) continue;
        // At px = 1, floor(px*w) equals w, so the clamp keeps the index on the last column.
        const int cx = std::min(int(std::floor(px * w)), w - 1);
        const int cy = std::min(int(std::floor(py * h)), h - 1);
        // Near an edge the window shrinks. With cx = 1, it spans columns 0…5 instead of −3…5.
        const int x0 = std::max(cx - kAnchorWindow, 0), x1 = std::min(cx + kAnchorWindow, w - 1);
        const int y0 = std::max(cy - kAnchorWindow, 0), y1 = std::min(cy + kAnchorWindow, h - 1);
        if (x1 < x0 || y1 < y0) continue;
        double sum[3] = {0, 0, 0};
        for (int yy = y0; yy <= y1; ++yy)
            for (int xx = x0; xx <= x1; ++xx) {
                const float* p = linear.pixel(xx, yy);
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
            }
        const double n = double(x1 - x0 + 1) * (y1 - y0 + 1);
        const float r = float(sum[0] / n), g = float(sum[1] / n), b = float(sum[2] / n);
        ++s.evaluated;
        const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
        // The table test comes first, so a bright neutral patch never counts as a good sample.
        if (hi > kAnchorBright && hi - lo < kAnchorNeutral) {
            ++s.table;
        } else if (g < kAnchorDark) {
            ++s.dark;
        } else {
            // The error is log10(base/sample) minus the green one. For example, bR = 0.5 and r =
            // 0.05 give 1; with g equal to bG, the red error is 1.
            const float lg = std::log10(bG / std::max(g, kAnchorFloor));
            s.red.push_back(std::log10(bR / std::max(r, kAnchorFloor)) - lg);
            s.blue.push_back(std::log10(bB / std::max(b, kAnchorFloor)) - lg);
        }
    }

    if (s.red.empty()) {
        // The reason is "oscuro" only when dark points outnumber table ones, and a tie answers
        // "mesa".
        const char* reason = s.evaluated == 0 ? "error" : s.table < s.dark ? "oscuro" : "mesa";
        return {refusal(reason), {}};
    }
    const float medR = upperMedian(s.red), medB = upperMedian(s.blue);
    std::vector<float> devR, devB;
    for (float e : s.red) devR.push_back(std::fabs(e - medR));
    for (float e : s.blue) devB.push_back(std::fabs(e - medB));
    const float madR = upperMedian(devR), madB = upperMedian(devB);
    const int n = int(s.red.size());
    // With two or fewer samples the spread is never flagged.
    const bool irregular = std::max(madR, madB) > kAnchorIrregular && n > 2;

    char line[200];
    std::snprintf(line, sizeof line,
                  "TETHER gotero-borde: %d muestras válidas (mesa %d, oscuro %d) → errD R%+.3f B%+.3f (MAD %.3f/%.3f)%s",
                  n, s.table, s.dark, double(medR), double(medB), double(madR), double(madB),
                  irregular ? " IRREGULAR" : "");
    return {{{"ok", true}, {"dR", double(medR)}, {"dB", double(medB)}, {"n", n}, {"irregular", irregular}}, line};
}

}  // namespace orv::tether
