// PNG for the page's preview files, compressed on all cores. A preview is
// written every time a slider comes to rest, and one deflate stream over a
// 1500 x 1000 picture takes longer than the whole render. The rows are cut
// into bands, each band deflated on its own (fastest level, each row with
// the Sub filter, which never looks at the row above) and the raw deflate
// streams joined with byte-aligned flushes into one zlib stream, whose
// checksum is the combination of the bands' checksums. The chunks around it
// are written here too, since libpng cannot take data compressed elsewhere.
#include "imaging/codec/Internal.h"

#include "imaging/Log.h"
#include "imaging/Render.h"
#include "imaging/color/Icc.h"

#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

namespace orv::imaging::codec {

namespace {

void putBig32(std::string& out, std::uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void putChunk(std::string& out, std::string_view type, std::string_view data) {
    putBig32(out, std::uint32_t(data.size()));
    const std::size_t typeAt = out.size();
    out.append(type);
    out.append(data);
    const auto* p = reinterpret_cast<const Bytef*>(out.data() + typeAt);
    putBig32(out, std::uint32_t(crc32(crc32(0, nullptr, 0), p, uInt(type.size() + data.size()))));
}

struct Band {
    std::string deflated;
    uLong adler = 1;
    std::size_t length = 0;  // filtered bytes in the band
    bool ok = false;
};

// Filters rows [y0, y1) and deflates them as raw deflate data; the last band
// ends the stream, the others end on a byte boundary with a sync flush.
void deflateBand(Band& band, const std::uint8_t* px, std::size_t rowBytes, int bpp, int y0, int y1, bool last) {
    std::vector<std::uint8_t> filtered(std::size_t(y1 - y0) * (rowBytes + 1));
    std::uint8_t* f = filtered.data();
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = px + std::size_t(y) * rowBytes;
        *f++ = 1;  // Sub
        for (int i = 0; i < bpp; ++i) *f++ = row[i];
        for (std::size_t i = std::size_t(bpp); i < rowBytes; ++i) *f++ = std::uint8_t(row[i] - row[i - std::size_t(bpp)]);
    }
    band.length = filtered.size();
    band.adler = adler32(adler32(0, nullptr, 0), filtered.data(), uInt(filtered.size()));

    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    band.deflated.resize(deflateBound(&z, uLong(filtered.size())) + 16);
    z.next_in = filtered.data();
    z.avail_in = uInt(filtered.size());
    z.next_out = reinterpret_cast<Bytef*>(band.deflated.data());
    z.avail_out = uInt(band.deflated.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    band.ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
    band.deflated.resize(z.total_out);
    deflateEnd(&z);
}

}  // namespace

std::optional<std::string> writePngFast(const Image& img, const EncodeOptions& o) {
    if (img.empty()) return std::nullopt;
    const int channels = o.alpha ? 4 : 3;
    const std::vector<std::uint8_t> bytes = renderBytes8(img, channels);
    const int w = img.width(), h = img.height();
    const std::size_t rowBytes = std::size_t(w) * channels;

    // Bands of at least 32 rows: smaller ones cost more in deflate set-up
    // than they save.
    const int bands = std::clamp(h / 32, 1, 64);
    std::vector<Band> parts{std::size_t(bands)};
    auto deflateOne = [&](int b) {
        const int y0 = int(std::int64_t(h) * b / bands), y1 = int(std::int64_t(h) * (b + 1) / bands);
        deflateBand(parts[std::size_t(b)], bytes.data(), rowBytes, channels, y0, y1, b == bands - 1);
    };
    if (bands == 1) deflateOne(0);  // a small picture: not worth a task
    else tbb::parallel_for(0, bands, deflateOne);
    std::string idat = "\x78\x01";  // deflate, 32 KiB window, fastest level
    uLong adler = 1;
    for (const Band& p : parts) {
        if (!p.ok) {
            logReason("png encode: deflate failed");
            return std::nullopt;
        }
        idat += p.deflated;
        adler = adler32_combine(adler, p.adler, z_off_t(p.length));
    }
    putBig32(idat, std::uint32_t(adler));

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    putBig32(ihdr, std::uint32_t(w));
    putBig32(ihdr, std::uint32_t(h));
    ihdr += char(8);                       // bits per sample
    ihdr += char(channels == 4 ? 6 : 2);   // RGB with alpha, or RGB
    ihdr.append(3, '\0');                  // deflate, adaptive filters, no interlace
    putChunk(out, "IHDR", ihdr);

    const std::vector<std::uint8_t> icc = iccProfile(o.space);
    if (!icc.empty()) {
        uLongf packedSize = compressBound(uLong(icc.size()));
        std::string packed(packedSize, '\0');
        if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, icc.data(), uLong(icc.size()), 6) == Z_OK) {
            packed.resize(packedSize);
            std::string iccp("ICC Profile");
            iccp += '\0';
            iccp += '\0';  // compression method: deflate
            iccp += packed;
            putChunk(out, "iCCP", iccp);
        }
    }
    // IDAT chunks of at most 8 MiB, as writers usually cut them.
    constexpr std::size_t kChunk = std::size_t(8) << 20;
    for (std::size_t at = 0; at < idat.size(); at += kChunk)
        putChunk(out, "IDAT", std::string_view(idat).substr(at, kChunk));
    putChunk(out, "IEND", {});
    return out;
}

}  // namespace orv::imaging::codec
