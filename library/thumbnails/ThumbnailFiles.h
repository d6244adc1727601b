#pragma once
// library/thumbnails — the small JPEG of every photo that the page's grid
// shows: thumbs/<id>.jpg in the data folder. This folder makes them (the
// quick first thumbnail of a new file, and the developed one through the
// preview base and the adjustment pipeline), remakes them on request, runs
// the one-time regeneration and the check, and serves them to the page.
//
// Files are only ever written whole (temporary file, then rename), named by
// ids that pass the safe-id rule, and only files inside the thumbnails
// folder are ever deleted or served.
//
// May call: imaging/, engine/ (preview base, conversions), adjust/, the
// catalog store. Knows nothing of the bridge or the page.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/Image.h"
#include "imaging/codec/Encode.h"
#include "imaging/color/ColorSpaces.h"

namespace orv::library {

// Longer side of a thumbnail, in pixels.
inline constexpr int kMiniaturaLado = 680;
inline constexpr double kCalidadMiniatura = 0.75;
// The unconverted negative that stands in when a conversion gives nothing.
inline constexpr double kCalidadMiniaturaCruda = 0.7;

// <data>/thumbs, created (0700) on every call; a failure to create is left
// for the write to report.
std::filesystem::path thumbnailDir();

// True when `id` may name a file: not empty and unchanged by the safe-id rule.
bool idEsSeguro(std::string_view id);

// thumbs/<id>.jpg; none for an unsafe id (no file operation may follow).
std::optional<std::filesystem::path> thumbnailPathFor(std::string_view id);

// The real path of `path` when it names an existing regular file inside the
// thumbnails folder (after resolving symlinks); none otherwise.
std::optional<std::filesystem::path> insideThumbnailDir(std::string_view path);

// Deletes a thumbnail file named by a record, only when it lies inside the
// thumbnails folder and is not `keep`. Errors are ignored.
void deleteOwnedThumbnail(std::string_view path, const std::filesystem::path& keep = {});

// Encodes a Display P3 picture (display-encoded, or linear as decoded) as an
// sRGB JPEG, converted in one pass, and writes it to `target` atomically,
// giving the file a new version for its URL (ThumbnailVersions). False (the
// target and its version left as they were) when encoding or writing fails.
bool writeThumbnailJpeg(const imaging::Image& p3, imaging::Encoding encoding, const std::filesystem::path& target,
                        double quality);

// What a write that yields to a newer thumbnail did.
enum class ThumbWrite { written, keptNewer, failed };

// Decides, once the new file is whole, whether it goes into place: calls
// `rename` (which answers whether the rename worked) or declines by not
// calling it. It runs under the lock every thumbnail write renames under.
using PlaceGate = std::function<void(const std::function<bool()>& rename)>;
// writeThumbnailJpeg with the rename left to `gate`: keptNewer when it
// declined (the target left as it was).
ThumbWrite writeThumbnailJpegThrough(const imaging::Image& p3, imaging::Encoding encoding,
                                     const std::filesystem::path& target, double quality, const PlaceGate& gate);
// A thumbnail written whole as `made` (inside the thumbnails folder) put in
// place as `target` through `gate`, as a write would put it; `made` is
// removed when the gate declines or the rename fails.
ThumbWrite moveThumbnailThrough(const std::filesystem::path& made, const std::filesystem::path& target,
                                const PlaceGate& gate);
// The same for the one-time regeneration, which brings thumbnails of an
// older engine up to date: a thumbnail any writer put at `target` in this
// run (a capture's, a bake's, the import's, a refresh's) is the running
// engine's own and may be better than the regeneration's (larger, or made
// from the baked picture), so it stays, also when it lands while the
// regeneration renders (the choice and the rename are one step).
ThumbWrite writeThumbnailJpegUnlessMadeThisRun(const imaging::Image& p3, imaging::Encoding encoding,
                                               const std::filesystem::path& target, double quality);
// Whether a thumbnail was written at `target` in this run.
bool thumbnailMadeThisRun(const std::filesystem::path& target);
// The same for a display-encoded Display P3 picture of w x h whose rows
// `make` gives band by band as the encoder asks for them (each band made on
// the core that encodes it): the same file as the whole picture gives.
bool writeThumbnailJpegFromRows(int w, int h, const imaging::RowBandMaker& make, const std::filesystem::path& target,
                                double quality);

}  // namespace orv::library
