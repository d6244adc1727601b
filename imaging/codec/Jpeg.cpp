// JPEG through TurboJPEG. Reduced decodes use the DCT's own scaling (1/8 to
// 7/8), which costs a fraction of a full decode and is followed by an exact
// Lanczos finish in the caller.
#include "imaging/codec/Internal.h"

#include "imaging/Log.h"
#include "imaging/Parallel.h"
#include "imaging/PixelMemory.h"
#include "imaging/Render.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/color/Icc.h"
#include "platform/files.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace orv::imaging::codec {

namespace {

struct TjCloser {
    void operator()(void* h) const { if (h) tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

constexpr unsigned char kIccTag[] = "ICC_PROFILE";  // with its NUL, 12 bytes
constexpr std::size_t kIccHeader = 14;              // tag + sequence + count

}  // namespace

std::vector<std::uint8_t> extractJpegIcc(const unsigned char* data, std::size_t size) {
    // Segments until the scan starts; APP2 "ICC_PROFILE" chunks carry a
    // 1-based sequence number and a count.
    std::vector<std::vector<std::uint8_t>> chunks;
    std::size_t pos = 2;
    while (pos + 4 <= size && data[pos] == 0xFF) {
        unsigned marker = data[pos + 1];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { pos += 2; continue; }
        if (marker == 0xDA || marker == 0xD9) break;
        std::size_t len = (std::size_t(data[pos + 2]) << 8) | data[pos + 3];
        if (len < 2 || pos + 2 + len > size) break;
        const unsigned char* seg = data + pos + 4;
        std::size_t segLen = len - 2;
        if (marker == 0xE2 && segLen > kIccHeader && std::memcmp(seg, kIccTag, 12) == 0) {
            unsigned seq = seg[12], count = seg[13];
            if (seq >= 1 && count >= 1 && seq <= count) {
                if (chunks.size() < count) chunks.resize(count);
                chunks[seq - 1].assign(seg + kIccHeader, seg + segLen);
            }
        }
        pos += 2 + len;
    }
    std::vector<std::uint8_t> icc;
    for (const auto& c : chunks) {
        if (c.empty()) return {};  // a missing chunk makes the profile useless
        icc.insert(icc.end(), c.begin(), c.end());
    }
    return icc;
}

std::string insertJpegIcc(const std::string& jpeg, const std::vector<std::uint8_t>& icc) {
    if (icc.empty() || jpeg.size() < 4) return jpeg;
    std::size_t at = 2;
    // Keep a JFIF APP0 first, as readers expect.
    if (jpeg.size() > 6 && std::uint8_t(jpeg[2]) == 0xFF && std::uint8_t(jpeg[3]) == 0xE0) {
        std::size_t len = (std::size_t(std::uint8_t(jpeg[4])) << 8) | std::uint8_t(jpeg[5]);
        if (4 + len <= jpeg.size()) at = 4 + len;
    }
    constexpr std::size_t kMaxChunk = 65533 - kIccHeader;
    const std::size_t count = (icc.size() + kMaxChunk - 1) / kMaxChunk;
    if (count > 255) return jpeg;
    std::string segs;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t n = std::min(kMaxChunk, icc.size() - i * kMaxChunk);
        std::size_t len = n + kIccHeader + 2;
        segs += char(0xFF);
        segs += char(0xE2);
        segs += char(len >> 8);
        segs += char(len & 0xFF);
        segs.append(reinterpret_cast<const char*>(kIccTag), 12);
        segs += char(i + 1);
        segs += char(count);
        segs.append(reinterpret_cast<const char*>(icc.data() + i * kMaxChunk), n);
    }
    std::string out = jpeg.substr(0, at);
    out += segs;
    out.append(jpeg, at, std::string::npos);
    return out;
}

std::optional<PixelSize> jpegSize(const std::string& path) {
    const platform::StreamPtr f = platform::openRegularStream(path);
    if (!f) return std::nullopt;
    unsigned char b[10];
    if (std::fread(b, 1, 2, f.get()) != 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    // Walk the segment headers only, seeking over their bodies, until a
    // start-of-frame gives the size.
    for (int guard = 0; guard < 4096; ++guard) {
        int c = std::fgetc(f.get());
        if (c != 0xFF) return std::nullopt;
        int marker;
        do { marker = std::fgetc(f.get()); } while (marker == 0xFF);
        if (marker == EOF || marker == 0xD9 || marker == 0xDA) return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (std::fread(b, 1, 2, f.get()) != 2) return std::nullopt;
        long len = (long(b[0]) << 8) | b[1];
        if (len < 2) return std::nullopt;
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (len < 7 || std::fread(b, 1, 5, f.get()) != 5) return std::nullopt;
            int h = (b[1] << 8) | b[2], w = (b[3] << 8) | b[4];
            if (w <= 0 || h <= 0) return std::nullopt;
            return PixelSize{w, h};
        }
        if (std::fseek(f.get(), len - 2, SEEK_CUR) != 0) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<RawRead> readJpeg(const std::string& path, int minLongSide, bool linearP3, int decoders) {
    auto bytes = platform::readFile(path);
    if (!bytes) {
        // readFile leaves errno as the failed open or read set it.
        logReason("jpeg: " + path + ": " + readFailure(errno));
        return std::nullopt;
    }
    if (bytes->size() < 4) {
        logReason("jpeg: " + path + ": empty");
        return std::nullopt;
    }
    return readJpegBytes(*bytes, path, minLongSide, false, linearP3, decoders);
}

std::optional<PixelSize> jpegBytesSize(std::string_view bytes) {
    if (bytes.size() < 4) return std::nullopt;
    TjHandle tj(tjInitDecompress());
    if (!tj) return std::nullopt;
    int w = 0, h = 0, subsamp = 0, cs = 0;
    if (tjDecompressHeader3(tj.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp, &cs) != 0 ||
        w <= 0 || h <= 0)
        return std::nullopt;
    return PixelSize{w, h};
}

namespace {
// The decoder's warning (the first it gave) says its data ran out before the
// picture did: the file ended ("Premature end of JPEG file"), or an end
// marker came where data should go on, as in a file cut short and closed
// again ("premature end of data segment"; "found marker 0xd9 instead of
// RSTn" where the cut fell on a restart).
bool dataEndedEarly(std::string why) {
    std::transform(why.begin(), why.end(), why.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return why.find("premature end") != std::string::npos || why.find("found marker 0xd9") != std::string::npos;
}
}  // namespace

std::optional<RawRead> readJpegBytes(std::string_view bytes, const std::string& path, int minLongSide,
                                     bool intoLight, bool linearP3, int decoders) {
    if (bytes.size() < 4) {
        logReason("jpeg: " + path + ": empty");
        return std::nullopt;
    }
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    TjHandle tj(tjInitDecompress());
    if (!tj) return std::nullopt;
    int w = 0, h = 0, subsamp = 0, cs = 0;
    if (tjDecompressHeader3(tj.get(), data, static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp, &cs) != 0) {
        logReason("jpeg: " + path + ": " + tjGetErrorStr2(tj.get()));
        return std::nullopt;
    }
    if (!acceptableSize(w, h, "jpeg: " + path)) return std::nullopt;
    if (cs == TJCS_CMYK || cs == TJCS_YCCK) {
        logReason("jpeg: " + path + ": CMYK JPEG is not supported");
        return std::nullopt;
    }
    // The smallest DCT scale that still leaves at least the asked size.
    int sw = w, sh = h;
    tjscalingfactor scale{1, 1};
    if (minLongSide > 0) {
        int n = 0;
        tjscalingfactor* f = tjGetScalingFactors(&n);
        const int longSide = std::max(w, h);
        for (int i = 0; i < n; ++i) {
            if (f[i].num > f[i].denom) continue;
            int lw = TJSCALED(w, f[i]), lh = TJSCALED(h, f[i]);
            if (std::max(TJSCALED(longSide, f[i]), 1) >= minLongSide && lw * std::int64_t(lh) < sw * std::int64_t(sh)) {
                sw = lw;
                sh = lh;
                scale = f[i];
            }
        }
    }
    RawRead r;
    r.nativeWidth = w;
    r.nativeHeight = h;
    r.image = Image(sw, sh);
    r.icc = extractJpegIcc(data, bytes.size());
    // Light straight from each 8-bit code through a table, when the file's
    // colour is a plain curve: no curve pass over the float picture after.
    const std::optional<ColorSpace> space = r.icc.empty() ? std::optional(ColorSpace::SRGB) : recognizeIcc(r.icc);
    const float* table = nullptr;
    if ((intoLight || linearP3) && space) {
        using Tables = std::array<std::vector<float>, 3>;
        // Frames decoded from memory take each code's light from the curve
        // itself; a linear decode of a file takes it from the colour pass's
        // own curve table, so it gives the values that pass would give.
        static const Tables exact = [] {
            Tables t;
            for (ColorSpace s : {ColorSpace::SRGB, ColorSpace::DisplayP3, ColorSpace::AdobeRGB})
                for (int v = 0; v < 256; ++v) t[int(s)].push_back(toLinear(s, float(v) / 255.0f));
            return t;
        }();
        static const Tables ofCurveTable = [] {
            Tables t;
            for (ColorSpace s : {ColorSpace::SRGB, ColorSpace::DisplayP3, ColorSpace::AdobeRGB})
                t[int(s)] = linearOfCodes(s, 256, 1.0f / 255.0f);
            return t;
        }();
        table = (intoLight ? exact : ofCurveTable)[int(*space)].data();
    }
    const std::size_t stride = std::size_t(sw) * 4;
    // Recycled and not zeroed: the decoder writes every byte. With an opaque
    // fourth byte every sample is scaled alike, a run the compiler
    // vectorises, and the alpha comes out exactly 1.
    static_assert(255.0f * (1.0f / 255.0f) == 1.0f);
    PixelVector<std::uint8_t> px(stride * std::size_t(sh));
    // And on into Display P3 in the same pass: the colour conversion after
    // the read then has nothing left to do.
    const Mat3 toP3 = table ? linearConversion(*space, ColorSpace::DisplayP3) : Mat3::identity();
    const auto intoP3 = [&](int y0, int y1) {
        Image rows = r.image.view({0, y0, sw, y1 - y0});
        ingestRgbxIntoP3(table, toP3, rows, px.data() + std::size_t(y0) * stride, stride);
    };
    // Several decoders turn each band into light as soon as it is in, while
    // the others still decode; a linear decode also reduces to its final
    // size there, as the decode's finish would after the read.
    const Size finalSize = fitWithin(w, h, minLongSide);
    std::optional<LanczosAsRowsArrive> reduce;
    if (decoders > 1 && linearP3 && table && minLongSide > 0 && (finalSize.width != sw || finalSize.height != sh))
        reduce.emplace(r.image, finalSize.width, finalSize.height, double(w), double(h));
    const auto onBand = [&](int y0, int y1) {
        intoP3(y0, y1);
        if (reduce) reduce->arrived(y0, y1);
    };
    const bool shared = decoders > 1 && decodeJpegRgbaInBands(data, bytes.size(), scale.num, scale.denom, sw, sh,
                                                              px.data(), decoders,
                                                              table ? std::function<void(int, int)>(onBand) : nullptr) ==
                                            JpegBandsResult::decoded;
    if (shared && reduce) r.image = reduce->result();
    if (!shared) {
        int rc = tjDecompress2(tj.get(), data, static_cast<unsigned long>(bytes.size()), px.data(), sw, int(stride), sh,
                               TJPF_RGBA, 0);
        if (rc != 0) {
            std::string why = tjGetErrorStr2(tj.get());
            // Warnings still give a whole picture, except the ones that mean
            // the data ran out (the rest would be grey filler).
            if (tjGetErrorCode(tj.get()) != TJERR_WARNING || dataEndedEarly(why)) {
                logReason("jpeg: " + path + ": " + why);
                return std::nullopt;
            }
        }
        if (table) intoP3(0, sh);
    }
    if (!table) {
        ingestRows<std::uint8_t>(r.image, 0, sh, px.data(), stride, 4, 3, 1.0f / 255.0f);
        return r;
    }
    r.linear = true;
    r.space = ColorSpace::DisplayP3;
    return r;
}

namespace {
int jpegQuality(double quality) {
    return std::clamp(int(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)), 1, 100);
}
}  // namespace

namespace {

// `rowsOf(y0, y1)`: rows [y0, y1) of the picture, and whether they may be
// converted where they lie (a band made for the strip alone).
template <class RowsOf>
std::optional<std::string> jpegOfRows(int w, int h, const EncodeOptions& o, RowsOf&& rowsOf) {
    const int quality = jpegQuality(o.quality);
    // Full chroma at high quality: exports and bakes are looked at closely.
    // Each strip quantises its own rows: no full-size 8-bit copy is made.
    const RowColorConversion toSpace(ColorSpace::DisplayP3, Encoding::Encoded, o.space, Encoding::Encoded);
    const bool convert = o.convertFromP3 && toSpace.changes();
    auto jpeg = encodeJpegStrips(w, h, quality, quality >= 90, [&](int y0, int y1, std::uint8_t* out) {
        auto [rows, own] = rowsOf(y0, y1);
        const int n = y1 - y0;
        if (!convert) return renderRows8(rows, 0, n, 3, out);
        if (own) {
            for (int i = 0; i < n; ++i) toSpace(rows.row(i), w);
            return renderRows8(rows, 0, n, 3, out);
        }
        // Each row converted in a buffer of its own while it is in cache.
        PixelVector<float> line(std::size_t(w) * Image::kChannels);
        const Image row = Image::wrap(line.data(), w, 1, std::size_t(w) * Image::kChannels, nullptr);
        for (int i = 0; i < n; ++i) {
            std::copy_n(rows.row(i), line.size(), line.data());
            toSpace(line.data(), w);
            renderRows8(row, 0, 1, 3, out + std::size_t(i) * std::size_t(w) * 3);
        }
    });
    if (!jpeg) return std::nullopt;
    return insertJpegIcc(*jpeg, iccProfile(o.space));
}

}  // namespace

std::optional<std::string> writeJpeg(const Image& img, const EncodeOptions& o) {
    if (img.empty()) return std::nullopt;
    return jpegOfRows(img.width(), img.height(), o, [&](int y0, int y1) {
        return std::pair(img.view({0, y0, img.width(), y1 - y0}), false);
    });
}

std::optional<std::string> writeJpegRows(int w, int h, const RowBandMaker& make, const EncodeOptions& o) {
    return jpegOfRows(w, h, o, [&](int y0, int y1) {
        Image band(w, y1 - y0);
        make(y0, y1, band);
        return std::pair(std::move(band), true);
    });
}

}  // namespace orv::imaging::codec

namespace orv::imaging {

namespace {
std::optional<std::string> encodeJpeg8(const std::uint8_t* pixels, int width, int height, int stride,
                                       double quality, ColorSpace space, int pixelFormat) {
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return std::nullopt;
    codec::TjHandle tj(tjInitCompress());
    if (!tj) return std::nullopt;
    const int q = codec::jpegQuality(quality);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.get(), pixels, width, stride, height, pixelFormat, &out, &size,
                    q >= 90 ? TJSAMP_444 : TJSAMP_420, q, 0) != 0) {
        logReason(std::string("jpeg encode: ") + tjGetErrorStr2(tj.get()));
        if (out) tjFree(out);
        return std::nullopt;
    }
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return codec::insertJpegIcc(jpeg, iccProfile(space));
}
}  // namespace

std::optional<std::string> encodeJpegARGB32(const std::uint8_t* pixels, int width, int height, int stride,
                                            double quality, ColorSpace space) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr int kFormat = TJPF_BGRX;
#else
    constexpr int kFormat = TJPF_XRGB;
#endif
    return encodeJpeg8(pixels, width, height, stride, quality, space, kFormat);
}

std::optional<std::string> encodeJpegRGBA8(const std::uint8_t* pixels, int width, int height, int stride,
                                           double quality, ColorSpace space) {
    return encodeJpeg8(pixels, width, height, stride, quality, space, TJPF_RGBX);
}

}  // namespace orv::imaging
