// orv-dispatch watching a folder on a share that stops answering as one of
// its captures is read: the read is given up after the probe's bound, the
// page hears so in both languages, the captures of another folder and of a
// camera go on while the share is still silent, and the file stays owed:
// once the share answers, the next start of its folder makes it a photo.
// Run on both kinds of share (the plain one, and the one stacked on a
// stopped share).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/bridge/ShareSetUp.h"
#include "tests/bridge/StallingVolume.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tools/DispatchProcess.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;
using test::Dispatch;
using test::ShareKind;
using test::smallPicture;
using Stall = test::StallingVolume::Stall;


bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool isCall(const bj::object& line, const char* function) {
    return line.contains("call") && line.at("call") == bj::string(function);
}

bool newPhotoNamed(const bj::object& line, const char* filename) {
    return isCall(line, "_tetherNewPhoto") && line.at("args").as_array().at(0).at("filename") == bj::string(filename);
}

// The watch's start's reply.
bj::value startReply(Dispatch& d, const fs::path& folder) {
    d.send(test::dispatchMessage("start", "tetherStart", {{"folder", folder.string()}}));
    auto started = d.lineWhere(
        [](const bj::object& l) { return l.contains("callbackId") && l.at("callbackId") == bj::string("start"); },
        std::chrono::seconds(60));
    return started ? started->at("reply") : bj::value(nullptr);
}

void startWatch(Dispatch& d, const fs::path& folder) {
    EXPECT_EQ(startReply(d, folder), (bj::object{{"started", true}}));
}

// A start refused while the share was still taken for silent is made
// again once the page hears that the folder answers, as the page does.
void startWatchOnceItAnswers(Dispatch& d, const fs::path& folder) {
    const bj::value first = startReply(d, folder);
    if (first == bj::value(bj::object{{"started", true}})) return;
    ASSERT_EQ(first, (bj::object{{"error", "carpeta_sin_respuesta"}}));
    ASSERT_TRUE(d.lineWhere([](const bj::object& l) { return isCall(l, "_tetherFolderAnswers"); },
                          std::chrono::seconds(60)));
    startWatch(d, folder);
}

std::size_t photosOnDisk() {
    auto v = json::parse(platform::readFile(platform::dataDir() / "catalog.json").value_or(""));
    if (!v || !v->is_object() || !v->as_object().contains("photos")) return 0;
    return v->as_object().at("photos").as_array().size();
}

class WatchSilentShare : public ::testing::TestWithParam<ShareKind> {};

TEST_P(WatchSilentShare, ACaptureWhoseShareStopsAsItIsReadIsGivenUpSaidAndStillOwed) {
    test::TempHome home;
    platform::Prefs::shared().setString("orv_lang", "en");
    platform::Prefs::shared().set("orvThumbEngineV", 5);
    ORV_STALLING_VOLUME(nas, home.dir("nas-disk"), platform::homeDir() / "nas", GetParam());
    const fs::path roll = nas.mountPoint() / "roll", staging = nas.backing() / "staging";
    fs::create_directories(nas.backing() / "roll");
    smallPicture(staging / "s1.tif");
    const fs::path local = home.dir("local");
    const fs::path localStaging = home.dir("local-staging");
    smallPicture(localStaging / "l1.tif");

    // A camera beside the watch: one picture, a moment after it connects.
    const fs::path sim = home.dir("sim");
    test::writeJpeg(sim / "neg.jpg", test::syntheticNegative(300, 200));
    ASSERT_TRUE(platform::writeFileAtomic(sim / "cameras.json", R"({"cameras":[{"model":"Nikon Z 6",
      "adds":[{"name":"DSC_0001.JPG","file":"neg.jpg","after":0.1}]}]})").ok);
    ::setenv("ORV_CAMERA_SIM", sim.c_str(), 1);
    Dispatch d;
    ::unsetenv("ORV_CAMERA_SIM");
    startWatch(d, roll);
    nas.stallWhenOpened("s1.tif", Stall::files);
    fs::rename(staging / "s1.tif", nas.backing() / "roll" / "s1.tif");
    ASSERT_TRUE(eventually([&] { return nas.held() > 0; })) << "the share holds the capture's read";
    const auto heldAt = Clock::now();
    auto said = d.lineWhere(
        [](const bj::object& l) {
            return isCall(l, "_tetherCamStatus") &&
                   l.at("args").as_array().at(0).at("es").as_string().starts_with("El disco de la carpeta vigilada");
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(said) << "the page hears that the capture's disk does not answer";
    std::printf("the share held the capture's read: its words %.2f s later\n",
                std::chrono::duration<double>(Clock::now() - heldAt).count());
    EXPECT_GT(nas.held(), 0) << "the share held the capture's read";
    const bj::object& words = said->at("args").as_array().at(0).as_object();
    EXPECT_EQ(words.at("es"), "El disco de la carpeta vigilada no responde al leer s1.tif: se guardará cuando responda");
    EXPECT_EQ(words.at("en"),
              "The watched folder's disk does not answer as s1.tif is read: it will be saved once it answers");
    EXPECT_EQ(words.at("msg"), words.at("en"));

    // While the share is still silent, another folder's captures go on.
    startWatch(d, local);
    fs::rename(localStaging / "l1.tif", local / "l1.tif");
    const auto localAt = Clock::now();
    EXPECT_TRUE(d.lineWhere([](const bj::object& l) { return newPhotoNamed(l, "l1.tif"); }, std::chrono::seconds(90)))
        << "a local capture became a photo while the share held the other's read";
    std::printf("a local capture, from its arrival to its photo while the share held: %.2f s\n",
                std::chrono::duration<double>(Clock::now() - localAt).count());
    // And the camera's.
    d.send(test::dispatchMessage("cams", "tetherCamerasStart"));
    ASSERT_TRUE(d.lineWhere([](const bj::object& l) { return isCall(l, "_tetherCameras"); }, std::chrono::seconds(60)));
    d.send(test::dispatchMessage("use", "tetherCameraUse", {{"filmStock", "generic"}}));
    EXPECT_TRUE(
        d.lineWhere([](const bj::object& l) { return newPhotoNamed(l, "DSC_0001.JPG"); }, std::chrono::seconds(90)))
        << "the camera's capture became a photo while the share held the other's read";
    EXPECT_GT(nas.held(), 0);

    // The share answers: the capture it held is owed, taken at the folder's next start.
    nas.release();
    startWatchOnceItAnswers(d, roll);
    EXPECT_TRUE(d.lineWhere([](const bj::object& l) { return newPhotoNamed(l, "s1.tif"); }, std::chrono::seconds(90)))
        << "the capture given up is a photo once its share answers";
    d.closeInput();
    EXPECT_EQ(d.waitExit(std::chrono::seconds(60)), 0);
    EXPECT_EQ(photosOnDisk(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Shares, WatchSilentShare, ::testing::ValuesIn(test::kShareKinds), test::shareKindTestName);

}  // namespace
