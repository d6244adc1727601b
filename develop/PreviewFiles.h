#pragma once
// Files that carry previews to the page by file URL.
//
// Preview files (previas/ in the caches folder): bounded, faithful previews
// that would be too large as inline Base64. Named "previa-<launch token>-
// <n, seven digits>.png" (PNG with fast compression: the web view cannot show
// TIFF by file URL); the folder is emptied at the first write of a launch and
// keeps the 16 newest.
//
// Detail files ("alta-<hash>.jpg" in the thumbnails folder): the full-size
// JPEG of the page's detail view; the 8 most recently written are kept.
//
// Every file is written under a temporary name and renamed into place, so
// the page is never handed a URL to a missing or half-written file.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/Image.h"

namespace orv::develop {

inline constexpr std::size_t kPreviewFilesKept = 16;
inline constexpr std::size_t kDetailFilesKept = 8;

// "%08x" of the low 32 bits of the seconds since 1970.
std::string launchToken(std::int64_t secondsSince1970);
// "previa-<token>-<n:07d>.png"
std::string previewFileName(std::string_view token, std::uint64_t n);

// An sRGB-encoded image as the page's file format: 8-bit RGBA PNG, fast
// compression, sRGB profile. None when it cannot be encoded.
std::optional<std::string> encodePagePng(const imaging::Image& srgb);

class PreviewFileStore {
public:
    // The store of this launch, in <caches>/previas.
    static PreviewFileStore& shared();
    // A store in `folder` (none: <caches>/previas, looked up at each write).
    explicit PreviewFileStore(std::optional<std::filesystem::path> folder = std::nullopt);

    // Writes an sRGB-encoded image as the next preview file and answers its
    // file URL; none when it could not be written (nothing is left behind).
    std::optional<std::string> write(const imaging::Image& srgb);

    const std::string& token() const { return token_; }
    std::filesystem::path folder() const;

private:
    std::optional<std::filesystem::path> folder_;
    std::string token_;
    std::mutex mu_;
    std::uint64_t previasN_ = 0;  // guarded by mu_
};

// Keeps the `conservar` newest "alta-" files of `dir` (by modification time,
// ties in listing order); hidden files are never counted or deleted.
void podarAltas(const std::filesystem::path& dir, std::size_t conservar);

// The thumbnails folder of the library (<data>/thumbs), created when missing.
std::filesystem::path thumbnailDir();

// Files of `dir` (not hidden) newest first by modification time; an entry
// whose time cannot be read counts as the oldest. Stable for equal times.
std::vector<std::filesystem::path> newestFirst(const std::filesystem::path& dir, std::string_view prefix);

}  // namespace orv::develop
