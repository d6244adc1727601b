#pragma once
// The vision index of the catalog: every photo that enters it is analysed in
// the background, one photo at a time, and the result becomes its automatic
// tags (merged with the tags typed by hand), its printed text, colour names,
// the index version `aiV` and a feature print in featureprints/<id>.fp. At
// each launch a re-index pass analyses every photo not yet indexed. The
// prints serve the similar-photo search.
//
// All tagging batches and the re-index pass share one worker thread
// ("com.orv.vision", first come first served), so however many imports and
// captures arrive, one analysis runs at a time and one text recogniser and
// one network are held.
//
// featureprints/indice.json names the extractor of the prints and the
// classifier of the tags. When the running ones differ, the next re-index
// treats every photo as due (and drops the prints of another extractor
// first), so prints of two extractors are never compared and a classifier
// installed later re-tags the catalog. What this run analysed itself is of
// the running ones whatever the file says: a photo imported before the
// first re-index of a first launch keeps its print and is not analysed again.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/Catalog.h"
#include "library/import/Importer.h"
#include "library/vision/VisionTagger.h"
#include "platform/queues.h"

namespace orv::library::vision {

inline constexpr std::int64_t kIndexVersion = 4;
// Similar photos answered at most.
inline constexpr std::size_t kMaxSimilar = 60;

using FeaturePrint = std::shared_ptr<const std::vector<float>>;

struct VisionIndexOptions {
    PageCaller callPage;            // empty: page calls are dropped
    // Raised at quit: no further photo is started. Shared, so the flag lives
    // as long as the worker that reads it.
    std::shared_ptr<const std::atomic<bool>> stop;
};

class VisionIndex : public PhotoTagger {
public:
    VisionIndex(std::shared_ptr<Catalog> catalog, std::shared_ptr<VisionTagger> tagger, VisionIndexOptions options = {});
    // Waits for the photo being analysed; batches still queued are dropped.
    ~VisionIndex() override;

    // Queues one batch and returns at once. Progress reaches the page after
    // every third photo and the last, the catalog is saved every fifth and
    // at the end, then the page hears _orvTagsReady.
    void tagPhotosSequentially(const std::vector<std::string>& paths) override;
    // Queues a re-index pass unless one is queued or running.
    void reindexAIIfNeeded();
    bool reindexRunning() const { return reindexRunning_.load(); }
    // The analyser in use; tests put one with fixed answers in its place.
    std::shared_ptr<VisionTagger> tagger() const;
    void useTagger(std::shared_ptr<VisionTagger> tagger);
    // Blocks until the worker has finished everything queued before the call.
    void waitIdle();

    // <data>/featureprints, created on every call (a failure is ignored).
    std::filesystem::path featurePrintDir() const;
    // Gives photo `toId` (a virtual copy) the print of `fromId`: the copy
    // counts as printed by whatever made its source's print, so the re-index
    // keeps it exactly when it keeps the source's, and a copy of a print the
    // re-index forgets goes with it (the shared file is analysed again). True
    // when a print was copied.
    bool copyPrint(std::string_view fromId, std::string_view toId);
    // The print of a photo: from memory, else from its file (then kept).
    std::optional<FeaturePrint> loadFeaturePrint(std::string_view id);
    // The reply of the similar-photo search, as JSON text.
    std::string findSimilarPhotos(std::string_view photoId);

    // Indexed: an integer `aiV` above 3.
    static bool isIndexed(const PhotoRecord& r);
    // The text the prints and tags of `analyser` are recognised by.
    static std::string identityOf(SceneAnalyser& analyser);

private:
    void runBatch(const std::vector<std::string>& paths);
    void runReindex();
    // Analyses one path and stores the result; false when the file could not be read.
    bool indexOne(const std::string& path);
    // `extractor`: that of the analyser that made `analysis`.
    void storeAnalysis(const std::string& path, const AIAnalysis& analysis, const std::string& extractor);
    void writePrint(const std::string& id, const std::string& bytes, const std::string& extractor);
    // Removes the print files and cached prints of every photo except those
    // this run printed with `extractor` (copies of them included).
    void forgetPrintsNotMadeBy(const std::string& extractor);
    bool stopping() const { return closing_.load() || platform::stopRequested(opt_.stop.get()); }
    void callPage(const std::string& function, boost::json::array args) const;
    // The prints of the snapshot's photos, from the table of the last search
    // when neither the catalog nor a print changed since.
    struct SearchTable;
    std::shared_ptr<const SearchTable> searchTable(CatalogSnapshot snapshot);
    // Prints of `ids` (null: none) and the cache version they were read at.
    std::pair<std::vector<FeaturePrint>, std::uint64_t> printsOf(const std::vector<std::string_view>& ids);

    std::shared_ptr<Catalog> catalog_;
    mutable std::mutex taggerMu_;
    std::shared_ptr<VisionTagger> tagger_;
    VisionIndexOptions opt_;
    std::atomic<bool> reindexRunning_{false};
    std::atomic<bool> closing_{false};
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Held by the sweep of forgotten prints from start to end and by every
    // copy of a print: a copy made on the main thread never falls between
    // the sweep's choice of what it keeps and its removals.
    std::mutex printFilesMu_;
    std::mutex fpMu_;
    // Raised when the prints are dropped: a file read before that is not cached after it.
    std::uint64_t generation_ = 0;
    // Raised by every change of fpMemCache_.
    std::uint64_t cacheVersion_ = 0;
    std::mutex tableMu_;
    std::shared_ptr<const SearchTable> table_;
    std::unordered_map<std::string, FeaturePrint, IdHash, std::equal_to<>> fpMemCache_;
    // The extractor of every print this run wrote, by photo id (under fpMu_).
    std::unordered_map<std::string, std::string> printedHere_;
    // The identity of the analyser that indexed each file in this run, by
    // canonical path (the worker's alone).
    std::unordered_map<std::string, std::string> indexedHere_;
    // Last: destroyed first, while everything its tasks use still exists.
    std::unique_ptr<platform::SerialQueue> worker_;
};

}  // namespace orv::library::vision
