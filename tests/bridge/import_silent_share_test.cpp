// Imports, the other program's catalog read and the relinking, from a share
// that has stopped answering: each road answers in words within the bound a
// photographer is promised, holds no worker, loses nothing it would offer
// again, and once the share answers each file becomes one photo, however
// often it was asked for meanwhile. Beside them, an import and the watched
// folder's ingest of one file make one photo.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/bridge/ShareSetUp.h"
#include "tests/bridge/StallingVolume.h"
#include "tests/support/LrcatFixture.h"
#include "tests/support/fixtures.h"
#include "tether/Tethering.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using test::PhotoCatalogFixture;
using test::StallingVolume;
using test::smallPicture;
using Clock = std::chrono::steady_clock;

std::map<std::string, int> photosByPath(PhotoCatalogFixture& f) {
    std::map<std::string, int> out;
    for (const auto& r : f.catalog().store().snapshot())
        if (auto p = library::textOf(*r, "path")) ++out[std::string(*p)];
    return out;
}

// Asks `action` until the share, answering again, has answered it (the
// questions it held come back first).
bj::object onceTheShareAnswers(PhotoCatalogFixture& f, const std::string& action, const bj::object& params,
                               const std::function<void()>& before = {}) {
    bj::object answer;
    const auto until = Clock::now() + std::chrono::seconds(30);
    do {
        if (before) before();
        answer = f.send(action, params);
        if (!answer.contains("unanswered")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < until);
    return answer;
}

// Three pictures on the share in `roll` (named by the other program's
// catalog, also on the share), a fourth in `moved` that a catalogued photo
// whose original went missing was moved to.
struct SilentShare {
    PhotoCatalogFixture f;
    std::unique_ptr<StallingVolume> nas;
    fs::path roll, moved, lrcat, gone;
    std::vector<std::string> rollFiles;
    test::ShareKind kind = test::ShareKind::plain;

    bool start() {
        nas = std::make_unique<StallingVolume>(f.home.dir("nas-disk"), f.home.root() / "nas", kind);
        if (!nas->mounted()) return false;
        for (const char* name : {"p1.tif", "p2.tif", "p3.tif"}) {
            smallPicture(nas->backing() / "roll" / name);
            rollFiles.push_back((nas->mountPoint() / "roll" / name).string());
        }
        smallPicture(nas->backing() / "moved" / "m.tif");
        roll = nas->mountPoint() / "roll";
        moved = nas->mountPoint() / "moved";
        {
            test::LrcatBuilder lr(nas->backing() / "cat.lrcat");
            for (const auto& p : rollFiles) lr.photo(p);
        }
        lrcat = nas->mountPoint() / "cat.lrcat";
        gone = f.home.dir("old") / "m.tif";
        f.start({bj::object{{"id", "M"}, {"path", gone.string()}, {"filename", "m.tif"}, {"width", 60}, {"height", 40}}});
        platform::Prefs::shared().setString("orv_lang", "en");
        return true;
    }
};

// Every test of the silent share runs on each kind of share.
class ImportSilentShare : public ::testing::TestWithParam<test::ShareKind> {};

void importWhileTheShareIsSilent(StallingVolume::Stall stall, test::ShareKind kind) {
    SilentShare s;
    s.kind = kind;
    ORV_START_SHARE(s);
    // Read while the share answers: its three photos wait to be imported.
    const bj::object summary = onceTheShareAnswers(s.f, "lrElegirCatalogo", {},
                                                   [&] { s.f.host->scriptedPanels.push_back({true, {s.lrcat.string()}}); });
    s.f.host->scriptedPanels.clear();
    ASSERT_EQ(summary.at("nuevas"), 3) << bj::serialize(summary);

    s.nas->stall(stall);
    struct Road {
        const char* action;
        bj::object params;
        std::vector<std::string> panel;  // what the photographer picks, when a panel opens
        std::function<void(const bj::object&)> expect;
    };
    const auto importRefused = [&](std::size_t faltan, std::size_t total) {
        return [=](const bj::object& a) {
            EXPECT_EQ(a.at("error"), "sin_respuesta") << bj::serialize(a);
            EXPECT_EQ(a.at("faltan"), faltan) << bj::serialize(a);
            EXPECT_EQ(a.at("total"), total) << bj::serialize(a);
        };
    };
    const std::vector<Road> roads = {
        {"importDroppedPaths", {{"paths", bj::array{s.roll.string()}}}, {}, importRefused(1, 1)},
        {"importDroppedPaths", {{"paths", bj::array{s.rollFiles[0], s.rollFiles[1]}}}, {}, importRefused(2, 2)},
        {"importForcePaths", {{"paths", bj::array{s.rollFiles[2]}}}, {}, importRefused(1, 1)},
        {"importPhotos", {}, {s.rollFiles[0], s.rollFiles[1]}, importRefused(2, 2)},
        {"importFolder", {}, {s.roll.string()}, importRefused(1, 1)},
        {"lrElegirCatalogo", {}, {s.lrcat.string()},
         [](const bj::object& a) {
             EXPECT_EQ(a.at("error"), "The disk of this catalog does not answer: try again once it answers.");
         }},
        {"lrImportar", {}, {}, importRefused(3, 3)},
        {"reconectarAplicar", {{"revisar", true}}, {s.moved.string()},
         [](const bj::object& a) { EXPECT_EQ(a.at("candidatas"), bj::array{}) << bj::serialize(a); }},
        {"reconectarAplicar", {}, {s.moved.string()},
         [](const bj::object& a) { EXPECT_EQ(a.at("reconectadas"), 0) << bj::serialize(a); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.action + (road.params.empty() ? std::string() : " " + bj::serialize(road.params)));
        if (!road.panel.empty()) s.f.host->scriptedPanels.push_back({true, road.panel});
        bj::object answer;
        const auto asked = Clock::now();
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
            answer = s.f.send(road.action, road.params);
            // Nothing of it still holds a worker.
            EXPECT_TRUE(platform::GlobalQueue::shared().waitIdleFor(std::chrono::seconds(20)));
        }));
        const auto waited = Clock::now() - asked;
        EXPECT_LE(waited, std::chrono::seconds(4));
        std::cout << road.action << " answered after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
        EXPECT_EQ(answer.at("unanswered"), true) << bj::serialize(answer);
        road.expect(answer);
    }
    EXPECT_GT(s.nas->held(), 0) << "the stall was reached";

    // Dropped twice while silent: both answer, nothing comes in.
    std::string first, second;
    bj::object a1, a2;
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
        first = s.f.sendLater("importDroppedPaths", {{"paths", bj::array{s.roll.string()}}});
        second = s.f.sendLater("importDroppedPaths", {{"paths", bj::array{s.roll.string()}}});
        a1 = s.f.answerTo(first);
        a2 = s.f.answerTo(second);
    }));
    EXPECT_EQ(a1.at("unanswered"), true);
    EXPECT_EQ(a2.at("unanswered"), true);
    EXPECT_EQ(s.f.catalog().store().size(), 1u);

    // The share answers: the other program's photos wait still, and come
    // in once; a drop of their folder then finds each of them there.
    s.nas->release();
    const bj::object imported = onceTheShareAnswers(s.f, "lrImportar", {});
    EXPECT_EQ(imported.at("files").as_array().size(), 3u) << bj::serialize(imported);
    const bj::object dropped = onceTheShareAnswers(s.f, "importDroppedPaths", {{"paths", bj::array{s.roll.string()}}});
    EXPECT_EQ(dropped.at("files").as_array().size(), 0u) << bj::serialize(dropped);
    EXPECT_EQ(dropped.at("duplicates").as_array().size(), 3u) << bj::serialize(dropped);
    std::map<std::string, int> once;
    for (const auto& p : s.rollFiles) once[p] = 1;
    once[s.gone.string()] = 1;
    EXPECT_EQ(photosByPath(s.f), once);
    // And the moved original is found where it went.
    const bj::object review = onceTheShareAnswers(s.f, "reconectarAplicar", {{"revisar", true}},
                                                  [&] { s.f.host->scriptedPanels.push_back({true, {s.moved.string()}}); });
    EXPECT_EQ(review.at("candidatas").as_array().size(), 1u) << bj::serialize(review);
}

TEST_P(ImportSilentShare, EveryImportRoadAnswersInWordsWhileTheShareHasItsFilesHang) {
    importWhileTheShareIsSilent(StallingVolume::Stall::files, GetParam());
}

TEST_P(ImportSilentShare, EveryImportRoadAnswersInWordsWhileTheShareHangsWhole) {
    importWhileTheShareIsSilent(StallingVolume::Stall::everything, GetParam());
}

// The share stops as the import begins to read one of its files: the import
// answers within the bound with the files it could read and those whose disk
// stopped, and once the share answers the file given up leaves nothing
// behind and a drop again brings it in, once.
TEST_P(ImportSilentShare, AFileWhoseShareStopsWhileItIsReadIsGivenUpAndImportedLater) {
    for (StallingVolume::Stall stall : {StallingVolume::Stall::files, StallingVolume::Stall::everything}) {
        SCOPED_TRACE(stall == StallingVolume::Stall::files ? "files hang" : "the share hangs whole");
        SilentShare s;
        s.kind = GetParam();
        ORV_START_SHARE(s);
        s.nas->stallWhenOpened("p2.tif", stall);
        bj::object answer;
        const auto asked = Clock::now();
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
            answer = s.f.send("importDroppedPaths", {{"paths", bj::array{s.roll.string()}}});
        }));
        const auto waited = Clock::now() - asked;
        EXPECT_LE(waited, std::chrono::seconds(8));
        std::cout << "answered after " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                  << " ms\n";
        EXPECT_GT(s.nas->held(), 0) << "the share stopped at the read";
        std::set<std::string> given;
        for (const auto& p : answer.at("sinRespuesta").as_array()) given.emplace(p.as_string());
        EXPECT_TRUE(given.count(s.rollFiles[1])) << bj::serialize(answer);
        EXPECT_EQ(answer.at("files").as_array().size() + given.size(), 3u) << bj::serialize(answer);

        s.nas->release();
        // The reads given up end now; what they made goes with them.
        EXPECT_TRUE(platform::GlobalQueue::shared().waitIdleFor(std::chrono::seconds(30)));
        const bj::object again =
            onceTheShareAnswers(s.f, "importDroppedPaths", {{"paths", bj::array{s.roll.string()}}});
        EXPECT_EQ(again.at("files").as_array().size(), given.size()) << bj::serialize(again);
        for (const auto& p : s.rollFiles) EXPECT_EQ(photosByPath(s.f)[p], 1) << p;
        const auto until = Clock::now() + std::chrono::seconds(30);
        std::size_t thumbnails = 0;
        do {
            thumbnails = 0;
            for (const auto& e : fs::directory_iterator(library::thumbnailDir()))
                if (e.path().extension() == ".jpg") ++thumbnails;
            if (thumbnails == 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < until);
        EXPECT_EQ(thumbnails, 3u) << "one thumbnail per photo, none of a read given up";
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, ImportSilentShare, ::testing::ValuesIn(test::kShareKinds), test::shareKindTestName);

// A file in the watched folder that an import takes in as the ingest does:
// one photo, whichever comes first or when both run at once; the ingest's
// record that lost leaves no thumbnail and tells the page of no new photo.
TEST(ImportBesideIngest, OneFileIsOnePhoto) {
    enum class Order { importFirst, ingestFirst, atOnce };
    for (Order order : {Order::importFirst, Order::ingestFirst, Order::atOnce}) {
        SCOPED_TRACE(int(order));
        PhotoCatalogFixture f;
        f.start();
        const fs::path watched = f.home.dir("watched");
        const std::string file = smallPicture(watched / "a1.tif").string();
        auto tethering = f.bridge->service<tether::Tethering>();
        ASSERT_TRUE(tethering);
        const auto ingest = [&] {
            tethering->ingest().submit(file, false);
            tethering->ingest().waitIdle();
            platform::mainqueue::runPending();
        };
        const bj::object drop{{"paths", bj::array{file}}};
        bj::object reply;
        switch (order) {
            case Order::importFirst:
                reply = f.send("importDroppedPaths", drop);
                ingest();
                break;
            case Order::ingestFirst:
                ingest();
                reply = f.send("importDroppedPaths", drop);
                break;
            case Order::atOnce: {
                const std::string id = f.sendLater("importDroppedPaths", drop);
                ingest();
                reply = f.answerTo(id);
                break;
            }
        }
        platform::mainqueue::runPending();
        EXPECT_EQ(photosByPath(f), (std::map<std::string, int>{{file, 1}}));
        const std::size_t byImport = reply.at("files").as_array().size();
        EXPECT_EQ(byImport + reply.at("duplicates").as_array().size(), 1u) << bj::serialize(reply);
        std::size_t told = 0;
        {
            std::lock_guard lk(f.sink->mu);
            for (const auto& call : f.sink->calls)
                if (call.function == "_tetherNewPhoto") ++told;
        }
        EXPECT_EQ(told, 1u - byImport);
        std::size_t thumbnails = 0;
        for (const auto& e : fs::directory_iterator(library::thumbnailDir()))
            if (e.path().extension() == ".jpg") ++thumbnails;
        EXPECT_EQ(thumbnails, 1u);
    }
}

}  // namespace
