#include "engine/preview/Faithful.h"

#include <syslog.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "engine/density/Convert.h"
#include "engine/density/PixelConverter.h"
#include "engine/preview/FaithfulBuild.h"
#include "engine/preview/NativeSize.h"
#include "engine/preview/PreviewBase.h"
#include "engine/preview/PreviewKeys.h"
#include "imaging/Render.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/resample/Resample.h"

namespace orv::engine {

namespace {

using FielResult = std::optional<imaging::Image>;
using CropSpan = std::optional<std::span<const double>>;

// Everything that names one uncropped positive, read after the ticket so a
// settings change after this point retires the ticket.
struct FielTarget {
    std::string path, filmStock;
    int rotate90 = 0;
    int Lu = 0;
    CacheTicket ticket;
    std::string key, exact;
};

FielTarget fielTarget(ImageProcessor& engine, const std::string& path, const std::string& filmStock, int rotate90,
                      int Lu) {
    FielTarget t{path, filmStock, rotate90, Lu, engine.cacheTicket(path), {}, {}};
    const auto frame = engine.convFrame(path);
    const auto settings = engine.convParams(path);
    t.key = fielKey(path, filmStock, rotate90, frame, settings, Lu);
    t.exact = exactText(std::nullopt, frame, settings, Lu);
    return t;
}

// What the caches say about a target: the finished positive, or the build to
// wait for; `mine` when this caller made the build and must queue it.
struct Claim {
    FielResult cached;
    std::shared_ptr<FaithfulBuild> build;
    bool mine = false;
};

// With `start`, joins the key's running build or makes one. A running build
// is joined even when it began before a clear or a settings change: one key
// is converted once at a time, and its outdated image is neither stored nor
// handed to callers of a later generation (see FaithfulBuild).
Claim claim(ImageProcessor& engine, const FielTarget& t, bool start) {
    return engine.withRenderCaches([&](RenderCaches& c) {
        Claim cl;
        cl.cached = c.fiel.get(t.key, t.exact);
        if (cl.cached || !start) return cl;
        auto& running = c.fielEnCurso[t.key];
        if (!running) {
            running = std::make_shared<FaithfulBuild>(t.ticket);
            cl.mine = true;
        }
        cl.build = running;
        return cl;
    });
}

void logBuild(const imaging::Image& img, std::chrono::steady_clock::time_point start, const std::string& path) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::string name = std::filesystem::path(path).filename().string();
    syslog(LOG_INFO, "ORV previa fiel: %dx%d en %.0f ms \xC2\xB7 %s", img.width(), img.height(), ms, name.c_str());
}

// The full-resolution conversion, reduced before it is turned so that no
// second full-size buffer is made for the turn.
FielResult buildUncropped(ImageProcessor& engine, const FielTarget& t) {
    previewCounters().fielBuilds.fetch_add(1, std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    auto positive = nativePositive(engine, t.path, t.filmStock);
    if (!positive || positive->empty()) return std::nullopt;
    const double w = positive->width(), h = positive->height(), longSide = std::max(w, h);
    if (longSide > t.Lu + 0.5) {
        const double s = t.Lu / longSide;
        *positive = imaging::lanczos(*positive, int(std::lround(s * w)), int(std::lround(s * h)));
    }
    imaging::Image turned = imaging::rotate90Steps(*positive, t.rotate90);
    positive.reset();
    auto frozen = imaging::bakeRGBAh(std::move(turned));
    if (frozen) logBuild(*frozen, start, t.path);
    return frozen;
}

// Stores a current result, retires the key's entry and wakes every waiter.
void finish(ImageProcessor& engine, const FielTarget& t, FaithfulBuild& build, FielResult result) {
    if (result) {
        engine.storeIfCurrent(t.ticket, [&](RenderCaches& c) {
            c.fiel.put(t.key, t.exact, *result);
            c.fiel.trimToBudget(kFielCacheBudget, cachedBytes);
        });
    }
    engine.withRenderCaches([&](RenderCaches& c) {
        auto it = c.fielEnCurso.find(t.key);
        if (it != c.fielEnCurso.end() && it->second.get() == &build) c.fielEnCurso.erase(it);
    });
    build.finish(std::move(result));
}

void runClaimedBuild(ImageProcessor& engine, const FielTarget& t, const std::shared_ptr<FaithfulBuild>& build) {
    FielResult result;
    try {
        result = buildUncropped(engine, t);
    } catch (...) {
        // Out of memory or a decoder failure: waiters get none, nothing stays.
        result.reset();
    }
    finish(engine, t, *build, std::move(result));
}

// Queues a claimed build. A queue torn down before running it (the engine
// going away) still ends the build, so no caller waits for it in vain.
void queueBuild(ImageProcessor& engine, const FielTarget& t, const std::shared_ptr<FaithfulBuild>& build) {
    if (engine.fielQueue().isCurrent()) return runClaimedBuild(engine, t, build);
    struct EndsTheBuild {
        explicit EndsTheBuild(std::shared_ptr<FaithfulBuild> b) : build(std::move(b)) {}
        std::shared_ptr<FaithfulBuild> build;
        ~EndsTheBuild() { build->finish(std::nullopt); }
    };
    auto guard = std::make_shared<EndsTheBuild>(build);
    engine.fielQueue().async([&engine, t, build, guard] { runClaimedBuild(engine, t, build); });
}

FielResult fielUncropped(ImageProcessor& engine, const FielTarget& t, bool build) {
    const Claim cl = claim(engine, t, build);
    if (cl.cached || !cl.build) return cl.cached;
    if (cl.mine) queueBuild(engine, t, cl.build);
    const bool done = cl.build->waitDone(kFielWaitBound, engine.fielClock());
    if (done && cl.build->sameGeneration(t.ticket)) return cl.build->result();
    // Gave up, or joined a build of an earlier generation: what the cache
    // holds now, if anything.
    return engine.withRenderCaches([&](RenderCaches& c) { return c.fiel.get(t.key, t.exact); });
}

bool buildsBusy(ImageProcessor& engine) {
    return engine.withRenderCaches([](RenderCaches& c) { return !c.fielEnCurso.empty() || c.fielQueued > 0; });
}

// The background build of mode 1: the file's size is read on the queue, never
// on the caller's thread. The queue belongs to the engine and finishes its
// tasks before the engine goes, so the task may hold it by reference.
void fielCocinarEnFondo(ImageProcessor& engine, const std::string& path, const std::string& filmStock,
                        const std::optional<std::vector<double>>& crop, int rotate90) {
    engine.withRenderCaches([](RenderCaches& c) { ++c.fielQueued; });
    engine.fielQueue().async([&engine, path, filmStock, crop, rotate90] {
        try {
            if (auto Lu = fielLu(engine, path, crop, rotate90, 4096)) {
                const FielTarget t = fielTarget(engine, path, filmStock, rotate90, *Lu);
                const Claim cl = claim(engine, t, true);
                if (cl.mine) runClaimedBuild(engine, t, cl.build);
            }
        } catch (...) {
        }
        engine.withRenderCaches([](RenderCaches& c) { --c.fielQueued; });
    });
}

}  // namespace

std::optional<int> fielLu(ImageProcessor& engine, const std::string& path,
                          const std::optional<std::vector<double>>& crop, int rotate90, int target) {
    const auto size = nativeSize(engine, path);
    if (!size || size->w <= 16 || size->h <= 16) return std::nullopt;
    return fielLuForSize(size->w, size->h, cropSpan(crop), rotate90, target);
}

FielPreview previewBaseFiel(ImageProcessor& engine, const std::string& path, const std::string& filmStock,
                            bool isNegative, const std::optional<std::vector<double>>& crop, int rotate90,
                            double baseMaxDim, int mode) {
    if (mode < 1 || !isNegative || !densityStock(filmStock) || !usableSize(baseMaxDim)) return {};
    if (mode == 1 && !cachedNativeSize(engine, path)) {
        if (!buildsBusy(engine)) fielCocinarEnFondo(engine, path, filmStock, crop, rotate90);
        return {};
    }
    const auto Lu = fielLu(engine, path, crop, rotate90, 4096);
    if (!Lu) return {};
    const FielTarget t = fielTarget(engine, path, filmStock, rotate90, *Lu);
    const CropSpan crops = cropSpan(crop);
    const std::string key = fielPreviewKey(t.key, crops, baseMaxDim);
    const std::string exact = t.exact + "|" + exactText(crops, std::nullopt, DensityConvParams::neutral, baseMaxDim);
    if (auto hit = engine.withRenderCaches([&](RenderCaches& c) { return c.preview.get(key, exact); }))
        return {std::move(hit), true};

    const FielResult u = fielUncropped(engine, t, mode == 2);
    if (!u) {
        if (mode == 1 && !buildsBusy(engine)) fielCocinarEnFondo(engine, path, filmStock, crop, rotate90);
        return {};
    }
    imaging::Image placed = crops ? imaging::rotateAndCrop(*u, *crops) : *u;
    const double w = placed.width(), h = placed.height(), longSide = std::max(w, h);
    if (baseMaxDim > 0 && baseMaxDim < longSide - 0.5) {
        const double s = baseMaxDim / longSide;
        placed = imaging::lanczos(placed, int(std::lround(s * w)), int(std::lround(s * h)));
    }
    auto frozen = imaging::bakeRGBAh(std::move(placed));  // in place only when no cache holds it
    if (!frozen) return {};
    engine.storeIfCurrent(t.ticket, [&](RenderCaches& c) {
        c.preview.put(key, exact, *frozen);
        c.preview.trimToBudget(kPreviewCacheBudget, cachedBytes);
    });
    return {std::move(frozen), true};
}

}  // namespace orv::engine
