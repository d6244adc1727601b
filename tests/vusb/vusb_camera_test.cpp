// libgphoto2's virtual Nikon body, played by the vusb port driver, opened
// through our libgphoto2 backend: its card, its raw properties, a trigger
// and the picture it reports, the image-capture session that copies that
// picture (and not the card's) into the save folder, and the Sony layer's
// shot journal over the same body.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <mutex>
#include <set>

#include "platform/camera/CameraService.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tether/ManagerRecorder.h"
#include "tether/ShotJournal.h"
#include "tether/SonyTetherBridge.h"
#include "tether/SonyTetherRules.h"
#include "tether/TetherCameraManager.h"
#include "tests/support/TreePaths.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace cam = platform::camera;
using namespace std::chrono_literals;

const fs::path kVusb = orv::test::buildTree() / "vusb";
// The driver's card: the folder compiled into vusb.so, read once per process
// when the camera is first opened.
const fs::path kCard = kVusb / "vcamera" / "DCIM" / "100TEST";

// The camera is the one that a port "usb:>cam" names: the driver reads the
// USB ids from the file ">cam" of the working folder (Nikon 0x04b0, D750
// 0x0437) and, for the '>', plays the camera itself, recording the protocol
// to "cam".
const cam::CameraInfo kBody{"Nikon DSC D750", "usb:>cam", 0x04b0, 0x0437};

class VusbCamera : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kVusb / "iolibs" / "vusb.so")) {
            const char* required = std::getenv("ORV_REQUIRE_VUSB");
            if (required && std::string(required) == "1") FAIL() << "no virtual camera: scripts/vusb.sh failed";
            GTEST_SKIP() << "no virtual camera in " << kVusb << " (scripts/vusb.sh builds it)";
        }
        ::setenv("IOLIBS", (kVusb / "iolibs").c_str(), 1);
        std::error_code ec;
        fs::remove_all(kCard, ec);
        fs::create_directories(kCard);
        test::writeJpeg(kCard / "DSC_0001.JPG", test::gradientImage(64, 48));
        test::writeJpeg(kCard / "DSC_0002.JPG", test::solidImage(64, 48, 0.2f, 0.5f, 0.8f));

        const fs::path work = home_.dir("camara");
        const unsigned char ids[] = {0xb0, 0x04, 0x37, 0x04};
        ASSERT_TRUE(platform::writeFileAtomic(work / ">cam", std::string_view(reinterpret_cast<const char*>(ids), 4)));
        previous_ = fs::current_path();
        fs::current_path(work);
        service_ = cam::makeGphotoCameraService();
    }
    void TearDown() override {
        service_.reset();
        if (!previous_.empty()) fs::current_path(previous_);
    }

    static std::string bytes(const fs::path& p) { return platform::readFile(p).value_or(""); }

    test::TempHome home_;
    fs::path previous_;
    std::shared_ptr<cam::CameraService> service_;
};

// Reports the virtual body as the one camera attached (autodetection cannot
// see it) and keeps the device it opens, so the test can press its shutter.
class OneBodyService : public cam::CameraService {
public:
    // `vendor`: the USB vendor the body is listed with (the Sony layer takes
    // only Sony bodies, and looks at nothing else).
    explicit OneBodyService(std::shared_ptr<cam::CameraService> real, int vendor = kBody.vendor)
        : real_(std::move(real)) {
        body_.vendor = vendor;
    }
    std::vector<cam::CameraInfo> list() override { return {body_}; }
    cam::OpenResult open(const cam::CameraInfo& camera) override {
        auto result = real_->open(camera);
        std::lock_guard lk(mu);
        device = result.device;
        return result;
    }
    void watch(std::function<void(const std::vector<cam::CameraInfo>&)> changed) override { changed({body_}); }
    void stopWatching() override {}

    std::mutex mu;
    std::shared_ptr<cam::CameraDevice> device;

private:
    std::shared_ptr<cam::CameraService> real_;
    cam::CameraInfo body_ = kBody;
};

// What the Sony layer's callbacks delivered, from the camera's threads.
struct SonyHeard {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> connections, statuses, downloads;
    void add(std::vector<std::string>& v, const char* s) {
        std::lock_guard lk(mu);
        v.emplace_back(s ? s : "");
        cv.notify_all();
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 30s, done);
    }
};
SonyHeard* heardOf(void* ctx) { return static_cast<SonyHeard*>(ctx); }
void sonyConnected(void* ctx, int connected, const char*) {
    heardOf(ctx)->add(heardOf(ctx)->connections, connected ? "+" : "-");
}
void sonyStatus(void* ctx, const char* text) { heardOf(ctx)->add(heardOf(ctx)->statuses, text); }
void sonyDownload(void* ctx, const char* path) { heardOf(ctx)->add(heardOf(ctx)->downloads, path); }

}  // namespace

TEST_F(VusbCamera, CardPropertiesTriggerAndDownloadThroughTheBackend) {
    auto opened = service_->open(kBody);
    ASSERT_TRUE(opened.device) << opened.code << " " << opened.error;
    auto& dev = *opened.device;

    // One body, one session: a second open of the held port is refused.
    auto again = service_->open(kBody);
    EXPECT_FALSE(again.device);
    EXPECT_NE(again.code, 0);

    std::vector<std::string> card;
    for (const auto& f : dev.listCard()) card.push_back(f.folder + "/" + f.name);
    EXPECT_NE(std::find(card.begin(), card.end(), "/store_00010001/DCIM/100TEST/DSC_0001.JPG"), card.end())
        << ::testing::PrintToString(card);
    EXPECT_NE(std::find(card.begin(), card.end(), "/store_00010001/DCIM/100TEST/DSC_0002.JPG"), card.end());

    // The aperture as the body lists it, then as it reads back after a write.
    const auto props = dev.props();
    const auto fnumber = std::find_if(props.begin(), props.end(), [](const cam::CameraProp& p) { return p.code == 0x5007; });
    ASSERT_NE(fnumber, props.end()) << props.size() << " properties";
    EXPECT_EQ(fnumber->value, 280u);
    EXPECT_TRUE(fnumber->canSet);
    EXPECT_EQ(fnumber->values.front(), 280u);
    EXPECT_EQ(fnumber->values.back(), 2200u);
    EXPECT_EQ(fnumber->values.size(), 18u);
    EXPECT_EQ(dev.setProp(0x5007, 2200), 0);
    ASSERT_TRUE(dev.prop(0x5007));
    EXPECT_EQ(dev.prop(0x5007)->value, 2200u);
    EXPECT_FALSE(dev.prop(0xd20d)) << "a code the body lacks";

    // The body lists a preview but cannot give one: an error, not a hang.
    std::vector<std::uint8_t> frame;
    EXPECT_NE(dev.preview(frame), 0);

    std::mutex mu;
    std::condition_variable cv;
    std::vector<cam::CameraFile> added;
    dev.start({.fileAdded = [&](const cam::CameraFile& f) {
                   std::lock_guard lk(mu);
                   added.push_back(f);
                   cv.notify_all();
               },
               .lost = {}});
    int triggered = 1;
    dev.post([&] { triggered = dev.trigger(); });
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return !added.empty(); })) << "no picture reported after the trigger";
    }
    EXPECT_EQ(triggered, 0);
    const cam::CameraFile shot = added.front();
    EXPECT_EQ(fs::path(shot.name).extension(), ".JPG");
    EXPECT_EQ(std::find(card.begin(), card.end(), shot.folder + "/" + shot.name), card.end()) << "a new name";

    // Downloads stream into the descriptor: the virtual shot repeats a card file.
    const fs::path out = home_.dir("bajadas") / "shot.jpg";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string error;
    int rc = -1;
    std::promise<void> done;
    dev.post([&] {
        rc = dev.download(shot, fd, error);
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    ::close(fd);
    EXPECT_EQ(rc, 0) << error;
    const std::string got = bytes(out);
    EXPECT_TRUE(got == bytes(kCard / "DSC_0001.JPG") || got == bytes(kCard / "DSC_0002.JPG")) << got.size() << " bytes";
    dev.close();
}

TEST_F(VusbCamera, SessionCopiesTheTriggeredPictureAndNotTheCard) {
    auto service = std::make_shared<OneBodyService>(service_);
    test::Recorder rec;
    auto manager = tether::TetherCameraManager::create(service, rec.hooks());
    const fs::path save = home_.dir("guardar");
    manager->setDownloadDir(save);
    manager->startBrowsing();
    ASSERT_TRUE(rec.until([&] { return !rec.lists.empty() && rec.lists.back() == std::vector<std::string>{kBody.model}; }));
    manager->useCamera(std::nullopt);
    ASSERT_TRUE(rec.saw("● Conectada a Nikon DSC D750 — dispara"));

    std::shared_ptr<cam::CameraDevice> device;
    {
        std::lock_guard lk(service->mu);
        device = service->device;
    }
    ASSERT_TRUE(device);
    device->post([device] { device->trigger(); });
    // A JPEG waits for its RAW twin; none comes, so the delayed step copies it.
    ASSERT_TRUE(rec.until([&] { return !rec.delayed.empty(); })) << "the trigger's picture was never reported";
    rec.runDelayed();
    ASSERT_TRUE(rec.until([&] { return !rec.captures.empty(); }));

    std::vector<std::string> inFolder;
    for (const auto& e : fs::directory_iterator(save)) inFolder.push_back(e.path().filename());
    ASSERT_EQ(inFolder.size(), 1u) << ::testing::PrintToString(inFolder);
    EXPECT_EQ(inFolder[0], rec.captures[0]);
    EXPECT_EQ(inFolder[0].rfind("DSC_", 0), std::string::npos) << "a card picture was copied";
    const std::string got = bytes(save / inFolder[0]);
    EXPECT_TRUE(got == bytes(kCard / "DSC_0001.JPG") || got == bytes(kCard / "DSC_0002.JPG"));
    manager->stopBrowsing();
}

// The Sony layer over the virtual body, listed as a Sony: what an earlier run
// owed (one shot accepted when the card held DSC_0001 only) is found on the
// body's own card listing at the connect and copied; a shot taken now is
// copied too, and once the body owes nothing the journal is gone.
TEST_F(VusbCamera, SonyLayerCopiesWhatAnEarlierRunOwedFromTheCardAndKeepsNoJournal) {
    auto service = std::make_shared<OneBodyService>(service_, 0x054C);
    tether::sony::useCameraService(service, false);
    struct Reset {
        ~Reset() { tether::sony::useCameraService(nullptr, false); }
    } reset;
    const fs::path save = home_.dir("guardar");
    SonyTether_SetSaveDir(save.c_str());
    tether::ShotJournal journal;  // the journal as a killed run left it
    tether::ShotDebt debt;
    debt.id = "una ejecución anterior/1";
    debt.model = kBody.model;
    debt.known = {"/store_00010001/DCIM/100TEST\nDSC_0001.JPG"};
    debt.accepted = 1;
    journal.put(debt);

    SonyHeard heard;
    char model[128] = {};
    ASSERT_EQ(SonyTether_Enumerate(model, sizeof model), 1);
    ASSERT_EQ(SonyTether_Connect(&heard, sonyConnected, sonyStatus, sonyDownload), 0);
    ASSERT_TRUE(heard.waitFor([&] { return heard.downloads.size() == 1; })) << "the owed shot was not copied";
    {
        std::lock_guard lk(heard.mu);
        EXPECT_EQ(heard.downloads[0], (save / "DSC_0002.JPG").string());
        EXPECT_TRUE(heard.statuses.empty()) << ::testing::PrintToString(heard.statuses);
    }
    EXPECT_EQ(bytes(save / "DSC_0002.JPG"), bytes(kCard / "DSC_0002.JPG"));

    EXPECT_EQ(SonyTether_Shoot(), 0);
    ASSERT_TRUE(heard.waitFor([&] { return heard.downloads.size() == 2; })) << "the trigger's picture was not copied";
    SonyTether_Disconnect();
    EXPECT_EQ(journal.owed(), 0);
    EXPECT_FALSE(fs::exists(platform::dataDir() / "disparos-pendientes.json"));
    std::set<std::string> inFolder;
    for (const auto& e : fs::directory_iterator(save)) inFolder.insert(e.path().filename());
    EXPECT_EQ(inFolder.size(), 2u) << ::testing::PrintToString(inFolder);
    EXPECT_FALSE(inFolder.contains("DSC_0001.JPG")) << "a picture the earlier run knew was copied";
}

// A copy a kill cut short (its empty name and hidden temporary are in the
// save folder, its entry in the journal) is cleared when the next session of
// that camera opens, and the picture, on the card by now, is copied again,
// once; its entry goes once the copy is handed on.
TEST_F(VusbCamera, SessionClearsACutCopyAndCopiesThePictureAgain) {
    const fs::path save = home_.dir("guardar");
    std::ofstream(save / "DSC_0002.JPG");
    std::ofstream(save / ".DSC_0002.JPG.Xy12Zw") << "half";
    tether::ShotJournal journal;
    tether::ShotDebt debt;
    debt.id = "una ejecución anterior/1";
    debt.model = kBody.model;
    debt.downloads = {{"/store_00010001/DCIM/100TEST\nDSC_0002.JPG", (save / "DSC_0002.JPG").string(), true}};
    journal.put(debt);

    auto service = std::make_shared<OneBodyService>(service_);
    test::Recorder rec;
    auto manager = tether::TetherCameraManager::create(service, rec.hooks());
    manager->setDownloadDir(save);
    manager->startBrowsing();
    ASSERT_TRUE(rec.until([&] { return !rec.lists.empty(); }));
    manager->useCamera(std::nullopt);
    ASSERT_TRUE(rec.saw("● Conectada a Nikon DSC D750 — dispara"));
    // A JPEG waits for its RAW twin; none comes, so the delayed step copies it.
    ASSERT_TRUE(rec.until([&] { return !rec.delayed.empty(); })) << "the owed picture was not taken up";
    rec.runDelayed();
    ASSERT_TRUE(rec.until([&] { return !rec.captures.empty(); }));
    manager->stopBrowsing();

    std::set<std::string> inFolder;
    for (const auto& e : fs::directory_iterator(save)) inFolder.insert(e.path().filename());
    EXPECT_EQ(inFolder, std::set<std::string>{"DSC_0002.JPG"});
    EXPECT_EQ(rec.captures, std::vector<std::string>{"DSC_0002.JPG"});
    EXPECT_EQ(bytes(save / "DSC_0002.JPG"), bytes(kCard / "DSC_0002.JPG"));
    EXPECT_EQ(journal.owed(), 0);
}
