/*
 * Produces the viewer's large picture of a photo as a PNG file, cached under a fingerprint of
 * everything that shapes it. tetherPreviewLarge hashes the request, the record's turns, crop and
 * edits, and the engine's conversion settings and analysis into a short key. An existing file
 * "<id>-<key>.png" is served as it stands. Otherwise a positive, native-density or linear route
 * renders it, and the result is written and older files pruned to kViewerFilesKept. Each cache
 * object empties its folder once, at first use, along with "_lg.jpg" files in the thumbnails
 * folder.
 */
#include "develop/ViewerCache.h"

#include <cmath>

#include "adjust/tone/HighlightRecovery.h"
#include "adjust/DevelopPhoto.h"
#include "adjust/Pipeline.h"
#include "develop/Bitmap.h"
#include "develop/PreviewFiles.h"
#include "engine/density/Convert.h"
#include "engine/preview/PreviewBase.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/resample/Resample.h"
#include "library/CatalogStore.h"
#include "library/FileURL.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace orv::develop {

namespace {
// Counts renders only, not cache hits; viewerRenderCount reads it.
std::atomic<std::uint64_t> gViewerRenders{0};

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

std::uint64_t viewerRenderCount() { return gViewerRenders.load(); }

// ---- the folder ----------------------------------------------------------

ViewerCache& ViewerCache::shared() {
    static ViewerCache cache;
    return cache;
}

ViewerCache::ViewerCache(std::optional<fs::path> folder, std::optional<fs::path> thumbs)
    : folder_(std::move(folder)), thumbs_(std::move(thumbs)) {}

std::string ViewerCache::fileName(const std::string& id, const std::string& huella) {
    return id + "-" + huella + ".png";
}

// The flag is set under the lock before removing, so the cleanup runs once per object even if the
// removal fails.
std::optional<fs::path> ViewerCache::carpetaVisor() {
    const fs::path dir = folder_ ? *folder_ : platform::cacheDir() / "visor";
    {
        std::lock_guard lk(cerrojoVisor_);
        if (!visorListo_) {
            visorListo_ = true;
            std::error_code ec;
            fs::remove_all(dir, ec);
            // Large viewer images of earlier versions lived beside the thumbnails.
            const fs::path thumbs = thumbs_ ? *thumbs_ : platform::dataDir() / "thumbs";
            for (fs::directory_iterator it(thumbs, ec), end; !ec && it != end; it.increment(ec)) {
                if (endsWith(it->path().filename().string(), "_lg.jpg")) {
                    std::error_code rm;
                    fs::remove(it->path(), rm);
                }
            }
        }
    }
    // The folder is created again at every call, after the one-time removal.
    if (!platform::ensurePrivateDir(dir)) return std::nullopt;
    return dir;
}

std::optional<std::string> ViewerCache::visorYaRevelado(const std::string& id, const std::string& huella) {
    const auto dir = carpetaVisor();
    if (!dir) return std::nullopt;
    const fs::path file = *dir / fileName(id, huella);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    // A file just served counts as new for the pruning.
    fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
    return library::fileURL(file.string());
}

std::optional<std::string> ViewerCache::escribirVisor(const imaging::Image& srgb, const std::string& id,
                                                      const std::string& huella) {
    const auto dir = carpetaVisor();
    if (!dir) return std::nullopt;
    const auto bytes = encodePagePng(srgb);
    if (!bytes) return std::nullopt;
    const fs::path file = *dir / fileName(id, huella);
    if (!platform::writeCacheFileAtomic(file, *bytes)) return std::nullopt;

    // The empty prefix matches every file that is not hidden, so the folder as a whole is held to
    // kViewerFilesKept by modification time.
    const auto files = newestFirst(*dir, "");
    for (std::size_t i = kViewerFilesKept; i < files.size(); ++i) {
        std::error_code ec;
        fs::remove(files[i], ec);
    }
    return library::fileURL(file.string());
}

// ---- inputs and fingerprint ------------------------------------------------

ViewerRecord viewerRecord(const library::CatalogStore* store, const std::string& id) {
    ViewerRecord out;
    if (!store) return out;
    const library::SharedRecord rec = store->find(id);
    if (!rec) return out;
    if (const auto* v = json::member(*rec, "rotate90")) {
        // Normalises any integer to 0–3: -1 gives 3 and 5 gives 1.
        if (auto n = json::asInteger(*v)) out.rotate90 = int(((*n % 4) + 4) % 4);
    }
    // Only an explicit false marks the photo positive; a missing or non-boolean flag keeps the
    // negative routes.
    out.positive = json::readOptBool(*rec, "isNegative") == std::optional<bool>(false);
    if (auto text = library::textOf(*rec, "crop")) out.cropText = std::string(*text);
    out.crop = platform::parseCropString(out.cropText);
    out.edits = platform::editsParams(*rec);
    return out;
}

std::string huellaText(const ViewerRequest& req, const ViewerRecord& rec, const engine::DensityConvParams& conv,
                       const std::string& analysisJson) {
    std::string crop = "[";
    if (rec.crop) {
        for (std::size_t i = 0; i < rec.crop->size(); ++i) {
            if (i) crop += ',';
            // exactNumber keeps each crop value's full precision, so tiny crop changes still
            // change the key.
            crop += exactNumber((*rec.crop)[i]);
        }
    }
    crop += "]";
    adjust::EditParams edits(rec.edits.begin(), rec.edits.end());
    // The settings at full precision: sliders that differ below the printed
    // precision of cache keys still give different pictures.
    const std::string settings = conv.isNeutral() ? std::string() : conv.exactKey();
    // The box size is part of the key, so each maxW×maxH has its own file. Positive photos carry a
    // suffix that keeps them apart from the same settings as a negative.
    return req.path + "|" + req.filmStock + "|" + std::to_string(rec.rotate90) + "|" + rec.cropText.value_or("") +
           "|" + crop + "|[" + editsText(edits, ",") + "]|" + settings + "|" + analysisJson + "|" +
           std::to_string(req.maxW) + "x" + std::to_string(req.maxH) + (rec.positive ? "|positivo" : "");
}

// ---- rendering -------------------------------------------------------------

namespace {

// The long side the picture is fitted to: the box's, or the viewer's own.
double fitScale(const imaging::Image& img, const ViewerRequest& req) {
    // A box of 800×600 for a 4000×3000 picture gives min(0.2, 0.2) = 0.2. A box with a side below
    // 1 uses kViewerLongSide over the long side.
    return (req.maxW < 1 || req.maxH < 1) ? kViewerLongSide / std::max(img.width(), img.height())
                                          : std::min(double(req.maxW) / img.width(), double(req.maxH) / img.height());
}

imaging::Image fitted(imaging::Image img, const ViewerRequest& req) {
    const double s = fitScale(img, req);
    // Only shrinks. A scale of 0.9999 or more keeps the size, and each side keeps at least 1
    // pixel: 4000×3000 at 0.2 gives 800×600.
    if (s < 0.9999) {
        img = imaging::lanczos(img, std::max(1, int(std::lround(img.width() * s))),
                               std::max(1, int(std::lround(img.height() * s))));
    }
    img.extentX = img.extentY = 0;
    return img;
}

imaging::Image placed(const imaging::Image& img, int rotate90, const std::optional<CropList>& crop) {
    imaging::Image out = imaging::rotate90Steps(img, rotate90);
    // The crop applies only when it has at least four values.
    if (crop && crop->size() >= 4) out = imaging::rotateAndCrop(out, *crop);
    return out;
}

imaging::Image developed(engine::ImageProcessor& engine, const imaging::Image& img, const ViewerRequest& req,
                         const ViewerRecord& rec, const engine::DensityConvParams& conv) {
    // With no edits, the placed picture is returned unchanged and the conversion settings go
    // unused.
    if (rec.edits.empty()) return img;
    const adjust::EditParams edits(rec.edits.begin(), rec.edits.end());
    // Highlight recovery reads the picture's linear values when the photo
    // has them (density stocks); otherwise it inverts the curve.
    std::optional<imaging::Image> aux;
    // The auxiliary linear picture is made only when the "altas" parameter is not zero.
    if (adjust::readParam(edits, "altas") != 0)
        aux = adjust::altasAux(engine, req.path, req.filmStock, true, rec.crop, rec.rotate90, img.width(), img.height());
    return adjust::applyAdjustments(img, edits, /*draft=*/false, &conv, aux ? &*aux : nullptr,
                                    pielClave(req.path, rec.rotate90, rec.crop));
}

struct Rendered {
    imaging::Image image;
    imaging::Image source;  // what the engine handed over; never written
};

std::optional<Rendered> nativeRoute(engine::ImageProcessor& engine, const ViewerRequest& req,
                                    const ViewerRecord& rec, const engine::DensityConvParams& conv) {
    auto positive = engine::nativePositive(engine, req.path, req.filmStock);
    if (!positive) return std::nullopt;
    imaging::Image img = developed(engine, placed(*positive, rec.rotate90, rec.crop), req, rec, conv);
    // A result of one pixel or less on either side is rejected before fitting.
    if (img.width() <= 1 || img.height() <= 1) return std::nullopt;
    return Rendered{fitted(std::move(img), req), std::move(*positive)};
}

// A positive photo: its file as it stands, turned, cropped and developed
// through the same pipeline the develop view's previews take.
std::optional<Rendered> positiveRoute(engine::ImageProcessor& engine, const ViewerRequest& req,
                                      const ViewerRecord& rec) {
    engine::PreviewRequest pr;
    pr.path = req.path;
    pr.filmStock = req.filmStock;
    pr.isNegative = false;
    pr.crop = rec.crop;
    pr.rotate90 = rec.rotate90;
    // The base is asked at the box's long side, or at the viewer's own when the box is unset.
    pr.baseMaxDim = (req.maxW < 1 || req.maxH < 1) ? kViewerLongSide : double(std::max(req.maxW, req.maxH));
    auto base = engine::previewBase(engine, pr);
    if (!base || base->width() < 1 || base->height() < 1) return std::nullopt;
    const adjust::EditParams edits(rec.edits.begin(), rec.edits.end());
    imaging::Image img = adjust::developPhoto(engine, *base, edits, {req.path, req.filmStock, false, pr.crop, pr.rotate90});
    if (img.empty()) return std::nullopt;
    // A frame may reach beyond the picture; otherwise the picture's own rectangle.
    if (adjust::readParam(edits, "frameStyle", 0) < 0.5)
        img = img.view({base->extentX - img.extentX, base->extentY - img.extentY, base->width(), base->height()});
    if (img.width() < 1 || img.height() < 1) return std::nullopt;
    return Rendered{fitted(std::move(img), req), std::move(*base)};
}

std::optional<Rendered> linearRoute(engine::ImageProcessor& engine, const ViewerRequest& req,
                                    const ViewerRecord& rec, const engine::DensityConvParams& conv) {
    // The negative is decoded at the viewer's long side. This route's result is returned without
    // the box fitting of the other routes.
    auto decoded = imaging::decodeLinearNegative(req.path, kViewerLongSide);
    if (!decoded) return std::nullopt;
    auto px = imaging::renderLinearPixels(placed(*decoded, rec.rotate90, rec.crop));
    // The decoded negative is released as soon as its pixels are rendered.
    decoded.reset();
    if (!px) return std::nullopt;
    // The engine's cached analysis is used when it has one; otherwise the conversion runs with
    // none.
    const auto analysis = engine.cachedDensityAnalysis(req.path, std::nullopt);
    auto positive = engine::convertDensityPixels(*px, std::nullopt, analysis, req.filmStock == "bw", std::nullopt,
                                                 conv, std::nullopt);
    if (!positive) return std::nullopt;
    imaging::Image img = developed(engine, positive->image, req, rec, conv);
    img.extentX = img.extentY = 0;
    return Rendered{std::move(img), std::move(positive->image)};
}

}  // namespace

std::string tetherPreviewLarge(engine::ImageProcessor& engine, const ViewerRequest& req, const ViewerRecord& rec,
                               ViewerCache& cache) {
    const engine::DensityConvParams conv = engine.convParams(req.path);
    std::string analysisJson;
    // The analysis is part of the fingerprint, so a re-analysed photo gets a new file.
    if (auto a = engine.exportAnalysis(req.path)) analysisJson = json::write(a->toJson()).value_or("");
    const std::string huella = platform::hashCorto(huellaText(req, rec, conv, analysisJson));
    // A hit returns at once and is not counted as a render.
    if (auto url = cache.visorYaRevelado(req.id, huella)) return *url;

    ++gViewerRenders;
    std::optional<Rendered> r;
    if (rec.positive) {
        r = positiveRoute(engine, req, rec);
        // A positive photo that fails its route answers "" without trying the negative routes.
        if (!r) return "";
    }
    // Density stocks try the native conversion first; any route that fails falls through to the
    // linear decode.
    if (!r && isDensityStock(req.filmStock)) r = nativeRoute(engine, req, rec, conv);
    if (!r) r = linearRoute(engine, req, rec, conv);
    if (!r) return "";
    // The engine's source picture goes to makeBitmap alongside the rendered image.
    auto bitmap = makeBitmap(std::move(r->image), &r->source);
    r.reset();
    if (!bitmap) return "";
    // An empty string tells the caller no file could be made.
    return cache.escribirVisor(bitmap->srgb, req.id, huella).value_or("");
}

}  // namespace orv::develop
