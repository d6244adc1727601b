// HEIF/HEIC through libheif: 8-bit and deeper images, ICC or nclx colour.
// The container's own rotation, mirroring and crop (irot, imir, clap) are
// part of the picture it describes, not a tag beside it: they are always
// applied, so every reader of the file (thumbnail, preview, analysis,
// export) has the one upright picture, and its size is the turned one. The
// Exif orientation a phone writes beside them repeats the same turn and is
// never applied on top (see fileOrientation in Decode.cpp).
#include "imaging/codec/Internal.h"

#include "imaging/LibrariesSetUp.h"
#include "imaging/Log.h"
#include "imaging/Render.h"
#include "imaging/color/Icc.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace orv::imaging::codec {

namespace {

struct CtxFree { void operator()(heif_context* c) const { heif_context_free(c); } };
struct HandleFree { void operator()(heif_image_handle* h) const { heif_image_handle_release(h); } };
struct ImageFree { void operator()(heif_image* i) const { heif_image_release(i); } };
struct EncoderFree { void operator()(heif_encoder* e) const { heif_encoder_release(e); } };
using CtxPtr = std::unique_ptr<heif_context, CtxFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleFree>;
using HeifImagePtr = std::unique_ptr<heif_image, ImageFree>;

constexpr int kMaxSide = 1 << 16;

// libheif reads the file through our checked reads. It asks only for bytes
// inside the file's size, and asserts that such a read succeeds (a failed
// one ends the program): a read the disk fails gives zeros for what it
// could not read, its errno is kept, and whatever libheif made of them is
// thrown away for "cannot read".
int readChecked(void* data, size_t size, void* f) {
    auto* file = static_cast<CheckedReader*>(f);
    const std::size_t got = file->read(data, size);
    if (got < size) {
        std::fill_n(static_cast<unsigned char*>(data) + got, size - got, 0);
        file->seek(file->tell() + std::int64_t(size - got));
    }
    return 0;
}

const heif_reader kCheckedReads = {
    1,
    [](void* f) -> std::int64_t { return static_cast<CheckedReader*>(f)->tell(); },
    readChecked,
    [](std::int64_t at, void* f) -> int { return static_cast<CheckedReader*>(f)->seek(at) ? 0 : 1; },
    [](std::int64_t size, void* f) -> heif_reader_grow_status {
        return size <= static_cast<CheckedReader*>(f)->size() ? heif_reader_grow_status_size_reached
                                                               : heif_reader_grow_status_size_beyond_eof;
    },
};

// The file, its context and its primary image, released in that order's
// reverse: libheif reads the file until its context goes.
struct HeifFile {
    explicit HeifFile(const std::string& path) : file(path) {}
    CheckedReader file;
    CtxPtr ctx;
    HandlePtr handle;

    // Why libheif gave up: the disk's failed read when there was one.
    std::string why(const heif_error& err) const {
        return file.failedRead() != 0 ? readFailure(file.failedRead()) : std::string(err.message);
    }
};

// Opens the primary image; logs (unless quiet) and answers false on failure.
bool openPrimary(const std::string& path, HeifFile& heif, bool quiet) {
    if (!heif.file.valid()) {
        if (!quiet) logReason("heif: " + path + ": cannot open a regular file");
        return false;
    }
    setUpLibraries();  // at once when the program set it up at start
    heif.ctx.reset(heif_context_alloc());
    if (!heif.ctx) return false;
    heif_context_set_maximum_image_size_limit(heif.ctx.get(), kMaxSide);
    heif_error err = heif_context_read_from_reader(heif.ctx.get(), &kCheckedReads, &heif.file, nullptr);
    if (err.code != heif_error_Ok) {
        if (!quiet) logReason("heif: " + path + ": " + heif.why(err));
        return false;
    }
    heif_image_handle* h = nullptr;
    err = heif_context_get_primary_image_handle(heif.ctx.get(), &h);
    if (err.code != heif_error_Ok || !h) {
        if (!quiet) logReason("heif: " + path + ": " + heif.why(err));
        return false;
    }
    heif.handle.reset(h);
    if (heif.file.failedRead() != 0) {
        if (!quiet) logReason("heif: " + path + ": " + readFailure(heif.file.failedRead()));
        return false;
    }
    return true;
}

}  // namespace

std::optional<PixelSize> heifSize(const std::string& path) {
    HeifFile heif(path);
    if (!openPrimary(path, heif, true)) return std::nullopt;
    heif_image_handle* const handle = heif.handle.get();
    // The picture's size after the container's rotation and crop.
    int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
    if (w <= 0 || h <= 0) return std::nullopt;
    return PixelSize{w, h};
}

std::optional<RawRead> readHeif(const std::string& path) {
    HeifFile heif(path);
    if (!openPrimary(path, heif, false)) return std::nullopt;
    const HandlePtr& handle = heif.handle;
    // The coded size bounds the memory; the turned size is the picture's.
    const int iw = heif_image_handle_get_ispe_width(handle.get()), ih = heif_image_handle_get_ispe_height(handle.get());
    if (!acceptableSize(iw, ih, "heif: " + path)) return std::nullopt;
    const int tw = heif_image_handle_get_width(handle.get()), th = heif_image_handle_get_height(handle.get());
    if (!acceptableSize(tw, th, "heif: " + path)) return std::nullopt;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = bits > 8;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image* raw = nullptr;
    heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                              : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    // The default options apply the container's rotation and mirroring.
    heif_error err = heif_decode_image(handle.get(), &raw, heif_colorspace_RGB, chroma, nullptr);
    if (err.code != heif_error_Ok || !raw) {
        logReason("heif: " + path + ": " + heif.why(err));
        return std::nullopt;
    }
    HeifImagePtr img(raw);
    if (heif.file.failedRead() != 0) {
        logReason("heif: " + path + ": " + readFailure(heif.file.failedRead()));
        return std::nullopt;
    }
    const int w = heif_image_get_width(raw, heif_channel_interleaved), h = heif_image_get_height(raw, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* px = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
    if (!px) return std::nullopt;
    // The turned size was accepted above.
    if (w != tw || h != th) {
        logReason("heif: " + path + ": decoded " + std::to_string(w) + " x " + std::to_string(h) + ", the file says " +
                  std::to_string(tw) + " x " + std::to_string(th));
        return std::nullopt;
    }
    RawRead r;
    r.nativeWidth = tw;
    r.nativeHeight = th;
    r.bitsPerSample = deep ? bits : 8;
    r.image = Image(w, h);
    const int channels = alpha ? 4 : 3;
    if (deep) {
        const float scale = 1.0f / float((1 << std::clamp(bits, 9, 16)) - 1);
        ingestRows<std::uint16_t>(r.image, 0, h, reinterpret_cast<const std::uint16_t*>(px), std::size_t(stride) / 2,
                                  channels, alpha ? 3 : -1, scale);
    } else {
        ingestRows<std::uint8_t>(r.image, 0, h, px, std::size_t(stride), channels, alpha ? 3 : -1, 1.0f / 255.0f);
    }
    switch (heif_image_handle_get_color_profile_type(handle.get())) {
        case heif_color_profile_type_prof:
        case heif_color_profile_type_rICC: {
            std::size_t n = heif_image_handle_get_raw_color_profile_size(handle.get());
            if (n > 0 && n < (64u << 20)) {
                r.icc.resize(n);
                if (heif_image_handle_get_raw_color_profile(handle.get(), r.icc.data()).code != heif_error_Ok) r.icc.clear();
            }
            break;
        }
        case heif_color_profile_type_nclx: {
            heif_color_profile_nclx* nclx = nullptr;
            if (heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code == heif_error_Ok && nclx) {
                if (nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1) r.space = ColorSpace::DisplayP3;
                heif_nclx_color_profile_free(nclx);
            }
            break;
        }
        default: break;
    }
    return r;
}

namespace {
heif_error writeToString(heif_context*, const void* data, size_t size, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}
}  // namespace

std::optional<std::string> writeHeif(const Image& img, const EncodeOptions& o) {
    if (img.empty()) return std::nullopt;
    setUpLibraries();
    CtxPtr ctx(heif_context_alloc());
    heif_encoder* encRaw = nullptr;
    heif_error err = heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &encRaw);
    if (err.code != heif_error_Ok || !encRaw) {
        logReason(std::string("heif encode: no HEVC encoder: ") + err.message);
        return std::nullopt;
    }
    std::unique_ptr<heif_encoder, EncoderFree> enc(encRaw);
    heif_encoder_set_lossy_quality(enc.get(), std::clamp(int(std::lround(o.quality * 100.0)), 1, 100));
    heif_image* raw = nullptr;
    // HEVC works on even sizes for 4:2:0; libheif pads odd sizes itself.
    err = heif_image_create(img.width(), img.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw);
    if (err.code != heif_error_Ok) return std::nullopt;
    HeifImagePtr him(raw);
    if (heif_image_add_plane(raw, heif_channel_interleaved, img.width(), img.height(), 8).code != heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    std::uint8_t* dst = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    const std::vector<std::uint8_t> rgb = renderBytes8(img, 3);
    for (int y = 0; y < img.height(); ++y)
        std::copy_n(rgb.data() + std::size_t(y) * img.width() * 3, std::size_t(img.width()) * 3,
                    dst + std::size_t(y) * stride);
    const auto& icc = iccProfile(o.space);
    heif_image_set_raw_color_profile(raw, "prof", icc.data(), icc.size());
    heif_image_handle* encoded = nullptr;
    err = heif_context_encode_image(ctx.get(), raw, enc.get(), nullptr, &encoded);
    if (err.code != heif_error_Ok) {
        logReason(std::string("heif encode: ") + err.message);
        return std::nullopt;
    }
    HandlePtr handle(encoded);
    // HEIF metadata cannot be rewritten in place later, so it goes in now.
    if (!o.exif.empty() &&
        heif_context_add_exif_metadata(ctx.get(), handle.get(), o.exif.data(), int(o.exif.size())).code != heif_error_Ok)
        return std::nullopt;
    if (!o.xmp.empty() &&
        heif_context_add_XMP_metadata(ctx.get(), handle.get(), o.xmp.data(), int(o.xmp.size())).code != heif_error_Ok)
        return std::nullopt;
    std::string out;
    heif_writer writer{1, writeToString};
    err = heif_context_write(ctx.get(), &writer, &out);
    if (err.code != heif_error_Ok) return std::nullopt;
    return out;
}

}  // namespace orv::imaging::codec
