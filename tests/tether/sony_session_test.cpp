// The Sony session on a virtual clock over a scripted camera: the search
// texts by round, the thirteen polls of a body that vanished, the watchdog,
// the setup after connecting, the live loop, a lost connection, disconnect,
// one chain however the search is started, and the controls' timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/camera/PtpDaemon.h"
#include "tests/support/Gate.h"
#include "tests/support/base64.h"
#include "platform/camera/CameraService.h"
#include "tests/support/TempHome.h"
#include "tether/SonyTether.h"
#include "tether/SonyTetherBridge.h"
#include "tether/SonyTetherRules.h"

namespace {

using namespace orv;
using namespace std::chrono_literals;
using tether::SonyTether;

// A camera whose answers the test sets; it records what it is asked.
class ScriptedCamera : public tether::SonyCamera {
public:
    std::atomic<int> present{0};       // bodies listed by enumerate
    std::atomic<int> presentFor{-1};   // enumerations left before the body goes (-1: stays)
    std::atomic<int> connectRc{0};
    std::atomic<int> enumerations{0}, connects{0}, disconnects{0};
    std::string frame;

    std::int32_t init() override { return initOk ? 1 : 0; }
    std::int32_t enumerate(char* model, std::int32_t len) override {
        ++enumerations;
        if (presentFor == 0) present = 0;
        if (presentFor > 0) --presentFor;
        if (present < 1) return 0;
        std::snprintf(model, std::size_t(len), "%s", "ILCE-7M3");
        return present;
    }
    std::int32_t connect(void* c, SonyTetherConnFn conn, SonyTetherStatusFn, SonyTetherDownloadFn) override {
        ++connects;
        std::lock_guard lk(mu);
        ctx = c;
        onConn = conn;
        return connectRc;
    }
    void disconnect() override { ++disconnects; note("disconnect"); }
    void setSaveDir(const char* dir) override { note(std::string("saveDir ") + dir); }
    std::int32_t liveFrame(std::uint8_t* out, std::int32_t) override {
        if (frame.empty()) return 0;
        std::memcpy(out, frame.data(), frame.size());
        return std::int32_t(frame.size());
    }
    std::int32_t focusDiag(char* out, std::int32_t) override {
        if (!connected) return -1;
        std::snprintf(out, 64, "%s", R"({"modo":{"v":"0x2","cambia":1}})");
        return 0;
    }
    std::int32_t props(char*, std::int32_t) override { return -1; }
    std::int32_t setProp(std::uint32_t code, std::uint64_t value) override {
        note("set " + std::to_string(code) + "=" + std::to_string(value));
        return 0;
    }
    std::int32_t af(std::int32_t pressed) override { note("af " + std::to_string(pressed)); return connected ? 0 : -1; }
    std::int32_t priorityPCRemote() override { note("priority"); return 0; }
    std::int32_t liveViewEffectOn() override { note("effect"); return 0; }
    std::int32_t liveViewQualityHigh() override { note("quality"); return qualityRc; }
    std::int32_t shoot() override { note("shoot"); return connected ? 0 : -1; }
    std::int32_t resetUSB() override { return 0; }

    // The camera's own thread reporting the connection.
    void report(bool on) {
        connected = on;
        SonyTetherConnFn fn;
        void* c;
        {
            std::lock_guard lk(mu);
            fn = onConn;
            c = ctx;
        }
        std::thread([=] { fn(c, on ? 1 : 0, on ? "ILCE-7M3" : ""); }).join();
    }
    std::vector<std::string> calls() {
        std::lock_guard lk(mu);
        return log;
    }
    void note(const std::string& s) {
        std::lock_guard lk(mu);
        log.push_back(s);
    }

    std::atomic<bool> initOk{true};
    std::atomic<bool> connected{false};
    std::atomic<int> qualityRc{0};

private:
    std::mutex mu;
    void* ctx = nullptr;
    SonyTetherConnFn onConn = nullptr;
    std::vector<std::string> log;
};

struct Rig {
    platform::VirtualClock clock;
    std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
    std::mutex mu;
    std::vector<std::string> statuses, diag, system, frames;
    std::vector<std::pair<bool, std::string>> connections;
    std::atomic<int> freezes{0}, thaws{0};
    std::shared_ptr<SonyTether> session;

    // `realMonitor`: the desktop's camera monitor itself is paused and resumed.
    // `body`: the camera the session drives, when not the scripted one.
    explicit Rig(bool realMonitor = false, std::shared_ptr<tether::SonyCamera> body = nullptr) {
        tether::SonyTetherDeps deps;
        deps.camera = body ? body : camera;
        deps.clock = &clock;
        if (!realMonitor) {
            deps.freezePtp = [this] { ++freezes; };
            deps.thawPtp = [this] { ++thaws; };
        }
        deps.diagLog = [this](const std::string& l) { add(diag, l); };
        deps.systemLog = [this](const std::string& l) { add(system, l); };
        session = SonyTether::create(std::move(deps));
        session->setCallbacks(
            [this](bool c, const std::string& m) {
                std::lock_guard lk(mu);
                connections.emplace_back(c, m);
            },
            [this](const std::string& s) { add(statuses, s); }, [this](const std::string& f) { add(frames, f); },
            {});
    }
    ~Rig() {
        session->disconnect();
        session->settle();
    }
    void add(std::vector<std::string>& v, const std::string& s) {
        std::lock_guard lk(mu);
        v.push_back(s);
    }
    std::vector<std::string> get(const std::vector<std::string>& v) {
        std::lock_guard lk(mu);
        return v;
    }
    void advance(std::chrono::milliseconds span) {
        session->settle();
        clock.advance(span, [this] { session->settle(); });
        session->settle();
    }
};

const std::string kSearching = "Buscando cámara… (enciéndela en USB «PC Remote»)";
bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

TEST(SonySession, SearchTextsByRoundAndAFoundCameraResetsTheCount) {
    Rig rig;
    rig.session->startAuto();
    rig.advance(13 * 1300ms);  // rounds 1 to 14, at 0, 1.3, … 16.9 s
    auto texts = rig.get(rig.statuses);
    ASSERT_EQ(texts.size(), 14u);
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (i < 7) EXPECT_EQ(texts[i], kSearching) << "round " << i + 1;
        else EXPECT_TRUE(startsWith(texts[i], "No aparece ninguna Sony.")) << "round " << i + 1;

    // A body seen for one enumeration only: thirteen polls 0.25 s apart,
    // nothing new reported, then the search again 0.8 s later from round 1.
    rig.camera->present = 1;
    rig.camera->presentFor = 1;
    const int before = rig.camera->enumerations;
    rig.advance(1300ms + 120ms + 12 * 250ms);
    EXPECT_EQ(rig.camera->enumerations - before, 1 + 13);
    EXPECT_EQ(rig.freezes.load(), 1 + 13);  // paused at detection and at every poll
    EXPECT_EQ(rig.camera->connects.load(), 0);
    texts = rig.get(rig.statuses);
    EXPECT_EQ(texts.back(), "Detectada ILCE-7M3 — liberando cámara…");
    rig.advance(799ms);
    EXPECT_EQ(rig.camera->enumerations - before, 14);
    rig.advance(1ms);
    EXPECT_EQ(rig.camera->enumerations - before, 15);
    EXPECT_EQ(rig.get(rig.statuses).back(), kSearching);  // the count started over
}

TEST(SonySession, StartingTwiceOrRestartingKeepsOneChain) {
    Rig rig;
    rig.session->startAuto();
    rig.session->startAuto();
    rig.advance(13000ms);  // ticks at 0, 1.3, … 13.0 s
    EXPECT_EQ(rig.camera->enumerations.load(), 11);
    // Stopped and started before the pending step fires: that step is stale.
    rig.session->stopAuto();
    rig.session->startAuto();
    rig.advance(13000ms);
    EXPECT_EQ(rig.camera->enumerations.load(), 11 + 11);
}

TEST(SonySession, AnUnansweredConnectEndsAfterTheWatchdogAndAFailedOneRetries) {
    Rig rig;
    rig.camera->present = 1;
    rig.session->startAuto();
    rig.advance(120ms);
    EXPECT_EQ(rig.camera->connects.load(), 1);
    EXPECT_EQ(rig.get(rig.statuses).back(), "Conectando…");
    rig.advance(9999ms);
    EXPECT_EQ(rig.get(rig.statuses).back(), "Conectando…");
    rig.advance(1ms);
    auto texts = rig.get(rig.statuses);
    // The watchdog's text, then at once a new round that finds the body.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], "La cámara no contesta — reintentando…");
    EXPECT_EQ(texts[3], "Detectada ILCE-7M3 — liberando cámara…");

    rig.camera->connectRc = 0x8210;
    rig.advance(120ms);
    EXPECT_EQ(rig.get(rig.statuses).back(), "No se pudo conectar (0x8210) — reintentando…");
    const int connects = rig.camera->connects;
    rig.advance(9999ms);
    EXPECT_EQ(rig.camera->connects.load(), connects);  // retried only after the watchdog
    rig.advance(1ms + 120ms);
    EXPECT_EQ(rig.camera->connects.load(), connects + 1);
    texts = rig.get(rig.statuses);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "La cámara no contesta — reintentando…"), 1);
}

TEST(SonySession, ConnectedSetsUpStreamsAndALostBodyIsSearchedAgain) {
    Rig rig;
    rig.camera->present = 1;
    rig.camera->frame = std::string("\xFF\xD8jpeg\xFF\xD9", 8);
    rig.camera->qualityRc = 0x8402;
    rig.session->setSaveDir("/tmp/capturas");
    rig.session->startAuto();
    rig.advance(120ms);
    rig.camera->report(true);
    rig.advance(0ms);
    EXPECT_TRUE(rig.session->isConnected());
    ASSERT_EQ(rig.get(rig.statuses).size(), 2u);
    {
        std::lock_guard lk(rig.mu);
        ASSERT_EQ(rig.connections.size(), 1u);
        EXPECT_EQ(rig.connections[0], (std::pair<bool, std::string>{true, "ILCE-7M3"}));
    }
    rig.advance(3000ms);
    auto calls = rig.camera->calls();
    const std::vector<std::string> setup = {"saveDir /tmp/capturas", "saveDir /tmp/capturas", "quality", "priority",
                                            "effect", "quality", "effect"};
    EXPECT_EQ(calls, setup);  // the folder once when set, once 0.3 s after connecting
    EXPECT_EQ(rig.get(rig.system),
              (std::vector<std::string>{"TETHER: live view calidad alta → rechazada (CrError 33794), reintento en 2,5 s",
                                        "TETHER: directo con el efecto de los ajustes → aceptado",
                                        "TETHER: live view calidad alta (2º intento) → rechazada (CrError 33794)"}));
    EXPECT_EQ(rig.get(rig.diag),
              (std::vector<std::string>{R"(TETHER enfoque (al conectar): {"modo":{"v":"0x2","cambia":1}})"}));
    // Frames every 66 ms, each the camera's bytes in Base64.
    const auto frames = rig.get(rig.frames);
    EXPECT_EQ(frames.size(), 3000u / 66 + 1);
    EXPECT_EQ(test::unbase64(frames.front()), rig.camera->frame);

    // Unplugged 3 s after connecting: the live view stops, the device is
    // released, the search starts again within 2 s, and the monitor stays
    // paused.
    const std::size_t framesBefore = rig.get(rig.frames).size();
    const int enumerations = rig.camera->enumerations;
    rig.camera->present = 0;
    rig.camera->report(false);
    rig.advance(0ms);
    EXPECT_FALSE(rig.session->lvActive());
    EXPECT_EQ(rig.camera->disconnects.load(), 1);
    rig.advance(2000ms);
    EXPECT_GT(rig.camera->enumerations.load(), enumerations);
    EXPECT_EQ(rig.get(rig.statuses).back(), kSearching);
    EXPECT_EQ(rig.get(rig.frames).size(), framesBefore);
    EXPECT_EQ(rig.thaws.load(), 0);
    rig.advance(10000ms);  // the watchdog of that connection stays quiet
    for (const auto& t : rig.get(rig.statuses)) EXPECT_NE(t, "La cámara no contesta — reintentando…");
}

TEST(SonySession, DisconnectResumesAtOnceAndIgnoresALateConnection) {
    Rig rig;
    rig.camera->present = 1;
    rig.camera->frame = "x";
    rig.session->startAuto();
    rig.advance(120ms);
    rig.session->disconnect();
    EXPECT_EQ(rig.thaws.load(), 1);  // before disconnect() returned
    rig.camera->report(true);         // the open finishes after all
    rig.advance(15000ms);
    EXPECT_FALSE(rig.session->isConnected());
    EXPECT_FALSE(rig.session->lvActive());
    EXPECT_TRUE(rig.get(rig.frames).empty());
    {
        std::lock_guard lk(rig.mu);
        EXPECT_TRUE(rig.connections.empty());
    }
    EXPECT_EQ(rig.camera->connects.load(), 1);  // the search stopped with it
    EXPECT_EQ(rig.get(rig.statuses).back(), "Conectando…");  // no watchdog text after a disconnect
}

TEST(SonySession, ControlsCompleteOnTheQueueAndLogFocusLater) {
    Rig rig;
    std::vector<std::string> order;  // written by completions on the queue, read after settle
    rig.session->shoot();
    rig.advance(399ms);
    EXPECT_TRUE(rig.get(rig.diag).empty());
    rig.advance(1ms);
    EXPECT_EQ(rig.get(rig.diag), (std::vector<std::string>{"TETHER enfoque (al disparar): sin datos (-1)"}));

    rig.camera->connected = true;
    rig.session->af(true, [&](std::int32_t rc) { order.push_back("af " + std::to_string(rc)); });
    rig.session->af(false, [&](std::int32_t rc) { order.push_back("release " + std::to_string(rc)); });
    rig.advance(0ms);
    EXPECT_EQ(order, (std::vector<std::string>{"af 0", "release 0"}));
    EXPECT_EQ(rig.get(rig.diag).size(), 1u);
    rig.advance(600ms);
    EXPECT_EQ(rig.get(rig.diag).size(), 2u);  // only the press logs
    EXPECT_EQ(rig.get(rig.diag).back(), R"(TETHER enfoque (tras AF): {"modo":{"v":"0x2","cambia":1}})");

    std::optional<std::optional<std::string>> props;
    rig.session->props([&](std::optional<std::string> text) { props = text; });
    rig.session->setProp(256, 2200, [&](std::int32_t rc) { order.push_back("set " + std::to_string(rc)); });
    rig.advance(0ms);
    ASSERT_TRUE(props);
    EXPECT_FALSE(*props);
    EXPECT_EQ(order.back(), "set 0");
    const auto calls = rig.camera->calls();
    EXPECT_EQ(calls, (std::vector<std::string>{"shoot", "af 1", "af 0", "set 256=2200"}));
}

TEST(SonySession, AnSdkThatCannotStartStopsTheSearch) {
    Rig rig;
    rig.camera->initOk = false;
    rig.session->startAuto();
    rig.advance(10000ms);
    EXPECT_EQ(rig.get(rig.statuses), (std::vector<std::string>{"No se pudo iniciar el SDK de Sony"}));
    EXPECT_EQ(rig.camera->enumerations.load(), 0);
    // The photographer starts again once the cause is gone.
    rig.camera->initOk = true;
    rig.session->startAuto();
    rig.advance(0ms);
    EXPECT_EQ(rig.get(rig.statuses).back(), kSearching);
}

TEST(SonySession, DisconnectLeavesTheMonitorResumedAndItsRecordEmpty) {
    Rig rig(true);
    rig.camera->present = 1;
    rig.session->startAuto();
    rig.advance(0ms);
    EXPECT_TRUE(platform::camera::PtpDaemon::shared().ptpFrozen());  // paused at detection
    rig.session->disconnect();
    EXPECT_FALSE(platform::camera::PtpDaemon::shared().ptpFrozen());
    for (const auto& slot : platform::camera::gPtpPidBuf) EXPECT_EQ(slot.load(), 0);
}

TEST(SonySession, ShutdownWaitsForTheFrameUnderWayAndLeavesTheMonitorPaused) {
    // Quitting while the camera is inside a frame fetch: shutdown returns
    // only once that frame is handed over (or its limit passed), the body is
    // released, no round follows, and the monitor is left for the program
    // to resume after the catalog is written.
    struct SlowFrames final : ScriptedCamera {
        test::Gate gate;
        std::atomic<bool> hold{false};
        std::int32_t liveFrame(std::uint8_t* out, std::int32_t len) override {
            if (hold.exchange(false)) gate.pass();
            return ScriptedCamera::liveFrame(out, len);
        }
    };
    Rig rig;
    auto camera = std::make_shared<SlowFrames>();
    camera->present = 1;
    camera->frame = "x";
    tether::SonyTetherDeps deps;
    deps.camera = camera;
    deps.clock = &rig.clock;
    deps.freezePtp = [&] { ++rig.freezes; };
    deps.thawPtp = [&] { ++rig.thaws; };
    deps.diagLog = [](const std::string&) {};
    deps.systemLog = [](const std::string&) {};
    rig.session = SonyTether::create(std::move(deps));
    std::atomic<int> frames{0};
    rig.session->setCallbacks({}, {}, [&](const std::string&) { ++frames; }, {});
    rig.session->startAuto();
    rig.advance(120ms);
    camera->report(true);
    rig.advance(200ms);
    ASSERT_GT(frames.load(), 0);

    camera->hold = true;
    rig.clock.advance(66ms);  // the next round enters the camera and waits there
    camera->gate.waitForArrivals(1);
    const int before = frames;
    EXPECT_FALSE(rig.session->shutdown(20ms));
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        camera->gate.open();
    });
    EXPECT_TRUE(rig.session->shutdown(30s));
    release.join();
    EXPECT_EQ(frames.load(), before + 1);  // the held frame, delivered before shutdown returned
    rig.advance(2000ms);
    EXPECT_EQ(frames.load(), before + 1);
    EXPECT_FALSE(rig.session->lvActive());
    EXPECT_FALSE(rig.session->isConnected());
    EXPECT_GE(camera->disconnects.load(), 1);
    EXPECT_EQ(rig.thaws.load(), 0);
}

// Through the C layer and a simulated body that refuses to open: the refusal
// comes back to the session, which says at once that it could not connect,
// after the body's own reason, and never that the camera does not answer.
TEST(SonySession, ARefusedOpenSaysItCouldNotConnectAndWhy) {
    test::TempHome home;
    const auto sim = home.dir("sim");
    std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"connect":-53}]})";
    tether::sony::useCameraService(platform::camera::makeSimulatedCameraService(sim.string()), true);
    {
        Rig rig(false, std::make_shared<tether::SonyCamera>());
        rig.session->startAuto();
        rig.advance(120ms);
        auto texts = rig.get(rig.statuses);
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[texts.size() - 2], tether::sony::errorText(0x8210));
        EXPECT_EQ(texts.back(), "No se pudo conectar (0x8210) — reintentando…");
        rig.advance(10s);
        texts = rig.get(rig.statuses);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "La cámara no contesta — reintentando…"), 0);
    }
    tether::sony::useCameraService(nullptr, false);
}
