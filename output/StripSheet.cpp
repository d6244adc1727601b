/*
 * Composes the strip sheet on an 8-bit page. stripGeometry sizes the sheet from the settings and
 * the photo count. composeStripSheet fills the paper, letters the header, then walks rows of p
 * frames, painting each row's film and perforations before its frames. Pictures render on async
 * tasks held in a deque and are taken strictly in record order, so all drawing stays on the
 * caller's thread. Pencil marks are collected during the walk and drawn after the last strip, and
 * the note is lettered last at the foot.
 */
#include "output/StripSheet.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>

#include "develop/Revealed.h"
#include "engine/ImageProcessor.h"
#include "imaging/geometry/Geometry.h"
#include "output/PencilMarks.h"
#include "output/StripEdge.h"
#include "output/StripText.h"
#include "platform/unicode.h"

namespace orv::output {

namespace g = geo_tira;

namespace {

// launch tops the queue up while it holds kAhead or fewer, so up to kAhead + 1 renders are in
// flight, the current frame's included.
constexpr int kAhead = 2;  // frames rendered ahead of the one being drawn

struct Palette {
    sheet::Rgb paper, title, secondary, rule, film, perforation;
};

// Only paper, title, secondary and rule colours follow `light`; film and perforations are the same
// on either paper.
Palette paletteOf(bool light) {
    Palette p;
    p.paper = light ? sheet::fromSrgb(0.937, 0.914, 0.874) : sheet::fromSrgb(0.043, 0.039, 0.035);
    p.title = light ? sheet::fromSrgb(0.102, 0.086, 0.094) : sheet::fromSrgb(0.945, 0.925, 0.894);
    p.secondary = light ? sheet::fromSrgb(0.431, 0.396, 0.369) : sheet::fromSrgb(0.561, 0.525, 0.486);
    p.rule = light ? sheet::fromSrgb(0.765, 0.725, 0.675) : sheet::fromSrgb(0.227, 0.204, 0.180);
    p.film = sheet::fromSrgb(0.059, 0.055, 0.051);
    p.perforation = sheet::fromSrgb(0.024, 0.024, 0.024);
    return p;
}

// One header line: size, kern, x and baseline in units.
void label(sheet::Canvas8& page, double s, const std::string& text, double size, double kern,
           const sheet::Rgb& colour, double x, double baseline, StripAlign align) {
    // Upper-cases the text and scales sizes and positions by s, because drawStripLabel works in
    // pixels.
    drawStripLabel(page, platform::toUpperCase(text), {.size = size * s, .kern = kern * s, .colour = colour}, x * s,
                   baseline * s, align);
}

// Four quarter arcs, clockwise from the top-right corner, in a new sub-path, so many outlines can
// build up in one path.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Two rows of holes: one desdeBorde below the strip's top, one mirrored up from its bottom at fh +
// 2 * banda. Holes start half a pitch in from the margin (34 + 9.895) and stop at the last one
// that ends before the strip's right end. The whole path is filled once.
void perforations(sheet::Canvas8& page, double s, double top, double length, const sheet::Rgb& colour) {
    cairo_t* cr = page.cr.get();
    cairo_save(cr);
    cairo_new_path(cr);
    const double right = g::margen + length;
    for (double y : {top + g::desdeBorde, top + g::fh + 2 * g::banda - g::desdeBorde - g::perfH})
        for (double x = g::margen + g::paso / 2; x + g::perfW < right; x += g::paso)
            roundedRect(cr, x * s, y * s, g::perfW * s, g::perfH * s, g::radioPerf * s);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
    cairo_fill(cr);
    cairo_restore(cr);
}

// The picture centred in the window (pixels), the part outside it cut off;
// portraits lie a quarter turn clockwise when asked to.
void placePicture(sheet::Canvas8& page, const imaging::Image& source, const HojaTiras& h, double wx, double wy,
                  double wf, double hf) {
    const bool portrait = source.height() > source.width();
    const imaging::Image picture = portrait && h.girarVerticales ? imaging::rotate90Steps(source, 1) : source;
    const double iw = picture.width(), ih = picture.height();
    // Fills the window (cover) when there is film, unless it is a portrait left unrotated;
    // otherwise the picture fits inside. With s = 1, a 4000 x 2000 picture in 150 x 100 gives k =
    // max(0.0375, 0.05) = 0.05, so it is 200 wide and 25 is cut from each side.
    const bool cover = h.conPelicula && !(portrait && !h.girarVerticales);
    const double k = cover ? std::max(wf / iw, hf / ih) : std::min(wf / iw, hf / ih);
    const double pw = iw * k, ph = ih * k, px = wx + (wf - pw) / 2, py = wy + (hf - ph) / 2;
    const double x0 = std::max(px, wx), y0 = std::max(py, wy);
    const double x1 = std::min(px + pw, wx + wf), y1 = std::min(py + ph, wy + hf);
    // Nothing is painted when the scaled picture misses the window entirely.
    if (!(x1 > x0 && y1 > y0)) return;
    imaging::Rect r;
    // The visible part is mapped back to source pixels, widened outward by floor and ceil, and
    // clamped to at least one pixel inside the picture. In the example, x0 - px = 25 gives r.x =
    // 500, and r.w = ceil(175 / 0.05) - 500 = 3000.
    r.x = std::clamp(int(std::floor((x0 - px) / k)), 0, picture.width() - 1);
    r.y = std::clamp(int(std::floor((y0 - py) / k)), 0, picture.height() - 1);
    r.w = std::clamp(int(std::ceil((x1 - px) / k)), r.x + 1, picture.width()) - r.x;
    r.h = std::clamp(int(std::ceil((y1 - py) / k)), r.y + 1, picture.height()) - r.y;
    // Only the kept crop reaches paintPicture, so the resampler never works on pixels that are cut
    // off.
    sheet::paintPicture(page, picture.view(r), x0, y0, x1 - x0, y1 - y0);
}

// Film over the window's corners outside its rounded outline.
void roundCorners(sheet::Canvas8& page, double x, double y, double w, double h, double r, const sheet::Rgb& film) {
    cairo_t* cr = page.cr.get();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, w, h);
    roundedRect(cr, x, y, w, h, r);
    // Even-odd over the rectangle plus the rounded outline fills only the four corner slivers
    // between them.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgb(cr, film[0], film[1], film[2]);
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace

std::optional<StripGeometry> stripGeometry(const HojaTiras& h, int photos) {
    if (photos <= 0) return std::nullopt;
    StripGeometry r;
    // Frames per strip are clamped to 2..10. Rows are at least enough for 36 frames, so 8 photos
    // at p = 6 still give max(2, 6) = 6 rows, and the later rows stay empty.
    r.p = int(std::clamp<std::int64_t>(h.porTira, 2, 10));
    r.rows = std::max((photos + r.p - 1) / r.p, (36 + r.p - 1) / r.p);
    r.c = h.conPelicula ? g::cabo : 0;
    r.S = h.conPelicula ? g::fh + 2 * g::banda : g::fh;
    // NaN or infinite spacing falls back to 20; any other value is clamped to 0..60.
    r.g = std::isfinite(h.espacioFilas) ? std::clamp(h.espacioFilas, 0.0, 60.0) : 20.0;
    // With film, p = 6 gives L = 16.67 + 900 + 41.67 = 958.33 and W = 1026.33 units.
    r.L = 2 * r.c + r.p * g::fw + (r.p - 1) * r.c;
    r.W = r.L + 2 * g::margen;
    r.H = g::margen + g::cabecera + r.rows * r.S + std::max(r.rows - 1, 0) * r.g + g::pie;
    r.s = double(std::clamp<std::int64_t>(h.anchoPx, 600, 14000)) / r.W;
    // A sheet taller than 29000 px lowers s so the height is exactly 29000, which narrows the
    // width in proportion.
    if (r.H * r.s > 29000) r.s = 29000 / r.H;
    r.w = int(std::lround(r.W * r.s));
    r.h = int(std::lround(r.H * r.s));
    if (r.h < 101) return std::nullopt;
    return r;
}

StripRender revealedStrips(develop::RevealedCounters& counters) {
    return [&counters](const library::PhotoRecord& record, double baseMaxDim) {
        return develop::renderRevealed(engine::ImageProcessor::shared(), record, baseMaxDim, &counters);
    };
}

double stripTitleSize(const std::string& titulo) {
    // Graphemes are counted after upper-casing, the form that is drawn. For example, 40 graphemes
    // gives 884 / 40 = 22.1 units.
    const auto count = platform::graphemeCount(platform::toUpperCase(titulo));
    return std::min(884.0 / double(std::max<std::size_t>(count, 12)), 34.0);
}

sheet::Canvas8 composeStripSheet(const std::vector<library::SharedRecord>& records, const HojaTiras& h,
                                 const StripRender& render, const StripProgress& progress) {
    const auto geo = stripGeometry(h, int(records.size()));
    if (!geo) return {};
    const StripGeometry& G = *geo;
    // Once the height cap has narrowed the sheet, the page is still 320 px wide at least; the
    // extra width is paper on the right.
    sheet::Canvas8 page = sheet::makePage(std::max(G.w, 320), G.h);
    if (!page.ok()) return page;
    const double s = G.s;
    const int n = int(records.size());
    const Palette pal = paletteOf(h.papelClaro);
    sheet::fillRect(page, 0, 0, page.width, page.height, pal.paper);

    const double z = stripTitleSize(h.titulo);
    // The title is centred at baseline 64 with a kern of 6% of its size. Subtitle sits at 82,
    // twincheck right-aligned 34 units in, then a 1-unit rule at y 90 along the strip length.
    label(page, s, h.titulo, z, 0.06 * z, pal.title, G.W / 2, 64, StripAlign::centre);
    label(page, s, h.subtitulo, 13, 1, pal.secondary, G.W / 2, 82, StripAlign::centre);
    label(page, s, h.twincheck, 14, 0.8, pal.secondary, G.W - 34, 64, StripAlign::right);
    sheet::fillRect(page, 34 * s, 90 * s, G.L * s, 1 * s, pal.rule);

    // The render's long side is about 375 units in pixels, held within 1200..4096 px. For example,
    // s = 4 gives 1500.
    const double baseMaxDim = std::min(std::max(375 * s, 1200.0), 4096.0);
    // entry points into h.marcas, which must stay unchanged until the marks are drawn.
    struct Marked {
        double fx, fy;
        std::string id;
        const boost::json::object* entry;
    };
    std::vector<Marked> marked;
    std::deque<std::future<std::optional<imaging::Image>>> pending;
    int next = 0;
    auto launch = [&] {
        while (next < n && pending.size() <= std::size_t(kAhead)) {
            const library::SharedRecord record = records[next++];
            pending.push_back(
                std::async(std::launch::async, [&render, record, baseMaxDim] { return render(*record, baseMaxDim); }));
        }
    };
    for (int r = 0; r < G.rows; ++r) {
        const int first = r * G.p;
        // Rows past the last photo get count 0, and so no film.
        const int count = std::max(std::min(first + G.p, n) - first, 0);
        const double T = G.rowTop(r);
        if (h.conPelicula && count >= 1) {
            // A partial last row gets a strip only as long as its frames.
            const double length = 2 * G.c + count * g::fw + (count - 1) * G.c;
            sheet::fillRect(page, 34 * s, T * s, length * s, G.S * s, pal.film);
            perforations(page, s, T, length, pal.perforation);
        }
        for (int k = 0; k < count; ++k) {
            const int i = first + k;
            if (progress) progress(i, n);
            launch();
            // Blocks until this frame's render finishes; an exception thrown by render is rethrown
            // here.
            std::optional<imaging::Image> picture = pending.front().get();
            pending.pop_front();
            // The frame's left edge is margin 34, then the leading film c, then fw + c per earlier
            // frame. It sits below the top band only when there is film.
            const double fx = 34 + G.c + k * (g::fw + G.c), fy = T + (h.conPelicula ? g::banda : 0);
            const double wx = fx * s, wy = fy * s;
            // A missing picture, or one 1 px or less on either side, leaves the window empty.
            if (picture && picture->width() > 1 && picture->height() > 1)
                placePicture(page, *picture, h, wx, wy, g::fw * s, g::fh * s);
            if (h.conPelicula) {
                // Corners go over the picture, and edge lettering goes after both.
                roundCorners(page, wx, wy, g::fw * s, g::fh * s, g::radioVent * s, pal.film);
                drawFrameEdge(page, s, frameEdgeOf(fx, T, i, k == count - 1, h.borde), h.stock);
            }
            const library::PhotoRecord& record = *records[i];
            // A record without an id looks up the empty key.
            const std::string id(library::textOf(record, "id").value_or(""));
            // Only object entries are kept as marks.
            if (const auto* entry = h.marcas.if_contains(id); entry && entry->is_object())
                marked.push_back({fx, fy, id, &entry->get_object()});
        }
    }
    // The pencil goes over the finished strips, in the order the frames came.
    for (const Marked& m : marked) drawFrameMarks(page, s, m.fx, m.fy, m.id, *m.entry);
    // The note sits at the margin with its baseline 12 units above the sheet's bottom.
    label(page, s, h.nota, 13.5, 0.6, pal.secondary, 34, G.H - 12, StripAlign::left);
    return page;
}

}  // namespace orv::output
