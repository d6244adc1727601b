#pragma once
// Grease-pencil marks on the strip sheet: a ring round a keeper, a cross
// over a reject, corner brackets, a scribble and a dot, drawn from our own
// artwork (output/pencil, embedded as one JSON text), tinted in one of
// three pencil colours and placed with a small irregularity seeded by the
// photo's id, so the same photo always gets the same strokes.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "output/sheet/Sheet8.h"

namespace orv::output {

// The artwork: {"esquinas":{"v":[{"w":…,"h":…,"png":"<Base64>"},…]},…}.
std::string_view marcasLapizJSON();

// The repeatable irregularity of one mark: FNV-1a over the UTF-8 bytes of a
// text (0 becomes 1), then a linear congruential sequence.
class SemillaGrasa {
public:
    explicit SemillaGrasa(std::string_view text);
    // The next number in [0, 1).
    double sig();
    std::uint32_t state() const { return s_; }

private:
    std::uint32_t s_;
};

// The mark's box inside the frame window, as fractions of its width and
// height from its top left; none for an unknown kind.
struct MarkBox {
    double x, y, w, h;
};
std::optional<MarkBox> cajaMarca(std::string_view kind);

// The pencil colour code of `key` in a mark entry: "v", "b" or "a"; a
// missing key, another type or an unknown code gives "v".
std::string lapizCode(const boost::json::object& entry, std::string_view key);
// The sRGB components of a pencil colour code.
std::array<double, 3> lapizSrgb(std::string_view code);

// How many versions of the kind the artwork holds (0 for an unknown kind or
// artwork that cannot be read). Parsed once, under a lock.
int versionesDe(std::string_view kind);

// One version of a mark in a pencil colour: premultiplied ARGB32 pixels in
// the sheet's Display P3 values, the stroke's texture in its alpha.
struct TintedMark {
    int width = 0, height = 0, stride = 0;
    std::vector<unsigned char> pixels;
};
// Decoded and tinted once per kind, version and colour (cached under a
// lock); none when the version is out of range or its PNG cannot be read.
std::shared_ptr<const TintedMark> marcaTenida(std::string_view kind, int version, std::string_view code);

// Where one mark of a kind lands on a frame whose window's top-left corner
// is (fx, fy) in sheet units: the version, the centre and drawn size in
// units, the turn in degrees (counter-clockwise as seen) and the scale.
struct MarkPlacement {
    int version = 0;
    double cx = 0, cy = 0, dw = 0, dh = 0;
    double degrees = 0, scale = 1;
};
std::optional<MarkPlacement> placeMark(std::string_view kind, SemillaGrasa& seed, double fx, double fy);

// The kinds one mark entry asks for, in drawing order, with their seed
// suffix and colour key.
struct MarkRequest {
    std::string kind, suffix, colourKey;
};
std::vector<MarkRequest> marksOf(const boost::json::object& entry);

// Draws every mark of `entry` over the frame window at (fx, fy) units on a
// page drawn at `s` pixels per unit. A mark whose artwork cannot be had is
// skipped; the others are still drawn.
void drawFrameMarks(sheet::Canvas8& page, double s, double fx, double fy, const std::string& id,
                    const boost::json::object& entry);

}  // namespace orv::output
