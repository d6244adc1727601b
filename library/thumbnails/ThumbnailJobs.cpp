#include "library/thumbnails/ThumbnailJobs.h"

#include <memory>
#include <system_error>
#include <unordered_set>

#include "engine/ImageProcessor.h"
#include "library/FileURL.h"
#include "library/thumbnails/DevelopedThumbnail.h"
#include "library/thumbnails/FirstThumbnail.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/thumbnails/ThumbnailLook.h"
#include "platform/base64.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/prefs.h"

namespace orv::library {

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

bool existingFile(std::string_view path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

std::string_view nonEmpty(const PhotoRecord& r, std::string_view key) {
    auto t = textOf(r, key);
    return t ? *t : std::string_view{};
}

std::unordered_set<std::string> readDoneSet(const fs::path& file) {
    std::unordered_set<std::string> done;
    auto text = platform::readFile(file);
    if (!text) return done;
    auto v = json::parse(*text);
    if (!v || !v->is_array()) return done;
    for (const auto& e : v->get_array()) {
        if (!e.is_string()) return {};
        done.emplace(e.get_string());
    }
    return done;
}

void writeDoneSet(const fs::path& file, const std::unordered_set<std::string>& done) {
    bj::array a;
    a.reserve(done.size());
    for (const auto& id : done) a.emplace_back(id);
    // A failed write costs at most re-rendering some photos next launch.
    if (auto text = json::write(a)) platform::writeFileAtomic(file, *text);
}

// What a render reached through the probe did.
struct ProbedWrite {
    ThumbWrite write = ThumbWrite::failed;
    bool unanswered = false;  // its volume did not answer, or stopped answering
};

// The developed thumbnail of one photo, its original reached through the
// probe: none when its volume does not answer, or stops answering before
// the render ends (which then finishes on its own: the engine is the
// process's one engine, never destroyed).
ProbedWrite renderThroughProbe(const Catalog& catalog, engine::ImageProcessor& engine, const SharedRecord& rec,
                               const PlaceGate& gate = {}) {
    auto path = textOf(*rec, "path");
    if (!path) return {renderThumbFileThrough(engine, *rec, gate)};  // nothing to read
    const OriginalsProbe& probe = catalog.originalsProbe();
    const ProbeAnswer found = probe.check(std::vector<std::string_view>{*path});
    const OriginalState& s = found.states[0];
    if (s.answer == OriginalState::Answer::unanswered) return {ThumbWrite::failed, true};
    auto made = std::make_shared<ThumbWrite>(ThumbWrite::failed);
    if (!probe.runWhileAnswering(std::string(*path), found.volumes[s.volume],
                                 [made, rec, &engine, gate] { *made = renderThumbFileThrough(engine, *rec, gate); }))
        return {ThumbWrite::failed, true};
    return {*made};
}

// A picture decoded for a thumbnail through the probe.
struct ProbedDecode {
    std::optional<ThumbSource> source;  // none when absent, unreadable or not answered
    bool unanswered = false;            // its volume did not answer, or stopped answering
};

// The picture at `path`, the `k`th the probe was asked about in `found`,
// decoded only while its volume answers (the decode is its own: on a volume
// given up it ends on its own).
ProbedDecode decodeThroughProbe(const OriginalsProbe& probe, const ProbeAnswer& found, std::size_t k,
                                const std::string& path) {
    const OriginalState& s = found.states[k];
    if (s.answer == OriginalState::Answer::unanswered) return {std::nullopt, true};
    if (s.answer != OriginalState::Answer::present) return {};
    auto decoded = std::make_shared<std::optional<ThumbSource>>();
    if (!probe.runWhileAnswering(path, found.volumes[s.volume], [decoded, path] { *decoded = decodeThumbSource(path); }))
        return {std::nullopt, true};
    return {std::move(*decoded)};
}

// The analyses the engine develops the file at `path` with now (for its
// conversion frame, and for the whole picture).
std::pair<std::optional<engine::DensityAnalysis>, std::optional<engine::DensityAnalysis>> analysesOf(
    const engine::ImageProcessor& engine, const std::string& path) {
    return {engine.cachedDensityAnalysis(path, engine.convFrame(path)), engine.cachedDensityAnalysis(path, std::nullopt)};
}

// The gate of a developed render of `rec` about to start: it lands only for
// the look the record has now, and only when the engine develops the file
// as it did when the render began: a file read again drops its earlier
// analysis and then keeps its own, and a render begun before either may be
// the new file developed with an analysis that is not the photo's. (A
// render that found no analysis and measured one itself is made once more,
// with what the engine then holds.)
PlaceGate lookGate(Catalog& catalog, engine::ImageProcessor& engine, const PhotoRecord& rec, std::string id) {
    const std::string path(textOf(rec, "path").value_or(""));
    const engine::CacheTicket ticket = engine.cacheTicket(path);
    return whileLookIs(catalog.store(), std::move(id), thumbnailLook(rec),
                       [&engine, ticket, path, before = analysesOf(engine, path)] {
                           return !engine.clearedSince(ticket) && analysesOf(engine, path) == before;
                       });
}

// How often a render is made again for a look (or an analysis) that
// changed while it rendered; a look that keeps changing is left to the
// refresh that follows its last change.
constexpr int kLooks = 4;

struct LookWrite {
    bool found = true;  // the photo has a record
    ProbedWrite made;   // keptNewer: every try was overtaken
};

// The developed thumbnail of the photo `id` as its record looks, put in
// place only for that look; made again for the look it has when the look
// changed while it rendered, so it never lands over the thumbnail of a
// later look.
LookWrite renderForItsLook(Catalog& catalog, engine::ImageProcessor& engine, const std::string& id) {
    LookWrite out;
    for (int i = 0; i < kLooks; ++i) {
        SharedRecord rec = catalog.store().find(id);
        if (!rec) return {false, {}};
        out.made = renderThroughProbe(catalog, engine, rec, lookGate(catalog, engine, *rec, id));
        if (out.made.write != ThumbWrite::keptNewer) return out;
    }
    return out;
}

}  // namespace

bool thumbnailCurrent(const PhotoRecord& r) {
    auto thumb = textOf(r, "thumbnail");
    if (!thumb || !existingFile(*thumb)) return false;
    const std::int64_t v = json::readInteger(r, "thumbV", 0);
    const bool positive = json::readOptBool(r, "isNegative") == std::optional<bool>(false);
    return v >= (positive ? 3 : 2);
}

bool ensureThumbnails(Catalog& catalog, engine::ImageProcessor& engine, platform::StopFlag stop,
                      std::vector<std::string>* unanswered) {
    struct Remake {
        SharedRecord record;
        std::string id, source;
        bool negative;
    };
    std::vector<Remake> todo;
    for (const SharedRecord& rec : catalog.store().snapshot()) {
        const PhotoRecord& r = *rec;
        if (thumbnailCurrent(r)) continue;
        const std::string_view baked = nonEmpty(r, "bakedPath");
        std::string source(textOf(r, "bakedPath") ? baked : nonEmpty(r, "path"));
        // A record without an id could never be given the file it gets, so
        // making one would only leave an orphan behind.
        auto recordId = textOf(r, "id");
        if (!recordId || source.empty()) continue;
        const bool negative = json::readOptBool(r, "isNegative") != std::optional<bool>(false) && baked.empty();
        todo.push_back({rec, std::string(*recordId), std::move(source), negative});
    }
    // The sources are asked about together, through the probe: one on a
    // volume that does not answer is left for a later check, and one on a
    // volume that may stall is decoded only while that volume answers.
    std::vector<std::string_view> sources;
    for (const auto& t : todo) sources.push_back(t.source);
    const OriginalsProbe& probe = catalog.originalsProbe();
    const ProbeAnswer found = probe.check(sources);

    bool changed = false;
    for (std::size_t k = 0; k < todo.size(); ++k) {
        if (platform::stopRequested(stop)) break;
        const Remake& t = todo[k];
        const ProbedDecode decoded = decodeThroughProbe(probe, found, k, t.source);
        if (!decoded.source) continue;
        auto made = generateThumbnailFrom(engine, *decoded.source, t.source, t.id, "generic", t.negative);
        if (!made) continue;
        deleteOwnedThumbnail(nonEmpty(*t.record, "thumbnail"), *made);
        if (catalog.store().write(t.id, [&](PhotoRecord& w) {
                w["thumbnail"] = *made;
                w["thumbV"] = 3;
            }))
            changed = true;
    }
    // Thumbnails that stand for an earlier look of their photo (an edit whose
    // refresh its disk did not answer, a file read again).
    const ThumbnailLooksRemade looks = remakeEarlierLooks(catalog, engine, nullptr, {}, stop);
    if (unanswered) *unanswered = looks.unanswered;
    changed = changed || looks.remade > 0;
    if (changed) catalog.saveCatalogToDisk();
    return changed;
}

ThumbnailLooksRemade remakeEarlierLooks(Catalog& catalog, engine::ImageProcessor& engine,
                                        const std::unordered_set<std::string>* only,
                                        const std::function<void(const std::string& id)>& remade,
                                        platform::StopFlag stop) {
    ThumbnailLooksRemade out;
    for (const SharedRecord& rec : catalog.store().snapshot()) {
        if (platform::stopRequested(stop)) break;
        const PhotoRecord& r = *rec;
        auto recordId = textOf(r, "id");
        if (!recordId || (only && !only->contains(std::string(*recordId)))) continue;
        // A missing file is the version rule's to make.
        if (thumbnailShowsLook(r) || !existingFile(nonEmpty(r, "thumbnail"))) continue;
        const std::string id(*recordId);
        const std::string baked(nonEmpty(r, "bakedPath"));
        ProbedWrite made;
        if (baked.empty()) {
            made = renderForItsLook(catalog, engine, id).made;
        } else {
            // A baked photo shows its baked picture, as the check makes it.
            const std::string look = thumbnailLook(r);
            const OriginalsProbe& probe = catalog.originalsProbe();
            const ProbeAnswer found = probe.check(std::vector<std::string_view>{baked});
            const ProbedDecode decoded = decodeThroughProbe(probe, found, 0, baked);
            made.unanswered = decoded.unanswered;
            if (decoded.source)
                if (auto file = generateThumbnailFrom(engine, *decoded.source, baked, id, "generic", false)) {
                    made.write = ThumbWrite::written;
                    deleteOwnedThumbnail(nonEmpty(r, "thumbnail"), *file);
                    catalog.store().write(id, [&](PhotoRecord& w) {
                        w["thumbnail"] = *file;
                        w["thumbV"] = 3;
                        if (thumbnailLook(w) == look) stampThumbnailLook(w);
                    });
                }
        }
        if (made.unanswered) out.unanswered.push_back(id);
        if (made.write != ThumbWrite::written) continue;
        ++out.remade;
        if (remade) remade(id);
    }
    if (out.remade > 0) catalog.saveCatalogToDisk();
    return out;
}

fs::path ThumbRegeneration::progressFile() { return thumbnailDir() / "regen-v5.json"; }

bool ThumbRegeneration::begin() {
    if (platform::Prefs::shared().getInt("orvThumbEngineV").value_or(0) > 4) return false;
    bool expected = false;
    return running_.compare_exchange_strong(expected, true);
}

bool ThumbRegeneration::settleForAnEmptyStart(const Catalog& catalog) {
    if (platform::Prefs::shared().getInt("orvThumbEngineV").value_or(0) > 4) return false;
    if (!catalog.store().snapshot().empty()) return false;
    platform::Prefs::shared().set("orvThumbEngineV", kThumbEngineVersion);
    std::error_code ec;
    fs::remove(progressFile(), ec);
    return true;
}

void ThumbRegeneration::run(Catalog& catalog, engine::ImageProcessor& engine, const RegenerationHooks& hooks) {
    const fs::path progress = progressFile();
    std::unordered_set<std::string> done = readDoneSet(progress);
    std::vector<SharedRecord> candidates;
    std::vector<std::string_view> paths;
    for (const SharedRecord& rec : catalog.store().snapshot()) {
        auto id = textOf(*rec, "id");
        auto path = textOf(*rec, "path");
        if (!id || !path || done.count(std::string(*id))) continue;
        if (!nonEmpty(*rec, "bakedPath").empty()) continue;
        if (auto target = thumbnailPathFor(*id); target && thumbnailMadeThisRun(*target)) {
            done.emplace(*id);
            continue;
        }
        candidates.push_back(rec);
        paths.push_back(*path);
    }
    // Through the probe: an original on a volume that does not answer counts
    // as missing for this run, which the next launch finishes.
    const OriginalsProbe& probe = catalog.originalsProbe();
    const ProbeAnswer found = probe.check(paths);
    std::vector<SharedRecord> pending;
    std::vector<const ProbeVolume*> volumes;
    bool incomplete = false, stopped = false;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const OriginalState& s = found.states[k];
        if (s.answer != OriginalState::Answer::present) {
            incomplete = true;
            continue;
        }
        pending.push_back(candidates[k]);
        volumes.push_back(&found.volumes[s.volume]);
    }
    if (!pending.empty()) {
        const int count = int(pending.size());
        if (hooks.systemLog)
            hooks.systemLog("ORV: regenerando " + std::to_string(count) + " miniaturas al motor Densidad (una sola vez)");
        for (int i = 0; i < count; ++i) {
            if ((stopped = platform::stopRequested(hooks.stop))) break;
            const SharedRecord& rec = pending[std::size_t(i)];
            const std::string id(*textOf(*rec, "id"));
            // A render given up (its volume stopped answering) leaves the
            // photo to the next launch. The engine outlives it: it is the
            // process's one engine, never destroyed.
            auto outcome = std::make_shared<ThumbWrite>(ThumbWrite::failed);
            std::function<void()> rendered;
            // A copy: a render given up may end after this run returns.
            if (hooks.rendered) rendered = [told = hooks.rendered, id] { told(id); };
            if (!probe.runWhileAnswering(std::string(*textOf(*rec, "path")), *volumes[std::size_t(i)],
                                         [outcome, rec, &engine, rendered] {
                                             *outcome = regenerateThumbFile(engine, *rec, rendered);
                                         })) {
                incomplete = true;
                continue;
            }
            if (*outcome == ThumbWrite::failed) continue;
            done.insert(id);
            // Kept before the page hears of it: a quit that cannot wait for
            // this job (or a kill) loses no photo the page counted as done.
            // A small file next to a thumbnail's render.
            writeDoneSet(progress, done);
            if (*outcome == ThumbWrite::written && hooks.regenerated) hooks.regenerated(id, i + 1, count);
        }
        if (hooks.regenerated && !stopped) hooks.regenerated("", 0, 0);
    }
    if (!incomplete && !stopped) {
        platform::Prefs::shared().set("orvThumbEngineV", kThumbEngineVersion);
        std::error_code ec;
        fs::remove(progress, ec);
    } else {
        // Also the photos found current without a render, when none was made.
        writeDoneSet(progress, done);
    }
}

void remakeThumbnails(Catalog& catalog, engine::ImageProcessor& engine, const std::vector<std::string>& ids,
                      const std::function<void(const std::string&, int, int)>& remade, platform::StopFlag stop) {
    const int count = int(ids.size());
    for (int i = 0; i < count; ++i) {
        if (platform::stopRequested(stop)) return;
        const std::string& id = ids[std::size_t(i)];
        if (renderForItsLook(catalog, engine, id).made.write != ThumbWrite::written) continue;
        catalog.saveCatalogToDisk();  // the look the thumbnail was made for
        if (remade) remade(id, i + 1, count);
    }
}

bj::object refreshThumbnail(Catalog& catalog, engine::ImageProcessor& engine, std::string_view photoId) {
    const LookWrite r = renderForItsLook(catalog, engine, std::string(photoId));
    if (!r.found) return {{"error", "not_found"}};
    // The thumbnail check makes it once the disk answers.
    if (r.made.unanswered) return {{"error", "render_failed"}, {"unanswered", true}};
    const auto target = thumbnailPathFor(photoId);
    if (r.made.write == ThumbWrite::failed || !target) return {{"error", "render_failed"}};
    // The record keeps the look its thumbnail was made for.
    if (r.made.write == ThumbWrite::written) catalog.saveCatalogToDisk();
    return {{"thumb", fileURL(target->string())}};
}

std::string thumbnailDataURL(std::string_view path) {
    auto real = insideThumbnailDir(path);
    if (!real) return {};
    auto bytes = platform::readFile(*real);
    if (!bytes) return {};
    std::string url = "data:image/jpeg;base64,";
    platform::base64Append(url, *bytes);
    return url;
}

}  // namespace orv::library
