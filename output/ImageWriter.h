#pragma once
// The writer of exported files: one developed image (working values, encoded
// Display P3) to TIFF/PNG 16-bit, JPEG or HEIF 8-bit, in sRGB, Adobe RGB
// (1998) or Display P3 with that profile embedded. Files are written under a
// temporary name in the destination folder and put in place whole
// (KeptFiles.h), so a failed, quit or killed write never leaves an empty or
// partial file under the name, and an existing file is replaced whole.
#include "imaging/Image.h"
#include "imaging/codec/Encode.h"
#include "imaging/color/ColorSpaces.h"
#include "output/KeptFiles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::output {

// The format table of the writer: the name is lower-cased; "tiff" and any
// unknown name write 16-bit TIFF, "png" 16-bit PNG, "jpeg"/"jpg" JPEG,
// "heic"/"heif" 8-bit HEIF.
imaging::EncodeFormat exportFormat(std::string_view format);
// The extension of a file that format is written as, from the same table, so
// a name never promises other data than the file holds: "jpg" for JPEG,
// "png", "heic" (or "heif" when so named), and "tiff" for everything the
// writer writes as TIFF (page text never becomes an extension).
std::string exportExtension(std::string_view format);
// "srgb", "adobergb" (any case); anything else is Display P3.
imaging::ColorSpace exportColorSpace(std::string_view colorSpace);
// JPEG/HEIF quality: min(q, 1), then max(that, 0.1); NaN gives 1.
double clampExportQuality(double quality);

// Metadata carried by the written file: the HEIF encoder embeds it, the
// other formats are stamped in memory after encoding (Copyright.h).
struct EmbeddedMetadata {
    std::string copyright;
};

// The bytes of the file an export writes, exactly: `img` encoded with `opts`
// and stamped with the metadata. The JPEG size limit is judged on these, so
// a stamp never pushes a file over a limit its quality was chosen to meet.
// None when encoding fails; a stamp that fails leaves the file unstamped.
// The pixels are let go before stamping when `img` was their only holder.
std::optional<std::string> encodeExportFile(imaging::Image img, const imaging::EncodeOptions& opts,
                                            const EmbeddedMetadata* embed);

// Why a write failed: the text for the page, and the errno of the failing
// file step (0 when it was not a file error), so a full disk (ENOSPC, EDQUOT)
// can stop a batch.
struct WriteFailure {
    std::string message;
    int errnum = 0;
    bool diskFull() const;
};

// Writes `img` for `to`: over it, or at the first free name from it
// (`placement`); `placedAt`, when given, receives where the file went. None
// on success, else the reason (for the page's "Export failed: …" reply).
std::optional<WriteFailure> exportImage(imaging::Image img, const std::filesystem::path& to,
                                       std::string_view format = "tiff", double quality = 0.95,
                                       std::string_view colorSpace = "p3",
                                       const EmbeddedMetadata* embed = nullptr,
                                       Placement placement = Placement::replace,
                                       std::filesystem::path* placedAt = nullptr);

// Converts working values to the display encoding of `space`: over the
// image's own pixels when it is handed over (moved in) as their only holder,
// else in a copy, the caller's image left as it was.
imaging::Image toOutputSpace(imaging::Image img, imaging::ColorSpace space);

// Output sharpening after resizing: "low" 0.25, "standard" 0.5, "high" 0.9
// (exact, case-sensitive); any other level returns the input itself. In place
// when the image is handed over as the only holder of its pixels.
imaging::Image exportSharpen(imaging::Image img, std::string_view level);

}  // namespace orv::output
