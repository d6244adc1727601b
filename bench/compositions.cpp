// The layouts on a generated 24-megapixel negative with the typical edit,
// each next to its own yardstick measured in the same iteration:
// - the before/after curtain beside the full-size JPEG export of the photo
//   (x_export);
// - a double-exposure preview recomposed from the cached pair with a new
//   strength (the pair kept at the preview's size) beside a plain JPEG encode of the 1400-px result (x_encode);
// - a 12-photo contact sheet at 4000 px beside its 12 revealed renders run
//   one after another (x_renders).
#include "bench/typical_export.h"

#include "develop/Revealed.h"
#include "engine/ImageProcessor.h"
#include "imaging/codec/Encode.h"
#include "output/ContactSheet.h"
#include "output/Curtain.h"
#include "output/DoubleExposure.h"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <chrono>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::library::PhotoRecord;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Members are built in the order declared: `typical` reads `folder.negative` and `record` reads
// both, so moving a member above the one it reads would use it before it exists. The record's
// edits are the export parameters written out as JSON text.
struct World {
    orv::bench::NegativeFolder folder;
    orv::output::ExportPhotoOptions typical = orv::bench::typicalExport(folder.negative.string(), "jpeg");
    PhotoRecord record = [this] {
        boost::json::object edits;
        for (const auto& [k, v] : typical.params) edits[k] = v;
        return PhotoRecord{{"id", "bench"},
                           {"path", folder.negative.string()},
                           {"filename", "negative.tif"},
                           {"filmStock", "generic"},
                           {"isNegative", true},
                           {"edits", boost::json::serialize(edits)}};
    }();
};

// Built on first call, which each benchmark makes before its timed loop, so generating the
// negative is never timed.
World& world() {
    static World w;
    return w;
}

void Curtain(benchmark::State& state) {
    auto& w = world();
    const fs::path dest = w.folder.dir / "export.jpg";
    double total = 0, yardstick = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The result is a variant; `get_if` gives null when it holds anything but a `Canvas8`, and
        // that counts as a failed curtain.
        auto result = orv::output::composeCurtain(w.record, 50, "ANTES", "DESPU\u00c9S");
        auto* page = std::get_if<orv::output::sheet::Canvas8>(&result);
        if (!page) state.SkipWithError("curtain failed");
        else benchmark::DoNotOptimize(orv::output::sheet::encodeJpeg(*page, 0.92));
        // Only the curtain and its encode count as iteration time; the export below runs in the
        // same iteration so that passing load weighs on both sides.
        const double s = since(t0);
        state.SetIterationTime(s);
        total += s;
        t0 = Clock::now();
        auto reply = orv::output::runPhotoExport(w.typical, dest, false);
        yardstick += since(t0);
        if (!reply.contains("exported")) state.SkipWithError("export failed");
    }
    // A ratio of summed seconds, not a median; the floor of 1e-9 keeps an all-zero yardstick from
    // dividing by zero.
    state.counters["x_export"] = total / std::max(yardstick, 1e-9);
}
BENCHMARK(Curtain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void DoublePreview(benchmark::State& state) {
    auto& w = world();
    auto& engine = orv::engine::ImageProcessor::shared();
    // The two renders come from the same record and are made before timing, so the timed work is
    // only recomposition and encoding.
    const auto a = orv::develop::renderRevealed(engine, w.record, 4096);
    const auto b = orv::develop::renderRevealed(engine, w.record, 4096);
    if (!a || !b) {
        state.SkipWithError("render failed");
        return;
    }
    orv::imaging::EncodeOptions jpeg{.quality = 0.85, .space = orv::imaging::ColorSpace::DisplayP3};
    // The cached pair at the preview's size, as the first preview keeps it.
    const auto pair = orv::output::previewPair(*a, *b);
    double total = 0, yardstick = 0, strength = 10;
    for (auto _ : state) {
        orv::output::DobleExpo d;
        d.mezcla = strength;
        // Strength steps by 7 and wraps after passing 90: 10, 17, …, 87, 94, then 10. The ten
        // iterations use 10 through 73.
        strength = strength > 90 ? 10 : strength + 7;
        auto t0 = Clock::now();
        const auto small = orv::output::composeDoubleExposure(pair.a, pair.b, d);
        benchmark::DoNotOptimize(orv::imaging::encodeImage(small, jpeg));
        const double s = since(t0);
        state.SetIterationTime(s);
        total += s;
        t0 = Clock::now();
        // The same 1400-px result is encoded again, so x_encode is (compose + encode) / encode and
        // exceeds 1 by the composing share.
        benchmark::DoNotOptimize(orv::imaging::encodeImage(small, jpeg));
        yardstick += since(t0);
    }
    state.counters["x_encode"] = total / std::max(yardstick, 1e-9);
}
BENCHMARK(DoublePreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void ContactSheet12(benchmark::State& state) {
    auto& w = world();
    std::vector<orv::library::SharedRecord> records;
    // Twelve copies of the one record, differing only in id (bench0 to bench11).
    for (int i = 0; i < 12; ++i) {
        PhotoRecord r = w.record;
        r["id"] = "bench" + std::to_string(i);
        records.push_back(std::make_shared<const PhotoRecord>(std::move(r)));
    }
    orv::output::HojaContactos h;
    h.anchoPx = 4000;
    h.titulo = "Carrete";
    h.nombres = true;
    // Built once outside timing and handed to the sheet, then called directly below, so both sides
    // render the cells the same way.
    const auto cells = orv::output::revealedCells(h.marco);
    double total = 0, yardstick = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto page = orv::output::composeContactSheet(records, h, cells);
        if (!page.ok()) state.SkipWithError("no sheet");
        const double s = since(t0);
        state.SetIterationTime(s);
        total += s;
        t0 = Clock::now();
        // The yardstick renders the twelve cells one after another; x_renders below 1 means the
        // sheet takes less time than those renders in a row.
        for (const auto& r : records) benchmark::DoNotOptimize(cells(*r));
        yardstick += since(t0);
    }
    state.counters["x_renders"] = total / std::max(yardstick, 1e-9);
}
BENCHMARK(ContactSheet12)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
