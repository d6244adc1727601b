#include "output/ExportNaming.h"

#include "platform/sanitize.h"
#include "platform/unicode.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace orv::output {

ExportNaming::ExportNaming(std::string_view nameMode, std::string_view prefix, std::string_view suffix,
                           std::int64_t startSeq)
    : prefix_(platform::nombreSeguro(prefix)), suffix_(platform::nombreSeguro(suffix)),
      seq_(startSeq < 1 ? 1 : startSeq) {
    sequential_ = nameMode == "custom" && !prefix_.empty();
}

std::string ExportNaming::next(std::string_view base) {
    const std::int64_t n = seq_;
    if (seq_ < INT64_MAX) ++seq_;
    if (!sequential_) return std::string(base) + suffix_;
    char num[32];
    std::snprintf(num, sizeof num, "-%03lld", static_cast<long long>(n));
    return prefix_ + num;
}

std::string exportBase(std::string_view storedName, std::string_view fallback) {
    // Both separators count: a name from another system may use either.
    const auto slash = storedName.find_last_of("/\\");
    const std::string last(slash == std::string_view::npos ? storedName : storedName.substr(slash + 1));
    std::string base = platform::nombreSeguro(fs::path(last).stem().string());
    // "..", "." and names of dots alone leave nothing usable.
    if (base.find_first_not_of('.') == std::string::npos) base.clear();
    return base.empty() ? std::string(fallback) : base;
}

std::string fittedFileName(std::string_view stem, std::string_view extension) {
    // "_99999", the largest counter a taken name is given, and the "." and
    // ".stamp-XXXXXX" that the writers put around a name while they write
    // it (the temporary file beside it must fit as well).
    constexpr std::size_t kAround = 6 + 1 + 13;
    const std::size_t tail = extension.empty() ? 0 : extension.size() + 1;
    const std::size_t room = platform::kNameBytes > tail + kAround ? platform::kNameBytes - tail - kAround : 0;
    std::string out = platform::firstGraphemesWithin(stem, room);
    if (!extension.empty()) out += "." + std::string(extension);
    return out;
}

NameParts originalNameParts(std::string_view path) {
    const fs::path p{std::string(path)};
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::string base = platform::nombreSeguro(p.stem().string());
    if (base.find_first_not_of('.') == std::string::npos) base = "export";
    return {base, ext};
}

}  // namespace orv::output
