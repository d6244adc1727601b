/*
 * Writes previews for the page as PNG files in a cache folder, answers their file URLs, and prunes
 * old preview and detail files. A PreviewFileStore numbers its writes under a mutex. Its first
 * write empties the folder, and after each write it keeps only the newest "previa-" names.
 * newestFirst orders a folder's files by modification time, and podarAltas uses that order to keep
 * the newest "alta-" files.
 */
#include "develop/PreviewFiles.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <vector>

#include "imaging/codec/Encode.h"
#include "library/FileURL.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace orv::develop {

std::string launchToken(std::int64_t seconds) {
    char buf[16];
    // The seconds are cut to their low 32 bits first, so the token is always eight hex digits:
    // 1,700,000,000 gives "6553f100".
    std::snprintf(buf, sizeof buf, "%08x", unsigned(std::uint32_t(std::uint64_t(seconds))));
    return buf;
}

std::string previewFileName(std::string_view token, std::uint64_t n) {
    char num[32];
    // A number below ten million fills seven digits with leading zeros, so 42 gives
    // "previa-<token>-0000042.png". Sorting by name matches writing order only while the numbers
    // keep that width.
    std::snprintf(num, sizeof num, "%07llu", static_cast<unsigned long long>(n));
    return "previa-" + std::string(token) + "-" + num + ".png";
}

std::optional<std::string> encodePagePng(const imaging::Image& srgb) {
    imaging::EncodeOptions opts;
    opts.format = imaging::EncodeFormat::Png8;
    opts.space = imaging::ColorSpace::SRGB;
    opts.alpha = true;
    opts.fastCompression = true;
    return imaging::encodeImage(srgb, opts);
}

// A function-local static: one store per process, built at the first call, which also fixes the
// launch token.
PreviewFileStore& PreviewFileStore::shared() {
    static PreviewFileStore store;
    return store;
}

PreviewFileStore::PreviewFileStore(std::optional<fs::path> folder)
    : folder_(std::move(folder)), token_(launchToken(std::int64_t(std::time(nullptr)))) {}

// Without a given folder, the caches folder is looked up again at each call.
fs::path PreviewFileStore::folder() const { return folder_ ? *folder_ : platform::cacheDir() / "previas"; }

std::optional<std::string> PreviewFileStore::write(const imaging::Image& srgb) {
    const fs::path dir = folder();
    std::uint64_t n;
    {
        // The lock covers only the emptying and the numbering, so concurrent writes encode and
        // write outside it under distinct numbers.
        std::lock_guard lk(mu_);
        // Files of earlier launches are never served: the first write of
        // this store empties the folder.
        if (previasN_ == 0) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
        // Numbers start at 1, so a count of zero means this store has not written yet.
        n = ++previasN_;
    }
    platform::ensurePrivateDir(dir);

    const auto bytes = encodePagePng(srgb);
    // A failed encode or write leaves its number unused and is never retried.
    if (!bytes) return std::nullopt;
    const fs::path target = dir / previewFileName(token_, n);
    if (!platform::writeCacheFileAtomic(target, *bytes)) return std::nullopt;

    // Names of one launch share the token and carry zero-padded numbers, so
    // the plain order of names is the order of writing.
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind("previa-", 0) == 0) names.push_back(std::move(name));
    }
    // A listing error skips pruning. With 18 names, sorting puts the two oldest first and the loop
    // removes exactly those two.
    if (!ec && names.size() > kPreviewFilesKept) {
        std::sort(names.begin(), names.end());
        for (std::size_t i = 0; i + kPreviewFilesKept < names.size(); ++i) {
            std::error_code rm;
            fs::remove(dir / names[i], rm);
        }
    }
    return library::fileURL(target.string());
}

std::vector<fs::path> newestFirst(const fs::path& dir, std::string_view prefix) {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code tec;
        auto t = fs::last_write_time(it->path(), tec);
        // A time that cannot be read becomes the minimum, so the file sorts last and is the first
        // to be pruned.
        entries.push_back({it->path(), tec ? fs::file_time_type::min() : t});
    }
    // A listing error answers an empty list, so callers then delete nothing.
    if (ec) return {};
    // A stable sort keeps equal times in listing order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
    std::vector<fs::path> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.path));
    return out;
}

void podarAltas(const fs::path& dir, std::size_t conservar) {
    const auto files = newestFirst(dir, "alta-");
    // Entries from index `conservar` on are the older ones; a `conservar` of 0 removes every
    // listed file.
    for (std::size_t i = conservar; i < files.size(); ++i) {
        std::error_code ec;
        fs::remove(files[i], ec);
    }
}

fs::path thumbnailDir() {
    fs::path dir = platform::dataDir() / "thumbs";
    platform::ensurePrivateDir(dir);
    return dir;
}

}  // namespace orv::develop
