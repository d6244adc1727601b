/*
 * Runs the vision tagger over photos on one serial worker queue. Each result is written into every
 * catalog record sharing the photo's file, and each feature print goes to a .fp file and an
 * in-memory cache. The re-index compares the analyser identity stored in indice.json with the
 * running one: it drops prints of another extractor and re-analyses photos not yet indexed, or
 * indexed under another identity. Similar-photo search reuses or rebuilds a SearchTable of every
 * id's print, keyed by cacheVersion_, and ranks by Euclidean distance. fpMu_ guards the print
 * cache, printedHere_, generation_ and cacheVersion_, and printFilesMu_ serialises print-file
 * deletion and copying.
 */
#include "library/vision/VisionIndex.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <tuple>
#include <unordered_set>

#include "library/CanonicalText.h"
#include "library/photos/DerivedFiles.h"
#include "library/tags/Tags.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/files.h"
#include "platform/json.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::library::vision {

namespace {

// The catalog is saved after every fifth photo of a batch, so at most four photos' results are
// held only in memory.
constexpr std::size_t kSaveEvery = 5;
// Progress goes to the page every third photo and after the last one: for seven photos, at 3, 6
// and 7.
constexpr std::size_t kProgressEvery = 3;
// This file lives in the print directory and holds the identity object of the analyser that made
// the current index.
constexpr const char* kIdentityFile = "indice.json";
// Returned under "error" by findSimilarPhotos when the photo has no print in the cache or on disk.
constexpr const char* kNoPrintYet = "Esta foto aun no tiene indice IA — espera al indexado en segundo plano";

// True only when every byte is below 0x80, so an empty string counts as ASCII.
bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Canonically equivalent paths. Every record is compared for each photo, so
// the common case (the same bytes, or two plain ASCII paths) never builds
// a normalised copy.
bool samePath(const PhotoRecord& r, const std::string& key) {
    // The key is a canonicalKey result. The record's path is normalised only when it differs from
    // the key and one of the two has non-ASCII bytes.
    auto p = textOf(r, "path");
    if (!p) return false;
    if (*p == key) return true;
    if (isAscii(*p) && isAscii(key)) return false;
    return canonicalKey(*p) == key;
}

// A negative unless the first record of the path says `isNegative` false.
bool negativeFor(const CatalogSnapshot& snapshot, const std::string& key) {
    // The first matching record decides. A missing or non-boolean isNegative counts as negative,
    // and so does a path with no record at all.
    for (const auto& r : snapshot) {
        if (!samePath(*r, key)) continue;
        const bj::value* v = r->if_contains("isNegative");
        return !(v && v->is_bool() && !v->as_bool());
    }
    return true;
}

// Every record of the path: a virtual copy shares its original's file and
// is indexed with it.
std::vector<std::string> idsWithPath(const CatalogSnapshot& snapshot, const std::string& key) {
    // Records of the path without a text id are skipped.
    std::vector<std::string> ids;
    for (const auto& r : snapshot)
        if (samePath(*r, key))
            if (auto id = textOf(*r, "id")) ids.emplace_back(*id);
    return ids;
}

FeaturePrint floatsOf(std::string_view bytes) {
    // Trailing bytes beyond a multiple of sizeof(float) are dropped: 10 bytes give 2 floats. Empty
    // input gives a non-null pointer to an empty vector. The memcpy avoids assuming the bytes are
    // float-aligned.
    auto v = std::make_shared<std::vector<float>>(bytes.size() / sizeof(float));
    if (!v->empty()) std::memcpy(v->data(), bytes.data(), v->size() * sizeof(float));
    return v;
}

// Returns nullopt when the id has no print path, or when the file is unreadable or empty.
std::optional<FeaturePrint> readPrintFile(std::string_view id) {
    auto path = featurePrintPathFor(id);
    if (!path) return std::nullopt;
    auto bytes = platform::readFile(*path);
    if (!bytes || bytes->empty()) return std::nullopt;
    return floatsOf(*bytes);
}

bj::object identityObject(SceneAnalyser& analyser) {
    // runReindex compares the whole object, so a change in either the extractor or the classifier
    // re-indexes, while only an "fp" change forgets prints.
    return {{"fp", analyser.printExtractor()}, {"clasificador", analyser.classifierId()}};
}

// Euclidean distance in 32-bit floats, summed in eight lanes so the
// compiler can keep them in one vector register.
float distance(const float* a, const float* b, std::size_t n) {
    // With n = 10, the first 8 elements accumulate in the lanes and the last 2 in the tail loop.
    // The summation order differs from a plain loop, so the last bits can differ from one.
    constexpr std::size_t kLanes = 8;
    float lane[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k) {
            const float d = a[i + k] - b[i + k];
            lane[k] += d * d;
        }
    float sum = 0;
    for (; i < n; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    for (float l : lane) sum += l;
    return std::sqrt(sum);
}

void appendFixed4(std::string& out, float d) {
    char buf[64];
    // Fixed notation with four decimals, so 1.5 becomes "1.5000". If to_chars fails, nothing is
    // appended.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, double(d), std::chars_format::fixed, 4);
    out.append(buf, ec == std::errc() ? end : buf);
}

}  // namespace

VisionIndex::VisionIndex(std::shared_ptr<Catalog> catalog, std::shared_ptr<VisionTagger> tagger,
                         VisionIndexOptions options)
    : catalog_(std::move(catalog)),
      tagger_(std::move(tagger)),
      opt_(std::move(options)),
      worker_(std::make_unique<platform::SerialQueue>("com.orv.vision")) {}

VisionIndex::~VisionIndex() {
    // closing_ is set before the queue is released; the loops check stopping() only between
    // photos.
    closing_ = true;
    worker_.reset();
}

// Callers get their own shared_ptr, so a useTagger swap during an analysis keeps the old tagger
// alive until that photo is done.
std::shared_ptr<VisionTagger> VisionIndex::tagger() const {
    std::lock_guard lk(taggerMu_);
    return tagger_;
}

void VisionIndex::useTagger(std::shared_ptr<VisionTagger> tagger) {
    std::lock_guard lk(taggerMu_);
    tagger_ = std::move(tagger);
}

bool VisionIndex::isIndexed(const PhotoRecord& r) {
    const bj::value* v = r.if_contains("aiV");
    if (!v) return false;
    // aiV counts when it is a signed or unsigned integer above 3: 4 is indexed, while 3, a missing
    // value or another JSON type is not.
    if (v->is_int64()) return v->as_int64() > 3;
    return v->is_uint64() && v->as_uint64() > 3;
}

// This is the same object written to indice.json, so runReindex can compare indexedHere_ entries
// as text with the current identity.
std::string VisionIndex::identityOf(SceneAnalyser& analyser) { return *json::write(identityObject(analyser)); }

void VisionIndex::callPage(const std::string& function, bj::array args) const {
    // This is a no-op when no callPage callback was given.
    if (opt_.callPage) opt_.callPage(function, args);
}

void VisionIndex::waitIdle() {
    worker_->sync([] {});
}

fs::path VisionIndex::featurePrintDir() const {
    fs::path dir = library::featurePrintDir();
    std::error_code ec;
    // Failure to create the directory is ignored; the path is returned either way, and a later
    // write to it fails on its own.
    fs::create_directories(dir, ec);
    return dir;
}

// ---- batches -----------------------------------------------------------------

void VisionIndex::tagPhotosSequentially(const std::vector<std::string>& paths) {
    // The paths are captured by value, so the caller's vector may go away before the task runs.
    worker_->async([this, paths] { runBatch(paths); });
}

// For seven photos, the catalog is saved after the fifth and at the end. A stop returns without
// the final save or _orvTagsReady, while an empty batch still saves and signals ready.
void VisionIndex::runBatch(const std::vector<std::string>& paths) {
    const std::size_t total = paths.size();
    for (std::size_t i = 0; i < total; ++i) {
        // At quit no further photo starts; the next launch's re-index takes them up.
        if (stopping()) return;
        indexOne(paths[i]);
        const std::size_t done = i + 1;
        if (done % kSaveEvery == 0) catalog_->saveCatalogToDisk();
        if (done % kProgressEvery == 0 || done == total) callPage("_orvTagProgress", bj::array{done, total});
    }
    catalog_->saveCatalogToDisk();
    callPage("_orvTagsReady", {});
}

bool VisionIndex::indexOne(const std::string& path) {
    const std::string key = canonicalKey(path);
    const bool negative = negativeFor(catalog_->store().snapshot(), key);
    // The tagger is taken once, so the analysis and the identity recorded below both come from the
    // same analyser.
    const auto analyser = tagger();
    AIAnalysis analysis;
    try {
        analysis = analyser->analyze(path, negative);
    } catch (const std::exception& e) {
        platform::logJobFailure("com.orv.vision", e.what());
        // An analysis that throws is logged and replaced with a default AIAnalysis, and the
        // pictureRead check below decides what happens next.
        analysis = {};
    }
    // A file that could not be read (an unplugged disk) tells nothing about
    // the photo: what an earlier analysis found stays, and the photo stays due.
    if (!analysis.pictureRead) return false;
    SceneAnalyser& by = analyser->analyser();
    storeAnalysis(path, analysis, by.printExtractor());
    // Records that this run indexed the file with the current identity, so runReindex can skip it
    // even after the identity changes.
    indexedHere_.insert_or_assign(key, identityOf(by));
    return true;
}

void VisionIndex::storeAnalysis(const std::string& path, const AIAnalysis& a, const std::string& extractor) {
    const auto ids = idsWithPath(catalog_->store().snapshot(), canonicalKey(path));
    // aiV is set only when tags or a print were found, so an analysis that finds nothing still
    // overwrites tags, OCR text and colours but leaves the photo due for the next re-index.
    const bool nothingFound = a.tags.empty() && !a.featurePrint;
    bj::array colors;
    for (const auto& c : a.colors) colors.emplace_back(c);
    for (const auto& id : ids) {
        catalog_->store().write(id, [&](PhotoRecord& r) {
            tags::etiquetasTrasIA(r, a.tags);
            r["ocrText"] = a.ocrText;
            r["colors"] = colors;
            if (!nothingFound) r["aiV"] = kIndexVersion;
        });
        // Each record sharing the file gets its own print file, written with the same bytes.
        if (a.featurePrint) writePrint(id, *a.featurePrint, extractor);
    }
}

void VisionIndex::writePrint(const std::string& id, const std::string& bytes, const std::string& extractor) {
    auto path = featurePrintPathFor(id);
    if (!path) return;
    featurePrintDir();
    // The cache and printedHere_ change only after the file is written, so a failed write leaves
    // memory matching the disk.
    if (!platform::writeFileAtomic(*path, bytes)) return;
    auto print = floatsOf(bytes);
    std::lock_guard lk(fpMu_);
    fpMemCache_.insert_or_assign(id, std::move(print));
    printedHere_.insert_or_assign(id, extractor);
    // Raising cacheVersion_ makes searchTable rebuild instead of reusing a table without this
    // print.
    ++cacheVersion_;
}

// ---- re-index ---------------------------------------------------------------

void VisionIndex::reindexAIIfNeeded() {
    // A call while a re-index is queued or running returns at once. The flag is cleared by
    // ClearOnExit when the task ends, including an early return or an exception.
    if (reindexRunning_.exchange(true)) return;
    worker_->async([this] {
        struct ClearOnExit {
            std::atomic<bool>& flag;
            ~ClearOnExit() { flag = false; }
        } clear{reindexRunning_};
        runReindex();
    });
}

void VisionIndex::runReindex() {
    if (stopping()) return;
    const bj::object current = identityObject(tagger()->analyser());
    const fs::path identityFile = featurePrintDir() / kIdentityFile;
    bj::object stored;
    if (auto text = platform::readFile(identityFile))
        if (auto v = json::parse(*text); v && v->is_object()) stored = v->as_object();
    // A missing or unparsable identity file leaves stored empty, which counts as changed.
    const bool identityChanged = stored != current;
    // No file (a first launch) names no extractor: prints found on disk are
    // of an unknown one, but those this run made are the running one's.
    if (!stored.contains("fp") || stored.at("fp") != current.at("fp"))
        forgetPrintsNotMadeBy(std::string(current.at("fp").as_string()));

    const std::string currentText = *json::write(current);
    std::vector<std::string> due;
    std::unordered_map<std::string, bool> seen;
    for (const auto& r : catalog_->store().snapshot()) {
        auto path = textOf(*r, "path");
        if (!path) continue;
        const std::string key = canonicalKey(*path);
        if (isIndexed(*r)) {
            const auto here = indexedHere_.find(key);
            // With an unchanged identity, every indexed record is skipped. After a change, only
            // those indexed in this run with the current identity text are skipped.
            if (!identityChanged || (here != indexedHere_.end() && here->second == currentText)) continue;
        }
        // Virtual copies share a file; one analysis indexes them all.
        if (seen.emplace(key, true).second) due.emplace_back(*path);
    }
    // The identity is written only after a complete pass, so a pass stopped by quitting is
    // repeated under the old identity on the next launch.
    auto writeIdentity = [&] { platform::writeFileAtomic(identityFile, *json::write(current)); };
    if (due.empty()) {
        if (identityChanged) writeIdentity();
        return;
    }
    catalog_->log("AI reindex: " + std::to_string(due.size()) + " photos pending");
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (stopping()) return;
        // Erasing aiV keeps the old-identity index from passing as current once the new identity
        // is written at the end of the pass.
        if (!indexOne(due[i]) && identityChanged) {
            // Unreadable now: its index is another analyser's, so it stays due.
            const std::string key = canonicalKey(due[i]);
            catalog_->store().changeWhere([&](const PhotoRecord& r) { return samePath(r, key); },
                                          [](PhotoRecord& r) { r.erase("aiV"); });
        }
        // Saves are counted by position in the due list, every fifth photo, whether or not it was
        // read.
        if ((i + 1) % kSaveEvery == 0) catalog_->saveCatalogToDisk();
    }
    catalog_->saveCatalogToDisk();
    if (identityChanged) writeIdentity();
    callPage("_orvTagsReady", {});
}

void VisionIndex::forgetPrintsNotMadeBy(const std::string& extractor) {
    // Prints are analysed on this worker, and copied only under this lock:
    // none is made while this runs.
    std::lock_guard files(printFilesMu_);
    // Prints recorded as made by the extractor in this run are kept, and every other .fp file and
    // cache entry goes.
    std::unordered_set<std::string> kept;
    {
        std::lock_guard lk(fpMu_);
        std::erase_if(printedHere_, [&](const auto& kv) { return kv.second != extractor; });
        for (const auto& kv : printedHere_) kept.insert(kv.first);
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(library::featurePrintDir(), ec)) {
        const fs::path& p = entry.path();
        const std::string id = p.stem().string();
        // Only regular .fp files whose stem passes idEsSeguro are removed; other files in the
        // directory are left alone.
        if (p.extension() == ".fp" && idEsSeguro(id) && !kept.contains(id) && entry.is_regular_file(ec))
            fs::remove(p, ec);
    }
    std::lock_guard lk(fpMu_);
    std::erase_if(fpMemCache_, [&](const auto& kv) { return !kept.contains(kv.first); });
    // Raising generation_ tells a loadFeaturePrint or printsOf that read files before this sweep
    // not to cache what it read.
    ++generation_;
    ++cacheVersion_;
}

// ---- prints and similar photos ---------------------------------------------

bool VisionIndex::copyPrint(std::string_view fromId, std::string_view toId) {
    auto from = featurePrintPathFor(fromId);
    auto to = featurePrintPathFor(toId);
    if (!from || !to) return false;
    // This holds printFilesMu_ so that a concurrent forgetPrintsNotMadeBy cannot delete the
    // source, or miss the new file, mid-copy.
    std::lock_guard files(printFilesMu_);
    auto bytes = platform::readFile(*from);
    if (!bytes || bytes->empty() || !platform::writeFileAtomic(*to, *bytes)) return false;
    std::lock_guard lk(fpMu_);
    // The source's extractor record is carried over, so a later sweep keeps the copy exactly when
    // it keeps the source.
    if (auto it = printedHere_.find(std::string(fromId)); it != printedHere_.end())
        printedHere_.insert_or_assign(std::string(toId), it->second);
    fpMemCache_.insert_or_assign(std::string(toId), floatsOf(*bytes));
    ++cacheVersion_;
    return true;
}

std::optional<FeaturePrint> VisionIndex::loadFeaturePrint(std::string_view id) {
    std::uint64_t generation;
    {
        std::lock_guard lk(fpMu_);
        // On a cache hit, the shared pointer is returned without touching the disk.
        if (auto it = fpMemCache_.find(id); it != fpMemCache_.end()) return it->second;
        generation = generation_;
    }
    auto print = readPrintFile(id);
    if (!print) return std::nullopt;
    std::lock_guard lk(fpMu_);
    // A print written meanwhile is newer than the file read here.
    if (generation != generation_) return print;
    auto [it, inserted] = fpMemCache_.try_emplace(std::string(id), std::move(*print));
    // If another thread inserted first, its print is kept and returned, and the version does not
    // change.
    cacheVersion_ += inserted;
    return it->second;
}

// Returns one entry per id, null where there is no print, together with the cacheVersion_ those
// entries match. For example, with 3 ids of which 1 is uncached, only that file is read, in blocks
// of 64.
std::pair<std::vector<FeaturePrint>, std::uint64_t> VisionIndex::printsOf(const std::vector<std::string_view>& ids) {
    std::vector<FeaturePrint> out(ids.size());
    std::vector<std::size_t> missing;
    std::uint64_t generation;
    auto lookUpAll = [&] {  // under fpMu_
        missing.clear();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto it = fpMemCache_.find(ids[i]);
            if (it != fpMemCache_.end()) out[i] = it->second;
            else missing.push_back(i);
        }
    };
    {
        std::lock_guard lk(fpMu_);
        lookUpAll();
        if (missing.empty()) return {std::move(out), cacheVersion_};
        generation = generation_;
    }
    // A cold first search reads every file: in parallel, outside the lock.
    std::vector<FeaturePrint> loaded(missing.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, missing.size(), 64),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t k = r.begin(); k < r.end(); ++k)
                              if (auto p = readPrintFile(ids[missing[k]])) loaded[k] = std::move(*p);
                      });
    std::lock_guard lk(fpMu_);
    // After a sweep during the read, the loaded prints are discarded and only what the cache now
    // holds is returned.
    if (generation == generation_)
        for (std::size_t k = 0; k < missing.size(); ++k)
            if (loaded[k]) cacheVersion_ += fpMemCache_.try_emplace(std::string(ids[missing[k]]), loaded[k]).second;
    // Once more under the same lock as the version, so the prints are those of that version.
    lookUpAll();
    return {std::move(out), cacheVersion_};
}

// The table is shared and immutable once built, and reused while the catalog pointers and
// cacheVersion_ are unchanged.
struct VisionIndex::SearchTable {
    CatalogSnapshot snapshot;          // keeps the ids alive
    std::vector<std::string_view> ids;  // of every record with a text id, in catalog order
    std::vector<FeaturePrint> prints;   // null: none
    std::uint64_t cacheVersion = 0;
};

// table_ and cacheVersion_ are read under separate locks. The reuse test compares record pointers
// one by one. Otherwise a new table is built and published, and when two builders race, the last
// one published stays.
std::shared_ptr<const VisionIndex::SearchTable> VisionIndex::searchTable(CatalogSnapshot snapshot) {
    std::shared_ptr<const SearchTable> last;
    {
        std::lock_guard lk(tableMu_);
        last = table_;
    }
    std::uint64_t version;
    {
        std::lock_guard lk(fpMu_);
        version = cacheVersion_;
    }
    // Records are immutable once published: the same pointers are the same catalog.
    if (last && last->cacheVersion == version && last->snapshot.size() == snapshot.size() &&
        std::equal(snapshot.begin(), snapshot.end(), last->snapshot.begin()))
        return last;
    auto table = std::make_shared<SearchTable>();
    table->snapshot = std::move(snapshot);
    table->ids.reserve(table->snapshot.size());
    for (const auto& r : table->snapshot)
        if (auto id = textOf(*r, "id")) table->ids.push_back(*id);
    // The table carries the version printsOf returns, not the one read above, so it matches the
    // prints it holds.
    std::tie(table->prints, table->cacheVersion) = printsOf(table->ids);
    std::lock_guard lk(tableMu_);
    table_ = table;
    return table;
}

// Returns JSON of the form {"results":[{"id":...,"d":...}]}, holding up to kMaxSimilar nearest
// photos, or an error object when the photo has no print.
std::string VisionIndex::findSimilarPhotos(std::string_view photoId) {
    auto mine = loadFeaturePrint(photoId);
    if (!mine) return *json::write(bj::object{{"error", kNoPrintYet}});
    const std::vector<float>& target = **mine;

    const auto table = searchTable(catalog_->store().snapshot());
    const auto& ids = table->ids;
    const auto& prints = table->prints;

    std::vector<float> d(ids.size());
    std::vector<unsigned char> usable(ids.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size(), 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            const auto& p = prints[i];
            // Prints of another length are skipped, since they come from a different extractor,
            // and so is the photo itself.
            if (!p || p->size() != target.size() || ids[i] == photoId) continue;
            d[i] = distance(p->data(), target.data(), target.size());
            // A damaged print (NaN or infinite values) has no place in an order.
            usable[i] = std::isfinite(d[i]);
        }
    });
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (usable[i]) order.push_back(i);
    // Stable: equal distances keep catalog order.
    const std::size_t keep = std::min(order.size(), kMaxSimilar);
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(keep), order.end(),
                      [&](std::size_t a, std::size_t b) { return d[a] < d[b] || (d[a] == d[b] && a < b); });

    std::string out = "{\"results\":[";
    for (std::size_t k = 0; k < keep; ++k) {
        if (k) out += ',';
        out += "{\"id\":";
        // Ids are written through the JSON writer so that quotes and control characters in them
        // are escaped.
        out += *json::write(bj::string(ids[order[k]]));
        out += ",\"d\":";
        appendFixed4(out, d[order[k]]);
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace orv::library::vision
