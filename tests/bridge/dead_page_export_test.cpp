// Exports whose page died under them: the web process goes while the export
// runs, its answer lands before the next load of the page has committed,
// and that next load is still told what was written. Real exports of
// generated negatives into folders of a temporary home.
#include "RecordingSink.h"

#include "library/Catalog.h"
#include "platform/queues.h"
#include "tests/support/fixtures.h"

#include <boost/json.hpp>
#include <chrono>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace bj = boost::json;
using orv::platform::mainqueue::runPending;
using orv::platform::mainqueue::runUntil;

namespace {

struct DeadPageFixture : orv::test::BridgeFixture {
    fs::path photos = home.root() / "home" / "photos";
    fs::path out = home.root() / "home" / "exports";
    int nextId = 0;

    DeadPageFixture() {
        fs::create_directories(out);
        fs::create_directories(photos);
        bridge->runStartup();
        bridge->pageLoaded();
        bridge->pageReady();
    }

    fs::path addPhoto(const std::string& id) {
        const fs::path p = photos / (id + ".tif");
        orv::test::writeTiff(p, orv::test::syntheticNegative(60, 40));
        bridge->service<orv::library::Catalog>()->store().append(
            bj::object{{"id", id}, {"path", p.string()}, {"filename", p.filename().string()}});
        return p;
    }
    std::string post(bj::object msg) {
        const std::string id = "orv_t_" + std::to_string(++nextId);
        msg["callbackId"] = id;
        bridge->receiveText(bj::serialize(msg));
        return id;
    }
    // Runs the main context until every answer owed has come, or two minutes.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        runUntil([&] { return bridge->pendingAnswers() == 0 || std::chrono::steady_clock::now() > deadline; });
        runPending();
    }
    std::vector<orv::test::RecordingSink::Call> calls() {
        std::lock_guard lk(sink->mu);
        return sink->calls;
    }
    std::vector<bj::value> told() {
        std::vector<bj::value> out;
        for (const auto& c : calls())
            if (c.function == "_orvEarlierLoad") out.push_back(bj::parse(c.argsJson));
        return out;
    }
    std::size_t repliesTotal() {
        std::lock_guard lk(sink->mu);
        return sink->replies.size();
    }
    // The web process dies with `id` in flight; its answer lands, then the
    // page is loaded again and listens. Answers what the dead page got.
    void dieWithInFlight(const std::string& id) {
        const std::size_t callsBefore = calls().size();
        bridge->pageGone();
        settle();
        EXPECT_TRUE(sink->repliesFor(id).empty()) << "answered into a dead page";
        EXPECT_EQ(calls().size(), callsBefore) << "a page call made into a dead page";
        bridge->pageLoaded();
        runPending();
        EXPECT_TRUE(told().empty()) << "told before the new page listens";
        bridge->pageReady();
        runPending();
    }
};

using orv::test::filesIn;

}  // namespace

// One request for the whole batch: the host's job goes on without its page
// and writes every photo; the page loaded after it hears the whole answer.
TEST(DeadPageExport, ABatchThatEndsBeforeTheNextLoadIsToldToIt) {
    DeadPageFixture f;
    bj::array ids;
    for (const char* id : {"a", "b", "c"}) {
        f.addPhoto(id);
        ids.emplace_back(id);
    }
    const std::string asked = f.post(bj::object{{"action", "exportBatch"}, {"photoIds", ids},
                                                {"targetDir", f.out.string()}, {"resizeMode", "longedge"},
                                                {"longEdge", 120}});
    f.dieWithInFlight(asked);
    EXPECT_EQ(filesIn(f.out), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    const auto told = f.told();
    ASSERT_EQ(told.size(), 1u);
    const bj::value expected = bj::parse(
        R"([[{"action":"exportBatch","reply":{"exported":3,"failed":0,"skipped":0,"protected":0,"total":3,"error":"",)"
        R"("folder":")" + f.out.string() + R"("}}]])");
    EXPECT_EQ(told[0], expected);
    EXPECT_EQ(f.bridge->pendingAnswers(), 0u);
}

// A run of one request per photo: the first step reaches its page, the
// second is under way when the page dies and lands before the next load;
// the photos never asked for are the ones offered again, by name and id.
TEST(DeadPageExport, ARunCutByTheDeathSaysWhatWasWrittenAndWhatWasLeftOut) {
    DeadPageFixture f;
    const std::vector<std::string> ids = {"p1", "p2", "p3", "p4"};
    std::vector<fs::path> paths;
    for (const auto& id : ids) paths.push_back(f.addPhoto(id));
    auto step = [&](int index) {
        bj::object run{{"id", "run1"}, {"index", index}, {"total", int(ids.size())}};
        if (index == 0) {
            bj::array names, idList;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                names.emplace_back(paths[i].filename().string());
                idList.emplace_back(ids[i]);
            }
            run["names"] = names;
            run["ids"] = idList;
        }
        return f.post(bj::object{{"action", "exportPhoto"}, {"path", paths[std::size_t(index)].string()},
                                 {"filmStock", "generic"}, {"isNegative", true}, {"targetDir", f.out.string()},
                                 {"run", run}});
    };
    const std::string first = step(0);
    f.settle();
    ASSERT_EQ(f.sink->repliesFor(first).size(), 1u);
    f.dieWithInFlight(step(1));
    EXPECT_EQ(filesIn(f.out), (std::vector<std::string>{"p1.tiff", "p2.tiff"}));
    const auto told = f.told();
    ASSERT_EQ(told.size(), 1u);
    const bj::value expected = bj::parse(R"([[{"action":"exportPhoto","run":true,"total":4,"exported":[")" +
                                         (f.out / "p1.tiff").string() + R"(",")" + (f.out / "p2.tiff").string() +
                                         R"("],"notExported":["p3.tif","p4.tif"],"notExportedIds":["p3","p4"]}]])");
    EXPECT_EQ(told[0], expected);
    EXPECT_EQ(f.repliesTotal(), 1u);
}
