/*
 * Works out a photo's capture date and the place a path is shown under. The date comes from the
 * EXIF fields when the metadata can be read, and otherwise from the file's birth or modification
 * time in local time. Places come from splitting a path into its non-empty parts and joining a
 * prefix again: a mount root for paths under mount folders, and otherwise the parent folder.
 */
#include "library/import/FileFacts.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "imaging/codec/Metadata.h"

namespace orv::library {

namespace {

// Example: "2021:03:04 10:11:12" gives "2021-03-04"; text shorter than 10 characters gives none.
std::optional<std::string> tenCharacterDate(const std::optional<std::string>& text) {
    if (!text || text->size() < 10) return std::nullopt;
    std::string d = text->substr(0, 10);
    std::replace(d.begin(), d.end(), ':', '-');
    return d;
}

std::string localDate(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buf[40];  // room for any int fields, though a date needs 10
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::vector<std::string_view> parts(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string join(const std::vector<std::string_view>& p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += '/';
        s += p[i];
    }
    return s;
}

}  // namespace

std::optional<std::string> captureDateFromExif(const std::optional<std::string>& original,
                                               const std::optional<std::string>& digitized,
                                               const std::optional<std::string>& tiffDate) {
    // The digitized date is read only when the original is absent; when the chosen one is too
    // short, the TIFF date is tried.
    if (auto d = tenCharacterDate(original ? original : digitized)) return d;
    return tenCharacterDate(tiffDate);
}

std::optional<std::string> captureDateOf(const std::string& path) {
    std::string unreadable;
    const auto md = imaging::readMetadata(path, &unreadable);
    // Unreadable metadata gives none, while a file with no date found gives an empty text.
    if (!unreadable.empty()) return std::nullopt;
    if (md)
        if (auto d = captureDateFromExif(md->dateTimeOriginal, md->dateTimeDigitized, md->dateTime)) return *d;
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::string();
    // A zero birth time counts as unknown and falls back to the modification time.
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec != 0) return localDate(std::time_t(sx.stx_btime.tv_sec));
    if (sx.stx_mask & STATX_MTIME) return localDate(std::time_t(sx.stx_mtime.tv_sec));
    return std::string();
}

std::string ubicacionDe(std::string_view path) {
    const auto p = parts(path);
    // Paths under mount folders keep the mount root: "/Volumes/Card/DCIM/x.jpg" gives
    // "/Volumes/Card".
    if (p.size() >= 2 && p[0] == "Volumes") return join(p, 2);
    if (p.size() >= 2 && p[0] == "mnt") return join(p, 2);
    if (p.size() >= 2 && p[0] == "media") {
        const char* user = g_get_user_name();
        if (p.size() >= 3 && user && p[1] == user) return join(p, 3);
        return join(p, 2);
    }
    if (p.size() >= 4 && p[0] == "run" && p[1] == "media") return join(p, 4);
    // "/" or a run of slashes gives "/", and an empty path gives an empty text.
    if (p.empty()) return path.empty() ? std::string() : std::string("/");
    const bool absolute = !path.empty() && path.front() == '/';
    // The leading slash that join adds is dropped for a relative path: "a/b.jpg" gives "a", and
    // "b.jpg" gives an empty text.
    std::string parent = absolute ? join(p, p.size() - 1) : join(p, p.size() - 1).substr(p.size() > 1 ? 1 : 0);
    if (parent.empty() && absolute) parent = "/";
    return parent;
}

// Distinct places in first-seen order, at most three, joined with ", "; no paths give an empty
// text.
std::string dondeDe(const std::vector<std::string>& unreadable) {
    std::vector<std::string> places;
    for (const auto& path : unreadable) {
        std::string u = ubicacionDe(path);
        if (std::find(places.begin(), places.end(), u) == places.end()) places.push_back(std::move(u));
    }
    std::string d;
    for (std::size_t i = 0; i < places.size() && i < 3; ++i) {
        if (i) d += ", ";
        d += places[i];
    }
    return d;
}

}  // namespace orv::library
