/*
 * Draws film-style edge markings onto a frame strip with cairo and pango: a title, frame numbers
 * with an arrow and a half-frame "A" label, and a bar pattern derived from the title text. tipo
 * maps a frame style number to one of three layouts and tinta picks the ink. dibuja places
 * everything in units of u, offset from x0 across width w, in a y-up context whose upper reference
 * is alto. dxCodigo hashes the text to 12 bits, dxGrupos turns that code and the frame number into
 * bit groups, dxPinta turns the bits into bar rectangles in u units, and barras scales them and
 * flips them against alto.
 */
#include "adjust/frames/Canto.h"

#include "adjust/frames/Canvas8.h"
#include "adjust/frames/FrameFonts.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace orv::adjust::canto {

// Only styles 10, 11 and 12 have a layout; any other style number gives nullopt.
std::optional<Tipo> tipo(long long style) {
    switch (style) {
        case 10: return Tipo::color;
        case 11: return Tipo::bn;
        case 12: return Tipo::diapositiva;
        default: return std::nullopt;
    }
}

std::string producto(Tipo t) {
    switch (t) {
        case Tipo::color: return "COLOR NEGATIVE 400";
        case Tipo::bn: return "PANCHROMATIC 400";
        case Tipo::diapositiva: return "COLOR REVERSAL 100";
    }
    return {};
}

// Colour negatives get the orange ink and the other two types the near-white one; each is
// converted once by frames::srgbToCanvas.
const std::array<double, 3>& tinta(Tipo t) {
    // Static locals: initialised once, thread-safely, on first use.
    static const std::array<double, 3> naranja = frames::srgbToCanvas(0.925, 0.56, 0.23);
    static const std::array<double, 3> blanca = frames::srgbToCanvas(0.955, 0.955, 0.95);
    return t == Tipo::color ? naranja : blanca;
}

// Gives a deterministic value in [0, 1) in steps of 1e-6, so the same pair gives the same value on
// every call and thread. The two integers are combined linearly, then mixed by xor-shifts and
// multiplications so that nearby inputs give unrelated results. Unsigned arithmetic wraps, so the
// overflowing products are well defined.
double azar(std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a * 2654435761ull + b * 40503ull + 12345ull;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return double(x % 1000000ull) / 1000000.0;
}

namespace {

// UTF-8 to UTF-16 code units; a malformed byte counts as U+FFFD.
std::vector<std::uint16_t> utf16(std::string_view s) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0xFFFD;
        int len = 1;
        // Top bits 110, 1110 and 11110 start 2-, 3- and 4-byte sequences, keeping the low 5, 4 and
        // 3 bits. A stray continuation byte or any byte from F8 up falls through to a single
        // U+FFFD.
        if (c < 0x80) cp = c;
        else if ((c >> 5) == 6) len = 2, cp = c & 0x1F;
        else if ((c >> 4) == 14) len = 3, cp = c & 0x0F;
        else if ((c >> 3) == 30) len = 4, cp = c & 0x07;
        else len = 1;
        if (len > 1) {
            // A sequence that is cut short or has a byte not of the form 10xxxxxx yields one
            // U+FFFD and consumes only the lead byte, so the next byte is read afresh; the bytes
            // E2 41 give FFFD then 0x41.
            if (i + std::size_t(len) > s.size()) { cp = 0xFFFD; len = 1; }
            else
                for (int k = 1; k < len; ++k) {
                    const auto cc = static_cast<unsigned char>(s[i + std::size_t(k)]);
                    if ((cc >> 6) != 2) { cp = 0xFFFD; len = 1; break; }
                    cp = (cp << 6) | (cc & 0x3F);
                }
        }
        i += std::size_t(len);
        // Code points past U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
        // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(std::uint16_t(0xD800 + (cp >> 10)));
            out.push_back(std::uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(std::uint16_t(cp));
        }
    }
    return out;
}

}  // namespace

// Folds each UTF-16 code unit in by xor then multiply, and keeps the low 12 bits, giving a code
// from 0 to 4095; the same text always gives the same code and so the same bars.
int dxCodigo(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (std::uint16_t c : utf16(text)) h = (h ^ c) * 16777619u;
    return int(h & 4095u);
}

// Both groups are most significant bit first. prod is a fixed 1 1 0 followed by the 12 code bits,
// 15 bits in all. fot is 0, then the low 6 bits of idx, then a closing 1, 8 bits in all; idx 5
// gives 0 0 0 0 1 0 1 1. Frame numbers of 64 and up wrap, because only 6 bits are kept.
DxGrupos dxGrupos(int codigo, long long idx) {
    DxGrupos g;
    g.prod = {1, 1, 0};
    for (int b = 11; b >= 0; --b) g.prod.push_back((codigo >> b) & 1);
    g.fot = {0};
    const auto i = static_cast<std::uint64_t>(idx);
    for (int b = 5; b >= 0; --b) g.fot.push_back(int((i >> b) & 1));
    g.fot.push_back(1);
    return g;
}

// Bars sit at a pitch of 1.9 units and are 1.05 units wide. A 1 is a bar hB tall starting at yB. A
// 0 is 0.45 hB tall and starts 0.55 hB further down in these y-down units, so every bar ends at yB
// + hB.
std::vector<RectU> dxPinta(const std::vector<int>& bits, double x0, double yB, double hB) {
    std::vector<RectU> out;
    out.reserve(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) {
        const double x = x0 + 1.9 * double(i);
        if (bits[i] != 0) out.push_back({x, yB, 1.05, hB});
        else out.push_back({x, yB + 0.55 * hB, 1.05, 0.45 * hB});
    }
    return out;
}

std::string lote(Tipo t) {
    const int d = dxCodigo(producto(t));
    std::string s;
    // The digits are units, tens, hundreds and (code / 7) mod 10, space-separated; code 1234 gives
    // "4 3 2 6", because 1234 / 7 is 176.
    for (int v : {d % 10, (d / 10) % 10, (d / 100) % 10, (d / 7) % 10}) {
        if (!s.empty()) s += ' ';
        s += char('0' + v);
    }
    return s;
}

// Draws one line of text at size tam with its baseline at base. alineado 1 centres the logical box
// on x, 2 puts its right edge there, and any other value puts its left edge there. kern is extra
// letter spacing in the same units. Empty text, or a size not above 0.5 (NaN included), draws
// nothing.
void rotulo(cairo_t* cr, std::string_view text, double x, double base, double tam,
            const std::array<double, 4>& rgba, double kern, int alineado) {
    if (text.empty() || !(tam > 0.5)) return;
    const frames::EdgeFont& font = frames::edgeFont();
    // Each call lays out its own text: layouts are not shared between threads.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    if (!layout) return;
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.c_str());
    pango_font_description_set_weight(desc, PangoWeight(font.weight));
    pango_font_description_set_absolute_size(desc, tam * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    // Glyph outlines, not screen-hinted metrics: the same text at any scale.
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), opts);
    cairo_font_options_destroy(opts);
    pango_layout_context_changed(layout);
    if (kern != 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(std::lround(kern * PANGO_SCALE))));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text.data(), int(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Pango leaves no spacing after the last character, so the logical width
    // is already the width the line occupies.
    const double width = double(logical.width) / PANGO_SCALE;
    const double left = double(logical.x) / PANGO_SCALE;
    if (alineado == 1) x -= width / 2;
    else if (alineado == 2) x -= width;
    const double ascent = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    cairo_save(cr);
    // The context is y-up; flip locally so glyphs are upright.
    cairo_translate(cr, x, base);
    cairo_scale(cr, 1, -1);
    // After the flip y runs down. Starting the layout at minus its baseline height puts the
    // baseline on base, and -left cancels any logical x offset, so alignment uses the box edges.
    cairo_move_to(cr, -left, -ascent);
    cairo_set_source_rgba(cr, rgba[0], rgba[1], rgba[2], rgba[3]);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

namespace {

// Fills a triangle with a vertical side at baseX from y0 to y1 and its apex at (tipX, tipY);
// dibuja draws it between a frame number and its "A" label.
void flecha(cairo_t* cr, double baseX, double y0, double y1, double tipX, double tipY,
            const std::array<double, 4>& ink) {
    cairo_new_path(cr);
    cairo_move_to(cr, baseX, y1);
    cairo_line_to(cr, baseX, y0);
    cairo_line_to(cr, tipX, tipY);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, ink[0], ink[1], ink[2], ink[3]);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

void barras(cairo_t* cr, const std::vector<RectU>& rects, double x0, double u, double alto,
            const std::array<double, 3>& ink) {
    cairo_new_path(cr);
    // Each rectangle is in u units with y down: it is scaled by u, shifted by x0 and flipped
    // against alto, and all are filled together at alpha 0.88.
    for (const RectU& r : rects) cairo_rectangle(cr, x0 + u * r.x, alto - u * (r.y + r.h), u * r.w, u * r.h);
    cairo_set_source_rgba(cr, ink[0], ink[1], ink[2], 0.88);
    cairo_fill(cr);
}

double titleFactor(std::string_view t) {
    // Shorter titles get larger type, capped at 4.4, which any title of up to 24 UTF-16 units
    // reaches; 105.6 / 24 = 4.4, and a 32-unit title gives 3.3.
    return std::min(105.6 / double(std::max<std::size_t>(utf16(t).size(), 10)), 4.4);
}

}  // namespace

// A u that is not positive (NaN included) draws nothing. A negative frame number is used as 0 for
// the bars, and numbers below 1 draw no number, arrow or "A" label.
void dibuja(cairo_t* cr, double u, double x0, double w, double alto, Tipo t, long long numero, bool conNombre) {
    if (!(u > 0)) return;
    const auto& c = tinta(t);
    const std::array<double, 4> ink{c[0], c[1], c[2], 0.92};
    const long long n = std::max<long long>(numero, 0);
    const std::string T = conNombre ? std::string(nombreORV) : producto(t);
    const std::string num = std::to_string(n), half = num + "A";
    // The colour and slide layouts share their title, sized to its length.
    auto titulo = [&] {
        const double k = titleFactor(T);
        // The title is centred across the width, and its baseline drops further below alto as k
        // grows; at k = 4.4 it sits (3.08 + 6.25) / 2 = 4.665 u below alto.
        rotulo(cr, T, x0 + 0.5 * w, alto - (0.7 * k + 6.25) * u / 2, k * u, ink, 1.2 * u, 1);
    };
    switch (t) {
        case Tipo::color: {
            titulo();
            const DxGrupos g = dxGrupos(dxCodigo(T), n);
            // With yB = alto / u - 5.65, barras puts every bar's bottom at 5.65 - 4.85 = 0.8 u and
            // the top of a full bar at 5.65 u.
            const double yB = alto / u - 5.65, hB = 4.85;
            auto rects = dxPinta(g.prod, 1.0, yB, hB);
            // The frame group starts at 0.48 w, divided by u because dxPinta works in u units.
            const auto fot = dxPinta(g.fot, 0.48 * w / u, yB, hB);
            rects.insert(rects.end(), fot.begin(), fot.end());
            barras(cr, rects, x0, u, alto, c);
            if (numero < 1) return;
            rotulo(cr, num, x0 + 0.4 * w, 1.5 * u, 5.6 * u, ink, 0, 1);
            flecha(cr, x0 + 0.8 * w + 0.3675 * u, 1.6 * u, 4.5 * u, x0 + 0.8 * w + 3.05 * u, 3.05 * u, ink);
            rotulo(cr, half, x0 + 0.8 * w + 4 * u, 1.5 * u, 4.4 * u, ink, 0, 0);
            return;
        }
        case Tipo::diapositiva: {
            titulo();
            rotulo(cr, lote(Tipo::diapositiva), x0 + 0.9 * w, 2.005 * u, 3.2 * u, ink, 1.6 * u, 1);
            if (numero < 1) return;
            rotulo(cr, num, x0 + 0.14 * w, 1.375 * u, 5 * u, ink, 0, 1);
            flecha(cr, x0 + 0.6 * w + 0.3375 * u, 2.025 * u, 4.525 * u, x0 + 0.6 * w + 2.65 * u, 3.275 * u, ink);
            rotulo(cr, half, x0 + 0.6 * w + 3.6 * u, 1.725 * u, 4 * u, ink, 0, 0);
            return;
        }
        case Tipo::bn: {
            // The black-and-white layout draws no bars; all its words sit on one baseline at fixed
            // fractions of the width.
            const double tam = 3.6 * u, top = alto - 4.385 * u;
            if (conNombre) {
                rotulo(cr, nombreORV, x0 + 0.27 * w, top, tam, ink, 0.9 * u, 1);
            } else {
                rotulo(cr, "PANCHROMATIC", x0 + 0.16 * w, top, tam, ink, 0.9 * u, 1);
                rotulo(cr, "400", x0 + 0.47 * w, top, tam, ink, 0.9 * u, 1);
            }
            rotulo(cr, "SAFETY FILM \u2022\u2022", x0 + 0.8 * w, top, tam, ink, 0.9 * u, 1);
            if (numero < 1) return;
            rotulo(cr, num, x0 + 0.035 * w, 1.865 * u, tam, ink, 0, 0);
            rotulo(cr, half, x0 + 0.535 * w, 1.865 * u, tam, ink, 0, 0);
            return;
        }
    }
}

}  // namespace orv::adjust::canto
