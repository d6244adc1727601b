// The catalog search over 100,000 generated records shaped like real ones
// (tags and colours, a recognised line, notes, roll, stock, file name, edits
// and an analysis), next to two baselines in the same run: memmem of the
// query word over one buffer holding the same searched text, and the
// catalog listing of the same catalog. Prints each figure as a ratio, and
// the size of the word cache.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>

#include "bench/ratio_reporter.h"
#include "library/Catalog.h"
#include "library/CatalogFile.h"
#include "library/search/PhotoSearch.h"
#include "platform/unicode.h"
#include "tests/library/CatalogFixture.h"
#include "tests/support/TempHome.h"

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

// Record count, printed by main beside the size of the searched buffer; each index from 0 to
// kPhotos - 1 seeds one record's contents.
constexpr std::size_t kPhotos = 100000;
// Tags come from 120 words of five letters (none a prefix of another), 12
// per record: one word is on about a tenth of the photos, two together on
// about one in a hundred.
constexpr std::size_t kVocabulary = 120;

// Builds a five-letter word from k alone, taking consonant and vowel in turn, each by a different
// function of k; k = 5 gives consonants[5] 'l', vowel 0 'a', consonants[0] 'b', vowel 0 'a' and
// consonants[38 % 13 = 12] 'v', so "labav".
std::string vocabularyWord(std::size_t k) {
    static const char* consonants = "bcdfglmnprstv";
    std::string w;
    w += consonants[k % 13];
    w += "aeiou"[(k / 13) % 5];
    w += consonants[(k / 65) % 13];
    w += "aeiou"[(k / 7) % 5];
    w += consonants[(k * 7 + 3) % 13];
    return w;
}

// Scrambles the bits of x so that neighbouring inputs give unrelated outputs; record contents
// follow from the index alone, so every run builds the same catalog.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

library::PhotoRecord searchableRecord(std::size_t i) {
    library::PhotoRecord r = test::fixtureRecord(i);
    bj::array tags, colors;
    // Between 10 and 16 tags, since mix(i) % 7 is 0 to 6; each tag is drawn on its own, so a
    // record can carry the same word twice, and its three colours can repeat too.
    const std::size_t n = 10 + mix(i) % 7;
    for (std::size_t k = 0; k < n; ++k) tags.emplace_back(vocabularyWord(mix(i * 31 + k) % kVocabulary));
    static const char* palette[] = {"azul", "rojo", "verde", "amarillo", "gris", "negro", "blanco", "naranja"};
    for (std::size_t k = 0; k < 3; ++k) colors.emplace_back(palette[mix(i * 17 + k) % 8]);
    r["tags"] = std::move(tags);
    r["colors"] = std::move(colors);
    // The OCR text varies only with i % 97, while notes and filmStock are the same on every
    // record, which the query for portra below depends on.
    r["ocrText"] = "Café Ñandú " + std::to_string(i % 97) + " Calle Mayor";
    r["notes"] = "Revelado en casa, segunda tirada del carrete";
    r["filmStock"] = "portra400";
    return r;
}

struct Fixture {
    test::TempHome home;
    fs::path dir;
    std::string searched;   // the folded searched text of every record, one buffer
    std::string wordA, wordB;
    Fixture() {
        dir = home.dir("data");
        std::vector<library::PhotoRecord> records;
        records.reserve(kPhotos);
        for (std::size_t i = 0; i < kPhotos; ++i) records.push_back(searchableRecord(i));
        for (const auto& r : records) {
            // Tags and colours go in as stored, each followed by a space, while the five text
            // fields are folded and each ends with a newline; at() throws if a fixture record
            // lacks roll or filename.
            for (const char* key : {"tags", "colors"})
                for (const auto& v : r.at(key).as_array()) (searched += v.as_string()) += ' ';
            for (const char* key : {"ocrText", "notes", "roll", "filmStock", "filename"})
                (searched += platform::foldForSearch(r.at(key).as_string())) += '\n';
        }
        // Written to disk so that catalog() loads the records through the catalog's own loader
        // rather than reusing these in-memory records.
        platform::writeFileAtomic(dir / "catalog.json", library::serializeRecords(records));
        wordA = vocabularyWord(5);
        wordB = vocabularyWord(77);
    }
};

// Built on first use and shared by every benchmark; main calls it before any runs, so building the
// records stays out of the timed loops.
Fixture& fixture() {
    static Fixture f;
    return f;
}

library::Catalog& catalog() {
    // Made once, on first call, from the fixture's data folder with a log sink that drops
    // messages; calling fixture() inside makes sure catalog.json exists before the load.
    static library::Catalog* c = [] {
        auto* made = new library::Catalog({.dataDir = fixture().dir, .systemLog = [](const std::string&) {}});
        made->loadCatalogFromDisk();
        return made;
    }();
    return *c;
}

void MemmemBaseline(benchmark::State& state) {
    const std::string& text = fixture().searched;
    const std::string& w = fixture().wordA;
    for (auto _ : state) {
        std::size_t found = 0;
        const char* at = text.data();
        const char* end = text.data() + text.size();
        // Counts non-overlapping matches: each search resumes just past the last match, until
        // memmem finds none in the rest of the buffer.
        while (const void* p = memmem(at, std::size_t(end - at), w.data(), w.size())) {
            ++found;
            at = static_cast<const char*>(p) + w.size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(MemmemBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void WarmTwoWordQuery(benchmark::State& state) {
    library::search::PhotoSearch search;
    const auto snap = catalog().store().snapshot();
    const std::string query = fixture().wordA + " " + fixture().wordB;
    // This untimed call records the hit count and fills the word cache, so the loop times warm
    // queries only.
    const std::size_t hits = search.hits(snap, query).size();
    for (auto _ : state) benchmark::DoNotOptimize(search.searchPhotos(snap, query).data());
    state.counters["hits"] = double(hits);
    // Read after the loop, so it shows the cache as the timed queries left it.
    state.counters["cacheMB"] = double(search.cachedBytes()) / 1e6;
}
BENCHMARK(WarmTwoWordQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstQueryAfterLoad(benchmark::State& state) {
    const auto snap = catalog().store().snapshot();
    const std::string query = fixture().wordA + " " + fixture().wordB;
    for (auto _ : state) {
        // A fresh PhotoSearch each iteration starts with an empty cache, so every timed query is a
        // first one.
        library::search::PhotoSearch search;
        benchmark::DoNotOptimize(search.searchPhotos(snap, query).data());
    }
}
BENCHMARK(FirstQueryAfterLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void QueryHittingEveryRecord(benchmark::State& state) {
    library::search::PhotoSearch search;
    const auto snap = catalog().store().snapshot();
    // A query for another word runs first, so the timed query does not meet a search object that
    // has never searched.
    search.hits(snap, "calentar");
    for (auto _ : state) benchmark::DoNotOptimize(search.searchPhotos(snap, "portra").data());
}
BENCHMARK(QueryHittingEveryRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void ListingBaseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(catalog().catalogToJSON().data());
}
BENCHMARK(ListingBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Calling fixture() here builds it before any benchmark runs.
    std::printf("catalog: %zu photos; searched text %.1f MB\n", kPhotos, double(fixture().searched.size()) / 1e6);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double memmemMs = 0, listingMs = 0;
    for (auto& [name, t] : reporter.times) {
        if (name.starts_with("MemmemBaseline")) memmemMs = t;
        if (name.starts_with("ListingBaseline")) listingMs = t;
    }
    for (auto& [name, t] : reporter.times) {
        // Each line divides a time by its baseline, e.g. 12.0 ms against a 4.0 ms memmem prints
        // 3.00x; with no listing time the full-hit query falls to the memmem branch, and with no
        // memmem time those lines are not printed.
        if (name.starts_with("QueryHittingEveryRecord") && listingMs > 0)
            std::printf("%-40s %8.1f ms  %5.2fx the listing\n", name.c_str(), t, t / listingMs);
        else if (memmemMs > 0)
            std::printf("%-40s %8.1f ms  %5.2fx memmem\n", name.c_str(), t, t / memmemMs);
    }
    return 0;
}
