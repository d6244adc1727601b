// Reading a catalog of the other cataloguing program, generated here with
// 100,000 photos, 300,000 keyword rows and 50,000 collection rows:
//  - MudanzaLightroom::leer next to stepping the same three statements and
//    reading their columns into nothing (x_step, goal ≤ 1.5);
//  - the summary against a catalog of 100,000 records holding 50,000 of those
//    paths next to leer (x_leer, goal ≤ 2).
// Ours and its baseline alternate within each iteration, so a busy machine
// slows both alike.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>

#include "library/migration/LightroomMigration.h"
#include "tests/support/LrcatFixture.h"
#include "tests/support/TempHome.h"

using namespace orv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace lr = library::MudanzaLightroom;

namespace {

// These counts set the fixture's size and also the checks: leer must return exactly kPhotos
// photos, and the summary must report kPhotos / 2 as yaEstaba, so changing one count moves what
// both benchmarks expect.
constexpr int kPhotos = 100000, kKeywordRows = 300000, kCollectionRows = 50000;

// Builds the catalog file and a CatalogSnapshot in the constructor. The snapshot holds 50,000
// records with matching paths and 50,000 without.
struct Fixture {
    test::TempHome home;
    fs::path file = home.dir("lr") / "big.lrcat";
    library::CatalogSnapshot catalog;
    Fixture() {
        test::LrcatBuilder b(file);
        auto root = b.root("/nonexistent-bench-volume/");
        std::vector<std::int64_t> folders;
        for (int i = 0; i < 100; ++i) folders.push_back(b.folder(root, "roll " + std::to_string(i) + "/"));
        std::vector<std::int64_t> images;
        for (int i = 0; i < kPhotos; ++i) {
            // Folders are used in turn, so image i lives in roll i % 100. The even-numbered
            // snapshot records below rebuild that path.
            auto f = b.file(folders[i % 100], "img_" + std::to_string(i), "dng");
            // The values cycle so every kind is present: rating 0–5, pick −1/0/1, and the two
            // labels alternating.
            images.push_back(b.image(f, {.rating = double(i % 6), .pick = double(i % 3 - 1),
                                         .label = std::string(i % 2 ? "Rojo" : "Grün"),
                                         .capture = std::string("2019-03-04T10:11:12")}));
        }
        std::vector<std::int64_t> keywords, collections;
        for (int i = 0; i < 1000; ++i) keywords.push_back(b.keyword(std::string("palabra ") + std::to_string(i)));
        for (int i = 0; i < 200; ++i) collections.push_back(b.collection(std::string("colección ") + std::to_string(i)));
        // 300,000 rows over 100,000 images give each image three keyword rows. The keyword index
        // (i * 7) % 1000 spreads them over all 1,000 keywords.
        for (int i = 0; i < kKeywordRows; ++i) b.tag(images[i % kPhotos], keywords[(i * 7) % 1000]);
        // (i * 2) % kPhotos walks the even images once each (0, 2, …, 99998), so 50,000 images are
        // each in one collection.
        for (int i = 0; i < kCollectionRows; ++i) b.collect(collections[i % 200], images[(i * 2) % kPhotos]);
        b.close();
        // Builds one record for each even i from the same root, folder and name as image i. These
        // 50,000 are what the summary's yaEstaba count is checked against.
        for (int i = 0; i < kPhotos; i += 2)
            catalog.push_back(std::make_shared<const library::PhotoRecord>(library::PhotoRecord{
                {"id", std::to_string(i)},
                {"path", "/nonexistent-bench-volume/roll " + std::to_string(i % 100) + "/img_" + std::to_string(i) + ".dng"}}));
        // 50,000 more records under /elsewhere/, which match nothing in the file. They make the
        // snapshot 100,000 records long.
        for (int i = 0; i < kPhotos / 2; ++i)
            catalog.push_back(std::make_shared<const library::PhotoRecord>(
                library::PhotoRecord{{"id", "o" + std::to_string(i)}, {"path", "/elsewhere/" + std::to_string(i) + ".tif"}}));
    }
};

// A function-local static, so the slow build runs once, on the first benchmark to call it. Both
// benchmarks then share the same file and snapshot.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The three statements stepped with their columns read, nothing kept.
void stepOnly(const fs::path& file) {
    sqlite3* db = nullptr;
    // SQLite's immutable=1 URI parameter declares the file unchanging, so SQLite takes no locks.
    // The path goes through lr::uriPath to fit the file: URI.
    sqlite3_open_v2(("file:" + lr::uriPath(file.string()) + "?immutable=1").c_str(), &db,
                    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // Steps the same statement texts that lr exports, so the baseline does the queries' work
    // without building any results.
    for (const char* sql : {lr::kSqlFotos, lr::kSqlPalabras, lr::kSqlColecciones}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // Calling text before bytes makes bytes report the text's length. DoNotOptimize
                // keeps both reads from being optimised away.
                benchmark::DoNotOptimize(sqlite3_column_text(st, c));
                benchmark::DoNotOptimize(sqlite3_column_bytes(st, c));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
}

// Returns the wall time of one call of `work`, in milliseconds.
double timed(auto&& work) {
    auto t0 = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void LeerVersusStepping(benchmark::State& state) {
    Fixture& f = fixture();
    double ours = 0, base = 0;
    int n = 0;
    for (auto _ : state) {
        auto leer = [&] {
            auto l = lr::leer(f.file);
            if (l.fotos.size() != std::size_t(kPhotos)) state.SkipWithError("photos missing");
        };
        // Odd iterations time leer first and even ones time stepping first. Over the six
        // iterations each side goes first equally often, so running second on a warmer cache
        // favours neither.
        if (++n % 2) {
            ours += timed(leer);
            base += timed([&] { stepOnly(f.file); });
        } else {
            base += timed([&] { stepOnly(f.file); });
            ours += timed(leer);
        }
    }
    // Means per iteration. x_step divides the totals, which equals the ratio of the means.
    state.counters["leer_ms"] = ours / state.iterations();
    state.counters["step_ms"] = base / state.iterations();
    state.counters["x_step"] = ours / base;
}
BENCHMARK(LeerVersusStepping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void SummaryVersusLeer(benchmark::State& state) {
    Fixture& f = fixture();
    library::OriginalsProbe probe;
    // Read once, outside the loop. Each iteration times the summary on a copy of this result.
    const auto fotos = lr::leer(f.file).fotos;
    double ours = 0, base = 0;
    int n = 0;
    for (auto _ : state) {
        // The copy is kept out of the real time the framework reports; `timed` already leaves it
        // out of ours and base.
        state.PauseTiming();
        auto copia = fotos;  // the action hands its reading over; the copy is not ours to time
        state.ResumeTiming();
        auto summary = [&] {
            // std::move consumes copia, which is why every iteration makes a fresh copy above.
            auto r = library::resumirLectura("big.lrcat", std::move(copia), f.catalog, probe);
            // Half the snapshot's records (the even paths) are in the file, so exactly kPhotos / 2
            // must be yaEstaba.
            if (r.respuesta.at("yaEstaba").to_number<int>() != kPhotos / 2) state.SkipWithError("wrong summary");
        };
        auto leer = [&] { benchmark::DoNotOptimize(lr::leer(f.file)); };
        if (++n % 2) {
            ours += timed(summary);
            base += timed(leer);
        } else {
            base += timed(leer);
            ours += timed(summary);
        }
    }
    state.counters["summary_ms"] = ours / state.iterations();
    state.counters["leer_ms"] = base / state.iterations();
    state.counters["x_leer"] = ours / base;
}
BENCHMARK(SummaryVersusLeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
