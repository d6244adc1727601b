#include "tests/fuzz/FuzzSupport.h"

#include "bridge/AppBridge.h"
#include "platform/queues.h"

#include <cstdlib>
#include <memory>

namespace orv::fuzz {

namespace {

struct DroppedPage : bridge::PageSink {
    void deliverReply(const std::string&, const std::string&) override {}
    void callPage(const std::string&, const std::string&) override {}
};

// Made once and kept to the end of the process: the program quits by
// ending, and so does the fuzzer.
bridge::AppBridge& pageBridge() {
    static auto* const b = new std::shared_ptr<bridge::AppBridge>([] {
        // Simulated cameras, one of them a Sony body: the tether actions
        // reach their sessions, and no USB device or camera driver is asked.
        const std::string cameras = R"({"cameras":[{"model":"Sim","vendor":1,"product":1},)"
                                    R"({"model":"ILCE-7M3","vendor":1356,"product":2}]})";
        const auto sim = home() / "cameras";
        std::filesystem::create_directories(sim);
        std::filesystem::rename(inputFile("cameras.json", reinterpret_cast<const std::uint8_t*>(cameras.data()),
                                          cameras.size()),
                                sim / "cameras.json");
        ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
        auto made = bridge::AppBridge::create(std::make_shared<DroppedPage>(), {});
        made->runStartup();
        return made;
    }());
    return **b;
}

}  // namespace

void sendPageMessage(std::string_view text) {
    bridge::AppBridge& b = pageBridge();
    b.receiveText(text);
    platform::mainqueue::runUntil([&] { return b.pendingAnswers() == 0; });
    platform::mainqueue::runPending();
}

}  // namespace orv::fuzz
