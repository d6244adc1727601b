#include "output/ExportNaming.h"

#include "platform/sanitize.h"
#include "platform/unicode.h"

#include <algorithm>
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

bool isExtension(std::string_view text) { return !text.empty() && text.size() <= kLongestExtensionBytes; }

std::string fittedFileName(std::string_view stemIn, std::string_view extensionIn) {
    std::string stem(stemIn), extension(extensionIn);
    if (!extension.empty() && !isExtension(extension)) {
        stem += "." + extension;
        extension.clear();
    }
    // A leading dot hides the file from the photographer's file browser.
    stem.erase(0, std::min(stem.find_first_not_of('.'), stem.size()));
    if (stem.empty()) stem = "export";
    // "_99999", the largest counter a taken name is given, and the "." and
    // ".stamp-XXXXXX" that the writers put around a name while they write
    // it (the temporary file beside it must fit as well).
    constexpr std::size_t kAround = 6 + 1 + 13;
    const std::size_t tail = extension.empty() ? 0 : extension.size() + 1;
    static_assert(platform::kNameBytes > kLongestExtensionBytes + 1 + kAround + 4,
                  "a name has room for a stem beside the longest extension");
    std::string out = platform::firstGraphemesWithin(stem, platform::kNameBytes - tail - kAround);
    // A single character wider than the whole room (a letter under a long
    // run of combining marks) leaves nothing to show.
    if (out.empty()) out = "export";
    if (!extension.empty()) out += "." + extension;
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
