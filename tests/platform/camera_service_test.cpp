// The camera service's two backends: the simulated camera as later sessions
// drive it (trigger, live frames, properties), and libgphoto2 degrading to
// an empty list and clear open errors on a machine without a camera.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>

#include "platform/camera/CameraService.h"
#include "tests/support/FullVolume.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
namespace cam = orv::platform::camera;
using namespace std::chrono_literals;

namespace {

// Makes any missing parent folders first, so a file such as live/1.jpg can be placed in one call;
// binary mode writes the bytes exactly as given.
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

// Walks one simulated camera through a session: the two listed shots are triggered, both reach the
// start callback, one is downloaded, and then live frames and properties are read and set.
TEST(SimulatedCamera, TriggerLiveFramesAndProperties) {
    orv::test::TempHome home;
    const fs::path sim = home.dir("sim");
    writeText(sim / "a.jpg", "A");
    writeText(sim / "live" / "2.jpg", "frame2");
    writeText(sim / "live" / "1.jpg", "frame1");
    // The vendor is written in decimal here, and 1356 equals 0x054C. Property 256 lists its
    // allowed values and may be set, 259 has canSet false, and the second shot carries a name with
    // parent steps and a folder of its own.
    writeText(sim / "cameras.json", R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,"live":"live",
      "props":{"256":{"value":400,"values":[400,2200],"canSet":true,"type":2},"259":{"value":7,"canSet":false}},
      "shots":[{"name":"DSC00001.JPG","file":"a.jpg"},{"name":"../../evil.JPG","folder":"/X","file":"a.jpg"}]}]})");
    auto service = cam::makeSimulatedCameraService(sim);
    const auto list = service->list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].vendor, 0x054C);
    auto opened = service->open(list[0]);
    ASSERT_TRUE(opened.device);
    auto& dev = *opened.device;

    std::mutex mu;
    std::condition_variable cv;
    std::vector<cam::CameraFile> added;
    // Only the first callback, for added files, is given; the second is left empty. It takes the
    // mutex because the test thread reads the vector under the same lock.
    dev.start({[&](const cam::CameraFile& f) {
                   std::lock_guard lk(mu);
                   added.push_back(f);
                   cv.notify_all();
               },
               {}});
    EXPECT_EQ(dev.trigger(), 0);
    EXPECT_EQ(dev.trigger(), 0);
    // Only two shots are listed, so a third trigger has nothing to deliver.
    EXPECT_NE(dev.trigger(), 0);  // no more shots
    {
        std::unique_lock lk(mu);
        // Waits up to 20 seconds. The predicate also covers a notify that came before the wait
        // began.
        ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return added.size() == 2; }));
    }
    // The first shot names no folder, so the simulation supplies this one.
    EXPECT_EQ(added[0].folder, "/DCIM/100MSDCF");
    EXPECT_EQ(added[1].name, "../../evil.JPG");  // as given: cleaning is the session's job
    EXPECT_TRUE(added[1].date.has_value());
    const fs::path out = home.dir("out") / "x";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT, 0644);
    std::string error;
    // The download writes to a raw descriptor, not a path. a.jpg holds the single byte "A", so
    // exactly one byte must arrive.
    EXPECT_EQ(dev.download(added[1], fd, error), 0);
    ::close(fd);
    EXPECT_EQ(fs::file_size(out), 1u);

    std::vector<std::string> frames;
    // Frames come from the live folder in name order, 1.jpg before 2.jpg, whatever the write
    // order, and they wrap around: three calls give frame1, frame2, frame1.
    for (int i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> jpeg;
        ASSERT_EQ(dev.preview(jpeg), 0);
        frames.emplace_back(jpeg.begin(), jpeg.end());
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"frame1", "frame2", "frame1"}));

    // Falls back to a default-constructed CameraProp when the code is absent, so a lookup never
    // fails outright.
    auto find = [&](std::uint32_t code) {
        for (const auto& p : dev.props())
            if (p.code == code) return p;
        return cam::CameraProp{};
    };
    EXPECT_EQ(find(256).values, (std::vector<std::uint64_t>{400, 2200}));
    EXPECT_EQ(dev.setProp(256, 2200), 0);
    EXPECT_EQ(find(256).value, 2200u);
    EXPECT_NE(dev.setProp(259, 1), 0);  // canSet false
    EXPECT_EQ(find(259).value, 7u);
    EXPECT_EQ(find(257).value, 1u);  // the built-in table fills the rest
    EXPECT_EQ(dev.prop(256)->value, 2200u);
    // A code found neither in the config nor in the built-in table gives an empty result.
    EXPECT_FALSE(dev.prop(0x5007));
    // Closing a second time must do no harm.
    dev.close();
    dev.close();
}

// A save folder on another file system than the camera's card (a second
// disk, a share): the picture arrives whole there as on the same disk,
// though the kernel refuses to copy between the two in one call.
TEST(SimulatedCamera, DownloadsIntoAFolderOnAnotherFileSystem) {
    orv::test::TempHome home;
    const fs::path sim = home.dir("sim");
    // 300,000 bytes of the pattern i*7 mod 251. A dropped, repeated or reordered chunk then shows
    // as a mismatch, which a run of one repeated byte would hide.
    std::string picture(300'000, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = char(i * 7 % 251);
    writeText(sim / "a.jpg", picture);
    // The picture is listed under "card" rather than "shots", so it is reached through listCard,
    // with no trigger.
    writeText(sim / "cameras.json", R"({"cameras":[{"model":"ILCE-7M3","vendor":1356,
      "card":[{"name":"DSC00001.JPG","file":"a.jpg"}]}]})");
    ORV_FULL_VOLUME(other, home.dir("other"), "4m");
    auto service = cam::makeSimulatedCameraService(sim);
    const auto list = service->list();
    ASSERT_EQ(list.size(), 1u);
    auto opened = service->open(list[0]);
    ASSERT_TRUE(opened.device);
    auto& dev = *opened.device;
    const auto card = dev.listCard();
    ASSERT_EQ(card.size(), 1u);
    const fs::path out = other.path() / "DSC00001.JPG";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string error;
    EXPECT_EQ(dev.download(card[0], fd, error), 0) << error;
    ::close(fd);
    std::ifstream in(out, std::ios::binary);
    const std::string arrived((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comparing with == keeps a 300,000-byte dump out of the failure message; only the arrived
    // size is printed.
    EXPECT_TRUE(arrived == picture) << arrived.size() << " bytes arrived";
    dev.close();
}

TEST(GphotoCamera, WithoutACameraListsUsbOnlyAndOpenFailsClearly) {
    auto service = cam::makeGphotoCameraService();
    // Any camera on this machine must sit on a usb: port. An empty list passes too.
    for (const auto& c : service->list()) EXPECT_EQ(c.port.rfind("usb:", 0), 0u) << c.port;
    const cam::CameraInfo nothing{"Nothing Here", "usb:999,999", 0, 0};
    // The second pass would report a busy camera if the first failed open still held the port.
    for (int i = 0; i < 2; ++i) {  // a failed open releases the port
        auto r = service->open(nothing);
        EXPECT_FALSE(r.device);
        EXPECT_LT(r.code, 0);
        EXPECT_FALSE(r.error.empty());
        EXPECT_NE(r.error, "la cámara ya está en uso");
    }
}
