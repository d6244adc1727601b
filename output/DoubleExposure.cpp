/*
 * Composes a double exposure on A's canvas. Each photo becomes a Placement: reduced once with
 * Lanczos when shrunk, kept as it is otherwise. Its per-axis Tap tables map canvas columns and
 * rows back to source indices. composeDoubleExposure samples A bilinearly as the base and blends B
 * over it band by band of rows. previewPair and previewSized bring inputs or results to the
 * 1400-pixel preview size. doubleExposureRecord derives the saved result's catalog record from
 * A's.
 */
#include "output/DoubleExposure.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/Parallel.h"
#include "imaging/resample/Resample.h"
#include "library/tags/Tags.h"
#include "platform/jsonread.h"

namespace orv::output {

using imaging::Image;

namespace {

// A picture drawn at (displayW x displayH) canvas pixels centred on
// (centreX, centreY). Reductions are made once beforehand by the widening
// resampler; enlargements are sampled bilinearly straight from the source.
struct Placement {
    Image picture;
    double centreX = 0, centreY = 0, displayW = 0, displayH = 0;
    bool visible = false;

    // Not visible when the source is empty or the displayed size or centre is zero, negative or
    // not finite; picture then stays empty. When shrinking, 4000×3000 at scale 0.25 is reduced to
    // 1000×750, so displayW equals the picture width and taps map almost one to one.
    Placement(const Image& src, double scale, double cx, double cy) : centreX(cx), centreY(cy) {
        displayW = src.width() * scale;
        displayH = src.height() * scale;
        visible = !src.empty() && std::isfinite(displayW) && std::isfinite(displayH) && displayW > 0 &&
                  displayH > 0 && std::isfinite(cx) && std::isfinite(cy);
        if (!visible) return;
        if (scale < 1) {
            const int w = std::max(1, int(std::lround(displayW))), h = std::max(1, int(std::lround(displayH)));
            picture = imaging::lanczos(src, w, h);
        } else {
            picture = src;
        }
    }

    // Where canvas column or row i (centre i + 0.5) falls in the picture:
    // the two source indices and the weight of the second; `inside` false
    // where the picture does not reach. Made once per axis, so the pixel
    // loop has no division or clamp.
    struct Tap {
        int i0 = 0, i1 = 0;
        float f = 0;
        bool inside = false;
    };
    // u is the fraction across the displayed picture. Example: count 1000, centre 500, display
    // 1000, size 1000. Column 0 gives u 0.0005 and sx 0, so it reads index 0 with weight 0.
    // Entries outside [0, 1), NaN included, keep the default inside = false.
    static std::vector<Tap> taps(int count, double centre, double display, int size) {
        std::vector<Tap> out(std::size_t(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            const double u = (i + 0.5 - centre) / display + 0.5;
            if (!(u >= 0 && u < 1)) continue;
            const double sx = std::clamp(u * size - 0.5, 0.0, double(size - 1));
            Tap& t = out[std::size_t(i)];
            t.i0 = int(sx);
            // The last source index pairs with itself, so the right and bottom edges do not read
            // past the picture.
            t.i1 = std::min(t.i0 + 1, size - 1);
            t.f = float(sx - t.i0);
            t.inside = true;
        }
        return out;
    }
    // An invisible placement returns default taps, all outside, so sample is never called on its
    // empty picture.
    std::vector<Tap> columns(int W) const {
        return visible ? taps(W, centreX, displayW, picture.width()) : std::vector<Tap>(std::size_t(W));
    }
    std::vector<Tap> rows(int H) const {
        return visible ? taps(H, centreY, displayH, picture.height()) : std::vector<Tap>(std::size_t(H));
    }

    // Pixels are four floats, and only the first three are interpolated: first along the row, then
    // between the two rows by cy.f.
    void sample(const Tap& cx, const Tap& cy, float out[3]) const {
        const float *r0 = picture.row(cy.i0), *r1 = picture.row(cy.i1);
        const float *p00 = r0 + 4 * cx.i0, *p10 = r0 + 4 * cx.i1, *p01 = r1 + 4 * cx.i0, *p11 = r1 + 4 * cx.i1;
        for (int c = 0; c < 3; ++c) {
            const float top = p00[c] + (p10[c] - p00[c]) * cx.f, bottom = p01[c] + (p11[c] - p01[c]) * cx.f;
            out[c] = top + (bottom - top) * cy.f;
        }
    }
};

enum class Mode { multiply, lighten, overlay, screen };

// The default modo "pantalla" matches none of these and so reaches screen through the fallback.
Mode modeOf(const std::string& modo) {
    if (modo == "multiplicar") return Mode::multiply;
    if (modo == "aclarar") return Mode::lighten;
    if (modo == "superponer") return Mode::overlay;
    return Mode::screen;  // exact names only: any other text, "Multiplicar" too
}

// s: the placed photo B, b: the base (backdrop).
float blend(Mode mode, float s, float b) {
    switch (mode) {
        case Mode::multiply: return s * b;
        case Mode::lighten: return std::max(s, b);
        case Mode::overlay: return b <= 0.5f ? 2 * s * b : 1 - 2 * (1 - s) * (1 - b);
        case Mode::screen: break;
    }
    return s + b - s * b;
}

}  // namespace

// The canvas is always A's size. A is scaled about the centre, and B is offset from it by
// percentages of the canvas.
Image composeDoubleExposure(const Image& a, const Image& b, const DobleExpo& d) {
    const int W = a.width(), H = a.height();
    Image out(W, H);
    if (out.empty()) return out;
    const double cx = W / 2.0, cy = H / 2.0;
    const Placement placedA(a, d.escalaA / 100.0, cx, cy);
    // The larger ratio makes B at 100% cover the canvas in both directions. A 3000×2000 canvas
    // with a 1500×1500 B gives cover 2, so B shows at 3000×3000 and overflows vertically. max(…,
    // 1) avoids dividing by zero for an empty B.
    const double cover = std::max(double(W) / std::max(b.width(), 1), double(H) / std::max(b.height(), 1));
    const Placement placedB(b, d.escalaB / 100.0 * cover, cx + d.posX * W / 100.0, cy + d.posY * H / 100.0);
    double m = d.mezcla / 100.0;
    m = std::max(std::min(m, 1.0), 0.0);
    // The clamp above returns NaN unchanged, because every comparison with it is false, so a NaN
    // strength is set to 0 here: the base alone.
    if (std::isnan(d.mezcla)) m = 0;
    // Near the ends the mix is skipped: strengths of 99.9% or more use the blend directly, and
    // 0.1% or less leave the base untouched.
    const bool pureBlend = m >= 0.999, baseOnly = m <= 0.001;
    const float mf = float(m);
    const Mode mode = modeOf(d.modo);
    const auto colsA = placedA.columns(W), rowsA = placedA.rows(H);
    const auto colsB = placedB.columns(W), rowsB = placedB.rows(H);
    // Each band writes only its own rows of out, and the tap tables and placements are only read,
    // so bands share nothing they write.
    imaging::forEachRowBand(H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* row = out.row(y);
            const auto& ya = rowsA[std::size_t(y)];
            const auto& yb = rowsB[std::size_t(y)];
            for (int x = 0; x < W; ++x) {
                // Where A does not reach, the base stays black.
                float base[3] = {0, 0, 0}, top[3];
                const auto& xa = colsA[std::size_t(x)];
                if (xa.inside && ya.inside) placedA.sample(xa, ya, base);
                float* p = row + 4 * x;
                const auto& xb = colsB[std::size_t(x)];
                if (baseOnly || !xb.inside || !yb.inside) {
                    p[0] = base[0], p[1] = base[1], p[2] = base[2];
                } else {
                    placedB.sample(xb, yb, top);
                    for (int c = 0; c < 3; ++c) {
                        const float blended = blend(mode, top[c], base[c]);
                        // Linear mix between the base and the blended value: at m 0.5, base 0.2
                        // and blended 0.6 give 0.4.
                        p[c] = pureBlend ? blended : (1 - mf) * base[c] + mf * blended;
                    }
                }
                // The result is always opaque, whatever the sources' fourth channel holds.
                p[3] = 1;
            }
        }
    });
    return out;
}

// Images whose long side is 1400 or less are returned as given.
Image previewSized(const Image& composed) {
    const int longSide = std::max(composed.width(), composed.height());
    if (longSide <= 1400) return composed;
    const auto size = imaging::fitWithin(composed.width(), composed.height(), 1400);
    return imaging::lanczos(composed, size.width, size.height);
}

// B is scaled by A's factor, not fitted on its own, so the sizes of the two stay in proportion. A
// 6000-wide A gives k ≈ 0.2333, and a 3000×2000 B becomes 700×467. Each side of B is kept at one
// pixel at least.
PreviewPair previewPair(const Image& a, const Image& b) {
    const int longSide = std::max(a.width(), a.height());
    if (longSide <= 1400) return {a, b};
    const double k = 1400.0 / longSide;
    const auto size = imaging::fitWithin(a.width(), a.height(), 1400);
    const int bw = std::max(1, int(std::lround(b.width() * k))), bh = std::max(1, int(std::lround(b.height() * k)));
    return {imaging::lanczos(a, size.width, size.height), imaging::lanczos(b, bw, bh)};
}

namespace {

// The name is cut at its first dot, with the fallback used only when there is no filename.
std::string baseName(const library::PhotoRecord& r, const char* fallback) {
    const auto name = library::textOf(r, "filename");
    if (!name) return fallback;
    const std::string s(*name);
    return s.substr(0, s.find('.'));
}

// A single non-string element discards the whole list, so the record then keeps only the two added
// tags.
std::vector<std::string> textList(const library::PhotoRecord& r, std::string_view key) {
    std::vector<std::string> out;
    const auto* v = json::member(r, key);
    if (!v || !v->is_array()) return out;
    for (const auto& e : v->get_array()) {
        if (!e.is_string()) return {};
        out.emplace_back(e.get_string());
    }
    return out;
}

}  // namespace

// The copy starts from A's record and is given its own id, name and path. Edits, crop, turns and
// the negative flag are cleared, so nothing is developed again over the saved file. The two tags
// are appended to tags as they are; only tagsManual passes through unirEtiquetas.
library::PhotoRecord doubleExposureRecord(const library::PhotoRecord& a, const library::PhotoRecord& b,
                                          const std::string& id, const std::string& path,
                                          const std::optional<std::string>& thumbnail) {
    library::PhotoRecord r = a;
    r["id"] = id;
    r["filename"] = "Doble expo \u00b7 " + baseName(a, "A") + " + " + baseName(b, "B") + ".jpg";
    r["path"] = path;
    r["bakedPath"] = path;
    r["isNegative"] = false;
    r.erase("edits");
    r.erase("crop");
    r["rotate90"] = 0;
    r.erase("isVirtualCopy");
    r["isDoubleExpo"] = true;
    const char* added[] = {"doble exposicion", "double exposure"};
    std::vector<std::string> tags = textList(a, "tags"), manual = textList(a, "tagsManual");
    for (const char* t : added) {
        tags.emplace_back(t);
        manual.emplace_back(t);
    }
    r["tags"] = boost::json::value_from(tags);
    r["tagsManual"] = boost::json::value_from(library::tags::unirEtiquetas(manual));
    if (thumbnail) {
        r["thumbnail"] = *thumbnail;
        r["thumbV"] = 3;
    } else {
        r.erase("thumbnail");
        r.erase("thumbV");
    }
    return r;
}

}  // namespace orv::output
