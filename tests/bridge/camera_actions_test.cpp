// The three camera actions on a bridge with a simulated camera: the film
// stock each leaves for the next capture, the Sony camera released unless
// the page says otherwise, and the log line of a search.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/camera/CameraService.h"
#include "tests/bridge/RecordingSink.h"
#include "tether/Tethering.h"

using namespace orv;

namespace {

class SonyProbe : public tether::SonySession {
public:
    void disconnect() override { ++disconnects; }
    std::atomic<int> disconnects{0};
};

struct Fixture : test::BridgeFixture {
    std::shared_ptr<SonyProbe> sony = std::make_shared<SonyProbe>();
    std::shared_ptr<tether::Tethering> tethering;
    Fixture() {
        const auto sim = home.dir("sim");
        std::ofstream(sim / "cameras.json") << R"({"cameras":[{"model":"Nikon Z 6"}]})";
        tether::TetheringHooks hooks;
        hooks.sony = sony;
        hooks.cameras = platform::camera::makeSimulatedCameraService(sim);
        tethering = std::make_shared<tether::Tethering>(hooks);
        bridge->setService(tethering);
    }
    std::string stock() { return tethering->settings().snapshot()->stock; }
};

}  // namespace

TEST(CameraActions, StockSonyReleaseAndLog) {
    Fixture f;
    const std::string ok = R"({"ok":true})";
    struct Step {
        boost::json::object msg;
        std::string stock;
        int disconnects;
    };
    const std::vector<Step> steps = {
        {{{"action", "tetherCamerasStart"}, {"filmStock", "bw"}}, "bw", 1},
        {{{"action", "tetherCameraUse"}}, "bw", 1},  // keeps the stock
        {{{"action", "tetherCameraUse"}, {"filmStock", "densidad-portra"}, {"name", "Nope"}}, "densidad-portra", 1},
        {{{"action", "tetherCamerasStart"}, {"soltarSony", false}}, "generic", 1},  // resets, keeps Sony
        {{{"action", "tetherCamerasStop"}}, "generic", 1},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(f.replyTo(s.msg), ok) << boost::json::serialize(s.msg);
        EXPECT_EQ(f.stock(), s.stock) << boost::json::serialize(s.msg);
        EXPECT_EQ(f.sony->disconnects, s.disconnects) << boost::json::serialize(s.msg);
    }
    EXPECT_NE(f.log().find("TETHER: USB directo, buscando cámaras"), std::string::npos);
}
