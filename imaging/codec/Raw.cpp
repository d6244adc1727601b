// Camera raw through LibRaw, in the unprocessed scene-linear form: camera
// as-shot white balance, no auto-brightness, gamma 1/1, no noise reduction,
// no sharpening, no adjusted white level, highlights clipped. The camera's
// own matrix takes the balanced camera RGB to linear sRGB in float (LibRaw's
// integer output would clip everything outside sRGB), then on to linear
// Display P3. Reduced decodes of ordinary Bayer mosaics skip LibRaw's
// processing and are averaged straight from the raw data (RawMosaic.cpp).
#include "imaging/codec/Internal.h"

#include "imaging/Log.h"
#include "imaging/Parallel.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>

namespace orv::imaging::codec {

namespace {

void scientificSettings(libraw_output_params_t& p) {
    p.use_camera_wb = 1;
    p.use_auto_wb = 0;
    p.no_auto_bright = 1;
    p.gamm[0] = 1.0;
    p.gamm[1] = 1.0;
    p.output_bps = 16;
    p.output_color = 0;  // camera RGB; the matrix is applied here in float
    p.highlight = 0;
    p.threshold = 0.0f;
    p.med_passes = 0;
    p.fbdd_noiserd = 0;
    p.exp_correc = 0;
    p.adjust_maximum_thr = 0.0f;
    p.no_auto_scale = 0;
}

// LibRaw reads the file through this, so a read the disk failed is told
// apart from a file that ends early: LibRaw ends both in LIBRAW_IO_ERROR.
class RawStream final : public LibRaw_abstract_datastream {
public:
    explicit RawStream(CheckedReader& reader) : r_(reader) {}
    int valid() override { return r_.valid() ? 1 : 0; }
    int read(void* ptr, size_t size, size_t nmemb) override {
        if (size == 0 || nmemb == 0) return 0;
        return int(r_.read(ptr, size * nmemb) / size);
    }
    int seek(INT64 o, int whence) override {
        const INT64 from = whence == SEEK_CUR ? r_.tell() : whence == SEEK_END ? r_.size() : 0;
        return r_.seek(from + o) ? 0 : -1;
    }
    INT64 tell() override { return r_.tell(); }
    INT64 size() override { return r_.size(); }
    int get_char() override { return r_.get(); }
    char* gets(char* str, int sz) override {
        if (sz <= 0) return nullptr;
        int i = 0;
        while (i < sz - 1) {
            const int c = r_.get();
            if (c < 0) break;
            str[i++] = char(c);
            if (c == '\n') break;
        }
        str[i] = '\0';
        return i == 0 ? nullptr : str;
    }
    // LibRaw asks for one "%d" or one "%f", as a stream would read it.
    int scanf_one(const char* fmt, void* val) override {
        int c;
        do c = r_.get();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v');
        char text[64];
        std::size_t n = 0;
        while (c >= 0 && n + 1 < sizeof text && (std::isdigit(c) || std::strchr("+-.eE", c))) {
            text[n++] = char(c);
            c = r_.get();
        }
        if (c >= 0) r_.seek(r_.tell() - 1);
        const bool isInt = std::strcmp(fmt, "%d") == 0;
        if (isInt) {
            int v = 0;
            const auto [end, ec] = std::from_chars(text, text + n, v);
            if (ec != std::errc() || end == text) return EOF;
            *static_cast<int*>(val) = v;
        } else {
            float v = 0;
            const auto [end, ec] = std::from_chars(text, text + n, v);
            if (ec != std::errc() || end == text) return EOF;
            *static_cast<float*>(val) = v;
        }
        return 1;
    }
    int eof() override { return r_.atEnd() || r_.tell() >= r_.size() ? 1 : 0; }
    void* make_jas_stream() override { return nullptr; }

private:
    CheckedReader& r_;
};

// Said as every reader says it: "cannot read" only for a read that failed.
std::string rawError(int code, const CheckedReader& reader) {
    if (reader.failedRead() != 0) return readFailure(reader.failedRead());
    return code == LIBRAW_IO_ERROR ? std::string("the file ends before its data") : libraw_strerror(code);
}

// Balanced camera RGB -> linear sRGB (the camera matrix) -> linear P3.
Mat3 cameraToLinearP3(const LibRaw& lr) {
    Mat3 cam;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cam.m[3 * i + j] = lr.imgdata.color.rgb_cam[i][j];
    return linearConversion(ColorSpace::SRGB, ColorSpace::DisplayP3) * cam;
}

}  // namespace

std::optional<PixelSize> rawSize(const std::string& path) {
    CheckedReader file(path);
    RawStream stream(file);
    auto lr = std::make_unique<LibRaw>();
    lr->set_dataerror_handler(nullptr, nullptr);
    if (!file.valid() || lr->open_datastream(&stream) != LIBRAW_SUCCESS) return std::nullopt;
    if (lr->adjust_sizes_info_only() != LIBRAW_SUCCESS) return std::nullopt;
    const auto& s = lr->imgdata.sizes;
    if (s.iwidth <= 0 || s.iheight <= 0) return std::nullopt;
    return PixelSize{s.iwidth, s.iheight};
}

std::optional<RawRead> readRaw(const std::string& path, int minLongSide, int* failedRead) {
    // LibRaw reads a descriptor checked to be a regular file, through a
    // stream of ours; both outlive the decoder.
    CheckedReader file(path);
    RawStream stream(file);
    if (failedRead) *failedRead = 0;
    if (!file.valid()) {
        logReason("raw: " + path + ": cannot open a regular file");
        return std::nullopt;
    }
    auto lr = makeRawDecoder();
    // The reason goes to our log, not LibRaw's line on standard error.
    lr->set_dataerror_handler(nullptr, nullptr);
    const auto fail = [&](int code) {
        logReason("raw: " + path + ": " + rawError(code, file));
        if (failedRead) *failedRead = file.failedRead();
        return std::nullopt;
    };
    int rc = lr->open_datastream(&stream);
    if (rc != LIBRAW_SUCCESS) return fail(rc);
    const auto& sz = lr->imgdata.sizes;
    if (!acceptableSize(sz.raw_width, sz.raw_height, "raw: " + path) || !acceptableSize(sz.width, sz.height, "raw: " + path))
        return std::nullopt;
    const int nativeW = (sz.flip & 4) ? sz.height : sz.width, nativeH = (sz.flip & 4) ? sz.width : sz.height;
    scientificSettings(lr->imgdata.params);
    // Cameras with other than three colour filters get LibRaw's own matrix.
    const bool cameraRgb = lr->imgdata.idata.colors == 3;
    if (!cameraRgb) lr->imgdata.params.output_color = 1;
    // Half size merges each 2x2 Bayer quad: it is exact (no demosaic) and
    // four times cheaper whenever half the size is still enough. An ordinary
    // Bayer mosaic is then reduced straight from the raw data instead.
    const bool reduced = minLongSide > 0 && 2 * minLongSide <= std::max(sz.width, sz.height);
    if (reduced) lr->imgdata.params.half_size = 1;
    if ((rc = lr->unpack()) != LIBRAW_SUCCESS) return fail(rc);
    if (reduced && cameraRgb) {
        if (auto r = reduceBayerMosaic(*lr, minLongSide, cameraToLinearP3(*lr))) {
            r->nativeWidth = nativeW;
            r->nativeHeight = nativeH;
            return r;
        }
    }
    if ((rc = lr->dcraw_process()) != LIBRAW_SUCCESS) return fail(rc);
    int err = 0;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> mem(
        lr->dcraw_make_mem_image(&err), LibRaw::dcraw_clear_mem);
    if (!mem || err != LIBRAW_SUCCESS || mem->type != LIBRAW_IMAGE_BITMAP || mem->bits != 16 ||
        (mem->colors != 3 && mem->colors != 1)) {
        logReason("raw: " + path + ": no bitmap from the raw decoder");
        return std::nullopt;
    }
    RawRead r;
    r.nativeWidth = nativeW;
    r.nativeHeight = nativeH;
    r.bitsPerSample = 16;
    r.linear = true;
    r.space = ColorSpace::DisplayP3;
    r.image = Image(mem->width, mem->height);
    ingestRows<std::uint16_t>(r.image, 0, mem->height, reinterpret_cast<const std::uint16_t*>(mem->data),
                              std::size_t(mem->width) * mem->colors, mem->colors, -1, 1.0f / 65535.0f);
    if (mem->colors == 3 && cameraRgb) {
        applyMatrix(r.image, cameraToLinearP3(*lr));
    } else {
        applyMatrix(r.image, linearConversion(ColorSpace::SRGB, ColorSpace::DisplayP3));
    }
    return r;
}

}  // namespace orv::imaging::codec
