/*
 * Lays out and draws the printed edge of each frame on a film strip. frameEdgeOf works in film
 * units and returns plain data: the top text (a custom border text on odd frames), a logo,
 * DX-style bar groups carrying a product code and the frame number, the frame number, a disc and
 * an "nA" half number. drawFrameEdge scales that data by s and paints it with cairo in a single
 * edge colour, the texts at 0.92 alpha and the bars at 0.88.
 */
#include "output/StripEdge.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "output/StripSheet.h"
#include "output/StripText.h"
#include "platform/unicode.h"

namespace orv::output {

namespace {

// Strip height is the frame height plus two bands; B = T + kStrip is the strip's bottom edge.
constexpr double kStrip = geo_tira::fh + 2 * geo_tira::banda;  // 145.83… units of film
constexpr double kBarHeight = 4.85;

struct Point {
    double x, y;
};

// Points are in units and are scaled by s here; the fill uses the nonzero winding rule.
void polygon(cairo_t* cr, const std::vector<Point>& pts, double s, const sheet::Rgb& colour) {
    if (pts.empty()) return;
    cairo_new_path(cr);
    cairo_move_to(cr, pts[0].x * s, pts[0].y * s);
    for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x * s, pts[i].y * s);
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
    cairo_fill(cr);
}

// The logo on a 100-unit design grid: two triangles, a disc whose halves
// swap the triangles' colours, and the square's outline; or the disc alone.
void drawLogo(cairo_t* cr, double s, const EdgeLogo& logo) {
    const sheet::Rgb burgundy = sheet::fromSrgb(114 / 255.0, 47 / 255.0, 55 / 255.0);
    const sheet::Rgb offWhite = sheet::fromSrgb(248 / 255.0, 246 / 255.0, 241 / 255.0);
    // u converts grid units to sheet units: a logo of side 3.1 gives u = 0.031.
    const double u = logo.side / 100;
    auto at = [&](double gx, double gy) { return Point{logo.x + gx * u, logo.y + gy * u}; };
    cairo_save(cr);
    if (!logo.discOnly) {
        polygon(cr, {at(0, 0), at(100, 0), at(0, 100)}, s, burgundy);
        polygon(cr, {at(100, 0), at(100, 100), at(0, 100)}, s, offWhite);
    }
    for (int half = 0; half < 2; ++half) {
        std::vector<Point> pts;
        // Forty-nine points at 3.75° steps span exactly 180°, so each half is a semicircle of
        // radius 27.5 grid units around (50, 50). The half starting at 135° covers the upper-left
        // side and is painted off-white over the burgundy triangle, which swaps the colours.
        for (int j = 0; j < 49; ++j) {
            const double a = (135.0 + 180.0 * half + 3.75 * j) * M_PI / 180;
            pts.push_back(at(50 + 27.5 * std::cos(a), 50 + 27.5 * std::sin(a)));
        }
        polygon(cr, pts, s, half == 0 ? offWhite : burgundy);
    }
    if (!logo.discOnly) {
        cairo_new_path(cr);
        cairo_rectangle(cr, logo.x * s, logo.y * s, logo.side * s, logo.side * s);
        // The outline is 3.75 grid units wide.
        cairo_set_line_width(cr, 3.75 * u * s);
        cairo_set_source_rgb(cr, burgundy[0], burgundy[1], burgundy[2]);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// Pushes the bits most significant first: value 5 with count 3 gives 1, 0, 1.
void bits(std::vector<int>& out, std::uint32_t value, int count) {
    for (int b = count - 1; b >= 0; --b) out.push_back(int((value >> b) & 1u));
}

}  // namespace

// The stock is ignored, so every stock gets the same colour.
std::array<double, 3> edgeColourSrgb(std::string_view) {
    // The table's only row ("orv"): every stock prints in this warm off-white.
    return {0.925, 0.902, 0.855};
}

std::string customEdgeText(std::string_view borde) {
    // Only spaces and tabs are trimmed; an all-blank text gives an empty string, so the callers
    // fall back to their defaults.
    std::size_t a = 0, b = borde.size();
    while (a < b && (borde[a] == ' ' || borde[a] == '\t')) ++a;
    while (b > a && (borde[b - 1] == ' ' || borde[b - 1] == '\t')) --b;
    return platform::toUpperCase(borde.substr(a, b - a));
}

// FNV-1a runs over UTF-16 code units rather than UTF-8 bytes, and only the low 12 bits are kept,
// giving 0…4095.
std::uint32_t productCode(std::string_view text) {
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int(text.size())));
    std::uint32_t h = 2166136261u;
    for (int i = 0; i < units.length(); ++i) {
        h ^= std::uint32_t(units.charAt(i));
        h *= 16777619u;
    }
    return h & 0xFFFu;
}

double edgeLetterSize(std::string_view text) {
    // Texts of up to 24 graphemes get size 4.4 (105.6/24); longer ones shrink, so 30 graphemes
    // gives 3.52.
    return std::min(105.6 / double(std::max<std::size_t>(platform::graphemeCount(text), 10)), 4.4);
}

std::vector<int> dxProductGroup(std::uint32_t code) {
    // A fixed 1, 1, 0 start followed by the 12-bit code makes 15 bars.
    std::vector<int> out{1, 1, 0};
    bits(out, code & 0xFFFu, 12);
    return out;
}

std::vector<int> dxFrameGroup(int frameNumber) {
    // The frame number is taken modulo 64 between a leading 0 and a trailing 1, so frame 65 prints
    // as 1.
    std::vector<int> out{0};
    bits(out, std::uint32_t(frameNumber) & 63u, 6);
    out.push_back(1);
    return out;
}

std::vector<int> dxGapGroup() { return {1, 0, 1}; }

std::vector<EdgeRect> dxPinta(const std::vector<int>& bits, double x0, double yB, double hB) {
    std::vector<EdgeRect> out;
    out.reserve(bits.size());
    for (std::size_t j = 0; j < bits.size(); ++j) {
        // Bars sit at a 1.9-unit pitch and are 1.05 units wide; a 1 is full height, while a 0 is
        // the lower 45% of the bar, starting 55% down.
        const double x = x0 + 1.9 * double(j);
        if (bits[j]) out.push_back({x, yB, 1.05, hB});
        else out.push_back({x, yB + 0.55 * hB, 1.05, 0.45 * hB});
    }
    return out;
}

FrameEdge frameEdgeOf(double x, double T, int index, bool lastOfStrip, std::string_view borde) {
    const double B = T + kStrip;
    const std::string custom = customEdgeText(borde);
    FrameEdge e;
    // The custom text replaces "ORVANE" only on odd indices, which are the second, fourth and
    // later frames.
    e.top.text = (index % 2 == 1 && !custom.empty()) ? custom : "ORVANE";
    e.top.size = edgeLetterSize(e.top.text);
    e.top.kern = 1.2;
    e.top.x = x + 75;
    e.top.baseline = T + (0.7 * e.top.size + geo_tira::desdeBorde) / 2;
    e.top.centred = true;
    // The last frame of a strip gets no logo and no gap bars.
    if (!lastOfStrip) e.logo = EdgeLogo{x + 150 + 4.166666666666666 - 1.55, T + 1.575, 3.1, false};

    // The product code is hashed from the custom text, or from "ORV" when there is none.
    const std::uint32_t code = productCode(custom.empty() ? "ORV" : custom);
    const double yB = B - geo_tira::desdeBorde + 0.6;
    const std::pair<std::vector<int>, double> groups[] = {{dxProductGroup(code), x + 1},
                                                          {dxFrameGroup(index + 1), x + 72}};
    for (const auto& [group, x0] : groups) {
        const auto bars = dxPinta(group, x0, yB, kBarHeight);
        e.bars.insert(e.bars.end(), bars.begin(), bars.end());
    }
    if (!lastOfStrip) {
        const auto gap = dxPinta(dxGapGroup(), x + 150.8, yB, kBarHeight);
        e.bars.insert(e.bars.end(), gap.begin(), gap.end());
    }
    e.number = {std::to_string(index + 1), 5.6, 0, x + 60, B - 1.5, true};
    // The disc's box is its centre (x + 121.6, B − 3.05) minus half its 5.818… side.
    e.disc = {x + 121.6 - 2.909090909090909, B - 1.5 - 1.55 - 2.909090909090909, 5.818181818181818, true};
    e.half = {std::to_string(index + 1) + "A", 4.4, 0, x + 124, B - 1.5, false};
    return e;
}

void drawFrameEdge(sheet::Canvas8& page, double s, const FrameEdge& edge, std::string_view stock) {
    const auto srgb = edgeColourSrgb(stock);
    const sheet::Rgb E = sheet::fromSrgb(srgb[0], srgb[1], srgb[2]);
    auto text = [&](const EdgeText& t) {
        drawStripLabel(page, t.text, {.size = t.size * s, .kern = t.kern * s, .colour = E, .alpha = 0.92}, t.x * s,
                       t.baseline * s, t.centred ? StripAlign::centre : StripAlign::left);
    };
    cairo_t* cr = page.cr.get();
    text(edge.top);
    if (edge.logo) drawLogo(cr, s, *edge.logo);
    cairo_save(cr);
    cairo_new_path(cr);
    // All bars go into one path and are filled in a single call.
    for (const EdgeRect& r : edge.bars) cairo_rectangle(cr, r.x * s, r.y * s, r.w * s, r.h * s);
    cairo_set_source_rgba(cr, E[0], E[1], E[2], 0.88);
    cairo_fill(cr);
    cairo_restore(cr);
    text(edge.number);
    // The disc is drawn on every frame, including the last one.
    drawLogo(cr, s, edge.disc);
    text(edge.half);
}

}  // namespace orv::output
