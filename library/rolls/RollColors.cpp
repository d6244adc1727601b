// Pooled roll colours: recomputed from the analyses of a roll's negatives.
#include <algorithm>
#include <thread>
#include <unordered_set>

#include "engine/ImageProcessor.h"
#include "engine/density/PixelConverter.h"
#include "library/CanonicalText.h"
#include "library/rolls/Rolls.h"

namespace fs = std::filesystem;

namespace orv::library {

namespace {

// Fewer candidates than this and a roll has no pooled colour at all.
constexpr std::size_t kMinCandidates = 5;
// An analysis whose median chroma is below this says too little about colour.
constexpr float kMinMedChroma = 0.035f;

bool storedRollIs(const PhotoRecord& r, const std::string& canonicalRoll) {
    auto roll = textOf(r, "roll");
    return canonicalKey(roll.value_or("")) == canonicalRoll;
}

bool fileExists(std::string_view path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

}  // namespace

bool isDensityPhoto(const PhotoRecord& r) {
    auto stock = textOf(r, "filmStock");
    return engine::densityStock(stock.value_or("generic"));
}

std::vector<std::string> Rolls::rollIds(std::string_view roll) const {
    const std::string want = canonicalKey(roll);
    std::vector<std::string> ids;
    for (const auto& r : catalog_.store().snapshot()) {
        auto id = textOf(*r, "id");
        if (id && storedRollIs(*r, want)) ids.emplace_back(*id);
    }
    return ids;
}

// Cached analyses are taken on the calling thread; the others a few frames
// at once: one decodes while another is analysed, and at most
// `analysisThreads` frames are in flight, each holding only its analysis
// samples (a TIFF) or its analysis-sized decode. Results keep the order of `paths`.
std::vector<std::optional<engine::DensityAnalysis>> Rolls::analyseAll(const std::vector<std::string>& paths) {
    std::vector<std::optional<engine::DensityAnalysis>> out(paths.size());
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        out[i] = engine_.cachedDensityAnalysis(paths[i], engine_.convFrame(paths[i]));
        if (!out[i]) missing.push_back(i);
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < missing.size();) {
            const std::string& p = paths[missing[k]];
            out[missing[k]] = engine_.densityAnalysis(p, engine_.convFrame(p), engine::analysis_source::File{.alongsideOthers = true});
        }
    };
    const std::size_t workers = std::min<std::size_t>(std::size_t(opt_.analysisThreads), missing.size());
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
    pool.clear();  // joined before `out` is handed back
    return out;
}

Rolls::RollColorTally Rolls::recalcularColorDeCarrete(const std::string& roll) {
    const CatalogSnapshot snapshot = catalog_.store().snapshot();
    const std::string want = canonicalKey(roll);
    std::vector<const PhotoRecord*> candidates;
    for (const auto& r : snapshot)
        if (storedRollIs(*r, want) && isNegativePhoto(*r) && isDensityPhoto(*r)) candidates.push_back(r.get());
    RollColorTally tally{.frames = candidates.size()};
    // Counted by record: two records of one file both count here.
    if (candidates.size() < kMinCandidates) {
        engine_.setRollColor(std::nullopt, roll);
        return tally;
    }
    std::vector<std::string> paths;
    std::unordered_set<std::string> taken;
    for (const PhotoRecord* r : candidates) {
        auto path = textOf(*r, "path");
        if (!path) continue;
        std::string key = canonicalKey(*path);
        if (taken.contains(key) || !fileExists(*path)) continue;
        taken.insert(std::move(key));
        paths.emplace_back(*path);
    }
    std::vector<engine::DensityAnalysis> kept;
    for (auto& a : analyseAll(paths)) {
        // The pooling's own rule, so the count said to the photographer is
        // the count pooled (and a NaN never reaches the store).
        if (!a || !a->convertible()) continue;
        if (a->medChroma && !(*a->medChroma >= kMinMedChroma)) continue;
        kept.push_back(std::move(*a));
    }
    tally.pooled = kept.size();
    engine_.setRollColor(engine::ImageProcessor::pooledColor(kept), roll);
    return tally;
}

void Rolls::recalcularColorDeCarretes(const std::set<std::string>& rolls) {
    for (const auto& roll : rolls)
        if (!roll.empty()) recalcularColorDeCarrete(roll);
    colorsRecomputed();
}

void Rolls::colorsRecomputed() {
    // Waited for, so whoever is told the colours are ready finds them on disk.
    save(*colors_, [this](std::string& text) { return encodeRollColors(text); }, /*wait=*/true);
    engine_.clearPreviewCache();
}

std::int64_t Rolls::recalcRollColor(const std::string& roll) {
    return recalcRollColorReply(roll).at("fotogramas").as_int64();
}

boost::json::object Rolls::recalcRollColorReply(const std::string& roll) {
    const RollColorTally tally = roll.empty() ? RollColorTally{} : recalcularColorDeCarrete(roll);
    colorsRecomputed();
    auto colors = engine_.allRollColors();
    auto it = colors.find(roll);
    const std::int64_t n = it == colors.end() ? 0 : it->second.n;
    boost::json::object reply{{"fotogramas", n}};
    if (n > 0) return reply;
    // Why the roll has no colour, so the photographer is told more than "0".
    const auto minimum = static_cast<std::int64_t>(kMinCandidates);
    if (roll.empty()) {
        reply["motivo"] = "sin_carrete";
    } else if (tally.frames < kMinCandidates) {
        reply["motivo"] = "pocos_fotogramas";
        reply["negativos"] = static_cast<std::int64_t>(tally.frames);
        reply["minimo"] = minimum;
    } else {
        reply["motivo"] = "pocos_legibles";
        reply["negativos"] = static_cast<std::int64_t>(tally.frames);
        reply["legibles"] = static_cast<std::int64_t>(tally.pooled);
        reply["minimo"] = minimum;
    }
    return reply;
}

}  // namespace orv::library
