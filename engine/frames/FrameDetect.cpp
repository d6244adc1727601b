/*
 * Finds the photo's rectangle in a negative's converted preview, as fractions of the picture.
 * detectFrameRect reduces the picture to a luma bitmap and builds row and column mean and variance
 * profiles. An Axis for each direction finds the outermost content lines and trims them by the
 * border mode's rules. For black or none borders it may first measure the film's tilt and rerun on
 * a levelled picture. It then adjusts each side by the outer-margin rule and by the film-edge
 * measurement, and snaps the box to a listed aspect.
 */
#include "engine/frames/FrameDetect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/ImageProcessor.h"
#include "engine/frames/FilmEdges.h"
#include "engine/preview/PreviewBase.h"

namespace orv::engine::frames {

namespace {

constexpr double kContentMeanLow = 0.13, kContentMeanHigh = 0.84, kContentVarMin = 0.005;
constexpr double kBrightMargin = 0.78;
constexpr double kAspects[] = {1.5, 1.0, 4.0 / 3.0, 7.0 / 6.0, 1.25};
const double kLn112 = std::log(1.12);
const double kLn118 = std::log(1.18);

double roundHalfAway(double v) { return std::round(v); }  // std::round rounds halves away from zero

struct Profiles {
    std::vector<double> colMean, colVar, rowMean, rowVar;
};

// Computes per-column and per-row mean and variance of luma in one pass; variance is E[l^2] -
// mean^2, clamped at 0 against rounding.
Profiles profilesOf(std::span<const double> l, int W, int H) {
    Profiles p;
    p.colMean.assign(std::size_t(W), 0);
    p.colVar.assign(std::size_t(W), 0);
    p.rowMean.assign(std::size_t(H), 0);
    p.rowVar.assign(std::size_t(H), 0);
    std::vector<double> colSq(std::size_t(W), 0);
    for (int y = 0; y < H; ++y) {
        const double* row = l.data() + std::size_t(y) * std::size_t(W);
        double s = 0, s2 = 0;
        for (int x = 0; x < W; ++x) {
            const double v = row[x];
            s += v;
            s2 += v * v;
            p.colMean[std::size_t(x)] += v;
            colSq[std::size_t(x)] += v * v;
        }
        const double mean = s / W;
        p.rowMean[std::size_t(y)] = mean;
        p.rowVar[std::size_t(y)] = std::max(0.0, s2 / W - mean * mean);
    }
    for (int x = 0; x < W; ++x) {
        const double mean = p.colMean[std::size_t(x)] / H;
        p.colMean[std::size_t(x)] = mean;
        p.colVar[std::size_t(x)] = std::max(0.0, colSq[std::size_t(x)] / H - mean * mean);
    }
    return p;
}

// One axis of the analysis: the two edges found on a mean and variance
// profile, moved by the steps of the detection.
struct Axis {
    const std::vector<double>& mean;
    const std::vector<double>& var;
    int size = 0;
    int mid = 0;
    int lo = 0, hi = 0;

    // A content line is neither too dark nor too bright on average and varies enough; for example,
    // mean 0.5 with variance 0.01 qualifies.
    bool content(int i) const {
        const double m = mean[std::size_t(i)];
        return m >= kContentMeanLow && m <= kContentMeanHigh && var[std::size_t(i)] >= kContentVarMin;
    }
    void findEdges() {
        // Each edge defaults to mid when its half has no content line, so an axis with none yields
        // a one-line frame, which the caller's 0.5 size test rejects.
        lo = mid;
        for (int i = 0; i < std::max(1, mid); ++i)
            if (content(i)) { lo = i; break; }
        hi = mid;
        for (int i = size - 1; i >= mid + 1; --i)
            if (content(i)) { hi = i; break; }
    }
    void trimBright() {
        // Bright lines (mean above 0.78) at an edge are peeled off, at most 6% of the axis and
        // never past mid.
        const int steps = std::max(2, 6 * size / 100);
        for (int k = 0; k < steps && lo < mid && mean[std::size_t(lo)] > kBrightMargin; ++k) ++lo;
        for (int k = 0; k < steps && hi > mid && mean[std::size_t(hi)] > kBrightMargin; ++k) --hi;
    }
    void trimBlackBorder() {
        // Each edge moves in by up to three lines while the line outside it is above 0.6 and the
        // edge line is above 0.5.
        for (int k = 0; k < 3 && lo >= 1 && lo < mid && mean[std::size_t(lo - 1)] > 0.6 && mean[std::size_t(lo)] > 0.5;
             ++k)
            ++lo;
        for (int k = 0; k < 3 && mid < hi && hi + 1 < size && mean[std::size_t(hi + 1)] > 0.6 &&
                        mean[std::size_t(hi)] > 0.5;
             ++k)
            --hi;
    }
    void trimDarkEven() {
        const int steps = std::max(2, 3 * size / 100);
        // Dark, flat lines (mean under 0.2, variance under 0.008) are peeled off, up to 3% of the
        // axis.
        auto darkEven = [&](int i) { return mean[std::size_t(i)] < 0.2 && var[std::size_t(i)] < 0.008; };
        for (int k = 0; k < steps && lo < mid && darkEven(lo); ++k) ++lo;
        for (int k = 0; k < steps && hi > mid && darkEven(hi); ++k) --hi;
    }
    // Fractions of the axis, widened or narrowed by the outer-margin rule.
    std::pair<double, double> fractions(int band, bool modeNone) const {
        const double offLo = margenNegro(mean, lo - 1, -1, meanRange(mean, lo - band, lo - 1), modeNone);
        const double offHi = margenNegro(mean, hi + 1, +1, meanRange(mean, hi + 1, hi + band), modeNone);
        // hi is inclusive, so the far edge is hi + 1; a positive offset widens the frame and a
        // negative one narrows it.
        return {double(lo) / size - offLo, double(hi + 1) / size + offHi};
    }
};

}  // namespace

double meanRange(std::span<const double> values, int a, int b) {
    const long first = std::max(0, a);
    const long last = std::min(long(b), long(values.size()) - 1);
    if (first > last) return 0;
    double s = 0;
    for (long i = first; i <= last; ++i) s += values[std::size_t(i)];
    return s / double(last - first + 1);
}

double margenNegro(std::span<const double> profile, int next, int dir, double bandMean, bool modeNone) {
    // With no border, the side is narrowed by 0.8%; a band brighter than 0.35 narrows it by 0.4%.
    if (modeNone) return -0.008;
    if (bandMean >= 0.35) return -0.004;
    const int size = int(profile.size());
    const int a = std::max(1, int(roundHalfAway(0.012 * size)));
    const int c = std::max(2, int(roundHalfAway(0.004 * size)));
    int count = 0;
    // Counts dark lines outward from next, up to a + c. For size 1000, a = 12 and c = 4: a run of
    // 10 widens by 0.006, and a run of 16 widens by 0.012.
    for (int i = next; count < a + c && i >= 0 && i < size && profile[std::size_t(i)] < 0.2; i += dir) ++count;
    if (count >= a + c) return 0.012;
    return double(std::max(0, count - c)) / size;
}

std::optional<double> recta(std::span<const std::pair<double, double>> points) {
    const std::size_t count = points.size();
    if (count < 12) return std::nullopt;
    const std::size_t half = count / 2;
    std::vector<double> slopes;
    // Each point is paired with the one half the list further on, so every slope comes from
    // well-separated points.
    for (std::size_t i = 0; i < half; ++i) {
        const auto& [u1, v1] = points[i];
        const auto& [u2, v2] = points[i + half];
        if (u2 != u1) slopes.push_back((v2 - v1) / (u2 - u1));
    }
    if (slopes.size() < 6) return std::nullopt;
    auto atMiddle = [](std::vector<double>& xs) {
        std::nth_element(xs.begin(), xs.begin() + long(xs.size() / 2), xs.end());
        return xs[xs.size() / 2];
    };
    // Takes the median slope, then the median intercept at that slope; the line is accepted only
    // if the median distance of the points from it is under 1.5.
    const double s = atMiddle(slopes);
    std::vector<double> intercepts;
    intercepts.reserve(count);
    for (const auto& [u, v] : points) intercepts.push_back(v - s * u);
    const double c = atMiddle(intercepts);
    std::vector<double> residuals;
    residuals.reserve(count);
    for (const auto& [u, v] : points) residuals.push_back(std::abs(v - (c + s * u)));
    if (atMiddle(residuals) < 1.5) return s;
    return std::nullopt;
}

std::optional<double> anguloPelicula(std::span<const double> l, int w, int h) {
    if (w <= 0 || h <= 0 || l.size() < std::size_t(w) * std::size_t(h)) return std::nullopt;
    auto L = [&](int x, int y) { return l[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
    auto sampled = [](int size) {
        std::vector<int> s;
        const int step = size < 80 ? 1 : size / 80;
        // Samples the middle 60% of the axis in about 80 steps of the whole size; for 800 columns
        // that is every 10th of columns 160..639, giving 48.
        for (int i = size / 5; i < 4 * size / 5; i += step) s.push_back(i);
        return s;
    };
    const auto cols = sampled(w), rows = sampled(h);
    // Walk from the bitmap's edge inward: past a bright pixel (the film base
    // seen through, or the table), the first dark one is the film's edge.
    auto walk = [](int limit, auto&& value) -> std::optional<int> {
        bool bright = false;
        for (int k = 0; k < limit; ++k) {
            const double v = value(k);
            if (bright && v < 0.3) return k;
            if (v > 0.6) bright = true;
        }
        return std::nullopt;
    };
    using Points = std::vector<std::pair<double, double>>;
    Points bottom, top, left, right;
    for (int x : cols) {
        if (auto k = walk(h / 6, [&](int k) { return L(x, h - 1 - k); })) bottom.emplace_back(x, h - 1 - *k);
        if (auto k = walk(h / 6, [&](int k) { return L(x, k); })) top.emplace_back(x, *k);
    }
    for (int y : rows) {
        if (auto k = walk(w / 6, [&](int k) { return L(k, y); })) left.emplace_back(y, *k);
        if (auto k = walk(w / 6, [&](int k) { return L(w - 1 - k, y); })) right.emplace_back(y, w - 1 - *k);
    }
    std::vector<double> contributions;
    auto contribute = [&](const Points& pts, std::size_t lines, double sign) {
        // A side contributes only if at least 40% of its sampled lines found an edge.
        if (pts.size() < 2 * lines / 5) return;
        if (auto s = recta(pts)) contributions.push_back(sign * std::atan(*s) * 180.0 / std::numbers::pi);
    };
    contribute(bottom, cols.size(), 1);
    contribute(top, cols.size(), 1);
    // Vertical sides are fitted as x against y, where a tilt gives the opposite slope sign, so
    // their angles are negated to agree with the horizontal sides.
    contribute(left, rows.size(), -1);
    contribute(right, rows.size(), -1);
    if (contributions.empty()) return std::nullopt;
    std::sort(contributions.begin(), contributions.end());
    const double m = contributions[contributions.size() / 2];
    // The median angle is kept only between 0.1 and 4 degrees, and is rounded to hundredths.
    if (std::abs(m) < 0.1 || std::abs(m) > 4) return std::nullopt;
    return roundHalfAway(m * 100) / 100;
}

std::optional<std::array<double, 4>> snapAspect(double x, double y, double w, double h, int pictureW, int pictureH) {
    const double pw = w * pictureW, ph = h * pictureH;
    if (!(pw > 1) || !(ph > 1)) return std::nullopt;
    const double ratio = std::max(pw, ph) / std::min(pw, ph);
    double aspect = 1.5;
    // A ratio within a factor of 1.12 of 1.5 stays 1.5; otherwise the nearest listed aspect by log
    // ratio is used, if it is within a factor of 1.18. So 1500 x 1100 stays 1.5, and ratio 1.05
    // snaps to 1.0.
    if (std::abs(std::log(1.5 / ratio)) > kLn112) {
        double best = 0, bestDist = INFINITY;
        for (double c : kAspects) {
            const double d = std::abs(std::log(c / ratio));
            if (d < bestDist) bestDist = d, best = c;
        }
        if (bestDist > kLn118) return std::nullopt;
        aspect = best;
    }
    const double a = pw < ph ? 1 / aspect : aspect;
    double nw = pw, nh = ph;
    // The box is only ever shrunk, keeping its centre: 1500 x 1100 at aspect 1.5 becomes 1500 x
    // 1000.
    if (a < pw / ph)
        nw = ph * a;
    else
        nh = pw / a;
    const double w2 = nw / pictureW, h2 = nh / pictureH;
    // The centred box is shifted back inside the picture when it overhangs an edge.
    const double x2 = std::max(0.0, std::min(x + w / 2 - w2 / 2, 1 - w2));
    const double y2 = std::max(0.0, std::min(y + h / 2 - h2 / 2, 1 - h2));
    return std::array<double, 4>{x2, y2, w2, h2};
}

std::optional<FrameRect> detectFrameRect(const FramePicture& picture, std::string_view borderMode, double levelAngle,
                                         bool medirPelicula) {
    const bool black = borderMode == "black", none = borderMode == "none";
    const auto img = picture(levelAngle);
    if (!img || img->empty()) return std::nullopt;
    const auto bm = bitmap8(*img, kFrameAnalysisLongSide);
    if (!bm || bm->width < 11 || bm->height < 11) return std::nullopt;
    const int W = bm->width, H = bm->height;
    const std::vector<double> L = lumaOf(*bm);
    const Profiles p = profilesOf(L, W, H);

    Axis cols{p.colMean, p.colVar, W, W / 2};
    Axis rows{p.rowMean, p.rowVar, H, H / 2};
    for (Axis* a : {&cols, &rows}) {
        a->findEdges();
        a->trimBright();
        if (black) a->trimBlackBorder();
        if (none) a->trimDarkEven();
    }

    // The tilt is measured only on an unlevelled pass; the rerun passes false, so it cannot
    // recurse again.
    if ((black || none) && levelAngle == 0 && medirPelicula) {
        if (const auto angle = anguloPelicula(L, W, H))
            return detectFrameRect(picture, borderMode, signoEnderezarPelicula * *angle, false);
    }

    const double fw = double(cols.hi - cols.lo + 1) / W, fh = double(rows.hi - rows.lo + 1) / H;
    // A frame covering half or less of either axis is rejected, as is one covering over 97% of
    // both.
    if (!(fw > 0.5 && fh > 0.5)) return std::nullopt;
    if (fw > 0.97 && fh > 0.97) return std::nullopt;

    const int minSide = std::min(W, H);
    // A 1000 x 667 bitmap, for example, uses a band of 333 / 25 = 13 lines for the outer-margin
    // means.
    const int band = minSide < 100 ? 2 : (minSide / 2) / 25;
    auto [left, right] = cols.fractions(band, none);
    auto [top, bottom] = rows.fractions(band, none);

    if (black || none) {
        const Cantos cantos = medirCantos(*img);
        if (black) {
            const double margins[4] = {top, 1 - bottom, left, 1 - right};
            for (int side = 0; side < 4; ++side) {
                const auto& c = cantos[std::size_t(side)];
                // In black mode, a stripe beside the photo that ends beyond the found margin
                // restarts detection in none mode at the same angle, without measuring the tilt
                // again.
                if (c && c->rayaJuntoAFoto && c->raya && margins[side] < c->raya->fin)
                    return detectFrameRect(picture, "none", levelAngle, false);
            }
        } else {
            // In none mode, each measured side replaces the profile edge, moved 0.5% of the
            // picture inward.
            if (const auto& c = cantos[kTop]) top = c->foto + 0.005;
            if (const auto& c = cantos[kBottom]) bottom = 1 - c->foto - 0.005;
            if (const auto& c = cantos[kLeft]) left = c->foto + 0.005;
            if (const auto& c = cantos[kRight]) right = 1 - c->foto - 0.005;
        }
    }

    const double x = std::max(0.0, left), y = std::max(0.0, top);
    const double w = std::max(std::min(right, 1.0) - x, 0.05), h = std::max(std::min(bottom, 1.0) - y, 0.05);
    // Snapping uses the picture's own pixel size, since the fractions alone do not give the
    // aspect.
    const auto snapped = snapAspect(x, y, w, h, img->width(), img->height());
    if (!snapped) return std::nullopt;
    return FrameRect{(*snapped)[0], (*snapped)[1], (*snapped)[2], (*snapped)[3], levelAngle};
}

std::optional<FrameRect> detectFrameRect(ImageProcessor& engine, const std::string& path,
                                         const std::string& filmStock, int rotate90, std::string_view borderMode,
                                         double levelAngle, bool medirPelicula) {
    // Requests a negative preview at kFramePictureLongSide, adding a full-frame crop that carries
    // the angle only when the angle is nonzero.
    const FramePicture picture = [&](double angle) {
        PreviewRequest rq;
        rq.path = path;
        rq.filmStock = filmStock;
        rq.isNegative = true;
        rq.rotate90 = rotate90;
        rq.baseMaxDim = kFramePictureLongSide;
        if (angle != 0) rq.crop = std::vector<double>{0, 0, 1, 1, angle};
        return previewBase(engine, rq);
    };
    return detectFrameRect(picture, borderMode, levelAngle, medirPelicula);
}

}  // namespace orv::engine::frames
