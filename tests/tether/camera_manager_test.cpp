// The image-capture session on the simulated camera: which reported pictures
// are copied into the save folder and under which names, the camera list as
// bodies come and go, and the status texts the photographer reads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "platform/camera/CameraService.h"
#include "tests/support/TempHome.h"
#include "tests/tether/ManagerRecorder.h"
#include "tether/TetherCameraManager.h"

namespace fs = std::filesystem;
using namespace orv;
using namespace std::chrono_literals;

namespace {

void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

using test::Recorder;

struct SimFixture {
    test::TempHome home;
    fs::path sim = home.dir("sim");
    fs::path save = home.dir("guardar");
    std::shared_ptr<platform::camera::CameraService> service = platform::camera::makeSimulatedCameraService(sim);
    Recorder rec;
    std::shared_ptr<tether::TetherCameraManager> manager = tether::TetherCameraManager::create(service, rec.hooks());
    // Members are built in declaration order, so rec exists before manager takes its hooks, and
    // the manager is destroyed before the rec its hooks point at.
    SimFixture() {
        // The entries in cameras.json name these three files through their "file" field, so every
        // copy a test expects is one of these contents.
        writeText(sim / "a.jpg", "jpeg bytes");
        writeText(sim / "b.nef", "raw bytes");
        writeText(sim / "c.mov", "video");
        manager->setDownloadDir(save);
    }
    // Rewriting this file is how a test plugs and unplugs bodies while browsing runs.
    void cameras(const std::string& json) { writeText(sim / "cameras.json", json); }
    // Only the latest list counts; earlier lists are ignored, and false comes back after the
    // recorder's 20-second wait.
    bool listed(const std::vector<std::string>& names) {
        return rec.until([&] { return !rec.lists.empty() && rec.lists.back() == names; });
    }
};

}  // namespace

TEST(CameraNames, FreeNamesKindsAndCameraFileNames) {
    test::TempHome home;
    const fs::path dir = home.dir("d");
    writeText(dir / "DSC_1.JPG", "x");
    writeText(dir / "DSC_1_1.JPG", "x");
    writeText(dir / "raw", "x");
    // DSC_1.JPG and DSC_1_1.JPG both exist, so the next free name is DSC_1_2.JPG; "raw" has no
    // extension, so it gets "_1" at the end; "dsc_1.jpg" differs only in case and is kept as it
    // is.
    const std::vector<std::pair<std::string, std::string>> free = {
        {"new.JPG", "new.JPG"}, {"DSC_1.JPG", "DSC_1_2.JPG"}, {"raw", "raw_1"}, {"dsc_1.jpg", "dsc_1.jpg"}};
    for (const auto& [name, want] : free) EXPECT_EQ(tether::nombreLibre(dir, name), want) << name;

    using K = tether::CaptureKind;
    // Extensions match in any case; "arw" with no dot is no RAW, and "a.jpg.xmp" is judged by its
    // last extension only.
    const std::vector<std::pair<std::string, K>> kinds = {
        {"a.ARW", K::raw}, {"a.cr3", K::raw}, {"a.IIQ", K::raw}, {"a.3fr", K::raw}, {"a.NEF", K::raw},
        {"a.JPG", K::photo}, {"a.jpeg", K::photo}, {"a.HEIF", K::photo}, {"a.tif", K::photo},
        {"a.MOV", K::other}, {"a", K::other}, {"arw", K::other}, {"a.jpg.xmp", K::other}};
    for (const auto& [name, want] : kinds) EXPECT_EQ(tether::captureKind(name), want) << name;

    // Only the last path component is kept; a name that ends up empty, ".", "..", or ends in a
    // slash is refused, as is one with a control character or a byte that is not valid UTF-8,
    // while valid non-ASCII UTF-8 passes.
    const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
        {"DSC00001.JPG", "DSC00001.JPG"}, {"../../evil.JPG", "evil.JPG"}, {"/abs/x.NEF", "x.NEF"},
        {"", std::nullopt}, {".", std::nullopt}, {"a/..", std::nullopt}, {"dir/", std::nullopt},
        {"a\nb.JPG", std::nullopt}, {"bad\xff.JPG", std::nullopt}, {"ñandú.JPG", "ñandú.JPG"}};
    for (const auto& [in, want] : names) EXPECT_EQ(tether::cameraFileName(in), want) << in;
}

TEST(CameraManager, WithoutCamerasNothingOpens) {
    SimFixture f;
    // With no cameras.json there are no bodies at all, so the list is empty and asking for a model
    // can only fail, never start connecting.
    f.manager->useCamera(std::nullopt);
    f.manager->startBrowsing();
    ASSERT_TRUE(f.listed({}));
    f.manager->useCamera("Nikon Z 6");
    EXPECT_TRUE(f.rec.saw("No se detecta ninguna cámara"));
    // The camera thread may still be adding statuses, so they are read under the recorder's lock.
    std::lock_guard lk(f.rec.mu);
    for (const auto& s : f.rec.statuses) EXPECT_EQ(s.find("Conectando"), std::string::npos) << s;
}

TEST(CameraManager, CopiesNewPicturesOnlyUnderFreeNamesInsideTheFolder) {
    SimFixture f;
    writeText(f.save / "TAKEN.NEF", "already here");
    f.cameras(R"({"cameras":[{"model":"Nikon Z 6","card":[
        {"name":"OLD.NEF","file":"b.nef","date":"2001-01-01T00:00:00Z"},
        {"folder":"/DCIM/101","name":"OLD.NEF","file":"b.nef"}],
      "adds":[
        {"name":"OLD2.NEF","file":"b.nef","date":"2001-05-01T10:00:00Z"},
        {"name":"DSC_0001.NEF","file":"b.nef"},{"name":"DSC_0001.JPG","file":"a.jpg"},
        {"name":"DSC_0002.JPG","file":"a.jpg"},{"folder":"/DCIM/101","name":"DSC_0002.JPG","file":"a.jpg"},
        {"name":"TAKEN.NEF","file":"b.nef"},{"name":"../x.NEF","file":"b.nef"},
        {"name":"CLIP.MOV","file":"c.mov"},{"name":"DSC_0001.NEF","file":"b.nef"},
        {"name":"../..","file":"b.nef"}]}]})");
    f.manager->startBrowsing();
    ASSERT_TRUE(f.listed({"Nikon Z 6"}));
    // The name matches no listed body, yet the session opens on the one body that is listed.
    f.manager->useCamera("Nope");
    ASSERT_TRUE(f.rec.saw("● Conectada a Nikon Z 6 — dispara"));
    ASSERT_TRUE(f.rec.saw("Nombre de archivo no válido en la cámara: ../.."));
    // RAW files at once; the JPEGs wait for the delayed step.
    ASSERT_TRUE(f.rec.until([&] { return f.rec.captures.size() == 4 && f.rec.delayed.size() == 3; }));
    f.rec.runDelayed();
    // Only two of the three delayed JPEGs are copied: DSC_0001.JPG, whose NEF was already copied,
    // is not among them.
    ASSERT_TRUE(f.rec.until([&] { return f.rec.captures.size() == 6; }));
    std::lock_guard lk(f.rec.mu);
    std::vector<std::string> got(f.rec.captures.begin(), f.rec.captures.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"DSC_0001.NEF", "DSC_0002.JPG", "DSC_0002_1.JPG", "OLD2.NEF",
                                              "TAKEN_1.NEF", "x.NEF"}));
    std::ifstream in(f.save / "DSC_0002_1.JPG");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "jpeg bytes");
    // Nothing else in the folder: no temporary files, nothing outside it.
    std::set<std::string> onDisk;
    for (const auto& e : fs::directory_iterator(f.save)) onDisk.insert(e.path().filename());
    // Six copies plus the TAKEN.NEF written beforehand.
    EXPECT_EQ(onDisk.size(), 7u);
    // This is where "../x.NEF" would have landed if it had been resolved from the save folder.
    EXPECT_FALSE(fs::exists(f.home.root() / "x.NEF"));
    EXPECT_TRUE(std::find(f.rec.statuses.begin(), f.rec.statuses.end(), "Copiando DSC_0001.NEF…") !=
                f.rec.statuses.end());
    EXPECT_TRUE(std::find(f.rec.statuses.begin(), f.rec.statuses.end(), "● x.NEF — dispara el siguiente") !=
                f.rec.statuses.end());
}

TEST(CameraManager, CameraListFollowsPlugAndUnplugAndOpenErrorsAreReported) {
    SimFixture f;
    f.cameras(R"({"cameras":[{"model":"Nikon Z 6"},{"model":"Canon EOS R","connect":-53},{"model":""}]})");
    f.manager->startBrowsing();
    // A body with an empty model is listed as "Cámara".
    ASSERT_TRUE(f.listed({"Nikon Z 6", "Canon EOS R", "Cámara"}));
    f.manager->useCamera("Canon EOS R");
    EXPECT_TRUE(f.rec.saw("Conectando con Canon EOS R…"));
    EXPECT_TRUE(f.rec.saw("No se pudo abrir la cámara: error -53 de la cámara"));
    f.manager->useCamera("Nikon Z 6");
    ASSERT_TRUE(f.rec.saw("● Conectada a Nikon Z 6 — dispara"));
    // The open camera's port is held: a second session is refused.
    auto second = f.service->open({"Nikon Z 6", "sim:Nikon Z 6", 0, 0});
    EXPECT_FALSE(second.device);
    EXPECT_EQ(second.error, "la cámara ya está en uso");
    // Unplugging another body leaves the session; unplugging it reports.
    f.cameras(R"({"cameras":[{"model":"Nikon Z 6"}]})");
    ASSERT_TRUE(f.listed({"Nikon Z 6"}));
    {
        std::lock_guard lk(f.rec.mu);
        EXPECT_TRUE(std::find(f.rec.statuses.begin(), f.rec.statuses.end(), "Cámara desconectada") ==
                    f.rec.statuses.end());
    }
    f.cameras(R"({"cameras":[]})");
    ASSERT_TRUE(f.listed({}));
    EXPECT_TRUE(f.rec.saw("Cámara desconectada"));
    // Its port is free again once the session is gone: the lost session
    // closes on a thread of its own, so the status can come a moment first.
    f.cameras(R"({"cameras":[{"model":"Nikon Z 6"}]})");
    auto again = f.service->open({"Nikon Z 6", "sim:Nikon Z 6", 0, 0});
    for (int tries = 0; !again.device && tries < 300; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        again = f.service->open({"Nikon Z 6", "sim:Nikon Z 6", 0, 0});
    }
    ASSERT_TRUE(again.device) << again.error;
    // The port is released before browsing stops, so the fixture tears down with no session open.
    again.device->close();
    f.manager->stopBrowsing();
}
