#include "engine/preview/PreviewBase.h"

#include <cmath>
#include <span>

#include <tbb/parallel_invoke.h>

#include "engine/classic/ClassicInversion.h"
#include "engine/density/Constants.h"
#include "engine/density/Convert.h"
#include "engine/density/PixelConverter.h"
#include "engine/preview/PreviewKeys.h"
#include "imaging/Render.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/geometry/Geometry.h"

namespace orv::engine {

namespace {

using Frame = ImageProcessor::Frame;
using CropSpan = std::optional<std::span<const double>>;

std::size_t linearBytes(const LinearPixels& l) {
    return cachedBytes(l.image) + (l.px ? l.px->size() * sizeof(float) : 0);
}

// The negative's linear pixels at decode size d, shared by every preview of
// the file at that size whatever its settings.
std::optional<imaging::Image> linearPixels(ImageProcessor& engine, const std::string& path, double d,
                                           const CacheTicket& ticket) {
    const std::string key = linearPixKey(path, d);
    auto hit = engine.withRenderCaches([&](RenderCaches& c) -> std::optional<imaging::Image> {
        auto e = c.linearPix.get(key);
        if (!e || e->image.empty()) return std::nullopt;
        return e->image;
    });
    if (hit) return hit;
    previewCounters().linearDecodes.fetch_add(1, std::memory_order_relaxed);
    auto decoded = imaging::decodeLinearNegative(path, d);
    if (!decoded) return std::nullopt;
    auto px = imaging::renderLinearPixels(*decoded);
    if (!px) return std::nullopt;
    decoded.reset();
    engine.storeIfPixelsCurrent(ticket, [&](RenderCaches& c) {
        c.linearPix.put(key, {}, LinearPixels{nullptr, px->width(), px->height(), *px});
        c.linearPix.trimToBudget(kLinearPixBudget, linearBytes);
    });
    return px;
}

// The photo's own analysis beside the preview's linear pixels at decode size
// d. The analysis is the engine's, measured on the decode at 4096 px as
// every export, thumbnail and capture record of the photo measures it, never
// on the preview's own smaller pixels: a grainy negative measured at 1600 px
// lands visibly elsewhere, and whichever preview came first would decide
// what every later conversion of the photo gives. A first measurement runs
// beside the preview's decode (for a first look, in the background after
// it, and a later call waits for that one); a preview at 4096 px measures
// its own decode, which is that one. No analysis
// is measured where a roll reference that sets the exposure stands in for it.
struct DensityInputs {
    std::optional<imaging::Image> px;
    std::optional<DensityAnalysis> own;
    bool provisional = false;  // own left out: the conversion measures px, for this picture only
};
DensityInputs densityInputs(ImageProcessor& engine, const std::string& path, const Frame& frame, bool ownNeeded,
                            double d, bool firstLook, const CacheTicket& ticket) {
    DensityInputs in;
    in.own = engine.cachedDensityAnalysis(path, frame);
    if (in.own || !ownNeeded) {
        in.px = linearPixels(engine, path, d, ticket);
    } else if (d == densityAnalysisMaxDim) {
        in.px = linearPixels(engine, path, d, ticket);
        if (in.px) in.own = engine.densityAnalysis(path, frame, analysis_source::Decode{*in.px, ticket});
    } else if (firstLook && !engine.densityAnalysisUnderWay(path, frame)) {
        // The measurement starts once this picture's decode is done, so it
        // takes no cores from it.
        in.px = linearPixels(engine, path, d, ticket);
        in.own = engine.cachedDensityAnalysis(path, frame);
        if (in.px && !in.own) {
            engine.densityAnalysisInBackground(path, frame);
            in.provisional = true;
        }
    } else {
        tbb::parallel_invoke([&] { in.px = linearPixels(engine, path, d, ticket); },
                             [&] { in.own = engine.densityAnalysis(path, frame); });
    }
    return in;
}

// Density stocks: decoded linear (no orientation tag), converted inside the
// frame of the unturned negative, then turned.
std::optional<imaging::Image> densityRoute(ImageProcessor& engine, const PreviewRequest& rq, const Frame& frame,
                                           const DensityConvParams& settings, double d, bool firstLook,
                                           bool& provisional, const CacheTicket& ticket) {
    const auto rollRef = engine.rollReference(rq.path);
    auto in = densityInputs(engine, rq.path, frame, !(rollRef && rollRef->syncExposure), d, firstLook, ticket);
    if (!in.px) return std::nullopt;
    provisional = in.provisional;
    const auto pooled = engine.rollColor(rq.path);
    // Without an analysis of its own (a first look, or a file too small to
    // measure) the conversion measures these pixels for this picture alone.
    auto positive = convertDensityPixels(*in.px, frame, in.own, densityMono(rq.filmStock), rollRef, settings, pooled);
    in.px.reset();
    if (!positive) return std::nullopt;
    return imaging::rotate90Steps(positive->image, rq.rotate90);
}

// Classic stocks and positives: the file as an ordinary image (upright by its
// orientation tag), reduced to d on load, turned; negatives then inverted
// with the frame turned along with the picture, so the inversion measures
// the same region as for the unturned photo.
std::optional<imaging::Image> classicRoute(ImageProcessor& engine, const PreviewRequest& rq, const Frame& frame,
                                           double d, const CacheTicket& ticket) {
    previewCounters().imageDecodes.fetch_add(1, std::memory_order_relaxed);
    imaging::DecodeOptions opts;
    opts.maxDim = int(std::floor(d));
    opts.applyOrientation = true;
    auto decoded = imaging::decodeImage(rq.path, opts);
    if (!decoded) return std::nullopt;
    imaging::Image turned = imaging::rotate90Steps(*decoded, rq.rotate90);
    decoded.reset();
    if (!rq.isNegative) return turned;
    imaging::Image positive =
        classic::invertNegative(engine, turned, rq.filmStock,
                                classicInversionKey(rq.path, rq.filmStock, rq.rotate90, frame),
                                turnFrame(frame, rq.rotate90), &ticket);
    if (positive.empty()) return std::nullopt;
    return positive;
}

}  // namespace

PreviewCounters& previewCounters() {
    static PreviewCounters counters;
    return counters;
}

std::size_t cachedBytes(const imaging::Image& img) { return img.heldBytes(); }

namespace {

std::optional<imaging::Image> previewBaseOf(ImageProcessor& engine, const PreviewRequest& rq, bool firstLook,
                                            bool& provisional) {
    provisional = false;
    if (!(rq.baseMaxDim > 0) || !usableSize(rq.baseMaxDim)) return std::nullopt;
    // Taken before any setting is read: a clear or a settings change from
    // here on keeps this call's results out of every cache.
    const CacheTicket ticket = engine.cacheTicket(rq.path);
    const Frame frame = rq.convFrame ? rq.convFrame : engine.convFrame(rq.path);
    const bool useCache = !rq.convOverride;
    const DensityConvParams settings = rq.convOverride ? *rq.convOverride : engine.convParams(rq.path);
    const CropSpan crop = cropSpan(rq.crop);

    std::string key, exact;
    if (useCache) {
        key = previewKey(rq.path, rq.filmStock, rq.isNegative, crop, rq.rotate90, frame, settings, rq.baseMaxDim);
        exact = exactText(crop, frame, settings, rq.baseMaxDim);
        if (auto hit = engine.withRenderCaches([&](RenderCaches& c) { return c.preview.get(key, exact); }))
            return hit;
    }

    const double d = previewDecodeSize(rq.baseMaxDim, crop);
    std::optional<imaging::Image> turned = rq.isNegative && densityStock(rq.filmStock)
                                               ? densityRoute(engine, rq, frame, settings, d, firstLook,
                                                              provisional, ticket)
                                               : classicRoute(engine, rq, frame, d, ticket);
    if (!turned) return std::nullopt;
    // The picture made for this call alone: frozen in place, unless it is a
    // crop of a larger decode, which is frozen into a buffer of its own so
    // the cache does not keep the whole decode alive.
    imaging::Image placed = crop ? imaging::rotateAndCrop(*turned, *crop) : std::move(*turned);
    turned.reset();
    auto frozen = imaging::bakeRGBAh(std::move(placed));
    if (!frozen) return std::nullopt;
    if (useCache && !provisional) {
        engine.storeIfCurrent(ticket, [&](RenderCaches& c) {
            c.preview.put(key, exact, *frozen);
            c.preview.trimToBudget(kPreviewCacheBudget, cachedBytes);
        });
    }
    return frozen;
}

}  // namespace

std::optional<imaging::Image> previewBase(ImageProcessor& engine, const PreviewRequest& rq) {
    bool provisional = false;
    return previewBaseOf(engine, rq, false, provisional);
}

std::optional<imaging::Image> previewBaseFirstLook(ImageProcessor& engine, const PreviewRequest& rq,
                                                   bool& provisional) {
    return previewBaseOf(engine, rq, true, provisional);
}

}  // namespace orv::engine
