// The bridge on the real web view: page → native → page round trips of
// 1,000 sequential actions (median and p99, against a bare native → page →
// native script evaluation), and the delivery of 1 MB and 10 MB replies
// (against parsing the same JSON natively, and against evaluating it as a
// script literal). Needs a display: without one it runs itself under xvfb-run.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/WebHost.h"
#include "bridge/AppBridge.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBenchPage = R"HTML(<!DOCTYPE html><html><body><script>
// performance.now() is coarse in the web view, so the host times the gaps
// between the ticks posted after each answer: one round trip each.
async function roundTrips(n) {
  var tick = window.webkit.messageHandlers.orv;
  tick.postMessage({ action: 'benchTick', callbackId: '-' });
  for (var i = 0; i < n; i++) {
    await orvAction('diag', { msg: '' });
    tick.postMessage({ action: 'benchTick', callbackId: '-' });
  }
}
</script></body></html>)HTML";

struct Harness {
    orv::test::TempHome home;
    GtkWidget* window = nullptr;
    std::shared_ptr<orv::app::WebHost> web;
    std::shared_ptr<orv::bridge::AppBridge> bridge;
    bool loaded = false;
    boost::json::value lastBench;  // the last bench* message the page sent
    bool gotBench = false;
    std::vector<Clock::time_point> ticks;  // arrivals of benchTick

    Harness() {
        orv::app::PageGlobals g;
        g.version = "bench";
        g.idiomaSistema = "en";
        orv::app::WebHost::Callbacks cb;
        cb.onMessage = [this](const std::string& text) {
            auto v = orv::json::parse(text);
            if (v && v->is_object() && v->as_object().contains("action") &&
                v->as_object().at("action").as_string().starts_with("bench")) {
                if (v->as_object().at("action").as_string() == "benchTick") {
                    ticks.push_back(Clock::now());
                    return;
                }
                lastBench = *v;
                gotBench = true;
                return;
            }
            bridge->receiveText(text);
        };
        web = std::make_shared<orv::app::WebHost>(g, std::move(cb));
        bridge = orv::bridge::AppBridge::create(web);
        web->registerMessageHandler();
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_container_add(GTK_CONTAINER(window), web->widget());
        gtk_widget_show_all(window);
        const std::string page = (home.dir("bench") / "bench.html").string();
        std::ofstream(page) << kBenchPage;
        g_signal_connect(web->view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer h) {
            if (e == WEBKIT_LOAD_FINISHED) static_cast<Harness*>(h)->loaded = true;
        }), this);
        web->loadPage(page);
        runUntil([this] { return loaded; });
    }
    template <class Pred> void runUntil(Pred done) {
        while (!done()) g_main_context_iteration(nullptr, TRUE);
    }
    boost::json::value awaitBench() {
        runUntil([this] { return gotBench; });
        gotBench = false;
        return lastBench;
    }
};

Harness* harness = nullptr;

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// Native → page → native with nothing of ours in the way.
double bareEvaluateMicros() {
    bool done = false;
    auto t0 = Clock::now();
    harness->web->callAsync("return 1;", nullptr, [&](bool, const std::string&) { done = true; });
    harness->runUntil([&] { return done; });
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void BM_PageRoundTrip(benchmark::State& state) {
    const int n = 1000;
    for (auto _ : state) {
        harness->ticks.clear();
        harness->web->evaluate("roundTrips(" + std::to_string(n) + ")");
        harness->runUntil([&] { return harness->ticks.size() == std::size_t(n) + 1; });
        std::vector<double> times;
        for (int i = 1; i <= n; ++i)
            times.push_back(std::chrono::duration<double, std::micro>(harness->ticks[i] - harness->ticks[i - 1]).count());
        std::vector<double> bare;
        for (int i = 0; i < n; ++i) bare.push_back(bareEvaluateMicros());
        const double med = percentile(times, 0.5), p99 = percentile(times, 0.99);
        const double bareMed = percentile(bare, 0.5);
        state.counters["median_us"] = med;
        state.counters["p99_us"] = p99;
        state.counters["bare_eval_median_us"] = bareMed;
        state.counters["ratio_to_bare"] = med / bareMed;
        state.SetIterationTime(med * n / 1e6);
    }
}

std::string bigReply(std::size_t bytes) {
    // Photo-like records, so the page parses objects and strings as in a catalog reply.
    boost::json::array photos;
    std::size_t size = 0;
    for (int i = 0; size < bytes; ++i) {
        boost::json::object p{{"id", "F" + std::to_string(i)},
                              {"path", "/home/user/Pictures/Rollo " + std::to_string(i / 36) + "/scan_" +
                                           std::to_string(i) + ".tif"},
                              {"roll", "Rollo " + std::to_string(i / 36)},
                              {"rating", i % 6},
                              {"tags", boost::json::array{"calle", "noche", "retrato"}}};
        size += boost::json::serialize(p).size() + 1;
        photos.push_back(std::move(p));
    }
    return *orv::json::write(boost::json::object{{"photos", std::move(photos)}});
}

// Until the page has run the callback for `id` (it posts benchGot).
void armCallback(const std::string& id) {
    harness->web->evaluate("window._orvCallbacks['" + id + "'] = function (r) { "
                           "window.webkit.messageHandlers.orv.postMessage({action: 'benchGot', callbackId: '-', "
                           "n: r.photos.length}); };");
}

void BM_LargeReply(benchmark::State& state) {
    const std::string json = bigReply(static_cast<std::size_t>(state.range(0)) << 20);
    double delivered = 0, literal = 0, parsed = 0;
    int runs = 0;
    armCallback("warm");  // first delivery pays for compiling the reply body
    harness->web->deliverReply("warm", bigReply(1024));
    harness->awaitBench();
    for (auto _ : state) {
        armCallback("big");
        harness->runUntil([] { return g_main_context_pending(nullptr) == FALSE; });
        auto t0 = Clock::now();
        harness->web->deliverReply("big", json);
        harness->awaitBench();
        const double d = std::chrono::duration<double>(Clock::now() - t0).count();

        armCallback("lit");
        auto t1 = Clock::now();
        harness->web->evaluate("window._orvCallbacks['lit'](" + json + ");");
        harness->awaitBench();
        literal += std::chrono::duration<double>(Clock::now() - t1).count();

        auto t2 = Clock::now();
        auto v = orv::json::parse(json);
        benchmark::DoNotOptimize(v);
        parsed += std::chrono::duration<double>(Clock::now() - t2).count();

        delivered += d;
        ++runs;
        state.SetIterationTime(d);
    }
    state.counters["delivery_ms"] = delivered / runs * 1e3;
    state.counters["literal_eval_ms"] = literal / runs * 1e3;
    state.counters["native_parse_ms"] = parsed / runs * 1e3;
    state.counters["ratio_to_native_parse"] = delivered / parsed;
    state.counters["ratio_to_literal_eval"] = delivered / literal;
    state.counters["bytes"] = static_cast<double>(json.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("ORV_BENCH_UNDER_XVFB")) {
        ::setenv("ORV_BENCH_UNDER_XVFB", "1", 1);
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        return 1;
    }
    gtk_init(&argc, &argv);
    harness = new Harness();
    benchmark::RegisterBenchmark("PageRoundTrip/1000_sequential", BM_PageRoundTrip)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("LargeReply/MB", BM_LargeReply)
        ->Arg(1)->Arg(10)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete harness;
    return 0;
}
