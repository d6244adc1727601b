/*
 * Gives the build's version text and compares version texts piece by piece as numbers.
 */
#include "platform/version.h"

#include <charconv>

namespace orv::platform {

const std::string& appVersion() {
#ifdef ORV_APP_VERSION
    // An empty version from the build also becomes "dev"; the static is built once.
    static const std::string v = std::string(ORV_APP_VERSION).empty() ? "dev" : ORV_APP_VERSION;
#else
    static const std::string v = "dev";
#endif
    return v;
}

std::vector<std::uint64_t> versionTrozos(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    std::vector<std::uint64_t> out;
    while (!text.empty()) {
        std::size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        // Double or trailing dots yield empty pieces, which are skipped: "v1..2" gives {1, 2}.
        if (piece.empty()) continue;
        std::size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
        // Read as a signed 64-bit number: anything beyond it counts as 0.
        std::int64_t n = 0;
        // Only the leading digits are read, so "10rc1" gives 10; with no digits from_chars fails
        // and "rc" gives 0.
        auto r = std::from_chars(piece.data(), piece.data() + digits, n);
        out.push_back(r.ec == std::errc() ? static_cast<std::uint64_t>(n) : 0);
    }
    return out;
}

bool versionEsMayor(std::string_view a, std::string_view b) {
    auto x = versionTrozos(a), y = versionTrozos(b);
    std::size_t n = std::max(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The shorter list reads as zeros: "1.2" and "1.2.0" are equal, so neither is greater,
        // while "1.10" beats "1.9" since 10 > 9.
        std::uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p > q;
    }
    return false;
}

}  // namespace orv::platform
