/*
 * Reads the retouching point families from the edit's key map. A capped count key comes first,
 * then per-index keys built with indexedKey. An index missing a required coordinate is skipped
 * without ending the loop, so later indices are still read. Heal points also carry optional donor
 * offsets and flags.
 */
#include "adjust/retouch/RetouchParams.h"

#include <array>
#include <cmath>

namespace orv::adjust::retouch {

namespace {

// The raw number of a key, when present and finite.
std::optional<double> raw(const EditParams& p, std::string_view key) {
    auto it = p.find(key);
    // Non-finite values read as absent.
    if (it == p.end() || !std::isfinite(it->second)) return std::nullopt;
    return it->second;
}

// Centre and radius of entry i of a point family; none when one is absent.
std::optional<std::array<double, 3>> centreAndRadius(const EditParams& p, std::string_view prefix, int i) {
    auto x = optionalParam(p, indexedKey(prefix, i, "x"));
    auto y = optionalParam(p, indexedKey(prefix, i, "y"));
    auto r = optionalParam(p, indexedKey(prefix, i, "r"));
    if (!x || !y || !r) return std::nullopt;
    return std::array<double, 3>{*x, *y, *r};
}

}  // namespace

std::optional<double> optionalParam(const EditParams& p, std::string_view key) {
    // Presence is decided by hasParam; the value itself then comes through readParam.
    if (!hasParam(p, key)) return std::nullopt;
    return readParam(p, key, 0);
}

int cappedCount(const EditParams& p, std::string_view key, int cap) {
    auto v = raw(p, key);
    // Clamping to the cap before converting to int keeps huge counts in range: 7.9 with cap 64
    // gives 7, and 1e12 gives 64.
    if (!v || *v < 0) return 0;
    return int(std::min(std::trunc(*v), double(cap)));
}

std::vector<HealPt> healPointsOf(const EditParams& p) {
    std::vector<HealPt> out;
    const int n = cappedCount(p, "healCount", kMaxHealPoints);
    for (int i = 0; i < n; ++i) {
        auto xyr = centreAndRadius(p, "heal", i);
        if (!xyr) continue;
        HealPt h;
        h.x = (*xyr)[0], h.y = (*xyr)[1], h.r = (*xyr)[2];
        h.s = readParam(p, indexedKey("heal", i, "s"), 0);
        auto dx = optionalParam(p, indexedKey("heal", i, "dx"));
        auto dy = optionalParam(p, indexedKey("heal", i, "dy"));
        // An offset counts only when both dx and dy are present, and the auto-donor flag is
        // honoured only for such manual points.
        h.manual = dx && dy;
        if (h.manual) h.dx = *dx, h.dy = *dy;
        h.autoDonor = h.manual && readParam(p, indexedKey("heal", i, "a"), 0) >= 0.5;
        double v = readParam(p, indexedKey("heal", i, "v"), 0);
        // Rounded and capped at 1e9 before conversion so the int cannot overflow; zero, negative
        // and NaN give 0.
        h.v = v > 0 ? int(std::min(std::round(v), 1e9)) : 0;
        // The key index is kept rather than the position in the output, so skipped entries leave
        // gaps in idx.
        h.idx = i;
        h.clonar = readParam(p, indexedKey("heal", i, "m"), 0) >= 0.5;
        out.push_back(h);
    }
    return out;
}

std::vector<RedEye> redEyesOf(const EditParams& p) {
    std::vector<RedEye> out;
    const int n = cappedCount(p, "redeyeCount", kMaxRedEyes);
    for (int i = 0; i < n; ++i) {
        if (auto xyr = centreAndRadius(p, "redeye", i)) out.push_back({(*xyr)[0], (*xyr)[1], (*xyr)[2]});
    }
    return out;
}

std::vector<std::pair<double, double>> hairPointsOf(const EditParams& p, std::string_view prefix,
                                                    std::string_view countKey) {
    std::vector<std::pair<double, double>> out;
    const int n = cappedCount(p, countKey, kMaxHairPoints);
    for (int i = 0; i < n; ++i) {
        auto x = optionalParam(p, indexedKey(prefix, i, "x"));
        auto y = optionalParam(p, indexedKey(prefix, i, "y"));
        if (x && y) out.emplace_back(*x, *y);
    }
    return out;
}

}  // namespace orv::adjust::retouch
