/*
 * Names, writes and deletes thumbnail files. thumbnailPathFor turns a safe id into its path. Every
 * write encodes a JPEG and goes through place, which writes a temporary file and does the rename
 * under placingMu. On success the path is recorded in madeThisRun, so the regeneration can yield
 * to thumbnails already written in this run. A gate may decline the rename, and each successful
 * placement gives the file a new version for its URL.
 */
#include "library/thumbnails/ThumbnailFiles.h"

#include <functional>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "imaging/codec/Encode.h"
#include "imaging/Log.h"
#include "imaging/color/ColorSpaces.h"
#include "library/thumbnails/ThumbnailVersions.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sanitize.h"

namespace orv::library {

namespace fs = std::filesystem;

fs::path thumbnailDir() {
    fs::path dir = platform::dataDir() / "thumbs";
    platform::ensurePrivateDir(dir);
    return dir;
}

// An id the safe-id rule would alter is refused rather than rewritten.
bool idEsSeguro(std::string_view id) { return !id.empty() && platform::idSeguro(id) == id; }

std::optional<fs::path> thumbnailPathFor(std::string_view id) {
    if (!idEsSeguro(id)) return std::nullopt;
    return thumbnailDir() / (std::string(id) + ".jpg");
}

std::optional<fs::path> insideThumbnailDir(std::string_view path) { return platform::regularFileInside(thumbnailDir(), path); }

void deleteOwnedThumbnail(std::string_view path, const fs::path& keep) {
    auto real = insideThumbnailDir(path);
    if (!real) return;
    std::error_code ec;
    if (!keep.empty()) {
        // keep is resolved the same way as path, so another spelling of the same file is still
        // spared; if keep cannot be resolved, the file is removed.
        const fs::path k = fs::canonical(keep, ec);
        if (!ec && k == *real) return;
    }
    fs::remove(*real, ec);
}

namespace {
imaging::EncodeOptions thumbnailOptions(double quality) {
    imaging::EncodeOptions o;
    o.format = imaging::EncodeFormat::Jpeg;
    o.quality = quality;
    o.space = imaging::ColorSpace::SRGB;
    return o;
}

// The thumbnails written in this run, by their path as thumbnailPathFor
// spells it. Every write renames its file into place under the lock, so
// the regeneration's look at this set and its own rename are one step.
std::mutex placingMu;
std::unordered_set<std::string>& madeThisRun() {
    static std::unordered_set<std::string> made;
    return made;
}
// Lexical only, with no file system access: thumbs/./a.jpg and thumbs/a.jpg give the same key, but
// symlinks are not followed.
std::string keyOf(const fs::path& target) { return target.lexically_normal().string(); }

ThumbWrite place(const std::optional<std::string>& bytes, const fs::path& target, bool yieldToThisRun,
                 const PlaceGate& gate = {}) {
    if (!bytes) return ThumbWrite::failed;
    const std::string key = keyOf(target);
    const platform::WriteResult w = platform::writeFileAtomicThrough(target, *bytes, [&](const std::function<bool()>& rename) {
        std::lock_guard lk(placingMu);
        // Returning without calling rename leaves the existing file in place and the new one
        // unplaced.
        if (yieldToThisRun && madeThisRun().contains(key)) return;
        const auto renamed = [&] {
            if (!rename()) return false;
            // Recorded only after a rename that worked, while the lock is still held.
            madeThisRun().insert(key);
            return true;
        };
        if (gate) gate(renamed);
        else renamed();
    });
    if (w.declined) return ThumbWrite::keptNewer;
    if (!w) {
        imaging::logReason("thumbnail: " + target.string() + ": " + w.error);
        return ThumbWrite::failed;
    }
    // The page learns of a new file through its URL's version.
    noteThumbnailWritten(target);
    return ThumbWrite::written;
}

std::optional<std::string> encodeThumbnail(const imaging::Image& p3, imaging::Encoding encoding, double quality) {
    if (p3.empty()) return std::nullopt;
    imaging::EncodeOptions o = thumbnailOptions(quality);
    // A display-encoded picture is converted row by row as the encoder
    // reads it: the same numbers, without a converted copy of the whole.
    if (encoding == imaging::Encoding::Encoded) {
        o.convertFromP3 = true;
        return imaging::encodeImage(p3, o);
    }
    // A linear picture is cloned and converted to display-encoded sRGB in one step, leaving the
    // caller's picture untouched.
    imaging::Image srgb = p3.clone();
    imaging::convertColor(srgb, imaging::ColorSpace::DisplayP3, encoding, imaging::ColorSpace::SRGB,
                          imaging::Encoding::Encoded);
    return imaging::encodeImage(srgb, o);
}
}  // namespace

bool writeThumbnailJpeg(const imaging::Image& p3, imaging::Encoding encoding, const fs::path& target, double quality) {
    return place(encodeThumbnail(p3, encoding, quality), target, false) == ThumbWrite::written;
}

ThumbWrite writeThumbnailJpegThrough(const imaging::Image& p3, imaging::Encoding encoding, const fs::path& target,
                                     double quality, const PlaceGate& gate) {
    return place(encodeThumbnail(p3, encoding, quality), target, false, gate);
}

ThumbWrite moveThumbnailThrough(const fs::path& made, const fs::path& target, const PlaceGate& gate) {
    // asked tells a gate that declined (keptNewer) from a rename that failed (failed). made is
    // removed in both cases; only a successful rename skips the removal.
    bool asked = false, renamed = false;
    {
        std::lock_guard lk(placingMu);
        const auto rename = [&] {
            asked = true;
            std::error_code ec;
            fs::rename(made, target, ec);
            if (ec) return false;
            madeThisRun().insert(keyOf(target));
            return renamed = true;
        };
        if (gate) gate(rename);
        else rename();
    }
    if (!renamed) {
        std::error_code ec;
        fs::remove(made, ec);
        return asked ? ThumbWrite::failed : ThumbWrite::keptNewer;
    }
    noteThumbnailWritten(target);
    return ThumbWrite::written;
}

ThumbWrite writeThumbnailJpegUnlessMadeThisRun(const imaging::Image& p3, imaging::Encoding encoding,
                                               const fs::path& target, double quality) {
    // yieldToThisRun is true only here, so only the regeneration steps aside for a thumbnail
    // already made in this run.
    return place(encodeThumbnail(p3, encoding, quality), target, true);
}

bool thumbnailMadeThisRun(const fs::path& target) {
    // The key is built before locking to keep the locked section short.
    const std::string key = keyOf(target);
    std::lock_guard lk(placingMu);
    return madeThisRun().contains(key);
}

bool writeThumbnailJpegFromRows(int w, int h, const imaging::RowBandMaker& make, const fs::path& target,
                                double quality) {
    imaging::EncodeOptions o = thumbnailOptions(quality);
    // The rows are display-encoded P3, converted to sRGB as the encoder reads them.
    o.convertFromP3 = true;
    return place(imaging::encodeJpegFromRows(w, h, make, o), target, false) == ThumbWrite::written;
}

}  // namespace orv::library
