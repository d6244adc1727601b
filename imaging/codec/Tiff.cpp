// TIFF through libtiff: 8/16-bit integers and 32-bit floats, strips or
// tiles, contiguous samples, with the embedded ICC profile. Other layouts
// (palette, CMYK, YCbCr, 1-bit...) go through libtiff's RGBA reader at 8 bits.
#include "imaging/codec/Internal.h"

#include "imaging/Log.h"
#include "imaging/Render.h"
#include "imaging/color/Icc.h"
#include "platform/files.h"

#include <tiffio.h>
#include <libdeflate.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace orv::imaging::codec {

namespace {

struct TiffErrors {
    std::string first;
    // errno of the first read the disk failed (EIO, ENOTCONN...); 0: none.
    int readErrno = 0;
};

// libtiff's words for a strip or tile the file holds too little of name the
// row its handle read last (4294967295 on a fresh handle), not the part it
// was reading: said in ours, with what libtiff knows of the part.
std::string cutShortInWords(const std::string& said) {
    const bool read = said.starts_with("Read error at "), seek = said.starts_with("Seek error at ");
    if (!read && !seek) return said;
    const char* m = said.c_str();
    // The part, when libtiff names it: ", strip N" or ", tile N".
    std::string part = said.find(", col ") != std::string::npos ? "a tile" : "a strip";
    unsigned long long unit = 0, got = 0, expected = 0;
    for (const char* kind : {"strip", "tile"}) {
        const std::string key = std::string(", ") + kind + " ";
        if (const std::size_t at = said.find(key); at != std::string::npos &&
                                                   std::sscanf(m + at + key.size(), "%llu", &unit) == 1)
            part = std::string(kind) + " " + std::to_string(unit);
    }
    if (const std::size_t at = said.find("; got "); read && at != std::string::npos &&
                                                     std::sscanf(m + at, "; got %llu bytes, expected %llu", &got, &expected) == 2)
        return "the file ends early: " + part + " holds " + std::to_string(got) + " of its " +
               std::to_string(expected) + " bytes";
    return "the file ends early: " + part + (seek ? " lies past its end" : " is cut short");
}

int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* e = static_cast<TiffErrors*>(user);
    if (e && e->first.empty()) {
        char buf[256];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        e->first = cutShortInWords(buf);
    }
    return 1;
}
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { if (t) TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The opened file as libtiff reads it: the descriptor, where a read the
// disk failed is told, where libtiff reads next, and where the counts of
// values no decode takes lie (libtiff sees them as 0: see untakenValues).
struct DescriptorSource {
    int fd = -1;
    TiffErrors* errors = nullptr;
    std::uint64_t at = 0;
    std::vector<std::uint64_t> hiddenCounts;
};

// Values of the main chain of directories that libtiff reads whole at every
// open and that no decode takes: the XMP packet (an editor's history grows
// to tens of MB), the editor's image resources and layers, IPTC. Each
// handle would hold its own copy of them, and a decode opens one a thread.
bool untakenByDecodes(std::uint16_t tag) { return tag == 700 || tag == 34377 || tag == 37724 || tag == 33723; }

// Where the counts of those values lie in a classic TIFF (a BigTIFF is left
// as it is): read here with a few small reads, as libtiff reads the same
// directories at its open.
std::vector<std::uint64_t> untakenValues(int fd) {
    std::vector<std::uint64_t> out;
    unsigned char head[8];
    if (::pread(fd, head, 8, 0) != 8) return out;
    const bool le = head[0] == 'I' && head[1] == 'I';
    if (!le && !(head[0] == 'M' && head[1] == 'M')) return out;
    auto u16 = [le](const unsigned char* b) { return le ? std::uint32_t(b[0] | b[1] << 8) : std::uint32_t(b[0] << 8 | b[1]); };
    auto u32 = [le](const unsigned char* b) {
        return le ? std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24
                  : std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[0]) << 24;
    };
    if (u16(head + 2) != 42) return out;
    std::vector<std::uint64_t> seen;
    std::vector<unsigned char> entries;
    for (std::uint64_t at = u32(head + 4); at >= 8 && seen.size() < 64; ) {
        if (std::find(seen.begin(), seen.end(), at) != seen.end()) break;
        seen.push_back(at);
        unsigned char n2[2];
        if (::pread(fd, n2, 2, off_t(at)) != 2) break;
        const std::uint32_t n = u16(n2);
        entries.resize(std::size_t(n) * 12 + 4);
        if (::pread(fd, entries.data(), entries.size(), off_t(at + 2)) != ssize_t(entries.size())) break;
        for (std::uint32_t i = 0; i < n; ++i)
            if (untakenByDecodes(std::uint16_t(u16(&entries[12 * i])))) out.push_back(at + 2 + 12 * i + 4);
        at = u32(&entries[12 * n]);
    }
    return out;
}

// A read the disk fails (a bad sector, a share gone, a USB disk pulled) is
// the end of the data here, never a negative count: libtiff adds what this
// returns to the bytes it has and clears its buffer from there, so a -1 made
// it write one byte before the buffer. Its "read error" then ends the decode.
tmsize_t sourceRead(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<DescriptorSource*>(h);
    std::size_t done = 0;
    while (size > 0 && done < std::size_t(size)) {
        const ssize_t n = ::read(s->fd, static_cast<char*>(buf) + done, std::size_t(size) - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && s->errors->readErrno == 0) s->errors->readErrno = errno;
        break;
    }
    for (const std::uint64_t c : s->hiddenCounts)
        for (std::uint64_t b = c; b < c + 4; ++b)
            if (b >= s->at && b < s->at + done) static_cast<unsigned char*>(buf)[b - s->at] = 0;
    s->at += done;
    return tmsize_t(done);
}
tmsize_t sourceWrite(thandle_t, void*, tmsize_t) {
    errno = EBADF;
    return 0;
}
toff_t sourceSeek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<DescriptorSource*>(h);
    const off_t at = ::lseek(s->fd, off_t(off), whence);
    if (at < 0) return toff_t(-1);
    s->at = std::uint64_t(at);
    return toff_t(at);
}
int sourceClose(thandle_t h) {
    auto* s = static_cast<DescriptorSource*>(h);
    const int rc = ::close(s->fd);
    delete s;
    return rc;
}
toff_t sourceSize(thandle_t h) {
    struct stat st {};
    return ::fstat(static_cast<DescriptorSource*>(h)->fd, &st) == 0 ? toff_t(st.st_size) : toff_t(0);
}
// Never mapped: a page the disk cannot give would stop the program, not a read.
int sourceMap(thandle_t, void**, toff_t*) { return 0; }
void sourceUnmap(thandle_t, void*, toff_t) {}

// Opens a file to read (mode "r..."); libtiff's messages and the disk's
// failed reads go to `errors`, which outlives the handle.
TiffPtr openTiff(const std::string& path, const char* mode, TiffErrors& errors) {
    // Read through a descriptor checked to be a regular file: libtiff's own
    // open would wait for good on a FIFO and read a device without end.
    platform::RegularFile file(path);
    if (!file) return nullptr;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onTiffError, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onTiffWarning, nullptr);
    // No single allocation beyond 1 GiB, whatever a strip or tile claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 30);
    auto source = std::make_unique<DescriptorSource>(DescriptorSource{file.fd(), &errors});
    if (mode[0] == 'r') source->hiddenCounts = untakenValues(file.fd());
    TiffPtr t(TIFFClientOpenExt(path.c_str(), mode, source.get(), sourceRead, sourceWrite, sourceSeek, sourceClose,
                                sourceSize, sourceMap, sourceUnmap, opts));
    TIFFOpenOptionsFree(opts);
    if (t) {
        // TIFFClose closes both now; a failed open left them to us.
        file.release();
        source.release();
    }
    return t;
}

// One reader of strips or tiles: a handle of its own on the file (libtiff
// handles are not shared between threads) and a buffer for one unit.
template <class T>
struct UnitReader {
    TiffErrors errors;
    TiffPtr handle;
    std::vector<T> buf;
};

template <class T>
using UnitReaders = tbb::enumerable_thread_specific<UnitReader<T>>;

// The calling thread's reader, its handle opened on first use.
template <class T>
UnitReader<T>& localReader(UnitReaders<T>& readers, const std::string& path, std::size_t bufElems) {
    UnitReader<T>& reader = readers.local();
    if (!reader.handle) {
        reader.handle = openTiff(path, "rm", reader.errors);
        reader.buf.resize(bufElems);
    }
    return reader;
}

// Keeps the first failure for the caller: libtiff's own message when the
// reader has one, else which part of the file failed.
template <class T>
void keepFirstError(std::mutex& mu, TiffErrors& errors, const UnitReader<T>& reader, const char* part, std::size_t index) {
    std::lock_guard lk(mu);
    if (errors.readErrno == 0) errors.readErrno = reader.errors.readErrno;
    if (errors.first.empty())
        errors.first = !reader.errors.first.empty() ? reader.errors.first
                                                    : std::string(part) + " " + std::to_string(index) + " unreadable";
}

// False when the disk failed a read of any reader (the first errno kept in
// `errors`): what libtiff made of the bytes it did get is not the picture.
template <class T>
bool noFailedRead(const UnitReaders<T>& readers, TiffErrors& errors) {
    for (const UnitReader<T>& reader : readers)
        if (reader.errors.readErrno != 0 && errors.readErrno == 0) errors.readErrno = reader.errors.readErrno;
    return errors.readErrno == 0;
}

// Reads units [0, count) with read(reader, unit) -> ok. Compressed strips
// and tiles decode independently, so several readers, each with its own
// handle on the file, share them out over the cores; `first` is the handle
// already open, used alone when there are few units. `readers` may be kept
// across calls so the handles are opened once per file.
template <class T, class Read>
bool readUnits(TIFF* first, const std::string& path, std::uint32_t count, std::size_t bufElems, TiffErrors& errors,
               UnitReaders<T>& readers, Read&& read) {
    if (count < 4) {
        UnitReader<T> one;
        one.buf.resize(bufElems);
        for (std::uint32_t u = 0; u < count; ++u)
            if (!read(first, one.buf, u)) return false;
        return true;
    }
    std::atomic<bool> failed{false};
    std::mutex mu;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, count, 1), [&](const tbb::blocked_range<std::uint32_t>& range) {
        UnitReader<T>& reader = localReader(readers, path, bufElems);
        for (std::uint32_t u = range.begin(); u != range.end() && !failed.load(std::memory_order_relaxed); ++u) {
            // Isolated: while this unit's rows are ingested in parallel, this
            // thread must not pick up another unit, which would take the same
            // reader and overwrite the buffer in use.
            bool ok = false;
            if (reader.handle)
                tbb::this_task_arena::isolate([&] { ok = read(reader.handle.get(), reader.buf, u); });
            if (ok) continue;
            failed = true;
            keepFirstError(mu, errors, reader, "unit", u);
        }
    });
    return !failed && noFailedRead(readers, errors);
}

// How a file's pixels are stored: strips of `rps` rows of `line` bytes, or
// tw x th tiles; `unitBytes` a strip or a tile. None when the sizes the
// header gives cannot hold w pixels of `channels` samples of `sampleBytes`.
struct Units {
    bool tiled = false;
    std::uint32_t tw = 0, th = 0, rps = 0;
    tmsize_t unitBytes = 0, line = 0;
    std::uint32_t rows() const { return tiled ? th : rps; }
};
std::optional<Units> unitsOf(TIFF* t, int w, int h, int channels, std::size_t sampleBytes) {
    Units u;
    u.tiled = TIFFIsTiled(t);
    if (u.tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &u.tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &u.th);
        u.unitBytes = TIFFTileSize(t);
        if (u.tw == 0 || u.th == 0 || u.unitBytes <= 0 ||
            std::uint64_t(u.unitBytes) < std::uint64_t(u.tw) * u.th * channels * sampleBytes)
            return std::nullopt;
        return u;
    }
    if (!TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &u.rps) || u.rps == 0) u.rps = std::uint32_t(h);
    u.rps = std::min<std::uint32_t>(u.rps, std::uint32_t(h));
    u.line = TIFFScanlineSize(t);
    if (u.line <= 0 || std::uint64_t(u.line) < std::uint64_t(w) * channels * sampleBytes) return std::nullopt;
    u.unitBytes = u.line * tmsize_t(u.rps);
    return u;
}

template <class T>
bool readLayout(TIFF* t, const std::string& path, RawRead& r, int channels, int alphaIndex, float scale,
                TiffErrors& errors) {
    const int w = r.image.width(), h = r.image.height();
    const auto units = unitsOf(t, w, h, channels, sizeof(T));
    if (!units) return false;
    UnitReaders<T> readers;
    if (units->tiled) {
        const std::uint32_t tw = units->tw, th = units->th;
        const tmsize_t tileBytes = units->unitBytes;
        const std::uint32_t across = (std::uint32_t(w) + tw - 1) / tw, down = (std::uint32_t(h) + th - 1) / th;
        return readUnits<T>(t, path, across * down, std::size_t(tileBytes) / sizeof(T) + 1, errors, readers,
                            [&](TIFF* handle, std::vector<T>& buf, std::uint32_t u) {
                                const std::uint32_t tx = (u % across) * tw, ty = (u / across) * th;
                                if (TIFFReadEncodedTile(handle, TIFFComputeTile(handle, tx, ty, 0, 0), buf.data(),
                                                        tileBytes) < 0)
                                    return false;
                                Image region = r.image.view({int(tx), int(ty), int(tw), int(th)});
                                ingestRows<T>(region, 0, region.height(), buf.data(), std::size_t(tw) * channels,
                                              channels, alphaIndex, scale);
                                return true;
                            });
    }
    const std::uint32_t rps = units->rps;
    const tmsize_t line = units->line;
    const std::uint32_t strips = (std::uint32_t(h) + rps - 1) / rps;
    return readUnits<T>(t, path, strips, std::size_t(units->unitBytes) / sizeof(T) + 1, errors, readers,
                        [&](TIFF* handle, std::vector<T>& buf, std::uint32_t s) {
                            const std::uint32_t y = s * rps, rows = std::min(rps, std::uint32_t(h) - y);
                            const tmsize_t want = line * tmsize_t(rows);
                            if (TIFFReadEncodedStrip(handle, s, buf.data(), want) < want) return false;
                            ingestRows<T>(r.image, int(y), int(rows), buf.data(), std::size_t(line) / sizeof(T),
                                          channels, alphaIndex, scale);
                            return true;
                        });
}

// Strips of more rows than this are read row by row when reducing.
constexpr std::uint32_t kMaxStripRowsInBand = 256;

// The same layouts read band by band into a reducer (a BandReducer or a
// LanczosBandReducer, made by `makeReducer` for the rows a unit holds): only
// the band's units are decoded at a time, and a tile that reaches into the
// next band is decoded again there.
template <class T, class MakeReducer>
bool readLayoutReduced(TIFF* t, const std::string& path, RawRead& r, int channels, int alphaIndex, float scale,
                       TiffErrors& errors, MakeReducer&& makeReducer) {
    const int w = r.nativeWidth, h = r.nativeHeight;
    const auto units = unitsOf(t, w, h, channels, sizeof(T));
    if (!units) return false;
    const bool tiled = units->tiled;
    const std::uint32_t tw = units->tw, th = units->th, rps = units->rps;
    const tmsize_t unitBytes = units->unitBytes, line = units->line;
    // Tall strips (a whole picture in one, say) are read row by row, in
    // order: nothing is decoded twice and no strip is held whole.
    const bool byRow = !tiled && rps > kMaxStripRowsInBand;
    const std::uint32_t unitRows = tiled ? th : byRow ? 1 : rps;
    const std::uint32_t across = tiled ? (std::uint32_t(w) + tw - 1) / tw : 1;
    auto reducer = makeReducer(int(std::min<std::uint32_t>(unitRows, std::uint32_t(h))));
    const float* table = std::is_integral_v<T> ? reducer.lightTable(int(sizeof(T) * 8)) : nullptr;
    // Fills rows [at, at + rows) of `into` from `src`, into light when the table allows.
    const auto ingest = [&](Image& into, int at, int rows, const T* src, std::size_t stride) {
        if constexpr (std::is_integral_v<T>) {
            if (table) return ingestRowsThrough<T>(table, into, at, rows, src, stride, channels, alphaIndex, scale);
        }
        ingestRows<T>(into, at, rows, src, stride, channels, alphaIndex, scale);
    };
    if (byRow) {
        std::vector<T> row(std::size_t(line) / sizeof(T) + 1);
        for (int y = 0; y < h; ++y) {
            if (TIFFReadScanline(t, row.data(), std::uint32_t(y), 0) < 0) return false;
            const int at = y % reducer.bandRows();
            ingest(reducer.band(), at, 1, row.data(), row.size());
            if (at + 1 == reducer.bandRows() || y + 1 == h) reducer.reduceBand(y - at, at + 1);
        }
        reducer.finish(r);
        return true;
    }
    UnitReaders<T> readers;
    for (int y0 = 0; y0 < h; y0 += reducer.bandRows()) {
        const int y1 = std::min(h, y0 + reducer.bandRows());
        Image& band = reducer.band();
        const std::uint32_t firstUnitRow = std::uint32_t(y0) / unitRows, lastUnitRow = std::uint32_t(y1 - 1) / unitRows;
        const bool ok = readUnits<T>(
            t, path, (lastUnitRow - firstUnitRow + 1) * across, std::size_t(unitBytes) / sizeof(T) + 1, errors,
            readers, [&](TIFF* handle, std::vector<T>& buf, std::uint32_t u) {
                const std::uint32_t uy = (firstUnitRow + u / across) * unitRows, ux = (u % across) * tw;
                const std::uint32_t urows = std::min(unitRows, std::uint32_t(h) - uy);
                if (tiled) {
                    if (TIFFReadEncodedTile(handle, TIFFComputeTile(handle, ux, uy, 0, 0), buf.data(), unitBytes) < 0)
                        return false;
                } else {
                    const tmsize_t want = line * tmsize_t(urows);
                    if (TIFFReadEncodedStrip(handle, uy / rps, buf.data(), want) < want) return false;
                }
                const int from = std::max(int(uy), y0), to = std::min(int(uy + urows), y1);
                const std::size_t stride = tiled ? std::size_t(tw) * channels : std::size_t(line) / sizeof(T);
                Image region = band.view({int(ux), from - y0, tiled ? int(tw) : w, to - from});
                ingest(region, 0, region.height(), buf.data() + std::size_t(from - int(uy)) * stride, stride);
                return true;
            });
        if (!ok) return false;
        reducer.reduceBand(y0, y1 - y0);
    }
    reducer.finish(r);
    return true;
}

}  // namespace

std::optional<PixelSize> tiffSize(const std::string& path) {
    TiffErrors errors;
    TiffPtr t = openTiff(path, "rm", errors);
    if (!t || errors.readErrno != 0) return std::nullopt;
    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h) || w == 0 ||
        h == 0 || w > 0x7fffffff || h > 0x7fffffff)
        return std::nullopt;
    return PixelSize{int(w), int(h)};
}

namespace {

// What the readers need of a file's first directory besides its pixels.
struct Layout {
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 1;
    int channels = 1, alphaIndex = -1;
    // Samples the readers copy straight: contiguous RGB or grey (with an
    // alpha at most used), 8- or 16-bit integers or floats.
    bool direct = false;
};

// Fills `r` with what the header says; none when the size is refused.
std::optional<Layout> readHeader(TIFF* t, const std::string& path, bool orient, RawRead& r) {
    Layout l;
    std::uint32_t w = 0, h = 0;
    std::uint16_t spp = 1, bps = 1, fmt = SAMPLEFORMAT_UINT, photo = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &fmt);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo)) photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (!acceptableSize(w, h, "tiff: " + path)) return std::nullopt;

    r.nativeWidth = int(w);
    r.nativeHeight = int(h);
    r.bitsPerSample = bps;
    r.orientation = orient ? orientation : 1;
    std::uint32_t iccLen = 0;
    void* iccData = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &iccData) && iccData && iccLen > 0)
        r.icc.assign(static_cast<std::uint8_t*>(iccData), static_cast<std::uint8_t*>(iccData) + iccLen);

    const int base = photo == PHOTOMETRIC_RGB ? 3 : 1;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 && extraTypes &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA))
        l.alphaIndex = base;
    const bool direct = planar == PLANARCONFIG_CONTIG && (photo == PHOTOMETRIC_RGB || photo == PHOTOMETRIC_MINISBLACK) &&
                        spp >= base && spp <= 16 &&
                        ((fmt == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) ||
                         (fmt == SAMPLEFORMAT_IEEEFP && bps == 32));
    // Grey reads as one sample (or grey + alpha); RGB may carry further
    // samples, of which only an alpha is used.
    const bool layoutOk = base == 3 || spp == 1 || (spp == 2 && l.alphaIndex == 1);
    l.w = w;
    l.h = h;
    l.bps = bps;
    l.channels = spp;
    l.direct = direct && layoutOk;
    // Float TIFFs without a profile hold scene-linear values.
    if (l.direct && fmt == SAMPLEFORMAT_IEEEFP) r.linear = r.icc.empty();
    return l;
}

}  // namespace

std::optional<RawRead> readTiff(const std::string& path, bool orient, int minLongSide, bool exactInBands) {
    TiffErrors errors;
    TiffPtr t = openTiff(path, "rm", errors);
    auto fail = [&](const std::string& why) {
        logReason("tiff: " + path + ": " +
                  (errors.readErrno != 0 ? readFailure(errors.readErrno) : errors.first.empty() ? why : errors.first));
        return std::nullopt;
    };
    if (!t) return fail("cannot open");
    if (errors.readErrno != 0) return fail("cannot read");
    RawRead r;
    const auto layout = readHeader(t.get(), path, orient, r);
    if (!layout) return std::nullopt;
    const std::uint32_t w = layout->w, h = layout->h;
    const std::uint16_t bps = layout->bps;
    const int alphaIndex = layout->alphaIndex;
    if (layout->direct) {
        const int channels = layout->channels;
        bool ok = false;
        const int factor = BandReducer::factorFor(int(w), int(h), minLongSide);
        const Size exact = fitWithin(int(w), int(h), minLongSide);
        auto readReduced = [&](auto makeReducer) {
            if (bps == 8)
                return readLayoutReduced<std::uint8_t>(t.get(), path, r, channels, alphaIndex, 1.0f / 255.0f, errors,
                                                       makeReducer);
            if (bps == 16)
                return readLayoutReduced<std::uint16_t>(t.get(), path, r, channels, alphaIndex, 1.0f / 65535.0f,
                                                        errors, makeReducer);
            return readLayoutReduced<float>(t.get(), path, r, channels, alphaIndex, 1.0f, errors, makeReducer);
        };
        if (factor > 1) {
            ok = readReduced([&](int unitRows) { return BandReducer(int(w), int(h), factor, unitRows, r); });
        } else if (exactInBands && minLongSide > 0 && (exact.width != int(w) || exact.height != int(h))) {
            ok = readReduced([&](int unitRows) {
                return LanczosBandReducer(int(w), int(h), exact.width, exact.height, unitRows, r);
            });
        } else {
            r.image = Image(int(w), int(h));
            if (bps == 8) ok = readLayout<std::uint8_t>(t.get(), path, r, channels, alphaIndex, 1.0f / 255.0f, errors);
            else if (bps == 16) ok = readLayout<std::uint16_t>(t.get(), path, r, channels, alphaIndex, 1.0f / 65535.0f, errors);
            else ok = readLayout<float>(t.get(), path, r, channels, alphaIndex, 1.0f, errors);
        }
        if (!ok || errors.readErrno != 0) return fail("pixel data unreadable");
        return r;
    }
    char msg[1024] = {};
    if (!TIFFRGBAImageOK(t.get(), msg)) return fail(std::string("unsupported layout: ") + msg);
    std::vector<std::uint32_t> raster(std::size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(t.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1) || !errors.first.empty() ||
        errors.readErrno != 0)
        return fail("pixel data unreadable");
    r.bitsPerSample = 8;
    r.image = Image(int(w), int(h));
    // ABGR words in memory order are R, G, B, A bytes on little-endian machines.
    ingestRows<std::uint8_t>(r.image, 0, int(h), reinterpret_cast<const std::uint8_t*>(raster.data()),
                             std::size_t(w) * 4, 4, 3, 1.0f / 255.0f);
    return r;
}

namespace {

// The units of each segment decoded in order on one thread, each wanted row
// turned into light through `table` and handed to the segment's stream;
// the segments side by side, each reader with its own handle on the file.
template <class T>
bool readSampled(const Units& units, const std::string& path, const Layout& layout, const float* table, float scale,
                 LanczosSampler& sampler, TiffErrors& errors) {
    const int w = int(layout.w), h = int(layout.h), channels = layout.channels;
    const bool tiled = units.tiled;
    const std::uint32_t tw = units.tw, rps = units.rps;
    const tmsize_t unitBytes = units.unitBytes, line = units.line;
    const int unitRows = int(units.rows());
    const int across = tiled ? int((std::uint32_t(w) + tw - 1) / tw) : 1;
    const std::size_t unitElems = std::size_t(unitBytes) / sizeof(T);
    const std::size_t stride = tiled ? std::size_t(tw) * channels : std::size_t(line) / sizeof(T);
    UnitReaders<T> readers;
    std::atomic<bool> failed{false};
    std::mutex mu;
    tbb::parallel_for(0, sampler.segments(), [&](int s) {
        UnitReader<T>& reader = localReader(readers, path, unitElems * std::size_t(across) + 1);
        // Isolated: this thread must not take up another segment, which
        // would use the same reader, before this one is done.
        const bool ok = reader.handle && tbb::this_task_arena::isolate([&] {
            TIFF* handle = reader.handle.get();
            LanczosSampler::Stream stream(sampler, s);
            for (int uy = sampler.segmentBegin(s); uy < sampler.segmentEnd(s); uy += unitRows) {
                if (failed.load(std::memory_order_relaxed)) return false;
                const int urows = std::min(unitRows, h - uy);
                bool wanted = false;
                for (int y = uy; y < uy + urows && !wanted; ++y) wanted = stream.wanted(y);
                if (!wanted) continue;
                if (tiled) {
                    for (int a = 0; a < across; ++a)
                        if (TIFFReadEncodedTile(handle, TIFFComputeTile(handle, std::uint32_t(a) * tw, std::uint32_t(uy), 0, 0),
                                                reader.buf.data() + std::size_t(a) * unitElems, unitBytes) < 0)
                            return false;
                } else if (TIFFReadEncodedStrip(handle, std::uint32_t(uy) / rps, reader.buf.data(), line * urows) <
                           line * urows) {
                    return false;
                }
                for (int y = uy; y < uy + urows; ++y) {
                    if (!stream.wanted(y)) continue;
                    float* row = stream.row(y);
                    const T* src = reader.buf.data() + std::size_t(y - uy) * stride;
                    for (int a = 0; a < across; ++a) {
                        const int x0 = a * int(tw);
                        ingestRowIntoP3<T>(table, sampler.toP3(), row + std::size_t(x0) * 4,
                                           src + std::size_t(a) * unitElems, tiled ? std::min(int(tw), w - x0) : w,
                                           channels, layout.alphaIndex, scale);
                    }
                    stream.rowDone(y);
                }
            }
            return true;
        });
        if (ok) return;
        failed = true;
        keepFirstError(mu, errors, reader, "segment", std::size_t(s));
    });
    return !failed && noFailedRead(readers, errors);
}

}  // namespace

std::optional<RawRead> readTiffSamples(const std::string& path, int minLongSide,
                                       const std::function<int(Size)>& stepFor, bool& taken) {
    taken = false;
    TiffErrors errors;
    TiffPtr t = openTiff(path, "rm", errors);
    if (!t || errors.readErrno != 0 || minLongSide <= 0) return std::nullopt;
    RawRead r;
    const auto layout = readHeader(t.get(), path, false, r);
    if (!layout || !layout->direct || (layout->bps != 8 && layout->bps != 16)) return std::nullopt;
    const int w = int(layout->w), h = int(layout->h);
    const Size exact = fitWithin(w, h, minLongSide);
    // Only the route readTiff reduces band by band to an exact size.
    if (BandReducer::factorFor(w, h, minLongSide) > 1 || (exact.width == w && exact.height == h)) return std::nullopt;
    const auto units = unitsOf(t.get(), w, h, layout->channels, layout->bps / 8);
    // Tall strips are left to the reader that reads them row by row.
    if (!units || (!units->tiled && units->rps > kMaxStripRowsInBand)) return std::nullopt;
    LanczosSampler sampler(w, h, exact, stepFor(exact), int(units->rows()), r);
    const float* table = sampler.lightTable(layout->bps);
    if (!table) return std::nullopt;
    taken = true;
    const bool ok = layout->bps == 8
                        ? readSampled<std::uint8_t>(*units, path, *layout, table, 1.0f / 255.0f, sampler, errors)
                        : readSampled<std::uint16_t>(*units, path, *layout, table, 1.0f / 65535.0f, sampler, errors);
    if (!ok || errors.readErrno != 0) {
        logReason("tiff: " + path + ": " +
                  (errors.readErrno != 0       ? readFailure(errors.readErrno)
                   : errors.first.empty() ? std::string("pixel data unreadable")
                                          : errors.first));
        return std::nullopt;
    }
    sampler.finish(r);
    return r;
}

namespace {

struct MemFile {
    std::string data;
    std::uint64_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (m->pos >= m->data.size()) return 0;
    std::size_t k = std::min<std::size_t>(std::size_t(n), m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return tmsize_t(k);
}
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (m->pos + std::uint64_t(n) > m->data.size()) m->data.resize(m->pos + n);
    std::memcpy(m->data.data() + m->pos, buf, std::size_t(n));
    m->pos += std::uint64_t(n);
    return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    std::int64_t base = whence == SEEK_CUR ? std::int64_t(m->pos) : whence == SEEK_END ? std::int64_t(m->data.size()) : 0;
    std::int64_t p = base + std::int64_t(off);
    if (p < 0) return toff_t(-1);
    m->pos = std::uint64_t(p);
    return m->pos;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

// Deflate level of written TIFFs. Measured here on a 24-megapixel 16-bit
// picture with the horizontal predictor: level 2 compresses 4.5 times faster
// than level 6 for files about a fifth larger (less on grainy scans, whose
// low bits no level compresses); at 6 the compression was a third of a
// full-size 16-bit export. Level 1 (libdeflate's quickest match finder)
// again halves the time of level 2 on grainy 16-bit rows (289 against
// 135 MB/s a core, files within 2 % either way) and takes 0.76 of it on
// smooth ones (files 6.9 % of the raw size instead of 5.6 %).
constexpr int kDeflateLevel = 1;

// Strips of an Adobe-deflate TIFF are independent zlib streams, so they are
// compressed on all cores (with the horizontal predictor libtiff would apply)
// and handed to libtiff already compressed, in order. One deflate stream at
// a time made a 16-bit export spend seconds here.
// Each strip is quantised from the float image by the task that compresses
// it, so no full-size 8- or 16-bit copy of the picture is ever made.
template <class T>
bool writeDeflatedStrips(TIFF* t, const Image& img, int channels) {
    const std::size_t rowElems = std::size_t(img.width()) * channels;
    const int height = img.height();
    std::uint32_t rps = 0;
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::clamp<std::uint32_t>(rps, 1, std::uint32_t(height));
    const std::uint32_t strips = (std::uint32_t(height) + rps - 1) / rps;
    std::vector<std::string> packed(strips);
    std::atomic<bool> failed{false};
    tbb::parallel_for(std::uint32_t(0), strips, [&](std::uint32_t s) {
        const std::uint32_t y0 = s * rps, rows = std::min(rps, std::uint32_t(height) - y0);
        std::vector<T> diff(std::size_t(rows) * rowElems);
        if constexpr (sizeof(T) == 2) renderRows16(img, int(y0), int(y0 + rows), channels, diff.data());
        else renderRows8(img, int(y0), int(y0 + rows), channels, diff.data());
        for (std::uint32_t r = 0; r < rows; ++r) {
            T* row = diff.data() + std::size_t(r) * rowElems;
            // Each sample minus the same sample of the pixel before, modulo 2^bits.
            for (std::size_t i = rowElems - 1; i >= std::size_t(channels); --i) row[i] = T(row[i] - row[i - channels]);
        }
        // libdeflate: the same zlib stream format at the same level, in
        // about half the time of zlib's own compressor.
        static thread_local const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
            libdeflate_alloc_compressor(kDeflateLevel), libdeflate_free_compressor);
        const std::size_t rawSize = diff.size() * sizeof(T);
        std::string& out = packed[s];
        if (compressor) {
            out.resize(libdeflate_zlib_compress_bound(compressor.get(), rawSize));
            out.resize(libdeflate_zlib_compress(compressor.get(), diff.data(), rawSize, out.data(), out.size()));
        }
        if (out.empty()) failed = true;
    });
    if (failed) return false;
    for (std::uint32_t s = 0; s < strips; ++s)
        if (TIFFWriteRawStrip(t, s, packed[s].data(), tmsize_t(packed[s].size())) < 0) return false;
    return true;
}

}  // namespace

std::optional<std::string> writeTiff(const Image& img, const EncodeOptions& o, int bits) {
    if (img.empty()) return std::nullopt;
    const int channels = o.alpha ? 4 : 3;
    MemFile mem;
    const std::uint64_t rawBytes = std::uint64_t(img.pixelCount()) * channels * (bits / 8);
    // Classic TIFF offsets are 32-bit: large files need BigTIFF.
    const char* mode = rawBytes > (std::uint64_t(3) << 30) ? "w8" : "w";
    TIFF* t = TIFFClientOpen("memory", mode, &mem, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    if (!t) return std::nullopt;
    TiffPtr guard(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(img.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(img.height()));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (o.alpha) {
        std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    }
    if (o.fastCompression) {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    } else {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ZIPQUALITY, kDeflateLevel);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const auto& icc = iccProfile(o.space);
    if (!icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
    TIFFSetField(t, TIFFTAG_SOFTWARE, "Orvane");
    if (o.fastCompression) {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint16_t> words;
        if (bits == 16) words = renderWords16(img, channels);
        else bytes = renderBytes8(img, channels);
        const std::size_t rowElems = std::size_t(img.width()) * channels;
        for (int y = 0; y < img.height(); ++y) {
            void* row = bits == 16 ? static_cast<void*>(words.data() + y * rowElems) : bytes.data() + y * rowElems;
            if (TIFFWriteScanline(t, row, std::uint32_t(y), 0) < 0) {
                logReason("tiff encode: scanline write failed");
                return std::nullopt;
            }
        }
    } else {
        const bool ok = bits == 16 ? writeDeflatedStrips<std::uint16_t>(t, img, channels)
                                   : writeDeflatedStrips<std::uint8_t>(t, img, channels);
        if (!ok) {
            logReason("tiff encode: strip write failed");
            return std::nullopt;
        }
    }
    if (!TIFFWriteDirectory(t)) return std::nullopt;
    guard.reset();
    return std::move(mem.data);
}

}  // namespace orv::imaging::codec
