#include "adjust/retouch/RetouchParams.h"

#include <cmath>

namespace orv::adjust::retouch {

namespace {

// The raw number of a key, when present and finite.
std::optional<double> raw(const EditParams& p, std::string_view key) {
    auto it = p.find(key);
    if (it == p.end() || !std::isfinite(it->second)) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<double> optionalParam(const EditParams& p, std::string_view key) {
    if (!hasParam(p, key)) return std::nullopt;
    return readParam(p, key, 0);
}

int cappedCount(const EditParams& p, std::string_view key, int cap) {
    auto v = raw(p, key);
    if (!v || *v < 0) return 0;
    return int(std::min(std::trunc(*v), double(cap)));
}

std::vector<HealPt> healPointsOf(const EditParams& p) {
    std::vector<HealPt> out;
    const int n = cappedCount(p, "healCount", kMaxHealPoints);
    for (int i = 0; i < n; ++i) {
        auto x = optionalParam(p, indexedKey("heal", i, "x"));
        auto y = optionalParam(p, indexedKey("heal", i, "y"));
        auto r = optionalParam(p, indexedKey("heal", i, "r"));
        if (!x || !y || !r) continue;
        HealPt h;
        h.x = *x, h.y = *y, h.r = *r;
        h.s = readParam(p, indexedKey("heal", i, "s"), 0);
        auto dx = optionalParam(p, indexedKey("heal", i, "dx"));
        auto dy = optionalParam(p, indexedKey("heal", i, "dy"));
        h.manual = dx && dy;
        if (h.manual) h.dx = *dx, h.dy = *dy;
        h.autoDonor = h.manual && readParam(p, indexedKey("heal", i, "a"), 0) >= 0.5;
        double v = readParam(p, indexedKey("heal", i, "v"), 0);
        h.v = v > 0 ? int(std::min(std::round(v), 1e9)) : 0;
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
        auto x = optionalParam(p, indexedKey("redeye", i, "x"));
        auto y = optionalParam(p, indexedKey("redeye", i, "y"));
        auto r = optionalParam(p, indexedKey("redeye", i, "r"));
        if (x && y && r) out.push_back({*x, *y, *r});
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
