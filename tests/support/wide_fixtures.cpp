/*
 * Streams a picture of one grey as 8-bit RGB to disk through libtiff or libpng. One row buffer is
 * reused for every line, with the fastest deflate, so memory stays at a single row whatever the
 * width.
 */
#include "tests/support/wide_fixtures.h"

#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace orv::test {

namespace {
// Every sample has this value, so all rows match and deflate shrinks them to little.
constexpr std::uint8_t kGrey = 128;
}  // namespace

fs::path writeWideTiff(const fs::path& path, int w, int h) {
    // TIFFClose runs on return and on each throw, writing out the directory.
    std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "w"), TIFFClose);
    if (!t) throw std::runtime_error("fixture tiff open failed");
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t.get(), TIFFTAG_ZIPQUALITY, 1);
    // One row per strip, so each scanline becomes its own deflated strip.
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, std::uint32_t(1));
    std::vector<std::uint8_t> row(std::size_t(w) * 3, kGrey);
    for (int y = 0; y < h; ++y)
        if (TIFFWriteScanline(t.get(), row.data(), std::uint32_t(y), 0) < 0)
            throw std::runtime_error("fixture tiff write failed");
    return path;
}

fs::path writeWidePng(const fs::path& path, int w, int h, bool interlaced) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f) throw std::runtime_error("fixture png open failed");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Destroys both structs on return and when the error jump below leads to a throw.
    struct Cleanup {
        png_structp& png;
        png_infop& info;
        ~Cleanup() { png_destroy_write_struct(&png, &info); }
    } cleanup{png, info};
    if (!info || setjmp(png_jmpbuf(png))) throw std::runtime_error("fixture png write failed");
    png_init_io(png, f.get());
    png_set_compression_level(png, 1);
    // Width and height limits of 2^20 = 1,048,576 pixels, enough for a row of a million pixels.
    png_set_user_limits(png, 1u << 20, 1u << 20);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Seven passes for Adam7 and one otherwise; each pass is given all h full rows, and libpng
    // keeps that pass's pixels.
    const int passes = png_set_interlace_handling(png);
    std::vector<png_byte> row(std::size_t(w) * 3, kGrey);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    return path;
}

}  // namespace orv::test
