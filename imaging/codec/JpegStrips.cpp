// JPEG encoding on every core. One libjpeg pass over a 24-megapixel picture
// is a single thread for a third of a second, longer than the rest of the
// write. The picture is cut into horizontal strips whose heights are whole
// MCU rows; each strip is encoded on its own with the same settings and a
// restart marker after every MCU row, so every strip's data starts with a
// fresh DC prediction, as the data after a restart marker does. The strips'
// data is then joined under the first strip's headers (its height made the
// whole picture's) with the restart markers numbered on across the joins.
// Decoders see one baseline JPEG with a restart interval of one MCU row:
// the same pixels as one pass without restarts, a few hundred bytes longer.
#include "imaging/codec/Internal.h"

#include "imaging/Log.h"
#include "imaging/PixelMemory.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <jpeglib.h>

namespace orv::imaging::codec {

namespace {

constexpr std::uint8_t kMarker = 0xFF, kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kRST0 = 0xD0, kRST7 = 0xD7;

struct ErrorExit {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    c->err->format_message(c, text);
    logReason(std::string("jpeg encode: ") + text);
    std::longjmp(reinterpret_cast<ErrorExit*>(c->err)->jump, 1);
}

void quiet(j_common_ptr, int) {}

// One strip as a complete JPEG in a malloc'd buffer (free with std::free).
// Only plain data lives in this frame: a longjmp out of libjpeg skips no
// destructor.
bool encodeStrip(const std::uint8_t* rgb, int w, int rows, int quality, bool fullChroma, bool restarts,
                 unsigned char** out, unsigned long* size) {
    jpeg_compress_struct c;
    ErrorExit err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    err.mgr.emit_message = quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(rows);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // What TurboJPEG's compressor does by default: the fast DCT, standard
    // Huffman tables.
    c.dct_method = JDCT_IFAST;
    c.optimize_coding = FALSE;
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = fullChroma ? 1 : 2;
    for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (restarts) c.restart_in_rows = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(c.next_scanline) * std::size_t(w) * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

struct Malloced {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    ~Malloced() { std::free(data); }
};

// Where the entropy-coded data of a JPEG starts (after the SOS segment) and
// where its SOF segment is; false when the headers do not read as expected.
bool findScan(const unsigned char* d, std::size_t n, std::size_t& sof, std::size_t& scan) {
    if (n < 4 || d[0] != kMarker || d[1] != kSOI) return false;
    std::size_t p = 2;
    sof = 0;
    while (p + 4 <= n) {
        if (d[p] != kMarker) return false;
        const std::uint8_t m = d[p + 1];
        const std::size_t len = std::size_t(d[p + 2]) << 8 | d[p + 3];
        if (m >= 0xC0 && m <= 0xC2) sof = p;
        if (m == kSOS) {
            scan = p + 2 + len;
            return sof != 0 && scan <= n;
        }
        p += 2 + len;
    }
    return false;
}

// Appends a strip's entropy-coded data, its restart markers numbered on from
// `firstRestart`. Stuffed bytes (FF 00) are copied as they are.
void appendScan(std::string& out, const unsigned char* d, std::size_t from, std::size_t to, int firstRestart) {
    std::size_t start = out.size();
    out.append(reinterpret_cast<const char*>(d + from), to - from);
    for (std::size_t i = start; i + 1 < out.size(); ++i) {
        auto& next = reinterpret_cast<unsigned char&>(out[i + 1]);
        if (static_cast<unsigned char>(out[i]) == kMarker && next >= kRST0 && next <= kRST7) {
            next = std::uint8_t(kRST0 + ((next - kRST0 + firstRestart) & 7));
            ++i;
        }
    }
}

}  // namespace

std::optional<std::string> encodeJpegStrips(int w, int h, int quality, bool fullChroma, const JpegRowSource& rows,
                                            int stripMcuRows) {
    if (w <= 0 || h <= 0 || h > 65535 || w > 65535) return std::nullopt;
    const int mcuRows = fullChroma ? 8 : 16;
    // About two strips a core, of at least 4 MCU rows: a thumbnail of a
    // thousand pixels is still shared among the cores.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int perStrip = (h + 2 * cores - 1) / (2 * cores);
    const int stripRows = stripMcuRows > 0 ? stripMcuRows * mcuRows
                                           : std::max(4 * mcuRows, (perStrip + mcuRows - 1) / mcuRows * mcuRows);
    const int strips = (h + stripRows - 1) / stripRows;
    const bool restarts = strips > 1;

    std::vector<Malloced> encoded(static_cast<std::size_t>(strips));
    std::vector<char> ok(static_cast<std::size_t>(strips), 0);
    tbb::parallel_for(0, strips, [&](int s) {
        const int y0 = s * stripRows, y1 = std::min(h, y0 + stripRows);
        PixelVector<std::uint8_t> rgb(std::size_t(w) * 3 * std::size_t(y1 - y0));
        rows(y0, y1, rgb.data());
        Malloced& e = encoded[std::size_t(s)];
        ok[std::size_t(s)] = encodeStrip(rgb.data(), w, y1 - y0, quality, fullChroma, restarts, &e.data, &e.size);
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
    if (strips == 1) return std::string(reinterpret_cast<const char*>(encoded[0].data), encoded[0].size);

    std::size_t sof = 0, scan = 0;
    const Malloced& first = encoded[0];
    if (!findScan(first.data, first.size, sof, scan)) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(first.data), scan);
    // The frame's height: bytes 5 and 6 of the SOF segment.
    out[sof + 5] = char(h >> 8);
    out[sof + 6] = char(h & 0xFF);
    for (int s = 0; s < strips; ++s) {
        const Malloced& e = encoded[std::size_t(s)];
        std::size_t sSof = 0, sScan = 0;
        if (!findScan(e.data, e.size, sSof, sScan) || e.size < sScan + 2 || e.data[e.size - 2] != kMarker ||
            e.data[e.size - 1] != kEOI)
            return std::nullopt;
        // The restart before this strip's first MCU row ends the previous
        // interval; the markers inside follow it.
        const int firstRow = s * stripRows / mcuRows;
        if (s > 0) {
            out.push_back(char(kMarker));
            out.push_back(char(kRST0 + ((firstRow - 1) & 7)));
        }
        appendScan(out, e.data, sScan, e.size - 2, firstRow);
    }
    out.push_back(char(kMarker));
    out.push_back(char(kEOI));
    return out;
}

}  // namespace orv::imaging::codec
