#pragma once
// Image files made at run time for tests: JPEG, PNG, TIFF (8/16-bit, float,
// strips or tiles), HEIC, and a DNG that LibRaw opens, so no test depends on
// shipped pictures. Pixel values given to the writers are display-encoded
// (or, for the DNG, scene-linear) in 0..1.
#include "imaging/Image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orv::test {

// A smooth, deterministic picture: horizontal red ramp, vertical green ramp,
// blue from their product, alpha 1. Handy for size and orientation checks.
imaging::Image gradientImage(int w, int h);
// Every pixel the same colour.
imaging::Image solidImage(int w, int h, float r, float g, float b);

struct JpegFixture {
    int quality = 90;
    int exifOrientation = 0;     // 0: no EXIF; 1..8 written with exiv2
    const char* captureDate = nullptr;  // "YYYY:MM:DD HH:MM:SS" as DateTimeOriginal
    // Our encoder ends every row of blocks with a restart marker; false
    // writes the same picture as most other programs do: standard tables,
    // no restart markers.
    bool restartMarkers = true;
};
std::filesystem::path writeJpeg(const std::filesystem::path& path, const imaging::Image& img, JpegFixture f = {});

std::filesystem::path writePng(const std::filesystem::path& path, const imaging::Image& img, int bits = 8);

struct TiffFixture {
    int bits = 16;                 // 8, 16, or 32 (float)
    bool tiled = false;            // 16 x 16 tiles instead of strips
    int rowsPerStrip = 7;          // odd on purpose: the last strip is short
    int orientation = 1;
    bool withSrgbProfile = false;  // embed our sRGB profile
    bool grey = false;             // one sample per pixel (the red channel)
    const char* captureDate = nullptr;  // as JpegFixture's, in an Exif directory
    // JPEG strips or tiles instead of deflate (8 bits; strips of a multiple
    // of 8 rows).
    bool jpegCompressed = false;
};
std::filesystem::path writeTiff(const std::filesystem::path& path, const imaging::Image& img, TiffFixture f = {});

std::filesystem::path writeHeic(const std::filesystem::path& path, const imaging::Image& img, double quality = 0.9);

// A HEIC as a phone writes one held sideways: `stored` is the picture as
// coded, and the container's rotation and mirroring (irot/imir boxes) say
// how it is shown, numbered as EXIF orientations (6: turn 90 degrees
// clockwise to show). `exifOrientation` > 0 adds an Exif block whose
// Orientation says the same turn again, as phones do.
struct HeicFixture {
    int containerOrientation = 1;
    int exifOrientation = 0;
    double quality = 0.9;
};
std::filesystem::path writeHeic(const std::filesystem::path& path, const imaging::Image& stored, HeicFixture f);

struct DngFixture {
    // White balance as the camera recorded it: the camera values of a
    // neutral surface (largest 1).
    std::array<float, 3> asShotNeutral{0.5f, 1.0f, 0.8f};
    int orientation = 1;  // TIFF orientation tag
    // Raw levels: black per cell of the 2 x 2 pattern (R G / G B, written as
    // a repeating black level) and white; scene values span black..white.
    std::array<std::uint16_t, 4> blackLevel{0, 0, 0, 0};
    std::uint16_t whiteLevel = 65535;
    // Laid out as cameras do: a JPEG preview of the picture (half size) in
    // the first directory, the raw mosaic in a sub-directory.
    bool jpegPreview = false;
    const char* captureDate = nullptr;  // as JpegFixture's, in an Exif directory
};
// A 16-bit RGGB mosaic whose camera colours are linear sRGB: after the raw
// decoder's white balance and matrix, `linearSrgb` comes back (up to
// demosaicing at colour edges). Width and height are made even.
std::filesystem::path writeDng(const std::filesystem::path& path, const imaging::Image& linearSrgb, DngFixture f = {});

// A synthetic colour negative in linear light: film base `base` (orange
// mask) attenuated by the densities of an inverted gradient.
imaging::Image syntheticNegative(int w, int h, std::array<float, 3> base = {0.85f, 0.55f, 0.35f});
// A negative lying on a bright, neutral light table, as a copy stand sees
// it: `film` (w * 3 / 4 by h * 3 / 4) placed at (w / 8, h / 8) on a w x h table.
imaging::Image onLightTable(const imaging::Image& film, int w, int h);
// The synthetic negative so.
imaging::Image negativeOnTable(int w, int h);

// Reads a whole file (for byte-level mutation in robustness tests).
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The names of the entries of `dir`, sorted (the folder's own order is the
// file system's).
std::vector<std::string> filesIn(const std::filesystem::path& dir);

// The same size and, bit for bit, the same pixels (alpha included).
bool samePixels(const imaging::Image& a, const imaging::Image& b);
// Root mean square difference over the colour channels, 0–1; infinite for
// pictures of different sizes.
double rmse(const imaging::Image& a, const imaging::Image& b);

}  // namespace orv::test
