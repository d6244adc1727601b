/*
 * Makes small JPEG previews of an image file straight from disk, wrapped in JSON. smallPicture
 * decodes the file reduced and upright, and converted turns a negative into a positive. jpegOf
 * then passes a picture through the unlocked bitmap conversion and a JPEG encode. previewFile
 * converts only raw files or files the classifier calls negative, and otherwise shows the file as
 * it is. previewPolaridades always attempts both versions.
 */
#include "develop/FilePreview.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>

#include <boost/json.hpp>

#include "develop/Bitmap.h"
#include "develop/FastPreview.h"
#include "engine/classic/ClassicInversion.h"
#include "engine/density/Convert.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/Encode.h"
#include "imaging/color/ColorSpaces.h"
#include "library/classify/Classifier.h"
#include "platform/json.h"

namespace orv::develop {

namespace {

// The file as it is: decoded small, upright by its orientation tag.
std::optional<imaging::Image> smallPicture(const std::string& path, int side) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    // An empty path, a missing file, a folder or a failing status check all give no picture before
    // any decode is tried.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    imaging::DecodeOptions o;
    o.maxDim = side;
    o.applyOrientation = true;
    return imaging::decodeImage(path, o);
}

// JPEG (sRGB) of a working-space picture; none when it cannot be made.
std::optional<std::string> jpegOf(const imaging::Image& p3, double quality) {
    // `keep` is the picture itself, so when the image handed in shares its memory the conversion
    // works on a clone, and the caller's picture stays in Display P3.
    auto bm = makeBitmapUnlocked(p3, &p3);
    if (!bm) return std::nullopt;
    imaging::EncodeOptions o;
    o.format = imaging::EncodeFormat::Jpeg;
    o.quality = quality;
    o.space = imaging::ColorSpace::SRGB;
    return imaging::encodeImage(bm->srgb, o);
}

// The density engine with neutral settings over the picture's own linear
// pixels; the classic "generic" inversion when that gives nothing.
imaging::Image converted(engine::ImageProcessor& engine, const imaging::Image& picture) {
    // The density engine works on linear values, so a clone is linearised and the caller's encoded
    // picture is left intact for the classic fallback.
    imaging::Image linear = picture.clone();
    imaging::convertColor(linear, imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded,
                          imaging::ColorSpace::DisplayP3, imaging::Encoding::Linear);
    if (auto pos = engine::convertDensityLinear(linear, std::nullopt, std::nullopt, false, std::nullopt))
        return std::move(pos->image);
    return engine::classic::invertNegative(engine, picture, "generic");
}

std::string dataURLOr(const std::optional<std::string>& jpeg) { return jpeg ? jpegDataURL(*jpeg) : std::string(); }

}  // namespace

bool isRawExtension(std::string_view path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Dropping the dot and lower-casing make "IMG.NEF" compare as "nef"; a path with no extension
    // gives "" and is not raw.
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static constexpr std::array<std::string_view, 7> kRaw{"cr2", "cr3", "nef", "arw", "raf", "dng", "orf"};
    return std::find(kRaw.begin(), kRaw.end(), ext) != kRaw.end();
}

std::string previewFile(engine::ImageProcessor& engine, const std::string& path) {
    const auto picture = smallPicture(path, kFilePreviewSide);
    if (!picture) return R"({"error":"cannot_read"})";
    // Raw files are converted without asking the classifier, because || stops at the first true
    // operand.
    const bool convert = isRawExtension(path) || library::clasificarNegativo(path, false).esNeg;
    if (!convert) {
        // A failed encode still answers the picture, with nothing after the prefix.
        const auto jpeg = jpegOf(*picture, 0.8);
        return json::write(boost::json::object{{"image", jpegDataURL(jpeg ? *jpeg : std::string())}})
            .value_or(R"({"error":"encode"})");
    }
    const imaging::Image positive = converted(engine, *picture);
    if (positive.empty()) return R"({"error":"convert_failed"})";
    const auto jpeg = jpegOf(positive, 0.8);
    if (!jpeg) return R"({"error":"encode_failed"})";
    return json::write(boost::json::object{{"preview", jpegDataURL(*jpeg)}}).value_or(R"({"error":"encode"})");
}

std::string previewPolaridades(engine::ImageProcessor& engine, const std::string& path) {
    const auto picture = smallPicture(path, kPolaridadesSide);
    if (!picture) return R"({"error":"cannot_read"})";
    const imaging::Image positive = converted(engine, *picture);
    // The two pictures are attempted independently, so a failed conversion or encode empties only
    // its own member.
    boost::json::object reply{{"talCual", dataURLOr(jpegOf(*picture, 0.82))},
                              {"revelado", positive.empty() ? std::string() : dataURLOr(jpegOf(positive, 0.82))}};
    return json::write(reply).value_or(R"({"error":"encode"})");
}

}  // namespace orv::develop
