// The tetherSony* actions on a bridge with a stub host and no Sony body:
// what reaches the camera and what is refused before it, the answers the
// page gets for each, and a save folder with awkward characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/camera/CameraService.h"
#include "platform/json.h"
#include "platform/prefs.h"
#include "tests/bridge/RecordingSink.h"
#include "tests/support/live_frames.h"
#include "tether/LiveView.h"
#include "tether/SonyTether.h"
#include "tether/Tethering.h"
#include "tether/SonyTetherRules.h"

namespace bj = boost::json;
using namespace orv;

namespace {

struct Fixture : test::BridgeFixture {
    Fixture() {
        tether::sony::useCameraService(platform::camera::makeSimulatedCameraService(home.dir("sim").string()), true);
    }
    ~Fixture() {
        tether::SonyTether::shared()->disconnect();
        tether::SonyTether::shared()->settle();
        tether::sony::useCameraService(nullptr, false);
    }
    bj::value ask(const std::string& action, bj::object params = {}) {
        params["action"] = action;
        return *json::parse(replyTo(params));
    }
};

}  // namespace

TEST(SonyActions, OutOfRangeRequestsNeverReachTheCamera) {
    Fixture f;
    const bj::value refused = bj::object{{"ok", false}, {"rc", -5}};
    const bj::value noCamera = bj::object{{"ok", false}, {"rc", -1}};  // reached the camera layer
    const struct {
        const char* what;
        bj::object params;
        bj::value answer;
    } cases[] = {
        {"code -1", {{"code", -1}, {"value", 1}}, refused},
        {"code 2^32", {{"code", 4294967296LL}, {"value", 1}}, refused},
        // A number with a fraction is not an integer: read as missing (code 0).
        {"code with a fraction: the default", {{"code", 256.5}, {"value", 1}}, noCamera},
        {"code -0.5: the default", {{"code", -0.5}, {"value", 1}}, noCamera},
        {"code 1e10 has no fraction but is out of range", {{"code", 1e10}, {"value", 1}}, refused},
        {"code 256.0 is an integer", {{"code", 256.0}, {"value", 1}}, noCamera},
        {"code 2^32-1", {{"code", 4294967295LL}, {"value", 1}}, noCamera},
        {"code as text: the default", {{"code", "256"}, {"value", 1}}, noCamera},
        {"value -1", {{"code", 256}, {"value", -1}}, refused},
        {"value -0.5 truncates to 0", {{"code", 256}, {"value", -0.5}}, noCamera},
        {"value 2^64", {{"code", 256}, {"value", 18446744073709551616.0}}, refused},
        {"value 2^64-1", {{"code", 256}, {"value", bj::value(std::uint64_t(18446744073709551615ULL))}}, noCamera},
        {"value 1e300", {{"code", 256}, {"value", 1e300}}, refused},
        {"nothing: code 0, value 0", {}, noCamera},
    };
    for (const auto& c : cases) EXPECT_EQ(f.ask("tetherSonySet", c.params), c.answer) << c.what;

    const struct {
        const char* what;
        bj::object params;
        bj::value answer;
    } steps[] = {
        {"step 2^31", {{"step", 2147483648LL}}, refused},
        {"step -2^31-1", {{"step", -2147483649LL}}, refused},
        {"step -2^31", {{"step", -2147483647LL - 1}}, noCamera},
        {"step 0", {{"step", 0}}, bj::object{{"ok", false}, {"rc", -4}}},
        {"no step: 0", {}, bj::object{{"ok", false}, {"rc", -4}}},
        // A fraction is read as missing (step 0), never truncated and sent.
        {"step 2.5: the default", {{"step", 2.5}}, bj::object{{"ok", false}, {"rc", -4}}},
        {"step -1.5: the default", {{"step", -1.5}}, bj::object{{"ok", false}, {"rc", -4}}},
        {"step 3.0 is an integer", {{"step", 3.0}}, noCamera},
        {"step 1e10 is out of range", {{"step", 1e10}}, refused},
    };
    for (const auto& c : steps) EXPECT_EQ(f.ask("tetherSonyFocus", c.params), c.answer) << c.what;

    EXPECT_EQ(f.ask("tetherSonyAF"), noCamera);
    EXPECT_EQ(f.ask("tetherSonyAF", {{"down", false}}), noCamera);
    EXPECT_EQ(f.ask("tetherSonyProps"), bj::value(bj::object{{"error", "sin cámara"}}));
    // A release with no body is refused, not answered as taken.
    EXPECT_EQ(f.ask("tetherSonyShoot"), noCamera);
}

TEST(SonyActions, ConnectAnswersTheSaveFolderAsValidJsonAndDisconnectStops) {
    Fixture f;
    const std::string odd = (f.home.dir("fotos") / "a \"b\" \\c").string();
    platform::Prefs::shared().set("orv_tether_savedir", bj::string(odd));
    EXPECT_EQ(f.ask("tetherSonyConnect"), bj::value(bj::object{{"ok", true}, {"saveDir", odd}}));
    EXPECT_EQ(tether::SonyTether::shared()->savedDir(), odd);
    EXPECT_EQ(f.ask("tetherSonyDisconnect"), bj::value(bj::object{{"ok", true}}));
}

TEST(SonyActions, ADownloadReachesIngestAndTeachesTheLiveView) {
    // What the body downloads goes through the closure tetherSonyConnect
    // installed: ingested as a camera capture, whose analysis the live view
    // adopts and whose thumbnail sets the live trim. Once the bridge is gone
    // the same closure does nothing.
    Fixture f;
    auto live = f.bridge->service<tether::LiveView>();
    auto tethering = f.bridge->service<tether::Tethering>();
    ASSERT_TRUE(live && tethering);
    EXPECT_EQ(f.ask("tetherSonyConnect", {{"filmStock", "densidad-portra"}}).at("ok"), bj::value(true));
    ASSERT_FALSE(live->analysis());
    ASSERT_FALSE(live->trim());
    const auto shot = test::writeJpeg(f.home.dir("cam") / "DSC00001.JPG", test::wedgeOnTable(900, 600));
    tether::SonyTether::shared()->downloadArrived(shot.string());
    tethering->ingest().waitIdle();
    platform::mainqueue::runUntil([&] {
        std::lock_guard lk(f.sink->mu);
        return std::any_of(f.sink->calls.begin(), f.sink->calls.end(),
                           [](const auto& c) { return c.function == "_tetherNewPhoto"; });
    });
    EXPECT_TRUE(live->analysis());
    EXPECT_TRUE(live->trim());

    std::weak_ptr<bridge::AppBridge> gone = f.bridge;
    live.reset();
    tethering.reset();
    f.bridge.reset();
    ASSERT_TRUE(gone.expired());
    tether::SonyTether::shared()->downloadArrived(shot.string());  // no bridge: nothing, no crash
    platform::mainqueue::runPending();
}
