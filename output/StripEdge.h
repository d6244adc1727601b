#pragma once
// The latent lettering along the film's edges on the strip sheet: the
// maker's name (or the photographer's edge text) above each frame, the
// logo between frames, frame numbers with the half-frame "A" and a DX
// barcode of the product and the frame below. Lengths are sheet units, y
// down from the sheet's top.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/sheet/Sheet8.h"

namespace orv::output {

// The edge-print colour (sRGB) of a film stock: one row, "orv", for all.
std::array<double, 3> edgeColourSrgb(std::string_view stock);

// `borde` with spaces and tabs trimmed at both ends, upper-cased.
std::string customEdgeText(std::string_view borde);

// FNV-1a 32 over the UTF-16 code units of `text`, low 12 bits.
std::uint32_t productCode(std::string_view text);

// The size of the top-edge lettering: min(105.6 / max(characters, 10), 4.4).
double edgeLetterSize(std::string_view text);

// The DX groups of one frame: 1 1 0 + the 12-bit product code; 0 + the 6
// low bits of the frame number + 1; the gap group 1 0 1.
std::vector<int> dxProductGroup(std::uint32_t code);
std::vector<int> dxFrameGroup(int frameNumber);
std::vector<int> dxGapGroup();

struct EdgeRect {
    double x, y, w, h;
    bool operator==(const EdgeRect&) const = default;
};
// The bars of `bits` from x0: a 1 is a full bar from yB, hB high; a 0 a
// short one sharing its bottom edge.
std::vector<EdgeRect> dxPinta(const std::vector<int>& bits, double x0, double yB, double hB);

struct EdgeText {
    std::string text;
    double size = 0, kern = 0, x = 0, baseline = 0;
    bool centred = false;
};
struct EdgeLogo {
    double x = 0, y = 0, side = 0;
    bool discOnly = false;
};

// Everything printed on one frame's edges, drawn in this order.
struct FrameEdge {
    EdgeText top;
    std::optional<EdgeLogo> logo;  // only before another frame of the strip
    std::vector<EdgeRect> bars;
    EdgeText number;
    EdgeLogo disc;
    EdgeText half;
};

// The edges of the frame whose left edge is x on the strip whose top edge is
// T; `index` counts photos from 0 over the whole sheet.
FrameEdge frameEdgeOf(double x, double T, int index, bool lastOfStrip, std::string_view borde);

// Draws one frame's edges at `s` pixels per unit in the stock's colour.
void drawFrameEdge(sheet::Canvas8& page, double s, const FrameEdge& edge, std::string_view stock);

}  // namespace orv::output
