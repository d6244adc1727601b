// The vision actions through the bridge with a fake analyser: tag
// suggestions for any page path, the similar-photo search over the data
// folder's prints, an import that tags what it added, and the headless
// runner answering both actions with the program's own analyser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "library/photos/DerivedFiles.h"
#include "library/vision/VisionIndex.h"
#include "platform/files.h"
#include "platform/queues.h"
#include "tests/bridge/DispatchRun.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/library/VisionFakes.h"
#include "tests/support/fixtures.h"
#include "tether/Tethering.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using library::vision::VisionIndex;

struct VisionBridge : test::PhotoCatalogFixture {
    std::shared_ptr<test::FakeAnalyser> fake = std::make_shared<test::FakeAnalyser>();
    explicit VisionBridge(const bj::array& records = {}) : PhotoCatalogFixture(records) {
        index().useTagger(test::taggerWith(fake));
    }
    VisionIndex& index() { return *bridge->service<VisionIndex>(); }
    // The reply as the page gets it (numbers written as the action wrote them).
    std::string sendText(const std::string& action, bj::object params) {
        send(action, std::move(params));
        return sink->repliesFor("c" + std::to_string(next)).front().json;
    }
};

// The print an unknown extractor left for the older photo of a first launch.
const std::vector<float> kStalePrint{9, 9, 9, 9};

std::string printBytes(const std::vector<float>& print) {
    return std::string(reinterpret_cast<const char*>(print.data()), print.size() * sizeof(float));
}

fs::path printFile(const std::string& id) { return library::featurePrintDir() / (id + ".fp"); }

// Starts `f` as a first launch over one older photo, "old", whose print on
// disk (kStalePrint) an unknown extractor made, tagging with `fake`.
// Start-up's delayed re-index runs on `clock`, which the test moves, so
// whatever the test does first always comes before it, however slow the
// machine.
VisionIndex& startFirstLaunch(test::PhotoCatalogFixture& f, platform::VirtualClock& clock,
                              const std::shared_ptr<test::FakeAnalyser>& fake) {
    const fs::path older = f.home.dir("older") / "old.jpg";
    test::writeJpeg(older, test::solidImage(80, 60, 0.2f, 0.9f, 0.2f));
    fs::create_directories(library::featurePrintDir());
    test::PhotoCatalogFixture::writeBytesTo(printFile("old"), printBytes(kStalePrint));
    f.start({bj::object{{"id", "old"}, {"path", older.string()}, {"aiV", 4}, {"isNegative", false}}}, &clock);
    auto& index = *f.bridge->service<VisionIndex>();
    index.useTagger(test::taggerWith(fake));
    return index;
}

// How many times the page has been told that new tags are ready.
long tagsReadyCalls(test::PhotoCatalogFixture& f) {
    std::lock_guard lk(f.sink->mu);
    return std::count_if(f.sink->calls.begin(), f.sink->calls.end(),
                         [](const auto& c) { return c.function == "_orvTagsReady"; });
}

TEST(VisionActions, TagPhotoSuggestsLabelsForRegularFilesOnly) {
    VisionBridge f;
    f.fake->labels = {{"Dog", 0.9f}, {"edge", 0.15f}, {"say \"hi\"\\", 0.5f}};
    const fs::path dir = f.home.dir("pics");
    test::writeJpeg(dir / "big.jpg", test::gradientImage(4000, 3000));
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    test::writeBytes(dir / "broken.jpg", {1, 2, 3});

    EXPECT_EQ(f.sendText("tagPhoto", {{"path", (dir / "big.jpg").string()}}), R"({"tags":["dog","say \"hi\"\\"]})");
    EXPECT_EQ(f.fake->sizes, (std::vector<std::pair<int, int>>{{1024, 768}}));  // decoded reduced
    for (bj::object params : {bj::object{{"path", (dir / "pipe.jpg").string()}}, bj::object{{"path", dir.string()}},
                              bj::object{{"path", (dir / "broken.jpg").string()}}, bj::object{{"path", 3}}, bj::object{}})
        EXPECT_EQ(f.sendText("tagPhoto", params), R"({"tags":[]})") << bj::serialize(params);
    EXPECT_TRUE(f.catalog().store().snapshot().empty());  // nothing is stored
}

TEST(VisionActions, FindSimilarAnswersFromThePrints) {
    VisionBridge f({bj::object{{"id", "a"}, {"path", "/x/a.jpg"}}, bj::object{{"id", "b"}, {"path", "/x/b.jpg"}},
                    bj::object{{"id", "c"}, {"path", "/x/c.jpg"}}});
    auto put = [](const std::string& id, std::vector<float> v) {
        fs::create_directories(library::featurePrintDir());
        test::PhotoCatalogFixture::writeBytesTo(library::featurePrintDir() / (id + ".fp"),
                                                std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4));
    };
    put("a", {0, 0});
    put("b", {3, 4});
    put("c", {1, 0});
    EXPECT_EQ(f.sendText("findSimilar", {{"photoId", "a"}}),
              R"({"results":[{"id":"c","d":1.0000},{"id":"b","d":5.0000}]})");
    const std::string noPrint = R"({"error":"Esta foto aun no tiene indice IA — espera al indexado en segundo plano"})";
    EXPECT_EQ(f.sendText("findSimilar", {{"photoId", "zzz"}}), noPrint);
    EXPECT_EQ(f.sendText("findSimilar", {{"photoId", 5}}), noPrint);
    EXPECT_EQ(f.sendText("findSimilar", {{"photoId", "../../etc/passwd"}}), noPrint);
}

TEST(VisionActions, AnImportTagsWhatItAdded) {
    VisionBridge f;
    f.fake->labels = {{"horse", 0.8f}};
    const fs::path dir = f.home.dir("drop");
    test::writeJpeg(dir / "one.jpg", test::solidImage(80, 60, 0.9f, 0.9f, 0.1f));
    test::writeJpeg(dir / "two.jpg", test::solidImage(80, 60, 0.1f, 0.1f, 0.9f));
    f.send("importDroppedPaths", {{"paths", bj::array{dir.string()}}, {"modo", "pos"}});
    f.index().waitIdle();
    platform::mainqueue::runUntil([&] {
        std::lock_guard lk(f.sink->mu);
        for (const auto& c : f.sink->calls)
            if (c.function == "_orvTagsReady") return true;
        return false;
    });
    auto snapshot = f.catalog().store().snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    for (const auto& r : snapshot) {
        EXPECT_TRUE(VisionIndex::isIndexed(*r)) << bj::serialize(*r);
        EXPECT_EQ(r->at("tags"), (bj::array{"horse", "caballo"}));
        EXPECT_TRUE(fs::exists(library::featurePrintDir() / (std::string(r->at("id").as_string()) + ".fp")));
    }
    std::lock_guard lk(f.sink->mu);
    std::vector<std::string> progress;
    for (const auto& c : f.sink->calls)
        if (c.function == "_orvTagProgress") progress.push_back(c.argsJson);
    EXPECT_EQ(progress, std::vector<std::string>{"[2,2]"});
}

TEST(VisionActions, ACaptureIsTaggedOnceItIsInTheCatalog) {
    VisionBridge f;
    f.fake->labels = {{"camera", 0.7f}};
    const fs::path shot = f.home.dir("captures") / "DSC0001.jpg";
    test::writeJpeg(shot, test::solidImage(120, 80, 0.3f, 0.6f, 0.3f));
    f.bridge->service<tether::Tethering>()->captureArrived(shot.string());
    platform::mainqueue::runUntil([&] {
        for (const auto& r : f.catalog().store().snapshot())
            if (VisionIndex::isIndexed(*r)) return true;
        return false;
    });
    auto snapshot = f.catalog().store().snapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0]->at("tags"), (bj::array{"camera", "camara"}));
}

// The very first launch, with no identity file yet: photos imported in its
// first seconds are indexed by their batch, and the start-up re-index that
// follows keeps their prints (made by the analyser that runs) instead of
// forgetting them, so the similar-photo search answers for them at every
// moment. A print an unknown extractor left on disk goes, and its photo is
// indexed anew.
TEST(VisionActions, AFirstLaunchKeepsThePrintsOfAnEarlyImport) {
    test::PhotoCatalogFixture f;
    auto fake = std::make_shared<test::FakeAnalyser>();
    fake->labels = {{"horse", 0.8f}};
    platform::VirtualClock clock;
    VisionIndex& index = startFirstLaunch(f, clock, fake);
    auto tagsReady = [&] { return tagsReadyCalls(f); };

    // Whatever the re-index analyses, the prints made before it are there
    // meanwhile.
    std::mutex mu;
    std::vector<std::string> early;
    bool earlyKept = true;
    fake->onClassify = [&](const library::vision::Picture8&) {
        std::lock_guard lk(mu);
        for (const auto& id : early)
            if (!fs::exists(printFile(id))) earlyKept = false;
    };

    const fs::path dir = f.home.dir("drop");
    test::writeJpeg(dir / "one.jpg", test::solidImage(80, 60, 0.9f, 0.9f, 0.1f));
    test::writeJpeg(dir / "two.jpg", test::solidImage(80, 60, 0.1f, 0.1f, 0.9f));
    f.send("importDroppedPaths", {{"paths", bj::array{dir.string()}}, {"modo", "pos"}});
    platform::mainqueue::runUntil([&] { return tagsReady() >= 1; });
    index.waitIdle();
    ASSERT_FALSE(fs::exists(library::featurePrintDir() / "indice.json"));
    {
        std::lock_guard lk(mu);
        for (const auto& r : f.catalog().store().snapshot())
            if (r->at("id") != "old") early.emplace_back(r->at("id").as_string());
        ASSERT_EQ(early.size(), 2u);
        for (const auto& id : early) ASSERT_TRUE(fs::exists(printFile(id))) << id;
    }
    const int byImport = fake->classified.load();

    clock.advance(std::chrono::seconds(4));  // the start-up re-index is due
    platform::mainqueue::runUntil([&] { return tagsReady() >= 2; });
    index.waitIdle();
    {
        std::lock_guard lk(mu);
        EXPECT_TRUE(earlyKept);
    }
    EXPECT_EQ(fake->classified.load(), byImport + 1);  // the old photo alone
    EXPECT_EQ(platform::readFile(library::featurePrintDir() / "indice.json"), VisionIndex::identityOf(*fake));
    for (const auto& id : early) {
        const bj::object reply = f.send("findSimilar", {{"photoId", id}});
        ASSERT_TRUE(reply.contains("results")) << bj::serialize(reply);
        EXPECT_EQ(reply.at("results").as_array().size(), 2u) << id;
    }
    const auto remade = index.loadFeaturePrint("old");
    ASSERT_TRUE(remade);
    EXPECT_NE(**remade, kStalePrint);
}

// Virtual copies made in the first seconds of a first launch, before the
// start-up re-index: a copy of a print this launch made keeps it (it is
// this launch's print too), and a copy of a print an unknown extractor
// left regains one when its shared file is analysed anew. Both are found
// by the similar-photo search once the re-index is over, and the next
// launch finds them indexed.
TEST(VisionActions, AFirstLaunchKeepsThePrintsOfEarlyVirtualCopies) {
    test::PhotoCatalogFixture f;
    auto fake = std::make_shared<test::FakeAnalyser>();
    const std::string staleBytes = printBytes(kStalePrint);
    platform::VirtualClock clock;
    VisionIndex& index = startFirstLaunch(f, clock, fake);
    auto tagsReady = [&] { return tagsReadyCalls(f); };

    const fs::path dir = f.home.dir("drop");
    test::writeJpeg(dir / "one.jpg", test::solidImage(80, 60, 0.9f, 0.9f, 0.1f));
    f.send("importDroppedPaths", {{"paths", bj::array{dir.string()}}, {"modo", "pos"}});
    platform::mainqueue::runUntil([&] { return tagsReady() >= 1; });
    index.waitIdle();
    std::string imported;
    for (const auto& r : f.catalog().store().snapshot())
        if (r->at("id") != "old") imported = r->at("id").as_string();
    ASSERT_FALSE(imported.empty());
    ASSERT_TRUE(fs::exists(printFile(imported)));

    struct Copy {
        std::string of;
        std::string id;
    };
    std::vector<Copy> copies{{imported, ""}, {"old", ""}};
    for (auto& c : copies) {
        const bj::object reply = f.send("duplicatePhoto", {{"photoId", c.of}});
        ASSERT_TRUE(reply.contains("id")) << bj::serialize(reply);
        c.id = reply.at("id").as_string();
    }
    ASSERT_EQ(platform::readFile(printFile(copies[1].id)), staleBytes);  // as the original has it, for now

    clock.advance(std::chrono::seconds(4));  // the start-up re-index is due
    platform::mainqueue::runUntil([&] { return tagsReady() >= 2; });
    index.waitIdle();
    ASSERT_TRUE(fs::exists(library::featurePrintDir() / "indice.json"));

    for (const auto& c : copies) {
        SCOPED_TRACE(c.of);
        const auto bytes = platform::readFile(printFile(c.id));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes, platform::readFile(printFile(c.of)));
        EXPECT_NE(*bytes, staleBytes);
        EXPECT_TRUE(VisionIndex::isIndexed(*f.record(c.id)));
        // The original finds its copy, the nearest of all (the same picture).
        const bj::object reply = f.send("findSimilar", {{"photoId", c.of}});
        ASSERT_TRUE(reply.contains("results")) << bj::serialize(reply);
        const bj::array& results = reply.at("results").as_array();
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].at("id"), bj::value(c.id));
    }
}

TEST(VisionActions, HeadlessRunnerAnswersBothActions) {
    test::TempHome home;
    const fs::path dir = home.dir("pics");
    test::writeJpeg(dir / "a.jpg", test::gradientImage(120, 80));
    auto result = test::runDispatch({test::msg("t1", "tagPhoto", {{"path", (dir / "missing.jpg").string()}}),
                                     test::msg("t2", "tagPhoto", {{"path", (dir / "a.jpg").string()}}),
                                     test::msg("s1", "findSimilar", {{"photoId", "nobody"}})},
                                    home.dir("work"));
    ASSERT_EQ(result.replies.size(), 3u) << result.output;
    EXPECT_EQ(result.replies["t1"], (bj::object{{"tags", bj::array{}}}));
    EXPECT_TRUE(result.replies["t2"].at("tags").is_array());
    EXPECT_EQ(result.replies["s1"].at("error"),
              "Esta foto aun no tiene indice IA — espera al indexado en segundo plano");
}

}  // namespace
