#include "imaging/codec/CapturePreview.h"

#include <algorithm>
#include <string>

#include "imaging/codec/Decode.h"
#include "imaging/codec/Exiv2Input.h"
#include "imaging/codec/Metadata.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/resample/Resample.h"

namespace orv::imaging {

namespace {

// The bytes of the largest embedded JPEG preview whose longer side is at
// least `minSide`; none when the file has none that large.
std::optional<std::string> largestEmbeddedJpeg(const std::filesystem::path& path, int minSide) {
    codec::CheckedReader file(path.string());  // as readMetadata reads it
    if (!file.valid()) return std::nullopt;
    try {
        auto image = codec::openExiv2(file, codec::ReadFor::previews);
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        Exiv2::PreviewManager manager(*image);
        const Exiv2::PreviewPropertiesList list = manager.getPreviewProperties();
        const Exiv2::PreviewProperties* best = nullptr;
        for (const auto& p : list) {
            if (p.mimeType_ != "image/jpeg") continue;
            if (int(std::max(p.width_, p.height_)) < minSide) continue;
            if (!best || p.width_ * p.height_ > best->width_ * best->height_) best = &p;
        }
        if (!best) return std::nullopt;
        Exiv2::PreviewImage preview = manager.getPreviewImage(*best);
        return std::string(reinterpret_cast<const char*>(preview.pData()), preview.size());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<Image> capturePreview(const std::filesystem::path& path, int maxSide) {
    DecodeOptions opts;
    opts.maxDim = maxSide;
    opts.color = DecodeOptions::Color::LinearP3;
    if (auto bytes = largestEmbeddedJpeg(path, std::max(1, maxSide / 2))) {
        if (auto img = decodeImageBytes(*bytes, opts)) {
            // Embedded previews are stored as the sensor saw the picture.
            const auto md = readMetadata(path);
            return applyExifOrientation(*img, md ? md->orientation : 1);
        }
    }
    return decodeImage(path, opts);
}

}  // namespace orv::imaging
