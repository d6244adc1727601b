/*
 * Implements the page primitives on a cairo ARGB32 surface. Rectangles and paths go through cairo.
 * Pictures are Lanczos-resampled, then blended straight into the surface's premultiplied words,
 * which bypasses cairo. blendInto flushes the surface before touching its memory and marks it
 * dirty afterwards, so cairo drawing before and after stays consistent. Text uses a fresh Pango
 * layout per call with unhinted metrics. Shadows are drawn on their own page, blurred, and blended
 * the same way.
 */
#include "output/sheet/Sheet8.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "adjust/frames/FrameFonts.h"
#include "imaging/Parallel.h"
#include "imaging/Render.h"
#include "imaging/codec/Encode.h"
#include "imaging/resample/Resample.h"

namespace orv::output::sheet {

using imaging::Image;

Canvas8 makePage(int width, int height) {
    Canvas8 page = adjust::frames::makeCanvas(width, height);
    // The identity matrix makes one user unit one pixel, measured from the top left.
    if (page.ok()) cairo_identity_matrix(page.cr.get());  // y-down for the layouts
    return page;
}

Rgb fromSrgb(double r, double g, double b) { return adjust::frames::srgbToCanvas(r, g, b); }

void fillRect(Canvas8& page, double x, double y, double w, double h, const Rgb& colour, double alpha) {
    cairo_t* cr = page.cr.get();
    cairo_save(cr);
    cairo_set_source_rgba(cr, colour[0], colour[1], colour[2], alpha);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
}

namespace {

// Packs RGBA bytes into cairo's ARGB32 word, alpha on top and colour multiplied by alpha with
// rounding. For example, c = 200 and a = 128 give (25600 + 127) / 255 = 100.
std::uint32_t packPremultiplied(const std::uint8_t* rgba) {
    const std::uint32_t a = rgba[3];
    auto pm = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (pm(rgba[0]) << 16) | (pm(rgba[1]) << 8) | pm(rgba[2]);
}

// Writes `picture` (already at its drawn size) into the page's pixels at
// (x0, y0), source-over, clipped to the page.
void blendInto(Canvas8& page, const Image& picture, int x0, int y0, int columns) {
    // Cairo must flush pending drawing before its memory is read or written directly.
    cairo_surface_flush(page.surface.get());
    unsigned char* base = cairo_image_surface_get_data(page.surface.get());
    const int stride = cairo_image_surface_get_stride(page.surface.get());
    // `columns` limits the width read from the picture, so copyColumns can pass a view's width.
    const int xa = std::max(0, x0), xb = std::min(page.width, x0 + std::min(columns, picture.width()));
    const int ya = std::max(0, y0), yb = std::min(page.height, y0 + picture.height());
    if (xa >= xb || ya >= yb) return;
    // Row bands run in parallel, each with its own row buffer, and write disjoint page rows.
    imaging::forEachRowBand(yb - ya, [&](int r0, int r1) {
        std::vector<std::uint8_t> row(std::size_t(picture.width()) * 4);
        for (int r = r0; r < r1; ++r) {
            const int y = ya + r;
            imaging::renderRows8(picture, y - y0, y - y0 + 1, 4, row.data());
            auto* dst = reinterpret_cast<std::uint32_t*>(base + std::size_t(y) * stride);
            for (int x = xa; x < xb; ++x) {
                const std::uint8_t* s = &row[std::size_t(x - x0) * 4];
                const std::uint32_t a = s[3];
                // Opaque pixels replace the page pixel outright.
                if (a == 255) {
                    dst[x] = packPremultiplied(s);
                    continue;
                }
                // Premultiplied source-over on all four bytes: src + dst * (255 - a) / 255,
                // rounded and capped at 255. Alpha 128 over an opaque page gives 128 + 127 = 255.
                const std::uint32_t src = packPremultiplied(s), d = dst[x], inv = 255 - a;
                std::uint32_t out = 0;
                for (int sh = 0; sh < 32; sh += 8) {
                    const std::uint32_t v = ((src >> sh) & 255) + (((d >> sh) & 255) * inv + 127) / 255;
                    out |= std::min<std::uint32_t>(v, 255) << sh;
                }
                dst[x] = out;
            }
        }
    });
    // Tells cairo its pixels changed outside its own drawing.
    cairo_surface_mark_dirty(page.surface.get());
}

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// Each call lays out its own text: layouts are not shared between threads.
LayoutPtr makeLayout(cairo_t* cr, const std::string& text, const TextStyle& style) {
    LayoutPtr layout(pango_cairo_create_layout(cr));
    if (!layout) return layout;
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(
        desc, style.family.empty() ? adjust::frames::systemFontFamily().c_str() : style.family.c_str());
    pango_font_description_set_weight(desc, PangoWeight(style.weight));
    // Absolute size in pixels, floored at 0.1 so a zero or negative size still lays out.
    pango_font_description_set_absolute_size(desc, std::max(style.size, 0.1) * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), desc);
    pango_font_description_free(desc);
    // Outline metrics: the same text measures the same at any page size.
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), opts);
    cairo_font_options_destroy(opts);
    // Needed after changing the context's options so the layout picks them up.
    pango_layout_context_changed(layout.get());
    if (style.kern != 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        // Letter spacing in Pango units, rounded; a kern of 1.5 px becomes 1536.
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(std::lround(style.kern * PANGO_SCALE))));
        pango_layout_set_attributes(layout.get(), attrs);
        pango_attr_list_unref(attrs);
    }
    // Keeps the text as one paragraph, so line separators do not start new lines.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_text(layout.get(), text.data(), int(text.size()));
    return layout;
}

void show(cairo_t* cr, PangoLayout* layout, const TextStyle& style, double left, double top) {
    // Pango draws the layout with its top left at the current point.
    cairo_move_to(cr, left, top);
    cairo_set_source_rgba(cr, style.colour[0], style.colour[1], style.colour[2], style.alpha);
    pango_cairo_show_layout(cr, layout);
}

}  // namespace

void paintPicture(Canvas8& page, const Image& picture, double x, double y, double w, double h) {
    // Pixel edges are rounded rather than the size, so neighbouring rectangles meet. For example,
    // x 10.4 and w 20.3 give x0 = 10 and pw = 31 - 10 = 21.
    const int x0 = int(std::lround(x)), y0 = int(std::lround(y));
    const int pw = int(std::lround(x + w)) - x0, ph = int(std::lround(y + h)) - y0;
    if (picture.empty() || pw <= 0 || ph <= 0 || !page.ok()) return;
    // Resampled only when the rounded size differs from the picture's.
    const Image sized = (pw == picture.width() && ph == picture.height()) ? picture
                                                                         : imaging::lanczos(picture, pw, ph);
    blendInto(page, sized, x0, y0, sized.width());
}

void copyColumns(Canvas8& page, const Image& picture, int from, int to) {
    from = std::max(from, 0);
    to = std::min(to, picture.width());
    if (picture.empty() || from >= to || !page.ok()) return;
    // Column `from` of the picture lands on page column `from`, at row 0.
    blendInto(page, picture.view({from, 0, to - from, picture.height()}), from, 0, to - from);
}

void drawTextBox(Canvas8& page, const std::string& text, const TextStyle& style, double left, double top,
                 double width, double height) {
    if (text.empty() || !page.ok() || !(width > 0) || !(height > 0)) return;
    cairo_t* cr = page.cr.get();
    LayoutPtr layout = makeLayout(cr, text, style);
    if (!layout) return;
    // A width in Pango units is what makes ellipsizing at the tail take effect.
    pango_layout_set_width(layout.get(), int(std::lround(width * PANGO_SCALE)));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout.get(), style.centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    cairo_save(cr);
    // The clip keeps tall glyphs, or anything past the box, off the page.
    cairo_rectangle(cr, left, top, width, height);
    cairo_clip(cr);
    show(cr, layout.get(), style, left, top);
    cairo_restore(cr);
}

void drawTextAt(Canvas8& page, const std::string& text, const TextStyle& style, double left, double top) {
    if (text.empty() || !page.ok()) return;
    cairo_t* cr = page.cr.get();
    LayoutPtr layout = makeLayout(cr, text, style);
    if (!layout) return;
    cairo_save(cr);
    show(cr, layout.get(), style, left, top);
    cairo_restore(cr);
}

void drawTextOnBaseline(Canvas8& page, const std::string& text, const TextStyle& style, double left,
                        double baseline) {
    if (text.empty() || !page.ok()) return;
    cairo_t* cr = page.cr.get();
    LayoutPtr layout = makeLayout(cr, text, style);
    if (!layout) return;
    cairo_save(cr);
    // Pango's baseline is measured down from the layout's top, so subtracting it puts the baseline
    // at `baseline`.
    show(cr, layout.get(), style, left, baseline - double(pango_layout_get_baseline(layout.get())) / PANGO_SCALE);
    cairo_restore(cr);
}

std::array<double, 2> measureText(const std::string& text, const TextStyle& style) {
    if (text.empty()) return {0, 0};
    // Measures on a 1 x 1 scratch page, so the result does not depend on any page; failure returns
    // zeros.
    Canvas8 scratch = makePage(1, 1);
    if (!scratch.ok()) return {0, 0};
    LayoutPtr layout = makeLayout(scratch.cr.get(), text, style);
    if (!layout) return {0, 0};
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

void drawTextShadow(Canvas8& page, const std::string& text, const TextStyle& style, double left, double top,
                    double alpha, double sigma) {
    if (text.empty() || !page.ok()) return;
    const auto [tw, th] = measureText(text, style);
    // The padding covers the blur's spread: sigma 4 gives ceil(14) + 2 = 16 px on each side.
    const int pad = int(std::ceil(3.5 * std::max(sigma, 0.0))) + 2;
    const int x0 = int(std::floor(left)) - pad, y0 = int(std::floor(top)) - pad;
    const int w = int(std::ceil(tw)) + 2 * pad + 2, h = int(std::ceil(th)) + 2 * pad + 2;
    Canvas8 layer = makePage(w, h);
    if (!layer.ok()) return;
    TextStyle black = style;
    black.colour = {0, 0, 0};
    black.alpha = alpha;
    // The text keeps its fractional position inside the layer, whose origin is floor(left) - pad.
    drawTextAt(layer, text, black, left - x0, top - y0);
    Image shadow = adjust::frames::canvasToImage(layer);
    // The whole layer is blurred, padding included.
    if (sigma > 0) adjust::frames::gaussianExact(shadow, sigma);
    // Premultiplied black: colour stays 0, the alpha darkens what is under it.
    blendInto(page, shadow, x0, y0, shadow.width());
}

std::optional<std::string> encodeJpeg(Canvas8& page, double quality) {
    if (!page.ok()) return std::nullopt;
    // Pending cairo drawing is flushed before the encoder reads the pixels, which are tagged
    // Display P3.
    cairo_surface_flush(page.surface.get());
    return imaging::encodeJpegARGB32(cairo_image_surface_get_data(page.surface.get()), page.width, page.height,
                                     cairo_image_surface_get_stride(page.surface.get()), quality,
                                     imaging::ColorSpace::DisplayP3);
}

}  // namespace orv::output::sheet
