/*
 * Builds the contact sheet page. contactGeometry turns the options and photo count into clamped
 * page and cell sizes. composeContactSheet fills the paper, draws the optional header, then paints
 * each record's render centred in its 3:2 cell with a caption beneath. Renders run on async
 * threads a few photos ahead, while drawing and captions follow record order. revealedCells
 * supplies the usual render, and sheetFileName builds the save name.
 */
#include "output/ContactSheet.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>

#include "adjust/StepOperations.h"
#include "develop/Revealed.h"
#include "engine/ImageProcessor.h"
#include "platform/unicode.h"

namespace orv::output {

namespace {

// launch tops the queue up to kAhead + 1 futures, so the cell about to be drawn and two more
// render at once.
constexpr int kAhead = 2;  // photos rendered ahead of the cell being drawn

// Numbers are 1-based, and the name is cut at its first dot: index 0 with both options and
// "roll.a.tif" gives "1  roll". With neither option the caption is empty, and the caller draws
// nothing.
std::string captionOf(const library::PhotoRecord& record, int index, const HojaContactos& h) {
    const std::string number = h.numeros ? std::to_string(index + 1) : std::string();
    if (!h.nombres) return number;
    std::string name(library::textOf(record, "filename").value_or(""));
    name = name.substr(0, name.find('.'));
    return h.numeros ? number + "  " + name : name;
}

}  // namespace

// Worked example: 6 columns, 3000 wide, a title, captions on and 10 photos give rows 2, margin
// 105, gap 36, header 345, caption 48, cellW (2790 − 180) / 6 = 435, cellH 290, pitch 374 and
// height 105 + 345 + 748 − 36 = 1162. No gap follows the last row, and the margin term ends up
// below it, since cellTop starts at header.
std::optional<ContactGeometry> contactGeometry(const HojaContactos& h, int photos) {
    if (photos <= 0) return std::nullopt;
    ContactGeometry g;
    g.cols = int(std::clamp<std::int64_t>(h.columnas, 1, 12));
    g.rows = (photos + g.cols - 1) / g.cols;
    g.width = int(std::clamp<std::int64_t>(h.anchoPx, 600, 12000));
    const double W = g.width;
    g.margin = 0.035 * W;
    g.gap = 0.012 * W;
    g.header = (!h.titulo.empty() || !h.subtitulo.empty()) ? 0.115 * W : 0.02 * W;
    g.caption = (h.numeros || h.nombres) ? 0.016 * W : 0;
    const double inner = W - 2 * g.margin;
    g.cellW = (inner - g.gap * (g.cols - 1)) / g.cols;
    g.cellH = g.cellW / 1.5;
    g.pitch = g.gap + g.cellH + g.caption;
    const double height = std::round(g.margin + g.header + g.pitch * g.rows - g.gap);  // halves away from zero
    // The range test is written negated so that a non-finite height is rejected as well.
    if (!(height >= 101 && height <= 29999)) return std::nullopt;
    g.height = int(height);
    return g;
}

// The style is capped before the narrowing to int, so a huge marco cannot overflow. The frame is
// 3% wide and rounded.
CellRender revealedCells(std::int64_t marco) {
    return [marco](const library::PhotoRecord& record) -> std::optional<imaging::Image> {
        auto picture = develop::renderRevealed(engine::ImageProcessor::shared(), record, 4096);
        if (!picture || marco < 1) return picture;
        adjust::FrameArgs args;
        args.style = int(std::min<std::int64_t>(marco, 1'000'000));
        args.widthPct = 3;
        args.rounded = true;
        args.widthVPct = -1;
        return adjust::renderFrame(*picture, args);
    };
}

// With no geometry this returns a default canvas, which is what callers test with ok().
sheet::Canvas8 composeContactSheet(const std::vector<library::SharedRecord>& records, const HojaContactos& h,
                                   const CellRender& render) {
    const auto g = contactGeometry(h, int(records.size()));
    if (!g) return {};
    sheet::Canvas8 page = sheet::makePage(g->width, g->height);
    if (!page.ok()) return page;
    const double W = g->width;
    const bool dark = h.papelOscuro;
    const sheet::Rgb paper = dark ? sheet::greySrgb(0.055) : sheet::fromSrgb(0.972, 0.964, 0.945);
    const sheet::Rgb titleInk = sheet::greySrgb(dark ? 0.88 : 0.12);
    const sheet::Rgb softInk = sheet::greySrgb(dark ? 0.55 : 0.45);
    sheet::fillRect(page, 0, 0, g->width, g->height, paper);

    const double inner = W - 2 * g->margin;
    if (!h.titulo.empty() || !h.subtitulo.empty()) {
        if (const std::string upper = platform::toUpperCase(h.titulo); !upper.empty())
            sheet::drawTextBox(page, upper, {.size = 0.02 * W, .weight = 600, .kern = 0.0022 * W, .colour = titleInk},
                               g->margin, g->margin - 0.015 * W, inner, 0.045 * W);
        sheet::drawTextBox(page, h.subtitulo, {.size = 0.0115 * W, .colour = softInk}, g->margin,
                           g->margin + 0.026 * W, inner, 0.03 * W);
        const double line = std::max(0.0008 * W, 1.0);
        sheet::fillRect(page, g->margin, g->margin + 0.07 * W - line / 2, W - 2 * g->margin, line, softInk, 0.35);
    }

    // Renders run ahead on their own threads; drawing stays in order.
    std::deque<std::future<std::optional<imaging::Image>>> pending;
    std::size_t next = 0;
    // Each task holds its own copy of the shared record. render is captured by reference; this is
    // sound because the loop below takes every future before the function returns.
    auto launch = [&] {
        while (next < records.size() && pending.size() <= std::size_t(kAhead)) {
            const library::SharedRecord record = records[next++];
            pending.push_back(std::async(std::launch::async, [&render, record] { return render(*record); }));
        }
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        launch();
        // get() blocks until this photo's render ends and rethrows anything the render threw.
        std::optional<imaging::Image> picture = pending.front().get();
        pending.pop_front();
        const double left = g->cellLeft(int(i)), top = g->cellTop(int(i));
        // Pictures of one pixel or less leave the cell bare. The picture is fitted inside the
        // cell: 6000×4000 into 435×290 gives s 0.0725, filling it exactly. 4000×6000 gives s ≈
        // 0.048, about 193 wide, centred with ≈ 121 on each side.
        if (picture && picture->width() > 1 && picture->height() > 1) {
            const double s = std::min(g->cellH / picture->height(), g->cellW / picture->width());
            const double w = picture->width() * s, hh = picture->height() * s;
            sheet::paintPicture(page, *picture, left + (g->cellW - w) / 2, top + (g->cellH - hh) / 2, w, hh);
        }
        // The drawn picture's pixels are released before the caption and the next launch, so only
        // queued renders hold memory.
        picture.reset();
        const std::string caption = captionOf(*records[i], int(i), h);
        if (!caption.empty() && g->caption > 0)
            sheet::drawTextBox(page, caption, {.size = 0.58 * g->caption, .colour = softInk, .centred = true}, left,
                               top + g->cellH + 0.25 * g->caption, g->cellW, 0.9 * g->caption);
    }
    return page;
}

// Emptiness is tested before the nine characters are removed. A title made only of them therefore
// yields " — kind.jpg" with no name in front.
std::string sheetFileName(const std::string& titulo, const std::string& untitled, const std::string& kind) {
    std::string name = titulo.empty() ? untitled : titulo;
    std::erase_if(name, [](char c) { return std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos; });
    return name + " \u2014 " + kind + ".jpg";
}

std::string contactSheetFileName(const std::string& titulo) {
    return sheetFileName(titulo, "Hoja de contactos", "hoja de contactos");
}

}  // namespace orv::output
