#include "develop/FastPreview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "adjust/DevelopPhoto.h"
#include "adjust/HealInforme.h"
#include "adjust/Pipeline.h"
#include "adjust/StepOperations.h"
#include "develop/Bitmap.h"
#include "develop/DamagedAnalysis.h"
#include "develop/FailureLog.h"
#include "develop/Histogram.h"
#include "develop/PhotoBase.h"
#include "develop/PreviewFiles.h"
#include "engine/ImageProcessor.h"
#include "engine/preview/Faithful.h"
#include "engine/preview/PreviewBase.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/Encode.h"
#include "imaging/resample/Resample.h"
#include "library/FileURL.h"
#include "platform/base64.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/sanitize.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::develop {

namespace {

// Frames drawn beyond the base are kept only up to this size.
constexpr int kLargestFramedSide = 30000;

std::string replyText(const bj::object& o) {
    auto text = json::write(o);
    return text ? *text : std::string(R"({"error":"encode"})");
}

std::string errorReply(std::string_view reason) { return replyText(bj::object{{"error", reason}}); }

int roundHalfAway(double v) { return int(std::lround(v)); }

// The heal report as the page reads it: [[index, dx, dy], …], fractions
// rounded to seven decimals.
bj::array healFragment(const adjust::HealInforme& informe) {
    bj::array out;
    for (const auto& d : informe.donantes) {
        auto seven = [](double v) { return std::isfinite(v) ? std::round(v * 1e7) / 1e7 : 0.0; };
        out.push_back(bj::array{d.indice, seven(d.dx), seven(d.dy)});
    }
    return out;
}

int clampInt(std::int64_t v) { return int(std::clamp<std::int64_t>(v, -1'000'000'000, 1'000'000'000)); }

}  // namespace

bool effectiveDraft(const FastPreviewRequest& r) { return r.draft ? *r.draft : r.previewMaxDim > 0; }

double previewBaseSize(std::int64_t previewMaxDim) {
    if (previewMaxDim <= 0) return 4096;
    return double(std::max<std::int64_t>(previewMaxDim, 640));
}

bool hasBox(const FastPreviewRequest& r) { return r.maxW > 0 && r.maxH > 0; }

OutputChoice chooseOutput(bool draft, bool alta, bool faithful, bool box) {
    if (draft) return {alta ? PreviewOutput::DetailJpeg : PreviewOutput::InlineJpeg, 0.78, 2};
    if (alta) return {PreviewOutput::DetailJpeg, 1.0, 1};
    if (faithful && box) return {PreviewOutput::PreviewFile, 1.0, 1};
    return {PreviewOutput::InlineJpeg, 0.92, 1};
}

FitSize fitToBox(int w, int h, std::int64_t maxW, std::int64_t maxH) {
    if (maxW <= 0 || maxH <= 0 || w <= 0 || h <= 0) return {w, h, false};
    const double s = std::min({double(maxW) / w, double(maxH) / h, 1.0});
    const int W = std::max(1, roundHalfAway(w * s));
    const int H = std::max(1, roundHalfAway(h * s));
    if (s >= 0.9999 && W == w && H == h) return {w, h, false};
    return {W, H, true};
}

std::string jpegDataURL(std::string_view jpeg) {
    std::string out = "data:image/jpeg;base64,";
    platform::base64Append(out, jpeg);
    return out;
}

std::string renderFastPreview(engine::ImageProcessor& engine, const FastPreviewRequest& req,
                              const FastPreviewPlaces& places) {
    const bool draft = effectiveDraft(req);
    const double baseMaxDim = previewBaseSize(req.previewMaxDim);
    const bool density = isDensityStock(req.filmStock);

    // The base: faithful when asked and ready, else the ordinary one.
    std::optional<imaging::Image> base;
    bool faithful = true;
    if (req.fiel >= 1) {
        auto f = engine::previewBaseFiel(engine, req.path, req.filmStock, req.isNegative, req.crop, req.rotate90,
                                         baseMaxDim, clampInt(req.fiel));
        if (f.img) base = std::move(f.img);
        else faithful = !(req.isNegative && density);
    }
    // The view shows a first look at once and asks again when it was
    // converted before the photo's analysis was measured.
    bool provisional = false;
    if (!base) base = photoPreviewBase(engine, req, baseMaxDim, &provisional);
    // A stored analysis no conversion can use (a damaged catalog entry kept
    // as the photo's frozen analysis) gives no base however often it is
    // asked: only a new analysis mends it, which the reply offers.
    if ((!base || base->empty()) && damagedAnalysisOf(engine, req.path, req.filmStock, req.isNegative)) {
        apuntarFalloPrevia("BASE: análisis guardado dañado · base=" +
                           std::to_string(static_cast<long long>(baseMaxDim)) + " · " + req.path);
        return replyText(damagedAnalysisReply());
    }
    if (!base || base->empty()) {
        std::error_code ec;
        const bool there = fs::exists(req.path, ec);
        // A disk that fails a read of the original is said as every reader
        // says it, whichever decoder or thread met the failure.
        const auto unreadable = there ? imaging::diskReadFailure(req.path) : std::nullopt;
        const std::string reason = unreadable ? "no se puede leer el original (" + *unreadable + ")"
                                   : there    ? "previewBase devolvió nil (decodificación o conversión)"
                                              : "el original no está en disco";
        apuntarFalloPrevia("BASE: " + reason + " · base=" + std::to_string(static_cast<long long>(baseMaxDim)) +
                           " · " + req.path);
        if (unreadable) return replyText(bj::object{{"error", reason}, {"unreadable", true}});
        return errorReply(reason);
    }

    // Develop. The preview's draft flag never reaches the pipeline.
    adjust::HealInforme informe;
    imaging::Image developed;
    {
        adjust::HealInformeScope scope(informe);
        developed = adjust::developPhoto(engine, *base, req.params,
                                         {req.path, req.filmStock, req.isNegative, req.crop, req.rotate90});
    }

    // The area: the whole developed image when a frame may reach beyond the
    // base, otherwise the base's own rectangle.
    imaging::Rect area{base->extentX, base->extentY, base->width(), base->height()};
    // Where the picture lies inside its frame, as fractions of what is shown:
    // marks of the retouch (made on the picture) are drawn and clicked there.
    std::optional<std::array<double, 4>> window;
    if (adjust::readParam(req.params, "frameStyle", 0) >= 0.5 && !developed.empty() &&
        developed.width() < kLargestFramedSide && developed.height() < kLargestFramedSide) {
        area = {developed.extentX, developed.extentY, developed.width(), developed.height()};
        const auto w = adjust::frameWindow(adjust::frameArgs(req.params), base->width(), base->height());
        if (w && w->x >= 0 && w->y >= 0 && w->x + w->w <= developed.width() && w->y + w->h <= developed.height()) {
            const double cw = developed.width(), ch = developed.height();
            window = std::array<double, 4>{w->x / cw, w->y / ch, w->w / cw, w->h / ch};
        }
    }
    const imaging::Rect local{area.x - developed.extentX, area.y - developed.extentY, area.w, area.h};
    imaging::Image shown = developed.empty() ? imaging::Image() : developed.view(local);
    if (shown.empty() || shown.width() != area.w || shown.height() != area.h) return errorReply("Preview failed");

    const FitSize fit = fitToBox(area.w, area.h, req.maxW, req.maxH);
    if (fit.resample) {
        shown = imaging::lanczos(shown, fit.w, fit.h);
        developed = imaging::Image();  // only the fitted copy is needed now
    }

    auto renderFailed = [&] {
        apuntarFalloPrevia("RENDER: createCGImage o JPEG fallaron · zona=" + std::to_string(area.w) + "x" +
                           std::to_string(area.h) + " · " + req.path);
        return errorReply("el render no produjo imagen");
    };
    auto bitmap = makeBitmap(std::move(shown), &*base);
    developed = imaging::Image();
    if (!bitmap) return renderFailed();

    OutputChoice choice = chooseOutput(draft, req.alta, faithful, hasBox(req));
    auto member = [&](bj::object& o, const char* first, std::string value, bool fiel, int step, bool heal) {
        o[first] = std::move(value);
        o["fiel"] = fiel;
        if (provisional) o["provisional"] = true;
        o["w"] = bitmap->width();
        o["h"] = bitmap->height();
        if (auto histo = histogramaJSON(bitmap->view(), step)) o["histo"] = std::move(*histo);
        if (heal && !informe.donantes.empty()) o["healDon"] = healFragment(informe);
        if (window) o["marco"] = bj::array{(*window)[0], (*window)[1], (*window)[2], (*window)[3]};
    };

    if (choice.output == PreviewOutput::PreviewFile) {
        PreviewFileStore& store = places.previas ? *places.previas : PreviewFileStore::shared();
        if (auto url = store.write(bitmap->srgb)) {
            bj::object o;
            member(o, "preview", *url, true, 1, true);
            return replyText(o);
        }
        // A preview file that cannot be written still shows: inline, at full quality.
        choice = {PreviewOutput::InlineJpeg, 1.0, 1};
        faithful = true;
    }

    imaging::EncodeOptions jpegOpts;
    jpegOpts.format = imaging::EncodeFormat::Jpeg;
    jpegOpts.quality = choice.quality;
    jpegOpts.space = imaging::ColorSpace::SRGB;
    auto jpeg = imaging::encodeImage(bitmap->srgb, jpegOpts);
    if (!jpeg) return renderFailed();

    if (choice.output == PreviewOutput::InlineJpeg) {
        bj::object o;
        member(o, "preview", jpegDataURL(*jpeg), faithful, choice.histogramStep, true);
        return replyText(o);
    }

    const std::string key = req.path + "|" + req.filmStock + "|" + cropKey(req.crop) + "|" +
                            std::to_string(req.rotate90) + "|" + editsText(req.params, ",") + "|" +
                            (faithful ? "true" : "false") + "|" + std::to_string(bitmap->width());
    const fs::path dir = places.thumbs ? *places.thumbs : thumbnailDir();
    const fs::path file = dir / ("alta-" + platform::hashCorto(key) + ".jpg");
    if (!platform::writeCacheFileAtomic(file, *jpeg)) return errorReply("no se pudo escribir la copia de detalle");
    podarAltas(dir, kDetailFilesKept);
    bj::object o;
    member(o, "url", library::fileURL(file.string()), faithful, choice.histogramStep, false);
    return replyText(o);
}

}  // namespace orv::develop
