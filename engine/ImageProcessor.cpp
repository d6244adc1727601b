// The engine instance: its per-photo and per-roll stores, the loaders from the
// catalog, and the invalidation of its render caches.
#include "engine/ImageProcessor.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

#include "imaging/codec/Decode.h"
#include "platform/json.h"
#include "platform/numbers.h"

namespace orv::engine {

namespace bj = boost::json;

namespace {
// This is the engine whose render-queue block the current thread is running, or null.
// onRenderQueue compares it with this so a nested call runs inline. Locking the non-recursive
// renderQueue_ a second time would block forever.
thread_local const ImageProcessor* tRenderQueueOwner = nullptr;
}

// The mark saves the previous owner and the destructor restores it. Marks nested on one thread,
// even for different engines, therefore unwind in order.
ImageProcessor::RenderQueueMark::RenderQueueMark(const ImageProcessor* owner) : previous(tRenderQueueOwner) {
    tRenderQueueOwner = owner;
}
ImageProcessor::RenderQueueMark::~RenderQueueMark() { tRenderQueueOwner = previous; }
bool ImageProcessor::onRenderQueueHere() const { return tRenderQueueOwner == this; }

ImageProcessor::ImageProcessor() = default;

ImageProcessor& ImageProcessor::shared() {
    // Never destroyed: worker threads may still use it while the process exits.
    static ImageProcessor* instance = new ImageProcessor();
    return *instance;
}

// ---- density analyses -----------------------------------------------------

std::string ImageProcessor::densityFrameKey(const Frame& frame) {
    // No frame gives the empty key, so the frozen key of "a.tif" is "a.tif|".
    if (!frame) return {};
    const double rect[] = {frame->minX(), frame->minY(), frame->width(), frame->height()};
    // Four values: left, top, width, height.
    return "f" + platform::fixedList(rect, 3);
}

std::string ImageProcessor::analysisKey(const std::string& path, const Frame& frame) {
    return path + "|" + densityFrameKey(frame);
}

std::optional<DensityAnalysis> ImageProcessor::cachedDensityAnalysis(const std::string& path, const Frame& frame) const {
    const std::string key = analysisKey(path, frame);
    std::lock_guard lock(previewCacheLock_);
    auto it = densityAnalysisMap_.find(key);
    if (it == densityAnalysisMap_.end()) return std::nullopt;
    // Returns a copy, so the caller keeps a value that later map changes under the lock cannot
    // touch.
    return it->second;
}

void ImageProcessor::storeDensityAnalysis(const DensityAnalysis& a, const std::string& path, const Frame& frame) {
    std::string key = analysisKey(path, frame);
    std::lock_guard lock(previewCacheLock_);
    // This overload stores whatever clears or base changes happened while the value was measured.
    densityAnalysisMap_[std::move(key)] = a;
}

bool ImageProcessor::storeDensityAnalysis(const DensityAnalysis& a, const std::string& path, const Frame& frame,
                                          const CacheTicket& ticket) {
    std::string key = analysisKey(path, frame);
    std::lock_guard lock(previewCacheLock_);
    // Only the base mark is checked, not the settings mark. A settings change that keeps the fixed
    // base leaves the analysis storable.
    if (!analysisTicketCurrentLocked(ticket)) return false;
    densityAnalysisMap_[std::move(key)] = a;
    return true;
}

void ImageProcessor::storeFrozenDensityAnalysis(const DensityAnalysis& a, const std::string& path) {
    std::string key = analysisKey(path, std::nullopt);
    std::lock_guard lock(previewCacheLock_);
    // Listing the key in clavesCongeladas_ is what lets clearPreviewCache keep it. It shares the
    // key of a frameless computed analysis and replaces it.
    densityAnalysisMap_[key] = a;
    clavesCongeladas_.insert(std::move(key));
}

bool ImageProcessor::storedAnalysisDamaged(const std::string& path) const {
    // Checks the conversion frame's key and then the frameless key. With no frame set, both are
    // the same key and it is read twice. Each read takes the lock on its own.
    for (const Frame& frame : {convFrame(path), Frame{}})
        if (auto a = cachedDensityAnalysis(path, frame); a && !a->convertible()) return true;
    return false;
}

void ImageProcessor::dropFrozenDensityAnalysis(const std::string& path) {
    const std::string key = analysisKey(path, std::nullopt);
    std::lock_guard lock(previewCacheLock_);
    densityAnalysisMap_.erase(key);
    // The key leaves the frozen set too, so the next clear no longer spares a later computed
    // analysis under it.
    clavesCongeladas_.erase(key);
}

// ---- conversion frames ----------------------------------------------------

ImageProcessor::Frame ImageProcessor::convFrame(const std::string& path) const {
    std::lock_guard lock(previewCacheLock_);
    auto it = convFrameStore_.find(path);
    if (it == convFrameStore_.end()) return std::nullopt;
    return it->second;
}

void ImageProcessor::setConvFrame(const std::string& path, const Frame& frame) {
    {
        std::lock_guard lock(previewCacheLock_);
        // An absent frame removes the entry, and convFrame then answers none.
        if (frame) convFrameStore_[path] = *frame;
        else convFrameStore_.erase(path);
    }
    // Cleared after the block releases the lock, because clearPreviewCache takes the same
    // non-recursive mutex. Every path's previews go, not only this one's.
    clearPreviewCache();
}

// ---- rolls ----------------------------------------------------------------

void ImageProcessor::setRollForPath(RollLookup lookup) {
    std::shared_ptr<const RollLookup> p;
    // An empty function is stored as a null pointer, so rollOf answers none instead of calling it.
    if (lookup) p = std::make_shared<const RollLookup>(std::move(lookup));
    // The atomic shared_ptr lets readers load the lookup without previewCacheLock_. A reader
    // holding the old pointer keeps that function alive.
    rollForPath_.store(std::move(p));
}

std::shared_ptr<const ImageProcessor::RollLookup> ImageProcessor::rollForPath() const { return rollForPath_.load(); }

std::optional<std::string> ImageProcessor::rollOf(const std::string& path) const {
    // The lookup reads the library's catalog under the library's lock, so it
    // is called with no engine lock held.
    auto lookup = rollForPath_.load();
    if (!lookup) return std::nullopt;
    auto roll = (*lookup)(path);
    // An empty roll name counts the same as no roll.
    if (!roll || roll->empty()) return std::nullopt;
    return roll;
}

namespace {
template <class Map>
auto findCopy(const Map& m, const std::string& key) -> std::optional<typename Map::mapped_type> {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}
}  // namespace

std::optional<RollReference> ImageProcessor::rollReference(const std::string& path) const {
    auto roll = rollOf(path);
    if (!roll) return std::nullopt;
    auto ref = rollReferenceForRoll(*roll);
    // A damaged stored reference (a zero film base converts to black) would
    // take every photo of the roll down with it; the roll converts as one
    // without a reference until the photographer sets or removes it.
    if (ref && !ref->analysis.convertible()) return std::nullopt;
    return ref;
}

std::optional<RollReference> ImageProcessor::rollReferenceForRoll(const std::string& roll) const {
    std::lock_guard lock(previewCacheLock_);
    return findCopy(rollRefs_, roll);
}

RollRefMap ImageProcessor::allRollRefs() const {
    std::lock_guard lock(previewCacheLock_);
    return rollRefs_;
}

void ImageProcessor::visitRollRefs(const std::function<bool(const std::string&, std::uint64_t)>& changed,
                                   const std::function<void(const std::string&, const RollReference&)>& take) const {
    std::lock_guard lock(previewCacheLock_);
    // at() always finds the roll: setRollRefs and setRollReference set and erase both maps
    // together.
    for (const auto& [roll, stamp] : rollRefStamps_)
        if (changed(roll, stamp)) take(roll, rollRefs_.at(roll));
}

void ImageProcessor::setRollRefs(RollRefMap refs) {
    std::lock_guard lock(previewCacheLock_);
    rollRefs_ = std::move(refs);
    // The whole map gets one fresh stamp, so a writer remembering older stamps sees every roll as
    // changed once. The clock only grows, so no stamp repeats.
    const std::uint64_t stamp = ++rollRefClock_;
    rollRefStamps_.clear();
    for (const auto& entry : rollRefs_) rollRefStamps_.emplace(entry.first, stamp);
}

void ImageProcessor::setRollReference(const std::optional<RollReference>& ref, const std::string& roll) {
    {
        std::lock_guard lock(previewCacheLock_);
        if (ref) {
            rollRefs_[roll] = *ref;
            // Each single change takes its own new stamp. Removal drops the stamp along with the
            // reference.
            rollRefStamps_[roll] = ++rollRefClock_;
        } else {
            rollRefs_.erase(roll);
            rollRefStamps_.erase(roll);
        }
    }
    clearPreviewCache();
}

std::optional<PooledColor> ImageProcessor::rollColor(const std::string& path) const {
    auto roll = rollOf(path);
    if (!roll) return std::nullopt;
    return rollColorForRoll(*roll);
}

std::optional<PooledColor> ImageProcessor::rollColorForRoll(const std::string& roll) const {
    std::lock_guard lock(previewCacheLock_);
    return findCopy(rollColors_, roll);
}

RollColorMap ImageProcessor::allRollColors() const {
    std::lock_guard lock(previewCacheLock_);
    return rollColors_;
}

void ImageProcessor::setRollColors(RollColorMap colors) {
    std::lock_guard lock(previewCacheLock_);
    // Unlike setRollColor, this replaces the map without clearing any cache.
    rollColors_ = std::move(colors);
}

void ImageProcessor::setRollColor(const std::optional<PooledColor>& color, const std::string& roll) {
    {
        std::lock_guard lock(previewCacheLock_);
        if (color) rollColors_[roll] = *color;
        else rollColors_.erase(roll);
    }
    clearPreviewCache();
}

// ---- conversion settings --------------------------------------------------

DensityConvParams ImageProcessor::convParams(const std::string& path) const {
    std::lock_guard lock(previewCacheLock_);
    auto it = convParamsStore_.find(path);
    // Neutral comes back as a copy when nothing is stored. setConvParams never stores a neutral
    // set, so absence and neutral mean the same.
    return it == convParamsStore_.end() ? DensityConvParams::neutral : it->second;
}

void ImageProcessor::setConvParams(const std::string& path, const DensityConvParams& params) {
    // The trailing "|" keeps "a.tif" from matching keys of "a.tif2".
    const std::string prefix = path + "|";
    std::lock_guard lock(previewCacheLock_);
    std::optional<std::array<float, 3>> oldBase;
    // The old fixed base is read before the entry is overwritten or erased.
    if (auto it = convParamsStore_.find(path); it != convParamsStore_.end()) oldBase = it->second.baseFija();
    if (params.isNeutral()) convParamsStore_.erase(path);
    else convParamsStore_[path] = params;

    // Equal float triples, or both absent, mean the same base.
    const bool baseChanged = oldBase != params.baseFija();
    if (baseChanged) {
        // Every analysis key of the path starts with the prefix, the frozen "path|" one included,
        // so a new base drops them all.
        std::erase_if(densityAnalysisMap_, [&](const auto& kv) { return kv.first.starts_with(prefix); });
    }
    // Only previews whose key starts with "<path>|" are dropped; other paths' previews stay.
    render_.preview.eraseWithPrefix(prefix);
    // The linear pixels stay, and so does a render in flight's right to
    // store them (and its analysis, when the base is the same).
    retirePathLocked(path, baseChanged);
}

// ---- loading from the catalog ---------------------------------------------

ImageProcessor::Frame ImageProcessor::convFrameFromNumbers(std::span<const double> n) {
    if (n.size() != 4) return std::nullopt;
    for (double v : n)
        if (!std::isfinite(v)) return std::nullopt;
    // Width and height must exceed 0.05 before any clamping. Non-finite numbers were already
    // turned away above.
    if (!(n[2] > 0.05 && n[3] > 0.05)) return std::nullopt;
    NormRect r;
    r.x = std::max(std::min(n[0], 0.95), 0.0);
    // x is held in 0..0.95 first, then w is cut to what remains. For example [0.9, 0.2, 0.5, 0.5]
    // gives x=0.9, w=0.1, y=0.2, h=0.5. The 0.05 floor still applies at x=0.95.
    r.w = std::max(std::min(n[2], 1.0 - r.x), 0.05);
    r.y = std::max(std::min(n[1], 0.95), 0.0);
    r.h = std::max(std::min(n[3], 1.0 - r.y), 0.05);
    return r;
}

namespace {

// A missing key and a non-string value both give none.
std::optional<std::string> textOf(const PhotoRecord& r, std::string_view key) {
    const bj::value* v = r.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

// The stored frame text: exactly four numbers, kept as convFrameFromNumbers says.
std::optional<NormRect> storedFrame(std::string_view text) {
    auto v = json::parse(text);
    if (!v || !v->is_array()) return std::nullopt;
    const bj::array& a = v->get_array();
    std::vector<double> n;
    for (const bj::value& e : a) {
        // One non-number element rejects the whole frame. A count other than four is rejected by
        // convFrameFromNumbers.
        if (!e.is_number()) return std::nullopt;
        n.push_back(e.to_number<double>());
    }
    return ImageProcessor::convFrameFromNumbers(n);
}

std::vector<PhotoRecord> objectsOf(const bj::array& records) {
    std::vector<PhotoRecord> out;
    for (const auto& v : records)
        if (v.is_object()) out.push_back(v.get_object());
    return out;
}

}  // namespace

void ImageProcessor::loadConvParamsStore(std::span<const PhotoRecord> records) {
    // Decoded before taking the lock; stored in catalog order so a later
    // record of the same path wins.
    std::vector<std::pair<std::string, DensityConvParams>> found;
    for (const auto& r : records) {
        auto path = textOf(r, "path");
        auto text = textOf(r, "convParams");
        if (!path || !text) continue;
        auto p = DensityConvParams::parse(*text);
        // Neutral sets are skipped, just as setConvParams never stores them.
        if (!p || p->isNeutral()) continue;
        found.emplace_back(std::move(*path), *p);
    }
    std::lock_guard lock(previewCacheLock_);
    for (auto& [path, p] : found) convParamsStore_[path] = p;
}

void ImageProcessor::loadFrozenAnalyses(std::span<const PhotoRecord> records) {
    std::vector<std::pair<std::string, DensityAnalysis>> found;
    for (const auto& r : records) {
        auto path = textOf(r, "path");
        auto text = textOf(r, "densityAnalysis");
        if (!path || !text) continue;
        auto a = DensityAnalysis::parse(*text);
        if (!a) continue;
        // Texts that fail to parse are skipped. Each analysis is keyed as the path's frozen key.
        found.emplace_back(analysisKey(*path, std::nullopt), std::move(*a));
    }
    std::lock_guard lock(previewCacheLock_);
    for (auto& [key, a] : found) {
        densityAnalysisMap_[key] = std::move(a);
        // A later record of the same path replaces the analysis, and the frozen set keeps one key.
        clavesCongeladas_.insert(key);
    }
}

void ImageProcessor::loadConvFrameStore(std::span<const PhotoRecord> records) {
    std::vector<std::pair<std::string, NormRect>> found;
    for (const auto& r : records) {
        auto path = textOf(r, "path");
        auto text = textOf(r, "convFrame");
        if (!path || !text) continue;
        auto f = storedFrame(*text);
        if (!f) continue;
        found.emplace_back(std::move(*path), *f);
    }
    std::lock_guard lock(previewCacheLock_);
    // Unlike setConvFrame, loading clears no cache and retires no ticket.
    for (auto& [path, f] : found) convFrameStore_[path] = f;
}

void ImageProcessor::loadConvParamsStore(const bj::array& records) { loadConvParamsStore(objectsOf(records)); }
void ImageProcessor::loadFrozenAnalyses(const bj::array& records) { loadFrozenAnalyses(objectsOf(records)); }
void ImageProcessor::loadConvFrameStore(const bj::array& records) { loadConvFrameStore(objectsOf(records)); }

// ---- render caches --------------------------------------------------------

void ImageProcessor::clearPreviewCache() {
    {
        std::lock_guard lock(previewCacheLock_);
        render_.preview.clear();
        render_.linearPix.clear();
        render_.fiel.clear();
        render_.nativeSize.clear();
        render_.rawCacheKey.clear();
        render_.rawCacheImage.reset();
        // Computed analyses go and frozen ones stay. Settings, frames and roll stores are left
        // untouched.
        std::erase_if(densityAnalysisMap_, [&](const auto& kv) { return !clavesCongeladas_.contains(kv.first); });
        // A new global mark from the shared counter. Every earlier ticket then fails
        // ticketCurrentLocked, analysisTicketCurrentLocked and storeIfPixelsCurrent.
        globalGeneration_ = ++generationCounter_;
    }
    // Runs after previewCacheLock_ is released, so this call never holds both locks. From a
    // render-queue block it runs inline.
    onRenderQueue([](auto& analysisCacheMap) { analysisCacheMap.clear(); });
}

std::optional<imaging::Image> ImageProcessor::rawBase(const std::string& path) {
    {
        std::lock_guard lock(previewCacheLock_);
        // Answers a copy of the kept image, and only for the same path.
        if (render_.rawCacheImage && render_.rawCacheKey == path) return render_.rawCacheImage;
    }
    // The ticket is taken before decoding. A clear, or a settings change for this path, during the
    // decode keeps the result out of the cache. The decoded image is still answered.
    const CacheTicket ticket = cacheTicket(path);
    auto img = imaging::rawBase(path);
    if (!img) return std::nullopt;
    storeIfCurrent(ticket, [&](RenderCaches& c) {
        c.rawCacheKey = path;
        c.rawCacheImage = *img;
    });
    return img;
}

CacheTicket ImageProcessor::cacheTicket(const std::string& path) const {
    std::lock_guard lock(previewCacheLock_);
    const PathGeneration g = pathGenerationLocked(path);
    // Holds the global mark, the path's settings and base marks, and the path for later lookups.
    return {globalGeneration_, g.settings, g.base, path};
}

bool ImageProcessor::clearedSince(const CacheTicket& ticket) const {
    std::lock_guard lock(previewCacheLock_);
    return ticket.global != globalGeneration_;
}

ImageProcessor::PathGeneration ImageProcessor::pathGenerationLocked(const std::string& path) const {
    auto it = pathGeneration_.find(path);
    // A never-retired path reads as 0/0. Its tickets stay current until its first change or a
    // clear.
    return it == pathGeneration_.end() ? PathGeneration{} : it->second;
}

bool ImageProcessor::ticketCurrentLocked(const CacheTicket& t) const {
    // Renders check only the settings mark. A base change also moves the settings mark, so it
    // retires them as well.
    return t.global == globalGeneration_ && pathGenerationLocked(t.pathKey).settings == t.path;
}

bool ImageProcessor::analysisTicketCurrentLocked(const CacheTicket& t) const {
    return t.global == globalGeneration_ && pathGenerationLocked(t.pathKey).base == t.base;
}

platform::SerialQueue& ImageProcessor::fielQueue() {
    // std::call_once makes the queue on first use, once, even when several threads ask together.
    std::call_once(fielQueueOnce_, [this] { fielQueue_ = std::make_unique<platform::SerialQueue>("com.orv.fiel"); });
    return *fielQueue_;
}

void ImageProcessor::retirePathLocked(const std::string& path, bool baseChanged) {
    // operator[] creates the entry at the path's first change. Example: with the counter at 7 and
    // the base changed, settings and base both become 8. A later change keeping the base makes
    // settings 9 and leaves base at 8. A ticket with base 8 can then still store its analysis.
    PathGeneration& g = pathGeneration_[path];
    g.settings = ++generationCounter_;
    if (baseChanged) g.base = g.settings;
}

}  // namespace orv::engine
