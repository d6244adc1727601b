#include "output/Curtain.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "output/SinglePhotoExport.h"
#include "platform/jsonread.h"
#include "platform/sanitize.h"

namespace orv::output {

CurtainSizes curtainSizes(int width, double pos) {
    CurtainSizes s;
    s.split = int(std::trunc(pos * width / 100.0));
    s.divider = width < 1400 ? 2 : width / 700;
    s.fontSize = width < 990 ? 18 : width / 55;
    return s;
}

namespace {

// The divider and the two labels over the composed sides.
sheet::Canvas8 finishCurtain(sheet::Canvas8& page, const CurtainSizes& s, const std::string& before,
                             const std::string& after) {
    const int W = page.width, H = page.height;
    sheet::fillRect(page, s.split - s.divider / 2, 0, s.divider, H, {1, 1, 1}, 0.9);

    const double f = s.fontSize;
    const sheet::TextStyle label{.size = f, .weight = 700, .colour = {1, 1, 1}};
    // The labels' line boxes sit with their lower edge 1.8 f below the top.
    auto place = [&](const std::string& text, double left) {
        if (text.empty()) return;
        const double top = 1.8 * f - sheet::measureText(text, label)[1];
        sheet::drawTextShadow(page, text, label, left, top, 0.75, 0.11 * f);
        sheet::drawTextAt(page, text, label, left, top);
    };
    place(before, 0.8 * f);
    place(after, W - sheet::measureText(after, label)[0] - 0.8 * f);
    return std::move(page);
}

}  // namespace

sheet::Canvas8 layoutCurtain(const imaging::Image& afterSide, const imaging::Image& beforeSide, double pos,
                             const std::string& before, const std::string& after) {
    const int W = afterSide.width(), H = afterSide.height();
    sheet::Canvas8 page = sheet::makePage(W, H);
    if (!page.ok()) return page;
    const CurtainSizes s = curtainSizes(W, pos);
    // Each column is written once: the developed side right of the split,
    // the undeveloped one left of it (the developed side where the
    // undeveloped one is narrower).
    if (beforeSide.height() == H) {
        const int cut = std::min(s.split, beforeSide.width());
        sheet::copyColumns(page, afterSide, cut, W);
        sheet::copyColumns(page, beforeSide, 0, cut);
        return finishCurtain(page, s, before, after);
    }
    sheet::copyColumns(page, afterSide, 0, W);
    if (s.split > 0 && beforeSide.width() > 0) {
        // A before side of another height is stretched to the page's.
        const int cut = std::min(s.split, beforeSide.width());
        sheet::paintPicture(page, beforeSide.view({0, 0, cut, beforeSide.height()}), 0, 0, s.split, H);
    }
    return finishCurtain(page, s, before, after);
}

CurtainResult composeCurtain(const library::PhotoRecord& record, double pos, const std::string& before,
                             const std::string& after) {
    const auto path = library::textOf(record, "path");
    if (!path) return std::string("foto");
    ExportPhotoOptions o;
    o.path = std::string(*path);
    o.filmStock = std::string(library::textOf(record, "filmStock").value_or(""));
    if (o.filmStock.empty()) o.filmStock = "generic";
    o.isNegative = true;
    if (const auto* v = json::member(record, "isNegative"); v && v->is_bool()) o.isNegative = v->get_bool();
    if (auto c = library::textOf(record, "crop")) o.crop = platform::parseCropString(std::string(*c));
    if (const auto* v = json::member(record, "rotate90"))
        if (auto n = json::asInteger(*v)) o.rotate90 = int(std::clamp<std::int64_t>(*n, -1000, 1000));
    for (const auto& [k, v] : platform::editsParams(record))
        if (k != "frameStyle" && k != "frameWidth" && k != "frameRound") o.params.emplace(k, v);

    // One base serves both sides: the before side is that base developed
    // with no parameters, exactly what a second load would give.
    const auto base = renderExportBase(o);
    if (!base) return std::string("render");
    const auto developed = developExportBase(o, *base, o.params);
    if (!developed) return std::string("render");
    const auto plain = developExportBase(o, *base, {});
    if (!plain) return std::string("render");
    sheet::Canvas8 page = layoutCurtain(*developed, *plain, pos, before, after);
    if (!page.ok()) return std::string("compose");
    return page;
}

std::string curtainFileName(const library::PhotoRecord& record, std::string_view tail) {
    const auto name = library::textOf(record, "filename");
    const std::string stem = name ? std::filesystem::path(std::string(*name)).stem().string() : std::string("foto");
    return stem + "_" + std::string(tail) + ".jpg";
}

}  // namespace orv::output
