// Quitting orv-dispatch while the one-time thumbnail regeneration of a
// 200-photo catalog runs: the process ends at once instead of finishing the
// catalog, and the next start renders exactly the photos that were left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tools/DispatchProcess.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;
using test::Dispatch;

// Every catalog record below points at a hard link to the same file, so the count changes how long
// the regeneration runs but not how much disk it uses.
constexpr int kPhotos = 200;

std::size_t idsInProgressFile() {
    auto v = json::parse(platform::readFile(platform::dataDir() / "thumbs" / "regen-v5.json").value_or(""));
    return v && v->is_array() ? v->as_array().size() : 0;
}

std::int64_t thumbEngineVersion() {
    auto v = json::parse(platform::readFile(platform::configDir() / "preferences.json").value_or(""));
    if (!v || !v->is_object() || !v->as_object().contains("orvThumbEngineV")) return 0;
    return v->as_object().at("orvThumbEngineV").to_number<std::int64_t>();
}

}  // namespace

TEST(DispatchQuit, QuitDuringTheRegenerationEndsAtOnceAndTheNextStartFinishes) {
    test::TempHome home;
    // One picture under 200 names, each its own photo to the engine.
    const fs::path photos = home.dir("fotos");
    const fs::path first = test::writePng(photos / "p0.png", test::syntheticNegative(600, 400));
    bj::array records;
    for (int i = 0; i < kPhotos; ++i) {
        const fs::path p = photos / ("p" + std::to_string(i) + ".png");
        // p0 is the file that was actually written, so only the later names are linked to it;
        // linking onto p0 would fail because the path already exists.
        if (i > 0) fs::create_hard_link(first, p);
        records.push_back(bj::object{{"id", "F" + std::to_string(i)}, {"path", p.string()}, {"filename", p.filename().string()},
                                     {"isNegative", true}, {"filmStock", "generic"}});
    }
    // `writeFileAtomic` gets a data directory that may not exist yet in a fresh temporary home, so
    // it is created first.
    fs::create_directories(platform::dataDir());
    ASSERT_TRUE(platform::writeFileAtomic(platform::dataDir() / "catalog.json", *json::write(bj::object{{"photos", records}})).ok);

    std::size_t doneAtQuit = 0;
    {
        Dispatch d;
        // The regeneration starts 8 s after launch; let it render a few photos.
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(d.nextCall("_orvThumbRegenerated", std::chrono::seconds(120)));
        const auto quitAt = Clock::now();
        d.send(R"({"callbackId":"q","action":"quitApp"})");
        // `waitExit` returns an empty optional if the process is still running after 30 s.
        const auto status = d.waitExit(std::chrono::seconds(30));
        ASSERT_TRUE(status) << "orv-dispatch did not end after quitApp";
        EXPECT_EQ(*status, 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - quitAt).count();
        RecordProperty("quit_seconds", std::to_string(seconds));
        std::printf("quitApp to process end: %.3f s\n", seconds);
        // The file is read only after the process has ended, so it holds what was recorded at the
        // quit.
        doneAtQuit = idsInProgressFile();
    }
    EXPECT_GE(doneAtQuit, 3u);
    // A count of 200 would mean the quit returned only after the whole catalog was rendered.
    EXPECT_LT(doneAtQuit, std::size_t(kPhotos)) << "the quit waited for the whole regeneration";
    EXPECT_LT(thumbEngineVersion(), 5);

    Dispatch next;
    auto firstCall = next.nextCall("_orvThumbRegenerated", std::chrono::seconds(120));
    ASSERT_TRUE(firstCall);
    // The third argument of the first call is the number of photos left. For example, 7 done at
    // the quit means 200 - 7 = 193 remain.
    EXPECT_EQ(firstCall->at(2).to_number<std::int64_t>(), kPhotos - std::int64_t(doneAtQuit));
    std::optional<bj::array> call;
    do call = next.nextCall("_orvThumbRegenerated", std::chrono::seconds(600));
    while (call && call->at(0).as_string() != "");
    ASSERT_TRUE(call) << "the resumed regeneration did not finish";
    next.closeInput();
    ASSERT_TRUE(next.waitExit(std::chrono::seconds(60)));
    // A finished run records version 5 and removes the progress file, so a third start would not
    // resume it.
    EXPECT_EQ(thumbEngineVersion(), 5);
    EXPECT_FALSE(fs::exists(platform::dataDir() / "thumbs" / "regen-v5.json"));
}
