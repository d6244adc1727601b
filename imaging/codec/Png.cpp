// PNG through libpng: 8 and 16 bits, palette and grey expanded to RGB(A).
// libpng reports errors by longjmp, so each libpng call sequence lives in a
// function whose frame holds nothing that needs a destructor.
#include "imaging/codec/Internal.h"

#include "imaging/Log.h"
#include "imaging/Render.h"
#include "imaging/color/Icc.h"
#include "platform/files.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace orv::imaging::codec {

namespace {

// The file as libpng reads it: the checked descriptor through a buffer
// (libpng asks for a few bytes at a time).
struct PngSource {
    int fd = -1;
    // The buffer holds 64 KiB per read call, and libpng's small requests are served from it.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(std::size_t(1) << 16);
    // The unread bytes are [at, end); at == end means the buffer must be refilled.
    std::size_t at = 0, end = 0;
    int readErrno = 0;  // the disk failed a read with this errno
};

// This state is shared with libpng's callbacks through its error and io pointers. Every owning
// object it points to lives in readPng's frame, so the setjmp frames of readHeader and readPixels
// hold none.
struct PngRead {
    const char* path = nullptr;
    PngSource* source = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char error[200] = {};
    png_uint_32 w = 0, h = 0;
    int bits = 8, channels = 0;
    bool interlaced = false;
    std::vector<std::uint8_t>* icc = nullptr;
    std::vector<std::uint8_t>* rows = nullptr;  // one row, or the whole image when interlaced
    std::vector<png_bytep>* rowPtrs = nullptr;  // interlaced only
    Image* image = nullptr;
    BandReducer* reducer = nullptr;  // when reducing while reading: rows go to its band
    const float* table = nullptr;    // the reducer's light table, when it has one
};

// Keeps the message, cut to 199 characters, and jumps back to the setjmp of whichever of
// readHeader or readPixels is running.
void pngError(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(ctx->error, sizeof ctx->error, "%s", msg);
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// libpng's read procedure: all `n` bytes, or a png_error. A read the disk
// fails ends the decode with its errno kept for the reason, never a length.
void pngReadData(png_structp png, png_bytep data, png_size_t n) {
    // The io pointer is the PngRead given to png_set_read_fn in readHeader.
    PngSource& s = *static_cast<PngRead*>(png_get_io_ptr(png))->source;
    while (n > 0) {
        if (s.at == s.end) {
            ssize_t got;
            do got = ::read(s.fd, s.buffer.data(), s.buffer.size());
            while (got < 0 && errno == EINTR);
            if (got < 0) {
                // The errno is kept before png_error, so the logged reason is the disk's and not
                // the generic message.
                s.readErrno = errno;
                png_error(png, "cannot read");
            }
            // End of file before libpng has all its bytes is an error too, so a truncated file
            // never yields a short image.
            if (got == 0) png_error(png, "file ends early");
            s.at = 0;
            s.end = std::size_t(got);
        }
        // Serves what the buffer holds and loops, refilling, until all n bytes are copied.
        const std::size_t k = std::min(n, s.end - s.at);
        std::memcpy(data, s.buffer.data() + s.at, k);
        s.at += k;
        data += k;
        n -= k;
    }
}

// Header and transforms; sets w, h, bits, channels. No allocation of pixels.
bool readHeader(PngRead& c) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_set_read_fn(c.png, &c, pngReadData);
    png_read_info(c.png, c.info);
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(c.png, c.info, &c.w, &c.h, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    // After these transforms a palette image is RGB, grey below 8 bits becomes 8 bits, and a tRNS
    // chunk becomes an alpha channel, leaving the 8 or 16 bits and 1 to 4 channels that readPng
    // accepts.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(c.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(c.png);
    if (png_get_valid(c.png, c.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(c.png);
    if (bitDepth == 16) png_set_swap(c.png);  // little-endian words
    c.interlaced = interlace != PNG_INTERLACE_NONE;
    // This call must come before png_read_update_info; with it, png_read_image combines the passes
    // into whole rows.
    png_set_interlace_handling(c.png);
    // Makes the bits and channels read below describe the transformed rows, not the file's header.
    png_read_update_info(c.png, c.info);
    c.bits = png_get_bit_depth(c.png, c.info);
    c.channels = png_get_channels(c.png, c.info);
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 len = 0;
    int comp = 0;
    // The profile bytes belong to libpng's info struct and are freed with it, so they are copied
    // out.
    if (png_get_iCCP(c.png, c.info, &name, &comp, &profile, &len) && profile && len > 0)
        c.icc->assign(profile, profile + len);
    return true;
}

// Rows [y0, y0 + rows) of `src` into the image, or into the reducer's band
// (reduced as each band fills).
void ingest(PngRead& c, int y0, int rows, const std::uint8_t* src, std::size_t rowBytes) {
    // Maps the largest sample, 255 or 65535, to 1.0.
    const float scale = c.bits == 16 ? 1.0f / 65535.0f : 1.0f / 255.0f;
    const int alpha = c.channels == 4 ? 3 : -1;
    Image& into = c.reducer ? c.reducer->band() : *c.image;
    // This is the row of the band to write into: with bandRows 8, image row 19 is band row 3.
    const int at = c.reducer ? y0 % c.reducer->bandRows() : y0;
    if (c.table && c.bits == 16)
        ingestRowsThrough<std::uint16_t>(c.table, into, at, rows, reinterpret_cast<const std::uint16_t*>(src),
                                         rowBytes / 2, c.channels, alpha, scale);
    else if (c.table)
        ingestRowsThrough<std::uint8_t>(c.table, into, at, rows, src, rowBytes, c.channels, alpha, scale);
    else if (c.bits == 16)
        ingestRows<std::uint16_t>(into, at, rows, reinterpret_cast<const std::uint16_t*>(src), rowBytes / 2, c.channels,
                                  alpha, scale);
    else
        ingestRows<std::uint8_t>(into, at, rows, src, rowBytes, c.channels, alpha, scale);
    // Reduces when the band is full or the image's last row has arrived, and y0 - at is the band's
    // first image row. With bandRows 8, row 23 gives reduceBand(16, 8); with h 21, row 20 gives
    // reduceBand(16, 5).
    if (c.reducer && (at + rows == c.reducer->bandRows() || y0 + rows == int(c.h)))
        c.reducer->reduceBand(y0 + rows - (at + rows), at + rows);
}

bool readPixels(PngRead& c) {
    // Any libpng error while reading pixels returns here as false.
    if (setjmp(png_jmpbuf(c.png))) return false;
    const std::size_t rowBytes = png_get_rowbytes(c.png, c.info);
    if (c.interlaced) {
        // Passes revisit every row: the whole image is read first.
        png_read_image(c.png, c.rowPtrs->data());
        // Chunks start on band boundaries, so each one ends exactly where ingest flushes a band.
        // Without a reducer, the whole image is one chunk.
        const int band = c.reducer ? c.reducer->bandRows() : int(c.h);
        for (int y = 0; y < int(c.h); y += band)
            ingest(c, y, std::min(band, int(c.h) - y), c.rows->data() + std::size_t(y) * rowBytes, rowBytes);
        return true;
    }
    for (png_uint_32 y = 0; y < c.h; ++y) {
        // One row buffer is reused: each row is ingested before the next one is read.
        png_read_row(c.png, c.rows->data(), nullptr);
        ingest(c, int(y), 1, c.rows->data(), rowBytes);
    }
    return true;
}

}  // namespace

std::optional<PixelSize> pngSize(const std::string& path) {
    const platform::StreamPtr f = platform::openRegularStream(path);
    if (!f) return std::nullopt;
    unsigned char b[24];
    // The first 24 bytes hold the 8-byte signature and the IHDR chunk's length and type, with the
    // type at offset 12. Width and height follow as big-endian 32-bit values at offsets 16 and 20.
    if (std::fread(b, 1, 24, f.get()) != 24 || png_sig_cmp(b, 0, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return std::nullopt;
    auto be32 = [](const unsigned char* p) { return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; };
    std::uint32_t w = be32(b + 16), h = be32(b + 20);
    // A side of zero or above 0x7fffffff is rejected, so the int conversion cannot wrap.
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
    return PixelSize{int(w), int(h)};
}

std::optional<RawRead> readPng(const std::string& path, int minLongSide) {
    const platform::RegularFile file(path);
    if (!file) {
        logReason("png: " + path + ": cannot open");
        return std::nullopt;
    }
    PngSource source;
    source.fd = file.fd();
    RawRead r;
    std::vector<std::uint8_t> rows;
    PngRead c;
    c.path = path.c_str();
    c.source = &source;
    c.icc = &r.icc;
    c.rows = &rows;
    c.image = &r.image;
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, pngError, pngWarning);
    if (!c.png) return std::nullopt;
    c.info = png_create_info_struct(c.png);
    // Destroys the read struct on every return from here on; info may still be null at that point.
    struct Cleanup {
        PngRead& c;
        ~Cleanup() { png_destroy_read_struct(&c.png, c.info ? &c.info : nullptr, nullptr); }
    } cleanup{c};
    if (!c.info) return std::nullopt;
    // libpng's own caps, beside ours: no row or chunk beyond reason.
    png_set_user_limits(c.png, 1u << 20, 1u << 20);
    png_set_chunk_malloc_max(c.png, 64u << 20);
    // Text chunks are passed over unkept: no decode takes them, and an
    // editor's XMP in one (its history) grows to tens of MB.
    static constexpr png_byte kText[] = "iTXt\0tEXt\0zTXt";
    // These are three 5-byte entries, each chunk name ending in a NUL; the last NUL is the
    // literal's own terminator.
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, kText, 3);
    // A disk errno, when set, is the reason; otherwise libpng's message is.
    const auto why = [&] { return source.readErrno != 0 ? readFailure(source.readErrno) : std::string(c.error); };
    if (!readHeader(c)) {
        logReason("png: " + path + ": " + why());
        return std::nullopt;
    }
    if (!acceptableSize(c.w, c.h, "png: " + path)) return std::nullopt;
    if (c.channels < 1 || c.channels > 4 || (c.bits != 8 && c.bits != 16)) {
        logReason("png: " + path + ": unsupported layout");
        return std::nullopt;
    }
    const std::size_t rowBytes = png_get_rowbytes(c.png, c.info);
    // An interlaced file needs every row at once (rowBytes x h); otherwise one row is reused.
    rows.resize(c.interlaced ? rowBytes * c.h : rowBytes);
    std::vector<png_bytep> rowPtrs;
    if (c.interlaced) {
        rowPtrs.resize(c.h);
        for (png_uint_32 y = 0; y < c.h; ++y) rowPtrs[y] = rows.data() + std::size_t(y) * rowBytes;
    }
    c.rowPtrs = &rowPtrs;
    std::optional<BandReducer> reducer;
    // A factor above 1 reduces band by band into r, converting through the reducer's table for
    // this bit depth. Otherwise the full-size image is allocated.
    if (const int factor = BandReducer::factorFor(int(c.w), int(c.h), minLongSide); factor > 1) {
        reducer.emplace(int(c.w), int(c.h), factor, 1, r);
        c.reducer = &*reducer;
        c.table = reducer->lightTable(c.bits);
    } else {
        r.image = Image(int(c.w), int(c.h));
    }
    if (!readPixels(c)) {
        logReason("png: " + path + ": " + why());
        return std::nullopt;
    }
    // This is called once, after readPixels has delivered every band.
    if (reducer) reducer->finish(r);
    r.nativeWidth = int(c.w);
    r.nativeHeight = int(c.h);
    r.bitsPerSample = c.bits;
    return r;
}

namespace {

// The write context: libpng's io pointer, used for appending output, and its error pointer, used
// for the message.
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string* out = nullptr;
    char error[200] = {};
};

void pngWriteData(png_structp png, png_bytep data, png_size_t n) {
    static_cast<PngWrite*>(png_get_io_ptr(png))->out->append(reinterpret_cast<const char*>(data), n);
}
// There is nothing to flush, since the output is a string in memory.
void pngFlush(png_structp) {}
void pngWriteError(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<PngWrite*>(png_get_error_ptr(png));
    std::snprintf(ctx->error, sizeof ctx->error, "%s", msg);
    png_longjmp(png, 1);
}

bool writeAll(PngWrite& c, int w, int h, int bits, int channels, const std::uint8_t* px, std::size_t rowBytes,
              const std::vector<std::uint8_t>& icc, int level) {
    // Any libpng error while writing returns here as false, with c.error set.
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_set_write_fn(c.png, &c, pngWriteData, pngFlush);
    png_set_IHDR(c.png, c.info, png_uint_32(w), png_uint_32(h), bits,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty())
        png_set_iCCP(c.png, c.info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), png_uint_32(icc.size()));
    png_set_compression_level(c.png, level);
    // The fast level also fixes the Sub filter for every row, instead of libpng's default filter
    // choice.
    if (level <= 1) png_set_filter(c.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(c.png, c.info);
    // Set after png_write_info, so the rendered words are swapped on the way out, mirroring the
    // swap on reading.
    if (bits == 16) png_set_swap(c.png);
    for (int y = 0; y < h; ++y) png_write_row(c.png, px + std::size_t(y) * rowBytes);
    png_write_end(c.png, c.info);
    return true;
}

}  // namespace

std::optional<std::string> writePng(const Image& img, const EncodeOptions& o, int bits) {
    if (img.empty()) return std::nullopt;
    const int channels = o.alpha ? 4 : 3;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> words;
    const std::uint8_t* px;
    std::size_t rowBytes;
    if (bits == 16) {
        // Each channel sample takes two bytes, so a row is width x channels x 2 bytes.
        words = renderWords16(img, channels);
        px = reinterpret_cast<const std::uint8_t*>(words.data());
        rowBytes = std::size_t(img.width()) * channels * 2;
    } else {
        bytes = renderBytes8(img, channels);
        px = bytes.data();
        rowBytes = std::size_t(img.width()) * channels;
    }
    std::string out;
    PngWrite c;
    c.out = &out;
    c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, pngWriteError, pngWarning);
    if (!c.png) return std::nullopt;
    c.info = png_create_info_struct(c.png);
    struct Cleanup {
        PngWrite& c;
        ~Cleanup() { png_destroy_write_struct(&c.png, c.info ? &c.info : nullptr); }
    } cleanup{c};
    if (!c.info) return std::nullopt;
    // Uses zlib level 1 when fast compression is asked for, and 6 otherwise.
    if (!writeAll(c, img.width(), img.height(), bits, channels, px, rowBytes, iccProfile(o.space),
                  o.fastCompression ? 1 : 6)) {
        logReason(std::string("png encode: ") + c.error);
        return std::nullopt;
    }
    return out;
}

}  // namespace orv::imaging::codec
