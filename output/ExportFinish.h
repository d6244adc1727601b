#pragma once
// The finishing steps every export applies to a developed photo, in order:
// resize, sharpen (ImageWriter.h), frame, JPEG size limit, write with the
// copyright stamp (Copyright.h). Only the resize can refuse (a size beyond the pixel
// limit); the others fall back to doing nothing.
#include "imaging/Image.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::output {

// The export frame: "carrete" draws film rebate inside the photo (its size is
// kept); a name of the frame-colour table or six hex digits draws a colour
// border around it; anything else returns the image unchanged.
imaging::Image applyExportFrame(const imaging::Image& img, std::string_view color, double widthPct, bool rounded,
                                double widthVPct);

struct QualityChoice {
    double quality = 0.1;
    int encodes = 0;  // JPEG encodings made to find it
};

// The highest JPEG quality whose file, as written with its copyright stamp
// (empty: none), is at most targetKB · 1024 bytes, by bisection between 0.1
// and `startQuality` (at most 8 encodings; the first tries the start quality
// itself). 0.1 when nothing fits.
QualityChoice adjustQualityForSizeLimit(const imaging::Image& img, std::string_view colorSpace, int targetKB,
                                        double startQuality, std::string_view copyright = {});

// A JPEG written above its size limit: even the lowest quality the search
// goes to does not make it that small (a large picture, a fine-grained
// one). It is still written, at that quality, and the photographer is told
// the limit and the size written.
struct SizeLimitMiss {
    int limitKB = 0;
    std::uintmax_t bytes = 0;
};
// The miss for the file written at `written`, none when no limit applies
// (not a JPEG, no limit) or it is met.
std::optional<SizeLimitMiss> sizeLimitMissed(const std::filesystem::path& written, std::string_view format,
                                             int limitKB);

// The resize options of an export.
struct ResizeOptions {
    std::string mode;  // "longedge", "pixels", "percent", "cm"; else none
    int longEdge = 0;
    int width = 0, height = 0;
    int percent = 100;
    double cm = 20;
    int dpi = 300;
};

// The scale factor the options ask for on a W x H image (1 for none).
double exportScale(const ResizeOptions& o, int W, int H);
// Scales by `scale` (edges repeat): the result is floor(W · s) x floor(H · s);
// 1 or a scale of 0 or less return the image itself. None when the result
// would hold more than imaging::kMaxPixels: the export must fail rather than
// write a picture of another size than the one asked for.
std::optional<imaging::Image> resizeForExport(const imaging::Image& img, double scale);

}  // namespace orv::output
