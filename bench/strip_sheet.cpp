// The strip sheet of a 36-exposure roll: 36 generated 24-megapixel 16-bit
// negatives with the typical edit on a 4200-px sheet with a title, edge
// printing and grease-pencil marks on 12 frames. The whole request (renders,
// drawing, marks, the JPEG and its atomic write) is set beside the same 36
// revealed renders at the same size run one after another in the same
// iteration (x_renders). Frames render two ahead of the drawing, so the goal
// is a ratio of at most 1.0 once the mark caches are warm.
//
// peak_MB is the request's resident peak above the process's size before
// it in the last iteration (the 4200 x 4522 page alone is 76 MB),
// first_peak_MB the same in the first; renders_peak_MB the same for the
// renders one at a time.
//
// The 36 negatives are hard links of one generated file: 36 distinct paths
// (the engine keeps a handful of bases, so every render decodes its file)
// without 5 GB of disk.
#include "bench/typical_export.h"

#include "develop/Revealed.h"
#include "engine/ImageProcessor.h"
#include "output/StripSheet.h"
#include "platform/files.h"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::library::PhotoRecord;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Resident memory from /proc/self/status ("VmRSS" now, "VmHWM" its peak) in
// MB; writing 5 to clear_refs starts a new peak from the present size.
double residentMB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024;
    return 0;
}
// Freed memory goes back to the system first, so the peak is what the
// measured work itself held.
void resetPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Roll {
    orv::bench::NegativeFolder folder;
    std::vector<orv::library::SharedRecord> records;
    orv::output::HojaTiras h;

    Roll() {
        const auto typical = orv::bench::typicalExport(folder.negative.string(), "jpeg");
        boost::json::object edits;
        for (const auto& [k, v] : typical.params) edits[k] = v;
        const std::string editsText = boost::json::serialize(edits);
        h.anchoPx = 4200;
        h.titulo = "Carrete 36 \u2014 prueba de contacto";
        h.subtitulo = "Revelado en casa";
        h.borde = "hp5 plus";
        const char* codes[] = {"v", "b", "a"};
        for (int i = 0; i < 36; ++i) {
            const fs::path link = folder.dir / ("neg" + std::to_string(i) + ".tif");
            std::error_code ec;
            fs::create_hard_link(folder.negative, link, ec);
            if (ec) fs::copy_file(folder.negative, link, ec);
            const std::string id = "frame" + std::to_string(i);
            records.push_back(std::make_shared<const PhotoRecord>(PhotoRecord{{"id", id},
                                                                              {"path", link.string()},
                                                                              {"filename", link.filename().string()},
                                                                              {"filmStock", "generic"},
                                                                              {"isNegative", true},
                                                                              {"edits", editsText}}));
            if (i % 3 == 0)
                h.marcas[id] = boost::json::object{{"flag", i % 2 ? "reject" : "pick"}, {"c", 1}, {"p", 1},
                                                   {"ko", codes[i % 3]}, {"kp", "a"}};
        }
    }
};

Roll& roll() {
    static Roll r;
    return r;
}

void StripSheet36(benchmark::State& state) {
    auto& r = roll();
    auto& engine = orv::engine::ImageProcessor::shared();
    const auto geo = orv::output::stripGeometry(r.h, 36);
    const double baseMaxDim = std::min(std::max(375 * geo->s, 1200.0), 4096.0);
    {
        // Warm the mark caches (parsed artwork, decoded and tinted images).
        orv::output::HojaTiras small = r.h;
        small.anchoPx = 600;
        const orv::output::StripRender none = [](const PhotoRecord&, double) {
            return std::optional<orv::imaging::Image>();
        };
        benchmark::DoNotOptimize(orv::output::composeStripSheet(r.records, small, none).ok());
    }
    const fs::path dest = r.folder.dir / "tiras.jpg";
    double total = 0, yardstick = 0, firstPeak = -1, peak = 0, rendersPeak = 0;
    for (auto _ : state) {
        engine.clearPreviewCache();
        resetPeak();
        const double before = residentMB("VmRSS:");
        auto t0 = Clock::now();
        orv::develop::RevealedCounters counters;
        auto page = orv::output::composeStripSheet(r.records, r.h, orv::output::revealedStrips(counters));
        auto jpeg = page.ok() ? orv::output::sheet::encodeJpeg(page, 0.93) : std::nullopt;
        if (!jpeg || !orv::platform::writeFileAtomic(dest, *jpeg)) state.SkipWithError("no sheet");
        const double s = since(t0);
        state.SetIterationTime(s);
        total += s;
        page = {};
        jpeg.reset();
        peak = residentMB("VmHWM:") - before;
        if (firstPeak < 0) firstPeak = peak;

        engine.clearPreviewCache();
        resetPeak();
        const double beforeRenders = residentMB("VmRSS:");
        t0 = Clock::now();
        for (const auto& rec : r.records)
            benchmark::DoNotOptimize(orv::develop::renderRevealed(engine, *rec, baseMaxDim));
        yardstick += since(t0);
        rendersPeak = residentMB("VmHWM:") - beforeRenders;
    }
    state.counters["x_renders"] = total / std::max(yardstick, 1e-9);
    // What the request held above what the process held before it: in the
    // first iteration (the engine's per-file caches still growing) and in
    // the last.
    state.counters["first_peak_MB"] = firstPeak;
    state.counters["peak_MB"] = peak;
    state.counters["renders_peak_MB"] = rendersPeak;
}
BENCHMARK(StripSheet36)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
