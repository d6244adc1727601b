#include "output/SinglePhotoExport.h"

#include "adjust/DevelopPhoto.h"
#include "develop/DamagedAnalysis.h"
#include "engine/ImageProcessor.h"
#include "engine/classic/ClassicInversion.h"
#include "engine/density/Convert.h"
#include "engine/density/PixelConverter.h"
#include "imaging/codec/Decode.h"
#include "imaging/geometry/Geometry.h"
#include "output/ExportNaming.h"
#include "output/ImageWriter.h"

#include <cerrno>


namespace fs = std::filesystem;

namespace orv::output {

using imaging::Image;

namespace {

// A full disk and a write withdrawn at a quit are said by the words the
// page gives the batch's same failures, in the language it shows; any
// other failure by the failing step and its system text.
boost::json::object exportFailedReply(const WriteFailure& failure) {
    std::string why = failure.message;
    if (failure.diskFull()) why = "disco lleno";
    else if (failure.errnum == ECANCELED) why = "cancelado";
    return {{"error", "Export failed: " + why}};
}

}  // namespace

std::string exportFileName(const ExportPhotoOptions& o) {
    const std::string ext = exportExtension(o.format);
    std::string name = o.fileName;
    if (name.empty()) name = fs::path(o.path).stem().string() + "." + ext;
    // A typed name keeps its own extension; what follows its last dot is no
    // extension when it is too long to be one, and the export's is added.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || !isExtension(std::string_view(name).substr(dot + 1))) {
        if (dot == std::string::npos || dot + 1 < name.size()) name += ".";
        name += ext;
    }
    const auto at = name.rfind('.');
    return fittedFileName(std::string_view(name).substr(0, at), std::string_view(name).substr(at + 1));
}

std::optional<Image> renderExportPhoto(const ExportPhotoOptions& o) {
    auto base = renderExportBase(o);
    if (!base) return std::nullopt;
    return developExportBase(o, std::move(*base), o.params);
}

std::optional<Image> renderExportBase(const ExportPhotoOptions& o) {
    auto& engine = engine::ImageProcessor::shared();
    std::optional<Image> img;
    if (o.isNegative && engine::densityStock(o.filmStock)) {
        img = engine::nativePositive(engine, o.path, o.filmStock);
        if (!img) return std::nullopt;
        *img = imaging::rotate90Steps(*img, o.rotate90);
    } else {
        // The picture is turned upright by its orientation tag, as every
        // preview of it is, so the export matches what the page showed.
        const engine::CacheTicket ticket = engine.cacheTicket(o.path);
        img = imaging::decodeImage(o.path);
        if (!img) return std::nullopt;
        *img = imaging::rotate90Steps(*img, o.rotate90);
        if (o.isNegative) {
            const std::string key = o.path + "|" + o.filmStock + "|r" + std::to_string(o.rotate90);
            *img = engine::classic::invertNegative(engine, *img, o.filmStock, key, std::nullopt, &ticket);
            if (img->empty()) return std::nullopt;
        }
    }
    if (o.crop) *img = imaging::rotateAndCrop(*img, *o.crop);
    if (img->empty()) return std::nullopt;
    return img;
}

std::optional<Image> developExportBase(const ExportPhotoOptions& o, Image base,
                                       const adjust::EditParams& params) {
    Image developed = adjust::developPhoto(engine::ImageProcessor::shared(), std::move(base), params,
                                           {o.path, o.filmStock, o.isNegative, o.crop, o.rotate90});
    if (developed.empty()) return std::nullopt;
    return developed;
}

FinishedImage finishExportImage(Image developed, const ExportPhotoOptions& o) {
    FinishedImage out;
    auto resized = resizeForExport(developed, exportScale(o.resize, developed.width(), developed.height()));
    // Let go of the full-size pixels first: unshared, the image is
    // sharpened in place.
    developed = Image();
    if (!resized) {
        out.error = "the resized image would exceed " + std::to_string(imaging::kMaxPixels) + " pixels";
        return out;
    }
    out.image = std::move(*resized);
    resized.reset();
    out.image = exportSharpen(std::move(out.image), o.sharpen);
    if (!o.frameColor.empty())
        out.image = applyExportFrame(out.image, o.frameColor, o.frameW, o.frameRound, o.frameWV);
    out.quality = o.quality;
    if (exportFormat(o.format) == imaging::EncodeFormat::Jpeg && o.fileSizeLimitKB > 0)
        out.quality = adjustQualityForSizeLimit(out.image, o.colorSpace, o.fileSizeLimitKB, o.quality, o.copyright)
                          .quality;
    return out;
}

boost::json::object runPhotoExport(const ExportPhotoOptions& o, const fs::path& dest, bool freshName) {
    auto developed = renderExportPhoto(o);
    if (!developed) {
        if (develop::damagedAnalysisOf(engine::ImageProcessor::shared(), o.path, o.filmStock, o.isNegative))
            return develop::damagedAnalysisReply();
        // A disk that fails a read of the original is said as every reader
        // says it, whichever decoder or thread met the failure.
        if (auto why = imaging::diskReadFailure(o.path)) {
            why->front() = 'C';
            return {{"error", *why}, {"unreadable", true}};
        }
        return {{"error", "Cannot load"}};
    }
    FinishedImage finished = finishExportImage(std::move(*developed), o);
    developed.reset();
    if (!finished.error.empty()) return {{"error", "Export failed: " + finished.error}};
    EmbeddedMetadata embed{o.copyright};
    fs::path written;
    if (auto err = exportImage(std::move(finished.image), dest, o.format, finished.quality, o.colorSpace, &embed,
                               freshName ? Placement::firstFreeName : Placement::replace, &written))
        return exportFailedReply(*err);
    boost::json::object reply{{"exported", written.string()}};
    if (auto miss = sizeLimitMissed(written, o.format, o.fileSizeLimitKB))
        reply["sizeLimitMissed"] = {{"limitKB", miss->limitKB}, {"bytes", miss->bytes}};
    return reply;
}

}  // namespace orv::output
