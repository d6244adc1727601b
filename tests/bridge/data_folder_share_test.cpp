// The program's own data folder (the catalog, its locks, the diagnostic
// marker) on a network share that stops answering, through orv-dispatch: a
// launch answers every message within 10 s in words that name the folder,
// and goes on once the share answers; a quit whose last catalog write the
// share holds ends its run within 15 s, and the write is on disk once the
// share answers. Both kinds of share: the plain one, and one stacked on a
// stopped share so that it took the program's request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "tests/bridge/ShareSetUp.h"
#include "tests/bridge/StallingVolume.h"
#include "tests/support/TempHome.h"
#include "tests/tools/DispatchProcess.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;
using test::Dispatch;
using test::StallingVolume;
using Stall = StallingVolume::Stall;


std::optional<bj::object> replyTo(Dispatch& d, const char* id, std::chrono::seconds limit) {
    auto line = d.lineWhere(
        [id](const bj::object& l) { return l.contains("callbackId") && l.at("callbackId") == bj::string(id); },
        limit);
    if (!line) return std::nullopt;
    return line->at("reply").as_object();
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A data folder whose catalog holds one photo, A, on the local disk; the
// folder itself is the share's mount, its files kept in `backing`.
struct SharedDataFolder {
    test::TempHome home;
    fs::path backing = home.dir("nas-disk");
    std::unique_ptr<StallingVolume> nas;

    bool mount(test::ShareKind kind) {
        const fs::path photo = test::smallPicture(home.dir("roll") / "a.tif");
        const bj::object catalog{{"photos", bj::array{bj::object{{"id", "A"},
                                                                 {"path", photo.string()},
                                                                 {"filename", "a.tif"},
                                                                 {"width", 60},
                                                                 {"height", 40},
                                                                 {"isNegative", false}}}}};
        if (!platform::writeFileAtomic(backing / "catalog.json", *json::write(catalog)).ok) return false;
        nas = std::make_unique<StallingVolume>(backing, platform::dataDirPath(), kind);
        if (!nas->mounted()) return false;
        return true;
    }
    // The rating of A in the catalog as the share keeps it.
    std::optional<std::int64_t> rating() const {
        auto v = json::parse(platform::readFile(backing / "catalog.json").value_or(""));
        if (!v || !v->is_object() || !v->as_object().contains("photos")) return std::nullopt;
        for (const auto& p : v->as_object().at("photos").as_array())
            if (p.at("id") == bj::string("A") && p.as_object().contains("rating") && p.at("rating").is_int64())
                return p.at("rating").as_int64();
        return std::nullopt;
    }
};

class DataFolderShare : public ::testing::TestWithParam<test::ShareKind> {};

// Stopped before the launch: every message is answered in words naming the
// folder, the first within 10 s; once the share answers the catalog is read.
TEST_P(DataFolderShare, ALaunchSaysItsDataFolderDoesNotAnswerAndGoesOnOnceItDoes) {
    if (!StallingVolume::usable()) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    SharedDataFolder data;
    ASSERT_TRUE(data.mount(GetParam())) << data.nas->whyNot();
    data.nas->stall(Stall::everything);
    const std::string words = "Orvane's data folder does not answer: " + platform::dataDirPath().string();

    const auto launchedAt = Clock::now();
    Dispatch d;
    d.send(test::dispatchMessage("c1", "getCatalog"));
    auto first = replyTo(d, "c1", std::chrono::seconds(60));
    const double seconds = since(launchedAt);
    std::printf("%s share: the launch's first reply after %.2f s\n", test::shareKindName(GetParam()), seconds);
    ASSERT_TRUE(first) << "no reply while the data folder does not answer";
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(*first, (bj::object{{"error", words}, {"unanswered", true}}));
    d.send(test::dispatchMessage("r1", "updatePhotoMeta", {{"photoId", "A"}, {"field", "rating"}, {"value", "3"}}));
    auto second = replyTo(d, "r1", std::chrono::seconds(10));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (bj::object{{"error", words}, {"unanswered", true}}));

    data.nas->release();
    d.send(test::dispatchMessage("c2", "getCatalog"));
    auto listed = replyTo(d, "c2", std::chrono::seconds(60));
    ASSERT_TRUE(listed) << "no listing once the data folder answers";
    ASSERT_TRUE(listed->contains("photos")) << bj::serialize(*listed);
    ASSERT_EQ(listed->at("photos").as_array().size(), 1u);
    EXPECT_EQ(listed->at("photos").as_array().at(0).at("id"), "A");
    d.send(test::dispatchMessage("q", "quitApp"));
    EXPECT_EQ(d.waitExit(std::chrono::seconds(60)), 0);
    EXPECT_EQ(data.rating(), std::nullopt) << "a change refused in words was never made";
}

// A quit asked for after the share stopped: the last write waits within the
// bound, the quit says why, the run ends within 15 s, and the write is on
// disk once the share answers.
TEST_P(DataFolderShare, AQuitWhoseLastWriteTheShareHoldsEndsWithinTheBoundAndWritesOnceItAnswers) {
    if (!StallingVolume::usable()) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    SharedDataFolder data;
    ASSERT_TRUE(data.mount(GetParam())) << data.nas->whyNot();
    Dispatch d;
    d.send(test::dispatchMessage("c", "getCatalog"));
    ASSERT_TRUE(replyTo(d, "c", std::chrono::seconds(60)));
    data.nas->stall(Stall::everything);
    d.send(test::dispatchMessage("r", "updatePhotoMeta", {{"photoId", "A"}, {"field", "rating"}, {"value", "4"}}));
    auto rated = replyTo(d, "r", std::chrono::seconds(10));
    ASSERT_TRUE(rated) << "a change made while the data folder does not answer is answered";
    EXPECT_EQ(rated->at("updated"), true) << bj::serialize(*rated);

    const auto quitAt = Clock::now();
    d.send(test::dispatchMessage("q", "quitApp"));
    auto waiting = d.lineWhere(
        [](const bj::object& l) { return l.contains("call") && l.at("call") == bj::string("_orvQuitWaiting"); },
        std::chrono::seconds(15));
    ASSERT_TRUE(waiting) << "the quit says what it waits for";
    EXPECT_EQ(waiting->at("args").as_array().at(0).at("dataFolder"), true) << bj::serialize(*waiting);
    const bool ended = d.runEnds(std::chrono::seconds(15) - std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - quitAt));
    const double seconds = since(quitAt);
    std::printf("%s share: quitApp to the end of the run %.2f s\n", test::shareKindName(GetParam()), seconds);
    EXPECT_TRUE(ended) << "the run still goes on " << seconds << " s after quitApp";
    EXPECT_NE(data.rating(), 4) << "written before the share answered";

    data.nas->release();
    EXPECT_EQ(d.waitExit(std::chrono::seconds(60)), 0);
    EXPECT_EQ(data.rating(), 4) << "the last write finished once the share answered";
}

INSTANTIATE_TEST_SUITE_P(Shares, DataFolderShare, ::testing::ValuesIn(test::kShareKinds), test::shareKindTestName);

}  // namespace
