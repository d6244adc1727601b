// Cost of one page action through the bridge (intake, dispatch, reply on the
// main context) next to the cost of only serialising the same reply.
// Prints the ratio of the two, measured in the same run.
#include <benchmark/benchmark.h>
#include <iostream>
#include <map>

#include "bench/ratio_reporter.h"
#include "bridge/AppBridge.h"
#include "platform/diag.h"
#include "platform/json.h"
#include "platform/queues.h"

namespace bj = boost::json;
using namespace orv;

namespace {

class CountingSink : public bridge::PageSink {
public:
    void deliverReply(const std::string&, const std::string& json) override { bytes += json.size(); }
    void callPage(const std::string&, const std::string&) override {}
    std::size_t bytes = 0;
};

void SerialiseReplyBaseline(benchmark::State& state) {
    bj::object reply{{"ok", true}};
    for (auto _ : state) benchmark::DoNotOptimize(json::write(reply));
}
BENCHMARK(SerialiseReplyBaseline);

void BridgeRoundTrip(benchmark::State& state) {
    platform::Diag quiet(false, {});
    auto sink = std::make_shared<CountingSink>();
    auto b = bridge::AppBridge::create(sink, {.diag = &quiet});
    const std::string message = R"({"callbackId":"orv_1","action":"diag","msg":"x"})";
    for (auto _ : state) {
        b->receiveText(message);
        platform::mainqueue::runPending();
    }
    benchmark::DoNotOptimize(sink->bytes);
}
BENCHMARK(BridgeRoundTrip);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double base = reporter.times["SerialiseReplyBaseline"], trip = reporter.times["BridgeRoundTrip"];
    if (base > 0 && trip > 0)
        std::cout << "bridge round trip / reply serialisation = " << trip / base << "x\n";
    benchmark::Shutdown();
    return 0;
}
