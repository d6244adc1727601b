/*
 * Makes a file's first thumbnail from a single reduced decode. decodeThumbSource decodes to linear
 * Display P3, at most kMiniaturaLado on the longer side, under a memory admission.
 * thumbnailPicture chooses the conversion for negatives, and generateThumbnailFrom writes the
 * result to the id's path. generateThumbnail adds the decode and the choice of keeping an existing
 * file.
 */
#include "library/thumbnails/FirstThumbnail.h"

#include <system_error>

#include "engine/ImageProcessor.h"
#include "engine/classic/ClassicInversion.h"
#include "engine/density/Convert.h"
#include "engine/density/PixelConverter.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/color/ColorSpaces.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/thumbnails/ThumbnailMemory.h"

namespace orv::library {

namespace fs = std::filesystem;

std::optional<ThumbSource> decodeThumbSource(const fs::path& file) {
    imaging::DecodeOptions o;
    o.maxDim = kMiniaturaLado;
    o.applyOrientation = true;
    o.color = imaging::DecodeOptions::Color::LinearP3;
    std::optional<imaging::Decoded> d;
    {
        // Held for the decode only: what follows works on 680 pixels.
        auto admitted = thumbnailMemory().admit(imaging::decodePeakBytes(file, o));
        d = imaging::decodeFile(file, o);
    }
    if (!d || d->image.empty()) return std::nullopt;
    ThumbSource s;
    s.linear = std::move(d->image);
    // The size reported is the file's native one, not the decoded picture's.
    s.width = d->nativeWidth;
    s.height = d->nativeHeight;
    return s;
}

namespace {

imaging::Image encodedCopy(const imaging::Image& linear) {
    // The source is const, so the conversion works on a copy.
    imaging::Image out = linear.clone();
    imaging::convertColor(out, imaging::ColorSpace::DisplayP3, imaging::Encoding::Linear,
                          imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded);
    return out;
}

}  // namespace

ThumbPicture thumbnailPicture(engine::ImageProcessor& engine, const ThumbSource& source, const std::string& path,
                              std::string_view filmStock, bool isNegative) {
    using imaging::Encoding;
    if (!isNegative) return {source.linear, Encoding::Linear, kCalidadMiniatura};
    if (engine::densityStock(filmStock)) {
        // When the linear pixels cannot be rendered for the density engine, or it gives an empty
        // picture, control falls through to the classic inversion.
        if (auto px = imaging::renderLinearPixels(source.linear)) {
            auto positive = engine::convertDensityPixels(*px, std::nullopt, std::nullopt,
                                                         engine::densityMono(filmStock), std::nullopt,
                                                         engine.convParams(path), std::nullopt);
            if (positive && !positive->image.empty())
                return {std::move(positive->image), Encoding::Encoded, kCalidadMiniatura};
        }
    }
    // The classic inversion is given display-encoded pixels, so the linear decode is converted
    // first; this copy is also the fallback when inversion gives nothing.
    imaging::Image negative = encodedCopy(source.linear);
    imaging::Image positive = engine::classic::invertNegative(engine, negative, filmStock);
    if (!positive.empty()) return {std::move(positive), Encoding::Encoded, kCalidadMiniatura};
    return {std::move(negative), Encoding::Encoded, kCalidadMiniaturaCruda};
}

std::optional<std::string> generateThumbnailFrom(engine::ImageProcessor& engine, const ThumbSource& source,
                                                 const std::string& path, std::string_view id,
                                                 std::string_view filmStock, bool isNegative) {
    auto target = thumbnailPathFor(id);
    if (!target) return std::nullopt;
    ThumbPicture pic = thumbnailPicture(engine, source, path, filmStock, isNegative);
    if (!writeThumbnailJpeg(pic.p3, pic.encoding, *target, pic.quality)) return std::nullopt;
    return target->string();
}

std::optional<std::string> generateThumbnail(engine::ImageProcessor& engine, const std::string& path,
                                             std::string_view id, std::string_view filmStock, bool isNegative,
                                             ExistingThumb existing) {
    auto target = thumbnailPathFor(id);
    if (!target) return std::nullopt;
    std::error_code ec;
    // A failure to check for the file counts as absent, so a new thumbnail is made.
    if (existing == ExistingThumb::keep && fs::exists(*target, ec)) return target->string();
    // An empty path cannot be decoded, but an existing thumbnail found above is still returned for
    // it.
    if (path.empty()) return std::nullopt;
    auto source = decodeThumbSource(path);
    if (!source) return std::nullopt;
    return generateThumbnailFrom(engine, *source, path, id, filmStock, isNegative);
}

}  // namespace orv::library
