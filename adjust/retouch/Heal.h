#pragma once
// Content-aware healing: every heal point names a small disk; a donor disk of
// clean image nearby (searched, or given by the photographer) is tone-matched
// to the ring around the spot and painted over it. Points sharing a stroke
// number form a brush stroke, whose donors are searched across the stroke and
// which is blended as a whole.
#include "imaging/Image.h"

#include <optional>
#include <vector>

namespace orv::adjust::retouch {

struct HealPt {
    double x = 0, y = 0, r = 0;  // centre (fractions of width / height from the top left), radius (of width)
    double s = 0;                // stroke number; > 0 shared by several points makes a stroke
    double dx = 0, dy = 0;       // donor offset, fractions of width / height
    bool manual = false;         // dx/dy hold a donor to use
    bool autoDonor = false;      // that donor came from an earlier search: checked again
    int v = 0;                   // variant: 0 the best donor, higher numbers alternatives
    int idx = -1;                // index reported back; -1 never reported
    bool clonar = false;         // copy the donor as it is, never part of a stroke blend
};

// Process-wide switches, read once from HEALFAN, HEALRING and HEALPOISSON:
// off only when the variable is exactly "0".
struct HealSwitches {
    bool fan = true, ring = true, poisson = true;
};
const HealSwitches& healSwitches();
HealSwitches healSwitchesFrom(const char* fan, const char* ring, const char* poisson);

// Donors searched for points are appended to the report installed on the
// calling thread (adjust/HealInforme.h), in point order.
imaging::Image contentAwareHeal(const imaging::Image& image, const std::vector<HealPt>& points,
                                std::optional<double> feather, std::optional<double> opacity);
// Same, with the switches given.
imaging::Image contentAwareHeal(const imaging::Image& image, const std::vector<HealPt>& points,
                                std::optional<double> feather, std::optional<double> opacity,
                                const HealSwitches& switches);

}  // namespace orv::adjust::retouch
