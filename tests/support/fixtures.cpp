/*
 * Builds test pictures as float RGBA Images and writes them as image files. Ramps, solid colours
 * and a film negative on a light table come from plain loops. JPEG, PNG and the quality-only HEIC
 * go through the program's own encoder, while the orientation HEIC, TIFF and DNG are assembled
 * directly with libheif and libtiff. The JPEG, TIFF and DNG writers finish by reopening the closed
 * file with exiv2 to add EXIF, so the file must be complete first. The remaining helpers read,
 * write, list and compare files and pixels.
 */
#include "tests/support/fixtures.h"

#include "imaging/Render.h"
#include "imaging/codec/Encode.h"
#include "imaging/color/Icc.h"
#include "imaging/resample/Resample.h"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;
using orv::imaging::Image;

namespace orv::test {

Image gradientImage(int w, int h) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            // Ramps run from exactly 0 at the first column or row to 1 at the last, and a
            // one-pixel side gets 0 instead of dividing by zero. With w = 5, red is 0, 0.25, 0.5,
            // 0.75, 1.
            p[0] = w > 1 ? float(x) / float(w - 1) : 0.0f;
            p[1] = h > 1 ? float(y) / float(h - 1) : 0.0f;
            // The product is 0 on the top row and left column, so blue is 0.2 at three corners and
            // 0.8 at the bottom-right.
            p[2] = 0.2f + 0.6f * p[0] * p[1];
            p[3] = 1.0f;
        }
    return im;
}

// Alpha is fixed at 1.
Image solidImage(int w, int h, float r, float g, float b) { return Image::filled(w, h, r, g, b, 1.0f); }

namespace {
// EXIF written into a finished file with exiv2, as a camera's own would be.
void addExif(const fs::path& path, int orientation, const char* captureDate) {
    // With nothing to add, the file is left untouched and exiv2 never opens it.
    if (orientation <= 0 && !captureDate) return;
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    // The existing EXIF is copied and extended, so tags already in the file survive.
    Exiv2::ExifData exif = image->exifData();
    // Orientation is stored as a 16-bit value, the SHORT type EXIF gives this tag.
    if (orientation > 0) exif["Exif.Image.Orientation"] = std::uint16_t(orientation);
    if (captureDate) exif["Exif.Photo.DateTimeOriginal"] = std::string(captureDate);
    image->setExifData(exif);
    image->writeMetadata();
}

void writeOrThrow(const Image& img, const fs::path& path, imaging::EncodeOptions o) {
    auto bytes = imaging::encodeImage(img, o);
    if (!bytes) throw std::runtime_error("fixture encode failed: " + path.string());
    std::ofstream(path, std::ios::binary).write(bytes->data(), std::streamsize(bytes->size()));
}
}  // namespace

fs::path writeJpeg(const fs::path& path, const Image& img, JpegFixture f) {
    imaging::EncodeOptions o;
    o.format = imaging::EncodeFormat::Jpeg;
    // JpegFixture takes quality on a 0..100 scale while EncodeOptions takes a fraction, so 90
    // becomes 0.9.
    o.quality = f.quality / 100.0;
    writeOrThrow(img, path, o);
    // The file our encoder just wrote is the input here. It is decoded to 8-bit RGB and
    // recompressed at the same quality with 4:2:0 subsampling.
    if (!f.restartMarkers) {
        // Decoded and written again by TurboJPEG's own encoder.
        const auto ours = readBytes(path);
        tjhandle dec = tjInitDecompress(), enc = tjInitCompress();
        int w = 0, h = 0, sub = 0, cs = 0;
        std::vector<unsigned char> rgb;
        unsigned char* out = nullptr;
        unsigned long outSize = 0;
        // The && chain stops at the first failure. The comma expression sizes the buffer from the
        // header's width and height only after the header reads, then yields the decode result,
        // and compression runs only after decoding succeeds.
        const bool ok = tjDecompressHeader3(dec, ours.data(), ours.size(), &w, &h, &sub, &cs) == 0 &&
                        (rgb.resize(std::size_t(w) * std::size_t(h) * 3),
                         tjDecompress2(dec, ours.data(), ours.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) == 0) &&
                        tjCompress2(enc, rgb.data(), w, 0, h, TJPF_RGB, &out, &outSize, TJSAMP_420, f.quality, 0) == 0;
        // Both handles are released before the failure check, so the throw leaves neither behind.
        tjDestroy(dec);
        tjDestroy(enc);
        if (!ok) throw std::runtime_error("fixture encode failed: " + path.string());
        // The output buffer is allocated by TurboJPEG and so is freed with tjFree after the write.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(out),
                                                                      std::streamsize(outSize));
        tjFree(out);
    }
    // EXIF is added after the recompressed file has replaced the first one; added earlier, it
    // would be lost in the re-encode.
    addExif(path, f.exifOrientation, f.captureDate);
    return path;
}

fs::path writePng(const fs::path& path, const Image& img, int bits) {
    imaging::EncodeOptions o;
    // Any bit depth other than 16 gives an 8-bit PNG.
    o.format = bits == 16 ? imaging::EncodeFormat::Png16 : imaging::EncodeFormat::Png8;
    writeOrThrow(img, path, o);
    return path;
}

fs::path writeHeic(const fs::path& path, const Image& img, double quality) {
    imaging::EncodeOptions o;
    o.format = imaging::EncodeFormat::Heif8;
    // Unlike writeJpeg, the quality here is already a 0..1 fraction and is passed through as is.
    o.quality = quality;
    writeOrThrow(img, path, o);
    return path;
}

fs::path writeHeic(const fs::path& path, const Image& stored, HeicFixture f) {
    // Ctx frees the libheif context on every exit, including the throws below; the encoder, image,
    // options and handle get the same from their unique_ptr deleters.
    struct Ctx { heif_context* p = heif_context_alloc(); ~Ctx() { heif_context_free(p); } } ctx;
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx.p, heif_compression_HEVC, &encoder).code != heif_error_Ok)
        throw std::runtime_error("fixture heic: no HEVC encoder");
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> enc(encoder, heif_encoder_release);
    // Fixture quality 0..1 maps to libheif's 0..100 scale, so 0.9 becomes 90.
    heif_encoder_set_lossy_quality(encoder, int(std::lround(f.quality * 100)));
    heif_image* raw = nullptr;
    const int w = stored.width(), h = stored.height();
    if (heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw).code != heif_error_Ok)
        throw std::runtime_error("fixture heic: no image");
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw, heif_image_release);
    heif_image_add_plane(raw, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    std::uint8_t* dst = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    const std::vector<std::uint8_t> rgb = imaging::renderBytes8(stored, 3);
    // The rendered bytes are packed at w * 3 per row, but the plane's stride may be larger, so
    // rows are copied one at a time.
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + std::size_t(y) * stride, rgb.data() + std::size_t(y) * w * 3, std::size_t(w) * 3);
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                     heif_encoding_options_free);
    // The value is cast straight to libheif's orientation enum, which numbers orientations as EXIF
    // does, so 6 stays 6.
    options->image_orientation = heif_orientation(f.containerOrientation);
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(ctx.p, raw, encoder, options.get(), &handle).code != heif_error_Ok)
        throw std::runtime_error("fixture heic: encode failed");
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> held(handle, heif_image_handle_release);
    // The Exif block is built from scratch, holding only Orientation, in little-endian order. It
    // is attached to the handle of the already encoded image, so it must come after encoding.
    // exifOrientation 0 adds no block.
    if (f.exifOrientation > 0) {
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = std::uint16_t(f.exifOrientation);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        if (heif_context_add_exif_metadata(ctx.p, handle, blob.data(), int(blob.size())).code != heif_error_Ok)
            throw std::runtime_error("fixture heic: no Exif");
    }
    // The file is written only after the image and any Exif are in the context.
    if (heif_context_write_to_file(ctx.p, path.c_str()).code != heif_error_Ok)
        throw std::runtime_error("fixture heic: write failed: " + path.string());
    return path;
}

namespace {
struct TiffCloser {
    // Closing the TIFF through this deleter flushes what was written; reset() below relies on it.
    void operator()(TIFF* t) const { if (t) TIFFClose(t); }
};
}  // namespace

fs::path writeTiff(const fs::path& path, const Image& img, TiffFixture f) {
    std::unique_ptr<TIFF, TiffCloser> t(TIFFOpen(path.c_str(), "w"));
    if (!t) throw std::runtime_error("fixture tiff open failed");
    // A grey file keeps one sample per pixel, which is the first (red) channel.
    const int w = img.width(), h = img.height(), spp = f.grey ? 1 : 3;
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(spp));
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, std::uint16_t(f.bits));
    // 32 bits means IEEE float samples; 8 and 16 bits are unsigned integers.
    TIFFSetField(t.get(), TIFFTAG_SAMPLEFORMAT, f.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, f.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_ORIENTATION, std::uint16_t(f.orientation));
    // Deflate is used unless JPEG is asked for, in which case the JPEG quality is fixed at 95.
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, f.jpegCompressed ? COMPRESSION_JPEG : COMPRESSION_ADOBE_DEFLATE);
    if (f.jpegCompressed) TIFFSetField(t.get(), TIFFTAG_JPEGQUALITY, 95);
    if (f.withSrgbProfile) {
        const auto& icc = imaging::iccProfile(imaging::ColorSpace::SRGB);
        TIFFSetField(t.get(), TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
    }
    // Bytes per sample: 8 bits gives 1, 16 gives 2, 32 gives 4.
    const int bytesPer = f.bits / 8;
    // Samples of one pixel row, in the file's layout.
    auto rowSamples = [&](int y, std::vector<std::uint8_t>& out, int x0, int n) {
        out.assign(std::size_t(n) * spp * bytesPer, 0);
        for (int x = 0; x < n; ++x) {
            // Coordinates past the picture repeat its last column or row, which fills partial edge
            // tiles. For a picture 20 wide, the second 16-wide tile holds columns 16..19, then
            // column 19 twelve more times.
            const int sx = std::min(x0 + x, w - 1), sy = std::min(y, h - 1);
            const float* p = img.pixel(sx, sy);
            for (int c = 0; c < spp; ++c) {
                const float v = p[c];
                std::uint8_t* d = out.data() + (std::size_t(x) * spp + c) * bytesPer;
                // 8 and 16 bits clamp to 0..1 and round, so 0.5 becomes 128 or 32768. Float
                // samples keep the value unclamped, copied in the machine's byte order.
                if (f.bits == 8) *d = std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
                else if (f.bits == 16) {
                    std::uint16_t q = std::uint16_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
                    std::memcpy(d, &q, 2);
                } else std::memcpy(d, &v, 4);
            }
        }
    };
    std::vector<std::uint8_t> buf;
    if (f.tiled) {
        constexpr int kTile = 16;
        TIFFSetField(t.get(), TIFFTAG_TILEWIDTH, std::uint32_t(kTile));
        TIFFSetField(t.get(), TIFFTAG_TILELENGTH, std::uint32_t(kTile));
        // Each tile row of samples is kTile * spp * bytesPer bytes, which is buf.size() after
        // rowSamples, so row r starts at r times that.
        std::vector<std::uint8_t> tile(std::size_t(kTile) * kTile * spp * bytesPer);
        for (int ty = 0; ty < h; ty += kTile)
            for (int tx = 0; tx < w; tx += kTile) {
                for (int r = 0; r < kTile; ++r) {
                    rowSamples(ty + r, buf, tx, kTile);
                    std::memcpy(tile.data() + std::size_t(r) * buf.size(), buf.data(), buf.size());
                }
                // Tiles start at multiples of 16 and are always written whole, with edge padding
                // from rowSamples.
                TIFFWriteTile(t.get(), tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0);
            }
    } else {
        TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, std::uint32_t(f.rowsPerStrip));
        for (int y = 0; y < h; ++y) {
            rowSamples(y, buf, 0, w);
            TIFFWriteScanline(t.get(), buf.data(), std::uint32_t(y), 0);
        }
    }
    // The TIFF is closed before addExif so exiv2 opens a complete file. Orientation 0 there means
    // only the date, when given, is added.
    t.reset();
    addExif(path, 0, f.captureDate);
    return path;
}

fs::path writeDng(const fs::path& path, const Image& linear, DngFixture f) {
    // The mosaic size is rounded down to even so the 2 x 2 pattern tiles it: 101 x 75 becomes 100
    // x 74. A side under 2, or a file that will not open, throws.
    const int w = linear.width() & ~1, h = linear.height() & ~1;
    std::unique_ptr<TIFF, TiffCloser> t(TIFFOpen(path.c_str(), "w"));
    if (!t || w < 2 || h < 2) throw std::runtime_error("fixture dng open failed");
    // What describes the camera stands in the first directory.
    auto camera = [&] {
        TIFFSetField(t.get(), TIFFTAG_ORIENTATION, std::uint16_t(f.orientation));
        TIFFSetField(t.get(), TIFFTAG_MAKE, "Orvane");
        TIFFSetField(t.get(), TIFFTAG_MODEL, "Synthetic");
        const std::uint8_t version[4] = {1, 4, 0, 0};
        TIFFSetField(t.get(), TIFFTAG_DNGVERSION, version);
        TIFFSetField(t.get(), TIFFTAG_DNGBACKWARDVERSION, version);
        TIFFSetField(t.get(), TIFFTAG_UNIQUECAMERAMODEL, "Orvane Synthetic");
        // XYZ -> camera is the inverse of linear sRGB -> XYZ: camera RGB is sRGB.
        const imaging::Mat3& toRgb = imaging::xyzToRgb(imaging::ColorSpace::SRGB);
        float cm[9];
        // The program's float matrix is copied element for element into the array that
        // ColorMatrix1 takes.
        for (int i = 0; i < 9; ++i) cm[i] = toRgb.m[i];
        TIFFSetField(t.get(), TIFFTAG_COLORMATRIX1, 9, cm);
        TIFFSetField(t.get(), TIFFTAG_CALIBRATIONILLUMINANT1, std::uint16_t(21));  // D65
        float neutral[3] = {f.asShotNeutral[0], f.asShotNeutral[1], f.asShotNeutral[2]};
        TIFFSetField(t.get(), TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    };
    // One directory's picture, in one strip.
    auto picture = [&](std::uint32_t subfile, int iw, int ih, int bits, int samples, int compression, int photometric) {
        TIFFSetField(t.get(), TIFFTAG_SUBFILETYPE, subfile);
        TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, std::uint32_t(iw));
        TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, std::uint32_t(ih));
        TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
        TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(samples));
        TIFFSetField(t.get(), TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, std::uint32_t(ih));
    };
    // With a preview, the first directory holds a half-size 8-bit RGB JPEG strip plus the camera
    // tags, and declares one sub-directory. The 0 offset is a placeholder that libtiff fills in
    // when it writes that directory.
    if (f.jpegPreview) {
        const int pw = w / 2, ph = h / 2;
        picture(FILETYPE_REDUCEDIMAGE, pw, ph, 8, 3, COMPRESSION_JPEG, PHOTOMETRIC_RGB);
        camera();
        toff_t subIfd[1] = {0};
        TIFFSetField(t.get(), TIFFTAG_SUBIFD, 1, subIfd);
        // The preview is the linear picture shrunk, then clamped to 0..1 and scaled to 8 bits with
        // no transfer curve applied.
        const Image small = imaging::lanczos(linear, pw, ph);
        std::vector<std::uint8_t> rgb(std::size_t(pw) * 3);
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[std::size_t(x) * 3 + c] = std::uint8_t(std::lround(std::clamp(small.pixel(x, y)[c], 0.0f, 1.0f) * 255.0f));
            TIFFWriteScanline(t.get(), rgb.data(), std::uint32_t(y), 0);
        }
        // The next directory written is the sub-directory.
        TIFFWriteDirectory(t.get());
    }
    // The mosaic directory has subfile type 0 (full resolution), 16-bit single-sample CFA, no
    // compression and one strip. Without a preview it is the first directory and also carries the
    // camera tags.
    picture(0, w, h, 16, 1, COMPRESSION_NONE, PHOTOMETRIC_CFA);
    if (!f.jpegPreview) camera();
    const std::uint16_t repeat[2] = {2, 2};
    TIFFSetField(t.get(), TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    const std::uint8_t pattern[4] = {0, 1, 1, 2};  // R G / G B
    TIFFSetField(t.get(), TIFFTAG_CFAPATTERN, 4, pattern);
    const std::uint32_t white[1] = {f.whiteLevel};
    TIFFSetField(t.get(), TIFFTAG_WHITELEVEL, 1, white);
    // The black level tags are written only when some cell is non-zero; all zeros leave them out.
    if (f.blackLevel != std::array<std::uint16_t, 4>{}) {
        const std::uint16_t blackRepeat[2] = {2, 2};
        TIFFSetField(t.get(), TIFFTAG_BLACKLEVELREPEATDIM, blackRepeat);
        float black[4];
        for (int i = 0; i < 4; ++i) black[i] = f.blackLevel[std::size_t(i)];
        TIFFSetField(t.get(), TIFFTAG_BLACKLEVEL, 4, black);
    }
    std::vector<std::uint16_t> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The cell comes from row and column parity: (x 1, y 0) is cell 1, green; (1, 1) is
            // cell 3, blue.
            const int cell = (y & 1) * 2 + (x & 1), c = pattern[cell];
            // The camera sees the balanced colour times its neutral response.
            const float v = linear.pixel(x, y)[c] * f.asShotNeutral[c];
            const float black = f.blackLevel[std::size_t(cell)];
            // The product is clamped, then mapped onto black..white. With black 0, white 65535,
            // red 0.8 and neutral 0.5, the sample is lround(0.4 * 65535) = 26214.
            row[x] = std::uint16_t(std::lround(black + std::clamp(v, 0.0f, 1.0f) * (float(f.whiteLevel) - black)));
        }
        TIFFWriteScanline(t.get(), row.data(), std::uint32_t(y), 0);
    }
    // The file is closed before exiv2 reopens it to add the capture date.
    t.reset();
    addExif(path, 0, f.captureDate);
    return path;
}

Image syntheticNegative(int w, int h, std::array<float, 3> base) {
    Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Scene brightness in 0..1; density grows with it (negative).
            const float scene = 0.5f * (float(x) / float(std::max(w - 1, 1)) + float(y) / float(std::max(h - 1, 1)));
            // Scene brightness runs from 0 at the top-left to 1 at the bottom-right, so density
            // runs from 0.1 to 1.9.
            const float density = 0.1f + 1.8f * scene;
            float* p = im.pixel(x, y);
            // Density is scaled by 0.9, 1.0 and 1.1 for red, green and blue, so blue darkens most.
            // At density 1, red is 0.85 * 10^-0.9 ≈ 0.107.
            for (int c = 0; c < 3; ++c) p[c] = base[c] * std::pow(10.0f, -density * (0.9f + 0.1f * c));
            p[3] = 1.0f;
        }
    return im;
}

Image onLightTable(const Image& film, int w, int h) {
    Image table = solidImage(w, h, 0.95f, 0.95f, 0.95f);
    // The film's top-left lands at (w / 8, h / 8). With negativeOnTable's three-quarter size, that
    // leaves an eighth of table on every side: an 80 x 40 table holds a 60 x 30 film from (10, 5).
    for (int y = 0; y < film.height(); ++y)
        for (int x = 0; x < film.width(); ++x)
            for (int c = 0; c < 4; ++c) table.pixel(x + w / 8, y + h / 8)[c] = film.pixel(x, y)[c];
    return table;
}

Image negativeOnTable(int w, int h) { return onLightTable(syntheticNegative(w * 3 / 4, h * 3 / 4), w, h); }

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    // Only top-level names are listed, not full paths; a folder that does not exist makes
    // directory_iterator throw.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool samePixels(const imaging::Image& a, const imaging::Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    // Each row's width * kChannels floats are compared as raw bytes, so +0 and -0 count as
    // different, and NaNs with equal bits count as equal.
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), std::size_t(a.width()) * imaging::Image::kChannels * sizeof(float)) != 0)
            return false;
    return true;
}

double rmse(const imaging::Image& a, const imaging::Image& b) {
    // Alpha is left out, so each pixel contributes three channels. Two 1 x 1 pictures that differ
    // by 0.3 in red only give sqrt(0.09 / 3) ≈ 0.173.
    if (a.width() != b.width() || a.height() != b.height()) return INFINITY;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(a.pixel(x, y)[c]) - double(b.pixel(x, y)[c]);
                sum += d * d;
            }
    return std::sqrt(sum / (3.0 * double(a.width()) * double(a.height())));
}

}  // namespace orv::test
