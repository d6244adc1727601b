/*
 * Renders one photo at full resolution and writes it to disk. renderExportBase decodes the
 * original, or converts a density-stock negative natively, then turns it by quarter turns, inverts
 * a classic negative and crops it. developExportBase then applies the edits. finishExportImage
 * resizes, sharpens, frames and picks the JPEG quality. runPhotoExport runs these steps in that
 * order and writes the result with exportImage. reserveExportName claims a name on disk with an
 * empty file, and runPhotoExport removes that file again whenever the export fails and
 * destReserved is set.
 */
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
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::output {

using imaging::Image;

std::string exportFileName(const ExportPhotoOptions& o) {
    const std::string ext = exportExtension(o.format);
    std::string name = o.fileName;
    if (name.empty()) name = fs::path(o.path).stem().string() + "." + ext;
    // A typed name keeps its own extension; what follows its last dot is no
    // extension when it is too long to be one, and the export's is added.
    const auto dot = name.rfind('.');
    // Example with a "jpg" export: "holiday" has no dot and becomes "holiday.jpg"; "holiday."
    // already ends in its dot, so only "jpg" is added rather than a second dot.
    if (dot == std::string::npos || !isExtension(std::string_view(name).substr(dot + 1))) {
        if (dot == std::string::npos || dot + 1 < name.size()) name += ".";
        name += ext;
    }
    // A dot always exists at this point, so the split keeps the extension whole and lets
    // fittedFileName shorten only the stem.
    const auto at = name.rfind('.');
    return fittedFileName(std::string_view(name).substr(0, at), std::string_view(name).substr(at + 1));
}

std::optional<fs::path> reserveExportName(const fs::path& folder, const std::string& name) {
    const fs::path wanted(name);
    const std::string base = wanted.stem().string(), ext = wanted.extension().string();
    // The first try uses the name as given, and later tries insert "_n" before the extension:
    // "a.jpg", then "a_1.jpg", "a_2.jpg" and so on. After 100000 names that are all taken, it
    // gives none.
    for (int n = 0; n < 100000; ++n) {
        const fs::path candidate = folder / (n == 0 ? name : base + "_" + std::to_string(n) + ext);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return std::nullopt;  // missing folder, no permission: the write reports it
    }
    return std::nullopt;
}

std::optional<Image> renderExportPhoto(const ExportPhotoOptions& o) {
    auto base = renderExportBase(o);
    if (!base) return std::nullopt;
    return developExportBase(o, std::move(*base), o.params);
}

std::optional<Image> renderExportBase(const ExportPhotoOptions& o) {
    auto& engine = engine::ImageProcessor::shared();
    std::optional<Image> img;
    // Density stocks are converted straight from the path, so the quarter turns are applied to the
    // converted positive afterwards.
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
            // The key includes the rotation because the inversion sees pixels that have already
            // been turned.
            const std::string key = o.path + "|" + o.filmStock + "|r" + std::to_string(o.rotate90);
            *img = engine::classic::invertNegative(engine, *img, o.filmStock, key, std::nullopt, &ticket);
            if (img->empty()) return std::nullopt;
        }
    }
    // The crop comes after the quarter turns, so its coordinates refer to the turned picture.
    if (o.crop) *img = imaging::rotateAndCrop(*img, *o.crop);
    // This also catches a crop that leaves no pixels.
    if (img->empty()) return std::nullopt;
    return img;
}

std::optional<Image> developExportBase(const ExportPhotoOptions& o, Image base,
                                       const adjust::EditParams& params) {
    // Besides the edit params, the developer receives the source path, stock, negative flag, crop
    // and rotation.
    Image developed = adjust::developPhoto(engine::ImageProcessor::shared(), std::move(base), params,
                                           {o.path, o.filmStock, o.isNegative, o.crop, o.rotate90});
    if (developed.empty()) return std::nullopt;
    return developed;
}

FinishedImage finishExportImage(Image developed, const ExportPhotoOptions& o) {
    FinishedImage out;
    // The scale is derived from the resize options and the developed size; none comes back when
    // the result would exceed kMaxPixels, as the error below reports.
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
    // The frame is added after sharpening, so its border is never sharpened.
    out.image = exportSharpen(std::move(out.image), o.sharpen);
    if (!o.frameColor.empty())
        out.image = applyExportFrame(out.image, o.frameColor, o.frameW, o.frameRound, o.frameWV);
    out.quality = o.quality;
    // The size-limit search runs only for JPEG with a positive limit; every other format keeps
    // o.quality unchanged.
    if (exportFormat(o.format) == imaging::EncodeFormat::Jpeg && o.fileSizeLimitKB > 0)
        out.quality = adjustQualityForSizeLimit(out.image, o.colorSpace, o.fileSizeLimitKB, o.quality, o.copyright)
                          .quality;
    return out;
}

boost::json::object runPhotoExport(const ExportPhotoOptions& o, const fs::path& dest, bool destReserved) {
    // Only a reserved file is unlinked; a file the user chose is never removed.
    auto dropReservation = [&] {
        if (destReserved) ::unlink(dest.c_str());
    };
    auto developed = renderExportPhoto(o);
    if (!developed) {
        dropReservation();
        // A damaged-analysis reply takes precedence over the disk-read message and the generic
        // one.
        if (develop::damagedAnalysisOf(engine::ImageProcessor::shared(), o.path, o.filmStock, o.isNegative))
            return develop::damagedAnalysisReply();
        // A disk that fails a read of the original is said as every reader
        // says it, whichever decoder or thread met the failure.
        if (auto why = imaging::diskReadFailure(o.path)) {
            // The first letter is made a capital C, which gives the reply the "Cannot read: …"
            // form.
            why->front() = 'C';
            return {{"error", *why}, {"unreadable", true}};
        }
        return {{"error", "Cannot load"}};
    }
    FinishedImage finished = finishExportImage(std::move(*developed), o);
    // Clears the moved-from optional so nothing keeps the full-size picture alive during the
    // write.
    developed.reset();
    if (!finished.error.empty()) {
        dropReservation();
        return {{"error", "Export failed: " + finished.error}};
    }
    EmbeddedMetadata embed{o.copyright};
    if (auto err = exportImage(std::move(finished.image), dest, o.format, finished.quality, o.colorSpace, &embed)) {
        dropReservation();
        return {{"error", "Export failed: " + err->message}};
    }
    boost::json::object reply{{"exported", dest.string()}};
    // The size check is made on the file as written; a JPEG that misses its limit is kept and the
    // miss is only reported.
    if (auto miss = sizeLimitMissed(dest, o.format, o.fileSizeLimitKB))
        reply["sizeLimitMissed"] = {{"limitKB", miss->limitKB}, {"bytes", miss->bytes}};
    return reply;
}

}  // namespace orv::output
