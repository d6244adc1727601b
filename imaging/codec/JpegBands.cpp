// One JPEG read by several libjpeg decoders side by side, each writing a band
// of rows, with the settings TurboJPEG uses (accurate integer DCT, smooth
// upsampling): the rows of one pass, sooner.
//
// A file with restart markers at the ends of rows of blocks (as this
// program's own encoder and many cameras write them) splits there: each
// band's data, with the restart interval above and below it for the
// upsampling's neighbouring rows, becomes a small JPEG of its own under the
// file's headers, and every decoder does only its share of the work.
//
// Without such markers the entropy decode can only run from the start of the
// data. Skipping rows still decodes their coefficients but leaves out the
// inverse DCT, the upsampling and the colour conversion, so a few decoders,
// each skipping to a band of its own, still finish sooner than one: the
// bands are cut so that they finish together (a band further down is
// shorter).
#include "imaging/codec/Internal.h"

#include "imaging/Parallel.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace orv::imaging::codec {

namespace {

constexpr std::uint8_t kMarker = 0xFF, kSOF0 = 0xC0, kSOF1 = 0xC1, kDHT = 0xC4, kDAC = 0xCC, kRST0 = 0xD0,
                       kRST7 = 0xD7, kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDRI = 0xDD;

// Skipping decoders beyond this many cost processor time without making the
// picture sooner: each still decodes the data before its band.
constexpr int kMostSkippingDecoders = 3;

struct ErrorExit {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool warned = false;
};

[[noreturn]] void onError(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorExit*>(c->err)->jump, 1); }

// Any warning (data running out, a corrupt segment) sends the file back to
// the one-pass decode, which decides what such a file gives.
void onMessage(j_common_ptr c, int level) {
    if (level < 0) reinterpret_cast<ErrorExit*>(c->err)->warned = true;
}

enum class Band { ok, unsuitable, failed };

// What one decoder does with the rows of the JPEG it reads.
struct BandRows {
    int width = 0, height = 0;  // the picture it must give at num/denom
    int skip = 0;               // rows skipped (their coefficients still decoded)
    int discard = 0;            // rows then decoded and dropped (neighbours of the band)
    int keep = 0;               // rows then written at `out`
    std::uint8_t* out = nullptr;
};

// Only plain data lives in this frame: a longjmp out of libjpeg skips no
// destructor.
Band decodeRows(const unsigned char* data, std::size_t size, int num, int denom, const BandRows& b,
                std::uint8_t* scratch) {
    jpeg_decompress_struct d;
    ErrorExit err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    err.mgr.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return Band::failed;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.progressive_mode || jpeg_has_multiple_scans(&d) ||
        (d.jpeg_color_space != JCS_YCbCr && d.jpeg_color_space != JCS_GRAYSCALE && d.jpeg_color_space != JCS_RGB)) {
        jpeg_destroy_decompress(&d);
        return Band::unsuitable;
    }
    d.out_color_space = JCS_EXT_RGBA;
    d.scale_num = unsigned(num);
    d.scale_denom = unsigned(denom);
    d.dct_method = JDCT_ISLOW;
    d.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&d);
    if (int(d.output_width) != b.width || int(d.output_height) != b.height) {
        jpeg_destroy_decompress(&d);
        return Band::unsuitable;
    }
    if (b.skip > 0 && jpeg_skip_scanlines(&d, JDIMENSION(b.skip)) != JDIMENSION(b.skip)) {
        jpeg_destroy_decompress(&d);
        return Band::failed;
    }
    const std::size_t stride = std::size_t(b.width) * 4;
    const int first = b.skip + b.discard, end = first + b.keep;
    while (int(d.output_scanline) < end) {
        JSAMPROW rows[16];
        const int at = int(d.output_scanline);
        const int n = at < first ? 1 : std::min(16, end - at);
        for (int i = 0; i < n; ++i) rows[i] = at < first ? scratch : b.out + std::size_t(at - first + i) * stride;
        if (jpeg_read_scanlines(&d, rows, JDIMENSION(n)) == 0) break;
    }
    // The band that holds the last row reads on to the end of the data: a
    // picture is whole only when its decoder got there. A file whose length
    // was set before it was filled has zeros where its data should be, and
    // zeros decode as rows without a word; only the missing end says so
    // (the warning then hands the file to the one-pass decode, which judges
    // it as every other decode of the file is judged).
    if (int(d.output_scanline) == end && end == int(d.output_height)) jpeg_finish_decompress(&d);
    const bool whole = int(d.output_scanline) >= end && !err.warned;
    // Other bands leave the rest of the file unread: abort rather than finish.
    jpeg_abort_decompress(&d);
    jpeg_destroy_decompress(&d);
    return whole ? Band::ok : Band::failed;
}

// Where the restart intervals of a single-scan sequential JPEG lie.
struct RestartLayout {
    std::size_t sof = 0;                 // the SOF marker
    std::size_t scan = 0;                // the first byte of entropy-coded data
    std::vector<std::size_t> starts;     // each interval's first byte
    std::vector<std::size_t> ends;       // one past each interval's last byte
    int height = 0;                      // the frame's rows
    int rowsPerInterval = 0;             // in pixel rows of the frame
};

std::optional<RestartLayout> restartLayout(const unsigned char* d, std::size_t n) {
    if (n < 4 || d[0] != kMarker || d[1] != kSOI) return std::nullopt;
    RestartLayout l;
    int width = 0, comps = 0, maxH = 1, maxV = 1, interval = 0;
    std::size_t p = 2;
    for (;;) {
        if (p + 4 > n || d[p] != kMarker) return std::nullopt;
        const std::uint8_t m = d[p + 1];
        const std::size_t len = std::size_t(d[p + 2]) << 8 | d[p + 3];
        if (len < 2 || p + 2 + len > n) return std::nullopt;
        const unsigned char* s = d + p + 4;
        if (m == kSOF0 || m == kSOF1) {
            if (len < 8) return std::nullopt;
            l.sof = p;
            l.height = s[1] << 8 | s[2];
            width = s[3] << 8 | s[4];
            comps = s[5];
            if (comps < 1 || len < 8 + 3 * std::size_t(comps)) return std::nullopt;
            for (int c = 0; c < comps; ++c) {
                maxH = std::max(maxH, s[7 + 3 * c] >> 4);
                maxV = std::max(maxV, s[7 + 3 * c] & 15);
            }
        } else if (m >= 0xC2 && m <= 0xCF && m != kDHT && m != kDAC) {
            return std::nullopt;  // progressive, lossless or arithmetic coding
        } else if (m == kDRI && len == 4) {
            interval = s[0] << 8 | s[1];
        } else if (m == kSOS) {
            // Every component in the one scan.
            if (l.sof == 0 || s[0] != comps) return std::nullopt;
            l.scan = p + 2 + len;
            break;
        }
        p += 2 + len;
    }
    if (l.height <= 0 || width <= 0 || interval <= 0) return std::nullopt;
    // One component alone is coded in 8 x 8 blocks whatever its sampling.
    const int mcuW = comps == 1 ? 8 : 8 * maxH, mcuH = comps == 1 ? 8 : 8 * maxV;
    const int perRow = (width + mcuW - 1) / mcuW, mcuRows = (l.height + mcuH - 1) / mcuH;
    if (interval % perRow != 0) return std::nullopt;
    l.rowsPerInterval = interval / perRow * mcuH;
    const std::int64_t intervals = (std::int64_t(perRow) * mcuRows + interval - 1) / interval;
    l.starts.push_back(l.scan);
    // The markers in the data: restarts numbered in turn, then the end.
    for (std::size_t q = l.scan;;) {
        const auto* f = static_cast<const unsigned char*>(std::memchr(d + q, kMarker, n - q));
        if (!f || f + 1 >= d + n) return std::nullopt;
        const std::size_t at = std::size_t(f - d);
        const std::uint8_t m = d[at + 1];
        if (m == 0) {
            q = at + 2;
            continue;
        }
        if (m >= kRST0 && m <= kRST7) {
            if (m != kRST0 + (l.ends.size() & 7) || std::int64_t(l.starts.size()) >= intervals) return std::nullopt;
            l.ends.push_back(at);
            l.starts.push_back(at + 2);
            q = at + 2;
            continue;
        }
        if (m != kEOI) return std::nullopt;  // fill bytes, another scan, a DNL: one pass
        l.ends.push_back(at);
        break;
    }
    if (std::int64_t(l.starts.size()) != intervals) return std::nullopt;
    return l;
}

// Intervals [from, to) of the file as a JPEG of their own: the file's
// headers with the frame's height cut to those rows, their data with the
// restarts numbered from 0, and the end.
std::string intervalsAsJpeg(const unsigned char* d, const RestartLayout& l, std::size_t from, std::size_t to) {
    std::string out(reinterpret_cast<const char*>(d), l.scan);
    const int rows = std::min(l.height, int(to) * l.rowsPerInterval) - int(from) * l.rowsPerInterval;
    out[l.sof + 5] = char(rows >> 8);
    out[l.sof + 6] = char(rows & 0xFF);
    for (std::size_t i = from; i < to; ++i) {
        out.append(reinterpret_cast<const char*>(d + l.starts[i]), l.ends[i] - l.starts[i]);
        out.push_back(char(kMarker));
        out.push_back(char(i + 1 < to ? kRST0 + ((i - from) & 7) : kEOI));
    }
    return out;
}

// The worse of two outcomes, kept across threads.
void noteWorse(std::atomic<int>& worst, Band b) {
    int cur = worst.load();
    while (int(b) > cur && !worst.compare_exchange_weak(cur, int(b))) {}
}

JpegBandsResult resultOf(const std::atomic<int>& worst) {
    switch (Band(worst.load())) {
        case Band::ok: return JpegBandsResult::decoded;
        case Band::unsuitable: return JpegBandsResult::unsuitable;
        case Band::failed: break;
    }
    return JpegBandsResult::failed;
}

// Decoders on bands between restart markers; none when the file's markers
// do not allow it (the caller then skips instead).
std::optional<JpegBandsResult> decodeBetweenRestarts(const unsigned char* data, std::size_t size, int num, int denom,
                                                     int sw, int sh, std::uint8_t* px, int decoders,
                                                     const std::function<void(int, int)>& onBand) {
    const auto l = restartLayout(data, size);
    if (!l) return std::nullopt;
    // Output rows per interval must be whole at this scale.
    if ((std::int64_t(l->rowsPerInterval) * num) % denom != 0) return std::nullopt;
    const int outPerInterval = int(std::int64_t(l->rowsPerInterval) * num / denom);
    const int intervals = int(l->starts.size());
    // Each band decodes an interval above and below its own: at least
    // four intervals a band keep that overhead small.
    const int bands = std::min(decoders, intervals / 4);
    if (bands < 2) return std::nullopt;
    std::atomic<int> worst{int(Band::ok)};
    const std::size_t stride = std::size_t(sw) * 4;
    tbb::parallel_for(0, bands, 1, [&](int k) {
        const int a = int(std::int64_t(intervals) * k / bands), b = int(std::int64_t(intervals) * (k + 1) / bands);
        const int from = std::max(0, a - 1), to = std::min(intervals, b + 1);
        const std::string jpeg = intervalsAsJpeg(data, *l, std::size_t(from), std::size_t(to));
        const int rows = std::min(l->height, to * l->rowsPerInterval) - from * l->rowsPerInterval;
        const int y0 = a * outPerInterval, y1 = b == intervals ? sh : b * outPerInterval;
        BandRows r;
        r.width = sw;
        r.height = int((std::int64_t(rows) * num + denom - 1) / denom);
        r.discard = (a - from) * outPerInterval;
        r.keep = y1 - y0;
        r.out = px + std::size_t(y0) * stride;
        std::vector<std::uint8_t> scratch(stride);
        const Band got = y1 > y0 ? decodeRows(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), num,
                                              denom, r, scratch.data())
                                 : Band::ok;
        if (got != Band::ok) return noteWorse(worst, got);
        if (onBand && y1 > y0) onBand(y0, y1);
    });
    return resultOf(worst);
}

}  // namespace

LanczosAsRowsArrive::LanczosAsRowsArrive(const Image& source, int w, int h, double extentW, double extentH)
    : source_(source), rows_(source.width(), source.height(), w, h, extentW, extentH), out_(w, h),
      in_(std::size_t(source.height()), 0), made_(std::size_t(h), 0) {}

void LanczosAsRowsArrive::arrived(int y0, int y1) {
    std::vector<int> ready;
    {
        // The lock also hands the rows other threads wrote over to this one.
        std::lock_guard lk(mu_);
        std::fill(in_.begin() + y0, in_.begin() + y1, char(1));
        for (int y = 0; y < rows_.height(); ++y) {
            if (made_[std::size_t(y)]) continue;
            const auto first = in_.begin() + rows_.firstRow(y), end = in_.begin() + rows_.endRow(y);
            if (std::find(first, end, char(0)) != end) continue;
            made_[std::size_t(y)] = 1;
            ready.push_back(y);
        }
    }
    forEachRowBand(int(ready.size()), [&](int i0, int i1) {
        std::vector<float> scratch(std::size_t(source_.width()) * Image::kChannels);
        for (int i = i0; i < i1; ++i) {
            const int y = ready[std::size_t(i)];
            rows_.makeRow(y, source_, 0, out_.row(y), scratch.data());
        }
    }, 4);
}

std::vector<int> jpegBandStarts(int height, int bands, double skipCost) {
    bands = std::clamp(bands, 1, std::max(1, height / 16));
    // Band k starts at s_k and costs skipCost·s_k + (s_{k+1} − s_k) per row
    // of a whole decode; all equal when s_{k+1} = t + (1 − skipCost)·s_k.
    const double q = std::clamp(1.0 - skipCost, 0.0, 1.0);
    double sum = 0, term = 1;
    for (int k = 0; k < bands; ++k, term *= q) sum += term;
    const double t = 1.0 / sum;
    std::vector<int> starts{0};
    double s = 0;
    for (int k = 1; k < bands; ++k) {
        s = t + q * s;
        // On a multiple of 16 rows: whole groups of rows for every scale.
        const int row = int(s * height) / 16 * 16;
        if (row > starts.back() && row < height) starts.push_back(row);
    }
    return starts;
}

JpegBandsResult decodeJpegRgbaInBands(const unsigned char* data, std::size_t size, int num, int denom, int sw, int sh,
                                      std::uint8_t* px, int decoders, const std::function<void(int, int)>& onBand) {
    if (auto r = decodeBetweenRestarts(data, size, num, denom, sw, sh, px, decoders, onBand)) return *r;
    const std::vector<int> starts = jpegBandStarts(sh, std::min(decoders, kMostSkippingDecoders), kJpegSkipCost);
    const int n = int(starts.size());
    if (n < 2) return JpegBandsResult::unsuitable;
    std::atomic<int> worst{int(Band::ok)};
    const std::size_t stride = std::size_t(sw) * 4;
    tbb::parallel_for(0, n, 1, [&](int k) {
        const int y0 = starts[std::size_t(k)], y1 = k + 1 < n ? starts[std::size_t(k) + 1] : sh;
        BandRows r;
        r.width = sw;
        r.height = sh;
        r.skip = y0;
        r.keep = y1 - y0;
        r.out = px + std::size_t(y0) * stride;
        const Band got = decodeRows(data, size, num, denom, r, nullptr);
        if (got != Band::ok) return noteWorse(worst, got);
        if (onBand) onBand(y0, y1);
    });
    return resultOf(worst);
}

}  // namespace orv::imaging::codec
