#pragma once
// Shared by the import, classification and thumbnail tests: pictures of an
// orange-masked colour negative and of an ordinary positive, written in every
// format the import takes, and a loaded catalog in the test's data folder.
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ImageProcessor.h"
#include "imaging/Image.h"
#include "imaging/color/ColorSpaces.h"
#include "library/Catalog.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/fixtures.h"

namespace orv::test {

// Linear light to the display-encoded values the file writers take.
inline imaging::Image encoded(imaging::Image linear) {
    imaging::Image out = linear.clone();
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            float* p = out.pixel(x, y);
            for (int c = 0; c < 3; ++c) p[c] = imaging::linearToSrgb(p[c]);
        }
    return out;
}

// A scene-linear positive whose mean is near `mean` (a gentle ramp around it).
inline imaging::Image linearPositive(int w, int h, std::array<float, 3> mean = {0.30f, 0.32f, 0.34f}) {
    imaging::Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float k = 0.8f + 0.4f * float(x) / float(std::max(w - 1, 1));
            float* p = im.pixel(x, y);
            for (int c = 0; c < 3; ++c) p[c] = mean[std::size_t(c)] * k;
            p[3] = 1.0f;
        }
    return im;
}

enum class Kind { jpeg, png, tiff16, heic, dng };
enum class Polarity { negative, positive };

inline const char* extensionOf(Kind k) {
    switch (k) {
        case Kind::jpeg: return ".jpg";
        case Kind::png: return ".png";
        case Kind::tiff16: return ".tif";
        case Kind::heic: return ".heic";
        case Kind::dng: return ".dng";
    }
    return "";
}

// Writes `stem` + the kind's extension in `dir`; `exifDate` (EXIF form) only
// for JPEG. Returns the path.
inline std::filesystem::path writePicture(const std::filesystem::path& dir, const std::string& stem, Kind kind,
                                          Polarity pol, int w = 900, int h = 600, const char* exifDate = nullptr) {
    const imaging::Image linear = pol == Polarity::negative ? syntheticNegative(w, h) : linearPositive(w, h);
    const std::filesystem::path path = dir / (stem + extensionOf(kind));
    switch (kind) {
        case Kind::jpeg: {
            JpegFixture f;
            f.captureDate = exifDate;
            return writeJpeg(path, encoded(linear), f);
        }
        case Kind::png: return writePng(path, encoded(linear), 8);
        case Kind::tiff16: return writeTiff(path, encoded(linear), TiffFixture{.bits = 16});
        case Kind::heic: return writeHeic(path, encoded(linear));
        case Kind::dng: return writeDng(path, linear);
    }
    return path;
}

// A catalog in the test's data folder, loaded (so it may be written), with
// its own engine.
struct LoadedCatalog {
    engine::ImageProcessor engine;
    std::unique_ptr<library::Catalog> catalog;
    LoadedCatalog() {
        library::CatalogOptions o;
        o.systemLog = [](const std::string&) {};
        o.saveDelayMs = 0;
        catalog = std::make_unique<library::Catalog>(std::move(o));
        catalog->loadCatalogFromDisk();
    }
};

}  // namespace orv::test
