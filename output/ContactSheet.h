#pragma once
// The contact sheet: chosen catalogued photos developed and laid out in a
// grid of 3:2 cells on one page, with an optional header and captions.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Image.h"
#include "library/PhotoRecord.h"
#include "output/sheet/Sheet8.h"

namespace orv::output {

struct HojaContactos {
    std::string titulo;
    std::string subtitulo;
    std::int64_t columnas = 6;
    std::int64_t anchoPx = 3000;
    bool papelOscuro = false;
    bool numeros = true;
    bool nombres = false;
    std::int64_t marco = 5;
};

// Lengths in pixels, y down from the top edge.
struct ContactGeometry {
    int cols = 1, rows = 0, width = 0, height = 0;
    double margin = 0, gap = 0, header = 0, caption = 0, cellW = 0, cellH = 0, pitch = 0;
    double cellLeft(int i) const { return margin + (cellW + gap) * (i % cols); }
    double cellTop(int i) const { return header + pitch * (i / cols); }
};

// None when the sheet would be shorter than 101 or taller than 29999 pixels
// (or there are no photos).
std::optional<ContactGeometry> contactGeometry(const HojaContactos& h, int photos);

// The developed (and framed) picture of one photo; none leaves its cell bare.
using CellRender = std::function<std::optional<imaging::Image>(const library::PhotoRecord&)>;

// The photo of a cell: the revealed render at 4096, framed with `marco`
// when it is at least 1.
CellRender revealedCells(std::int64_t marco);

// The sheet; not ok() when there is none (no records, sizes out of range,
// no page). Up to two photos render ahead of the one being drawn; cells are
// drawn in order.
sheet::Canvas8 composeContactSheet(const std::vector<library::SharedRecord>& records, const HojaContactos& h,
                                   const CellRender& render);

// The save panel's proposed name: the title (or "Hoja de contactos") without
// / \ : * ? " < > | and then " — hoja de contactos.jpg".
std::string contactSheetFileName(const std::string& titulo);
// The same rule for any sheet: the title (or `untitled`) without those nine
// characters, then " — ", `kind` and ".jpg".
std::string sheetFileName(const std::string& titulo, const std::string& untitled, const std::string& kind);

}  // namespace orv::output
