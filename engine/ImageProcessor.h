// engine/ImageProcessor.h — the one image engine of the process.
//
// ImageProcessor::shared() holds the engine's in-memory stores (per photo:
// conversion settings, conversion frame, density analyses computed and
// frozen; per roll: reference analysis and pooled colour) and the render
// caches that previews, faithful previews, linear decoding and the adjustment
// pipeline fill. The engine reads and writes no files: the library loads the
// stores at start and persists every change itself.
//
// Locking: one mutex (previewCacheLock) guards every store and cache except
// the classic channel-analysis cache, which lives on the render queue (and
// takes an analysis only when no clear came after its ticket). The
// mutex is held only around container work, never while decoding, rendering,
// analysing or calling the library's roll lookup; callers reach the caches
// through withRenderCaches()/withAdjustCaches(), which hold it for them.
//
// Stale results: a render notes a CacheTicket before it starts and stores its
// result through storeIfCurrent(). clearPreviewCache() and setConvParams() for
// the render's path retire older tickets, so a render that raced with either
// cannot put an outdated image back into a cache. What a settings change does
// not touch outlives it: decoded linear pixels (storeIfPixelsCurrent) are
// retired only by a clear, an analysis only by a clear or a new fixed base.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "engine/lru_cache.h"
#include "engine/records.h"
#include "imaging/Image.h"
#include "imaging/color/white_balance.h"
#include "platform/queues.h"

namespace orv::engine {

// A catalog photo record as the library holds it.
using PhotoRecord = boost::json::object;

// Table data shared between cache and users without copying.
using FloatBlob = std::shared_ptr<const std::vector<float>>;

// Decoded linear pixels (RGBA float32, rows from the top).
struct LinearPixels {
    std::shared_ptr<const std::vector<float>> px;
    int w = 0;
    int h = 0;
    // The same buffer held as the decoder's image (no copy); the preview base
    // fills this instead of px.
    imaging::Image image;
};

struct PixelSize {
    int w = 0;
    int h = 0;
    bool operator==(const PixelSize&) const = default;
};

// What a render noted before it started; see storeIfCurrent().
struct CacheTicket {
    std::uint64_t global = 0;
    std::uint64_t path = 0;  // the path's settings
    std::uint64_t base = 0;  // the path's fixed film base, the one setting an analysis reads
    std::string pathKey;
};

class FaithfulBuild;  // engine/preview/FaithfulBuild.h

// The render caches of the engine. Guarded by previewCacheLock; emptied by
// clearPreviewCache() except fielEnCurso.
struct RenderCaches {
    static constexpr std::size_t previewCacheMax = 4;
    static constexpr std::size_t linearPixCacheMax = 2;
    static constexpr std::size_t fielCacheMax = 2;

    // Converted preview bases, by preview key; exact text: the settings
    // behind the key at full precision.
    LruCache<imaging::Image, std::string> preview{previewCacheMax};
    // Decoded linear pixels, by "<path>|lin4096" and the like.
    LruCache<LinearPixels> linearPix{linearPixCacheMax};
    // Faithful full-resolution previews and the keys being built.
    LruCache<imaging::Image, std::string> fiel{fielCacheMax};
    // The key of every uncropped positive being built, with the build its
    // callers join; and how many background builds are queued but have not
    // yet named their key.
    std::unordered_map<std::string, std::shared_ptr<FaithfulBuild>> fielEnCurso;
    std::size_t fielQueued = 0;
    // Native pixel size of each decoded path.
    std::unordered_map<std::string, PixelSize> nativeSize;
    // The last full-size raw decode.
    std::string rawCacheKey;
    std::optional<imaging::Image> rawCacheImage;
};

// Two halves of a 3D table split for the coarse and fine passes.
struct CubePair {
    FloatBlob grueso;
    FloatBlob fino;
};

// A one-byte-per-pixel mask (the person masks of the skin step).
struct ByteMask {
    int w = 0;
    int h = 0;
    std::vector<std::uint8_t> bytes;
};

// Caches that only the adjustment pipeline reads and writes. They live as long
// as the engine; clearPreviewCache() leaves them alone.
struct AdjustCaches {
    LruCache<CubePair> altasCubeCache{8};
    // One entry per curve setting: bounded, since every slider position of
    // the conversion makes a new key.
    LruCache<FloatBlob> auxDerivadaCache{32};
    LruCache<imaging::Image> altasAuxCache{3};
    std::unordered_map<std::string, FloatBlob> negrosCache;
    LruCache<CubePair> pielCuboCache{4, /*moveOnHit=*/false};
    // A cached none: the photo shows no person.
    LruCache<std::optional<std::shared_ptr<const ByteMask>>> pielMascaraCache{16, /*moveOnHit=*/false};
};

// What a caller of ImageProcessor::densityAnalysis holds of the file.
namespace analysis_source {
// Only the path. `alongsideOthers`: the caller analyses several files at
// once, so the file is read for the pixels the analysis samples only and no
// frame is held at any size.
struct File {
    bool alongsideOthers = false;
};
// A linear decode of the file at a size of the caller's choosing (above
// 16 px a side), measured as it stands; `ticket` is the one taken before
// that decode.
struct Decode {
    const imaging::Image& image;
    CacheTicket ticket;
};
// The file's full-size linear decode (imaging::decodeLinearNegative(path,
// 0)); `ticket` as for Decode. The numbers are those of the file's own
// reduced decode: made from this one, computing only the reduced pixels the
// analysis samples, when the file's reader would read the file whole for that
// size too; decoded from the file otherwise.
struct FullDecode {
    const imaging::Image& image;
    CacheTicket ticket;
};
}  // namespace analysis_source
using AnalysisSource = std::variant<analysis_source::File, analysis_source::Decode, analysis_source::FullDecode>;

class ImageProcessor {
public:
    using DensityAnalysis = engine::DensityAnalysis;
    using DensityConvParams = engine::DensityConvParams;
    using RollReference = engine::RollReference;
    using PooledColor = engine::PooledColor;
    using EmulsionProfile = engine::EmulsionProfile;
    using ChannelAnalysis = engine::ChannelAnalysis;
    using FilmCharacter = engine::FilmCharacter;
    using ToneProfile = engine::ToneProfile;
    using Frame = std::optional<NormRect>;
    // Path of a photo to its roll name; none or "" means no roll.
    using RollLookup = std::function<std::optional<std::string>(const std::string& path)>;
    // How exportAnalysis obtains a photo's own analysis.
    using OwnAnalysisSource = std::function<std::optional<DensityAnalysis>(const std::string& path, const Frame& frame)>;

    static constexpr std::size_t previewCacheMax = RenderCaches::previewCacheMax;
    static constexpr std::size_t fielCacheMax = RenderCaches::fielCacheMax;

    // The instance, made once on first use (thread-safe).
    static ImageProcessor& shared();

    // A fresh engine for tests; production code uses shared().
    ImageProcessor();
    ImageProcessor(const ImageProcessor&) = delete;
    ImageProcessor& operator=(const ImageProcessor&) = delete;

    // ---- density analyses -------------------------------------------------
    // "f%.3f,%.3f,%.3f,%.3f" of the standardised rectangle; "" for no frame.
    static std::string densityFrameKey(const Frame& frame);
    // "<path>|<frame key>"; the frozen key is analysisKey(path, none).
    static std::string analysisKey(const std::string& path, const Frame& frame);
    std::optional<DensityAnalysis> cachedDensityAnalysis(const std::string& path, const Frame& frame) const;
    void storeDensityAnalysis(const DensityAnalysis& a, const std::string& path, const Frame& frame);
    // Stores only when no clear and no change of the path's fixed base came
    // after `ticket` was taken; gives whether it stored.
    bool storeDensityAnalysis(const DensityAnalysis& a, const std::string& path, const Frame& frame,
                              const CacheTicket& ticket);
    void storeFrozenDensityAnalysis(const DensityAnalysis& a, const std::string& path);
    // Whether the analysis the photo holds (for its conversion frame, or its
    // frozen one) is one no conversion can use (DensityAnalysis::convertible):
    // a damaged stored record that only a new analysis mends.
    bool storedAnalysisDamaged(const std::string& path) const;
    void dropFrozenDensityAnalysis(const std::string& path);
    // The photo's analysis: from the store, or measured on a decode of the
    // file reduced to at most 4096 px and stored with a ticket taken before
    // that decode. `source` says what the caller already holds of the file;
    // the engine takes the cheapest way from it to the same numbers.
    std::optional<DensityAnalysis> densityAnalysis(const std::string& path, const Frame& userFrame,
                                                   const AnalysisSource& source = analysis_source::File{});
    // Starts measuring the photo's analysis exactly as densityAnalysis does,
    // on the engine's analysis queue, unless it is stored or already being
    // measured; gives whether it started one. Until it ends, densityAnalysis
    // of the same photo and frame waits for it instead of measuring again.
    bool densityAnalysisInBackground(const std::string& path, const Frame& userFrame);
    // Whether such a measurement of the photo and frame is under way.
    bool densityAnalysisUnderWay(const std::string& path, const Frame& userFrame) const;

    // ---- conversion frames ------------------------------------------------
    Frame convFrame(const std::string& path) const;
    void setConvFrame(const std::string& path, const Frame& frame);  // then clearPreviewCache()
    // Exactly four numbers x, y, w, h with w and h above 0.05, kept inside the
    // picture (x, y at most 0.95; w, h at least 0.05); none otherwise.
    static Frame convFrameFromNumbers(std::span<const double> numbers);

    // ---- rolls ------------------------------------------------------------
    // Installed once by the library while it loads the catalog.
    void setRollForPath(RollLookup lookup);
    std::shared_ptr<const RollLookup> rollForPath() const;
    // The roll of a photo, asked of the lookup outside the lock.
    std::optional<std::string> rollOf(const std::string& path) const;
    // The reference a conversion of the photo uses: none when its roll's
    // stored one is damaged (DensityAnalysis::convertible).
    std::optional<RollReference> rollReference(const std::string& path) const;
    // The roll's stored reference as it stands, damaged or not.
    std::optional<RollReference> rollReferenceForRoll(const std::string& roll) const;
    RollRefMap allRollRefs() const;
    // A writer of the whole store, under the lock and without copying the
    // map: `changed` is asked for each roll with the stamp of its reference's
    // last change (stamps only grow), and `take` is given the reference of
    // each roll `changed` answers true for, so a writer that remembers stamps
    // never reads the references it already wrote. Both must be short and
    // must not call the engine.
    void visitRollRefs(const std::function<bool(const std::string& roll, std::uint64_t stamp)>& changed,
                       const std::function<void(const std::string& roll, const RollReference&)>& take) const;
    void setRollRefs(RollRefMap refs);  // clears no cache
    void setRollReference(const std::optional<RollReference>& ref, const std::string& roll);  // clears
    std::optional<PooledColor> rollColor(const std::string& path) const;
    std::optional<PooledColor> rollColorForRoll(const std::string& roll) const;
    RollColorMap allRollColors() const;
    void setRollColors(RollColorMap colors);  // clears no cache
    void setRollColor(const std::optional<PooledColor>& color, const std::string& roll);  // clears

    // ---- conversion settings ----------------------------------------------
    DensityConvParams convParams(const std::string& path) const;  // neutral when none stored
    void setConvParams(const std::string& path, const DensityConvParams& params);

    // ---- loading from the catalog (start-up) ------------------------------
    void loadConvParamsStore(std::span<const PhotoRecord> records);
    void loadFrozenAnalyses(std::span<const PhotoRecord> records);
    void loadConvFrameStore(std::span<const PhotoRecord> records);
    // The same, from a JSON array (elements that are not objects are skipped).
    void loadConvParamsStore(const boost::json::array& records);
    void loadFrozenAnalyses(const boost::json::array& records);
    void loadConvFrameStore(const boost::json::array& records);

    // ---- render caches ----------------------------------------------------
    // Empties the render caches and every analysis that is not frozen, then
    // (on the render queue) the classic channel-analysis cache. Keeps the
    // stores, frozen analyses, fielEnCurso and the adjustment caches.
    void clearPreviewCache();

    // The reduced ordinary-image base of a file (imaging::rawBase), the last
    // one kept. The lock is never held while decoding: two threads may decode
    // the same file at once and the later store wins; a decode that raced
    // with a clear is answered but not kept.
    std::optional<imaging::Image> rawBase(const std::string& path);

    // Note this before starting a render whose result goes into a cache.
    CacheTicket cacheTicket(const std::string& path) const;
    // Whether clearPreviewCache() ran after `ticket` was taken: for caches
    // outside the lock (the classic channel analyses) that no setting shapes.
    bool clearedSince(const CacheTicket& ticket) const;
    // Runs f(RenderCaches&) under the lock and gives its result.
    template <class F>
    decltype(auto) withRenderCaches(F&& f) {
        std::lock_guard lock(previewCacheLock_);
        return std::forward<F>(f)(render_);
    }
    // Runs f(RenderCaches&) under the lock only when `ticket` is still
    // current; gives whether it ran.
    template <class F>
    bool storeIfCurrent(const CacheTicket& ticket, F&& f) {
        std::lock_guard lock(previewCacheLock_);
        if (!ticketCurrentLocked(ticket)) return false;
        std::forward<F>(f)(render_);
        return true;
    }
    // The same for results that no conversion setting shapes (decoded
    // linear pixels): only a clear after `ticket` keeps them out.
    template <class F>
    bool storeIfPixelsCurrent(const CacheTicket& ticket, F&& f) {
        std::lock_guard lock(previewCacheLock_);
        if (ticket.global != globalGeneration_) return false;
        std::forward<F>(f)(render_);
        return true;
    }
    // The executor of faithful builds (made on first use): callers wait for a
    // build, never run it on their own pool thread, so waiters cannot starve
    // the builder; one build at a time bounds the full-size buffers.
    platform::SerialQueue& fielQueue();
    // The clock that bounds a caller's wait for a faithful build: the real
    // one, or a virtual clock a test moves by hand.
    void setFielClock(platform::DelayClock& clock) { fielClock_.store(&clock); }
    platform::DelayClock& fielClock() const { return *fielClock_.load(); }
    template <class F>
    decltype(auto) withAdjustCaches(F&& f) {
        std::lock_guard lock(previewCacheLock_);
        return std::forward<F>(f)(adjust_);
    }
    // Runs f(analysisCacheMap) serially with every other render-queue block
    // (the classic inversion's shared measurements). Called from a block
    // already on the queue it runs inline instead of waiting on itself.
    template <class F>
    decltype(auto) onRenderQueue(F&& f) {
        if (onRenderQueueHere()) return std::forward<F>(f)(analysisCacheMap_);
        std::lock_guard lock(renderQueue_);
        RenderQueueMark mark(this);
        return std::forward<F>(f)(analysisCacheMap_);
    }

    // ---- roll references and pooled roll colour ---------------------------
    static DensityAnalysis mergedAnalysis(const DensityAnalysis& own, const std::optional<RollReference>& ref);
    static DensityAnalysis withPooledColor(const DensityAnalysis& own, const std::optional<PooledColor>& pooled);
    // None with fewer than five analyses (or fewer than five whole ones).
    static std::optional<PooledColor> pooledColor(const std::vector<DensityAnalysis>& analyses);
    // The effective analysis of a photo: roll reference merged, or own with
    // the roll's pooled colour; none when the photo has no analysis.
    std::optional<DensityAnalysis> exportAnalysis(const std::string& path);
    std::optional<DensityAnalysis> exportAnalysis(const std::string& path, const OwnAnalysisSource& own);

    // ---- white balance (pure; see imaging/color/white_balance.h) ---------
    static imaging::Rgb3 kelvinToRGB(double kelvin) { return imaging::kelvinToRGB(kelvin); }
    static imaging::Chromaticity cctToXY(double kelvin) { return imaging::cctToXY(kelvin); }
    static imaging::Rgb3 wbGains(double temp, double tint) { return imaging::wbGains(temp, tint); }
    static std::array<double, 9> wbMatrix(double temp, double tint) { return imaging::wbMatrix(temp, tint); }

private:
    // The routes of densityAnalysis(), one per source.
    std::optional<DensityAnalysis> analysisDecodingFile(const std::string& path, const Frame& userFrame);
    std::optional<DensityAnalysis> analysisReadingSamples(const std::string& path, const Frame& userFrame);
    std::optional<DensityAnalysis> analysisFromDecode(const std::string& path, const Frame& userFrame,
                                                      const imaging::Image& decoded, const CacheTicket& ticket);
    std::optional<DensityAnalysis> analysisFromFullDecode(const std::string& path, const Frame& userFrame,
                                                          const imaging::Image& full, const CacheTicket& ticket);
    std::optional<DensityAnalysis> analysisFromSamples(const std::string& path, const Frame& userFrame, int width,
                                                       int height, const imaging::Image& samples,
                                                       const CacheTicket& ticket);
    std::optional<DensityAnalysis> kept(std::optional<DensityAnalysis> analysis, const std::string& path,
                                        const Frame& userFrame, const CacheTicket& ticket);
    // A measurement under way on the analysis queue, by analysis key.
    struct AnalysisInFlight {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        void finish();
    };
    // Waits for the measurement of `key` under way, if any.
    void awaitAnalysisInFlight(const std::string& key);
    platform::SerialQueue& analysisQueue();

    struct PathGeneration {
        std::uint64_t settings = 0;
        std::uint64_t base = 0;
    };
    PathGeneration pathGenerationLocked(const std::string& path) const;
    bool ticketCurrentLocked(const CacheTicket& t) const;
    bool analysisTicketCurrentLocked(const CacheTicket& t) const;
    void retirePathLocked(const std::string& path, bool baseChanged);
    bool onRenderQueueHere() const;
    // Marks the calling thread as running a block of this engine's queue.
    struct RenderQueueMark {
        explicit RenderQueueMark(const ImageProcessor* owner);
        ~RenderQueueMark();
        const ImageProcessor* previous;
    };

    mutable std::mutex previewCacheLock_;
    RenderCaches render_;
    AdjustCaches adjust_;
    std::unordered_map<std::string, DensityAnalysis> densityAnalysisMap_;
    std::unordered_map<std::string, std::shared_ptr<AnalysisInFlight>> analysesInFlight_;
    std::unordered_set<std::string> clavesCongeladas_;
    RollRefMap rollRefs_;
    std::unordered_map<std::string, std::uint64_t> rollRefStamps_;  // the same keys as rollRefs_
    std::uint64_t rollRefClock_ = 0;
    RollColorMap rollColors_;
    std::unordered_map<std::string, DensityConvParams> convParamsStore_;
    std::unordered_map<std::string, NormRect> convFrameStore_;
    // Generations: one counter; a clear sets the global mark, a settings
    // change sets its path's settings mark (and its base mark when the fixed
    // base changed). Tickets older than a mark are stale for what it guards.
    std::uint64_t generationCounter_ = 0;
    std::uint64_t globalGeneration_ = 0;
    std::unordered_map<std::string, PathGeneration> pathGeneration_;

    std::atomic<std::shared_ptr<const RollLookup>> rollForPath_;

    std::mutex renderQueue_;
    std::unordered_map<std::string, ChannelAnalysis> analysisCacheMap_;

    std::atomic<platform::DelayClock*> fielClock_{&platform::DelayClock::real()};

    // Last, so it is destroyed first: its pending builds finish while the
    // rest of the engine still exists.
    std::once_flag fielQueueOnce_;
    std::unique_ptr<platform::SerialQueue> fielQueue_;
    std::once_flag analysisQueueOnce_;
    std::unique_ptr<platform::SerialQueue> analysisQueue_;
};

}  // namespace orv::engine
