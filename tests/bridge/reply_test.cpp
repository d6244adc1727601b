#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "bridge/AppBridge.h"
#include "bridge/PageScript.h"
#include "platform/diag.h"
#include "platform/json.h"
#include "platform/version.h"
#include "tests/bridge/RecordingSink.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using orv::platform::mainqueue::runPending;

namespace {
using Fixture = test::BridgeFixture;
}  // namespace

TEST(Reply, RespondOnMainIsImmediateRespondJSONIsALaterTurn) {
    Fixture f;
    f.bridge->respond("a", R"({"ok":true})");
    EXPECT_EQ(f.sink->replies.size(), 1u);  // before respond returned
    f.bridge->respondJSON("b", bj::object{{"ok", true}});
    EXPECT_EQ(f.sink->replies.size(), 1u);  // not yet
    runPending();
    ASSERT_EQ(f.sink->replies.size(), 2u);
    EXPECT_EQ(f.sink->replies[1].callbackId, "b");
    EXPECT_EQ(f.sink->replies[1].json, R"({"ok":true})");
}

TEST(Reply, UnwritableRepliesBecomeEncodeErrors) {
    Fixture f;
    const bj::object cases[] = {
        {{"v", NAN}},
        {{"ok", true}, {"list", bj::array{1, INFINITY}}},
        {{"nested", bj::object{{"x", -INFINITY}}}},
    };
    int i = 0;
    for (const auto& c : cases) f.bridge->respondJSON("e" + std::to_string(i++), c);
    runPending();
    ASSERT_EQ(f.sink->replies.size(), 3u);
    for (const auto& r : f.sink->replies) EXPECT_EQ(r.json, R"({"error":"encode"})");
}

TEST(Reply, TextsWithQuotesBreaksAndBadBytesStayValid) {
    Fixture f;
    const std::string paths[] = {"/home/a\"b/c", "C:\\x\\y", "line\nbreak", "bad\xFF\xFEname", "sep\xE2\x80\xA8x"};
    int i = 0;
    for (const auto& p : paths) f.bridge->respondJSON("p" + std::to_string(i++), bj::object{{"path", p}});
    f.bridge->respond("raw", "{\"path\":\"bad\xFF\"}");  // a text reply with a bad byte is repaired
    runPending();
    ASSERT_EQ(f.sink->replies.size(), 6u);
    for (const auto& r : f.sink->replies) {
        EXPECT_TRUE(json::isValidUtf8(r.json)) << r.callbackId;
        EXPECT_TRUE(json::parse(r.json)) << r.callbackId;
        EXPECT_EQ(r.json.find('\n'), std::string::npos);
    }
    EXPECT_EQ(json::parse(f.sink->repliesFor("p0").at(0).json)->at("path").as_string(), "/home/a\"b/c");
}

TEST(Reply, DiagnosticLineGivesBytesAndFirst160Characters) {
    Fixture f;
    std::string accent = R"({"t":"é"})";  // é is two bytes
    f.bridge->respond("c1", accent);
    std::string big = R"({"t":")" + std::string(10000, 'y') + R"("})";
    f.bridge->respond("c2", big);
    std::string log = f.log();
    EXPECT_NE(log.find("  ← [c1] 10 bytes: " + accent + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  ← [c2] " + std::to_string(big.size()) + " bytes: " + big.substr(0, 160) + "\n"),
              std::string::npos);
}

// The page chooses its ids: one of any length, or holding a line break or
// a NUL, is answered whole, while the log shows it cut to its first
// kLoggedIdGraphemes characters with its length, its control characters
// escaped, so a line is never forged or swollen by an id.
TEST(Reply, LongAndControlIdsAreAnsweredWholeAndLoggedShort) {
    const std::string first64(platform::kLoggedIdGraphemes, 'x');
    struct Case { std::string id; std::string logged; };
    const Case cases[] = {
        {std::string(100000, 'x'), first64 + "… (100000 bytes)"},
        {std::string(platform::kLoggedIdGraphemes, 'x'), first64},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"a\nRESULT forjado", "a\\u000aRESULT forjado"},
        {std::string(70, '\x01'), [] { std::string e; for (std::size_t i = 0; i < platform::kLoggedIdGraphemes; ++i) e += "\\u0001"; return e + "… (70 bytes)"; }()},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.send(*json::write(bj::object{{"callbackId", c.id}, {"action", "diag"}, {"msg", "hola"}}));
        const auto replies = f.sink->repliesFor(c.id);
        ASSERT_EQ(replies.size(), 1u) << c.logged;
        EXPECT_EQ(replies[0].json, R"({"ok":true})");
        const std::string log = f.log();
        EXPECT_NE(log.find("  → diag [" + c.logged + "]\n"), std::string::npos) << log.substr(0, 400);
        EXPECT_NE(log.find("  ← [" + c.logged + "] 11 bytes"), std::string::npos) << log.substr(0, 400);
        EXPECT_EQ(log.find(first64 + "x"), std::string::npos) << "an id was logged whole";
        EXPECT_EQ(log.find("\nRESULT"), std::string::npos);
        EXPECT_EQ(log.find('\0'), std::string::npos);
    }
}

TEST(Reply, HostileCallbackIdsStayData) {
    const std::string ids[] = {"orv_1", "x'](alert(1));//", "a\"b", "</script>", "line\u2028sep", "\\"};
    for (const auto& id : ids) {
        std::string script = bridge::replyScript(id, R"({"ok":true})");
        const std::string head = "window._orvCallbacks[";
        ASSERT_EQ(script.rfind(head, 0), 0u);
        std::size_t close = script.rfind("](");
        auto lit = json::parse(script.substr(head.size(), close - head.size()));
        ASSERT_TRUE(lit && lit->is_string()) << script;  // the id is one string literal
        EXPECT_EQ(lit->as_string(), id);
        EXPECT_EQ(script.substr(close), std::string("](") + R"({"ok":true})" + ");");
    }
    std::string call = bridge::pageCallScript("_orvGuardadoFallido", R"(["catálogo: sin espacio"])");
    EXPECT_NE(call.find(std::string("(\"_orvGuardadoFallido\",") + R"(["catálogo: sin espacio"]);)"), std::string::npos) << call;
}

TEST(Reply, PageCallsAreValidatedAndDelivered) {
    Fixture f;
    f.bridge->callPage("_orvImportProgress", bj::array{1, 10, "a\"b"});
    f.bridge->callPage("window._orvGuardadoOK", bj::array{});
    f.bridge->callPage("alert(1);x", bj::array{});
    f.bridge->callPage("_orvBad", bj::array{NAN});
    runPending();
    ASSERT_EQ(f.sink->calls.size(), 2u);
    EXPECT_EQ(f.sink->calls[0].function, "_orvImportProgress");
    EXPECT_EQ(f.sink->calls[0].argsJson, R"([1,10,"a\"b"])");
    EXPECT_EQ(f.sink->calls[1].function, "window._orvGuardadoOK");
    for (const char* bad : {"", ".a", "a.", "a..b", "1a", "a b", "a-b"}) EXPECT_FALSE(bridge::isPageFunctionName(bad)) << bad;
}

TEST(Reply, WithoutAPageRepliesAreDroppedAndNothingStaysPending) {
    Fixture f;
    f.bridge->setPageSink(nullptr);
    f.bridge->receiveText(R"({"callbackId":"z","action":"diag"})");
    runPending();
    EXPECT_EQ(f.bridge->pendingAnswers(), 0u);
    EXPECT_TRUE(f.sink->replies.empty());
}

TEST(Bridge, LifecycleHooksAndServices) {
    Fixture f;
    std::vector<std::string> order;
    f.bridge->addStartupHook([&](bridge::AppBridge& b) {
        order.push_back("load");
        b.setService<std::string>(std::make_shared<std::string>("catalog"));
    });
    f.bridge->addStartupHook([&](bridge::AppBridge& b) { order.push_back("use:" + *b.service<std::string>()); });
    f.bridge->addQuitHook([&](bridge::AppBridge&) { order.push_back("quit-first-added"); });
    f.bridge->addQuitHook([&](bridge::AppBridge&) { order.push_back("quit-last-added"); });
    f.bridge->addQuitHook([&](bridge::AppBridge&) { throw std::runtime_error("x"); });
    f.bridge->runStartup();
    f.bridge->runStartup();
    f.bridge->runQuit();
    f.bridge->runQuit();
    EXPECT_EQ(order, (std::vector<std::string>{"load", "use:catalog", "quit-last-added", "quit-first-added"}));
    EXPECT_EQ(f.bridge->service<int>(), nullptr);
}

TEST(Bridge, StubPanelCompletesOnALaterTurn) {
    auto host = std::make_shared<bridge::StubHost>();
    host->scriptedPanels.push_back({true, {"/tmp/x"}});
    std::vector<bridge::PanelResult> results;
    host->presentPanel({}, [&](bridge::PanelResult r) { results.push_back(r); });
    host->presentPanel({}, [&](bridge::PanelResult r) { results.push_back(r); });
    EXPECT_TRUE(results.empty());
    runPending();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].confirmed);
    EXPECT_FALSE(results[1].confirmed);
}

TEST(Bridge, VersionIsExposed) {
    EXPECT_EQ(bridge::AppBridge::appVersion(), platform::appVersion());
    EXPECT_TRUE(bridge::AppBridge::versionEsMayor("v1.10", "1.9"));
}

// A reply belongs to the load of the page that asked. The web process dies
// while an export of the old page runs; the page is loaded again and, its
// ids counting afresh, asks under the same id. The old job's answer must not
// settle the new request: it is dropped and logged, and what it says of the
// export is told to the new page once that page listens.
namespace {

// exportBatch and exportPhoto handlers that keep their responders, so the
// test answers them at the moment it wants (after the reload).
struct HeldAnswers {
    std::vector<bridge::Responder> held;
    explicit HeldAnswers(bridge::AppBridge& b) {
        for (const char* name : {"exportBatch", "exportPhoto"})
            b.handle(name, [this](bridge::Request& r) { held.push_back(r.responder()); });
    }
};

std::vector<std::string> earlierCalls(test::RecordingSink& sink) {
    std::lock_guard lk(sink.mu);
    std::vector<std::string> out;
    for (const auto& c : sink.calls)
        if (c.function == "_orvEarlierLoad") out.push_back(c.argsJson);
    return out;
}

}  // namespace

TEST(Reply, AnAnswerForAnEarlierLoadNeverSettlesTheNewPagesRequest) {
    // When the old job answers: before the new page asks, while its request
    // is pending, after it was answered; and before or after it listens.
    enum class When { beforeAsk, whilePending, afterAnswer };
    for (When when : {When::beforeAsk, When::whilePending, When::afterAnswer}) {
        for (bool readyFirst : {false, true}) {
            Fixture f;
            HeldAnswers answers(*f.bridge);
            f.bridge->pageLoaded();
            f.bridge->receiveText(R"({"callbackId":"orv_14","action":"exportBatch","photoIds":["a","b","c","d","e"]})");
            ASSERT_EQ(answers.held.size(), 1u);
            const bridge::Responder old = answers.held[0];
            f.bridge->pageLoaded();  // the web process died; the page is loaded again
            if (readyFirst) f.bridge->pageReady();
            const bj::object oldReply{{"exported", 5}, {"total", 5}, {"folder", "/x"}};
            if (when == When::beforeAsk) old.reply(oldReply);
            runPending();
            f.bridge->receiveText(R"({"callbackId":"orv_14","action":"exportBatch","photoIds":["a"]})");
            ASSERT_EQ(answers.held.size(), 2u);
            if (when == When::whilePending) old.reply(oldReply);
            runPending();
            answers.held[1].reply(bj::object{{"exported", 1}, {"total", 1}, {"folder", "/y"}});
            runPending();
            if (when == When::afterAnswer) old.reply(oldReply);
            runPending();
            if (!readyFirst) f.bridge->pageReady();
            runPending();
            const auto replies = f.sink->repliesFor("orv_14");
            ASSERT_EQ(replies.size(), 1u) << int(when) << readyFirst;
            EXPECT_EQ(replies[0].json, R"({"exported":1,"total":1,"folder":"/y"})");
            EXPECT_EQ(f.bridge->pendingAnswers(), 0u);
            EXPECT_NE(f.log().find("respuesta para una carga anterior de la página [orv_14] exportBatch: descartada"),
                      std::string::npos);
            EXPECT_EQ(earlierCalls(*f.sink),
                      std::vector<std::string>{
                          R"([[{"action":"exportBatch","reply":{"exported":5,"total":5,"folder":"/x"}}]])"})
                << int(when) << readyFirst;
        }
    }
}

// A run of one request per photo that its page did not see to the end: the
// next page learns which photos were exported and which were not, once the
// step under way when the page went has answered. A run that ended on its
// own page is not told again.
TEST(Reply, AnInterruptedRunOfExportsIsToldToTheNextPage) {
    Fixture f;
    HeldAnswers answers(*f.bridge);
    f.bridge->pageLoaded();
    auto step = [&](const char* id, const char* run) {
        f.bridge->receiveText(std::string(R"({"callbackId":")") + id + R"(","action":"exportPhoto","path":"/p","run":)" +
                              run + "}");
    };
    // A finished run of two, then a run of five that the crash cuts at its third step.
    step("orv_1", R"({"id":"done","index":0,"total":2,"names":["p.tif","q.tif"]})");
    answers.held.back().reply(bj::object{{"exported", "/o/p.jpg"}});
    step("orv_2", R"({"id":"done","index":1,"total":2})");
    answers.held.back().reply(bj::object{{"exported", "/o/q.jpg"}});
    runPending();
    step("orv_3", R"({"id":"cut","index":0,"total":5,"names":["a.tif","b.tif","c.tif","d.tif","e.tif"]})");
    answers.held.back().reply(bj::object{{"exported", "/o/a.jpg"}});
    runPending();
    step("orv_4", R"({"id":"cut","index":1,"total":5})");
    answers.held.back().reply(bj::object{{"error", "disco lleno"}});
    runPending();
    step("orv_5", R"({"id":"cut","index":2,"total":5})");
    const bridge::Responder inFlight = answers.held.back();
    f.bridge->pageLoaded();
    f.bridge->pageReady();
    runPending();
    EXPECT_TRUE(earlierCalls(*f.sink).empty()) << "told while a step was still under way";
    inFlight.reply(bj::object{{"exported", "/o/c.jpg"}});
    runPending();
    EXPECT_EQ(earlierCalls(*f.sink),
              std::vector<std::string>{R"([[{"action":"exportPhoto","run":true,"total":5,)"
                                       R"("exported":["/o/a.jpg","/o/c.jpg"],"notExported":["b.tif","d.tif","e.tif"]}]])"});
    EXPECT_TRUE(f.sink->repliesFor("orv_5").empty());
    EXPECT_EQ(f.bridge->pendingAnswers(), 0u);
    // Told once: a later page hears nothing more of it.
    f.bridge->pageLoaded();
    f.bridge->pageReady();
    runPending();
    EXPECT_EQ(earlierCalls(*f.sink).size(), 1u);
}

// What is told to a page that dies before its call has finished reaches the
// next page: the web view ends such a call as finished, so the bridge judges
// by the page having gone meanwhile, not by the call's end.
namespace {

// A page that holds each call's completion, as a call still running in it.
struct HoldingSink : test::RecordingSink {
    std::vector<std::function<void()>> unfinished;
    void callPageThen(const std::string& function, const std::string& argsJson, std::function<void()> done) override {
        callPage(function, argsJson);
        unfinished.push_back(std::move(done));
    }
};

}  // namespace

TEST(Reply, WhatADyingPageWasBeingToldIsToldToTheNextOne) {
    Fixture f;
    auto sink = std::make_shared<HoldingSink>();
    f.bridge->setPageSink(sink);
    HeldAnswers answers(*f.bridge);
    f.bridge->pageLoaded();
    f.bridge->receiveText(R"({"callbackId":"orv_1","action":"exportBatch","photoIds":["a","b"]})");
    f.bridge->pageLoaded();
    f.bridge->pageReady();
    answers.held[0].reply(bj::object{{"exported", 2}, {"total", 2}, {"folder", "/x"}});
    runPending();
    ASSERT_EQ(earlierCalls(*sink).size(), 1u);
    f.bridge->pageGone();
    for (auto& done : sink->unfinished) done();
    sink->unfinished.clear();
    runPending();
    // Nothing more goes into the dead page, and a message it sent before
    // dying does not make it a listener again.
    f.bridge->pageReady();
    f.bridge->callPage("_orvExportProgress", bj::array{1, 2});
    runPending();
    EXPECT_EQ(sink->calls.size(), 1u);
    f.bridge->pageLoaded();
    f.bridge->pageReady();
    runPending();
    const auto told = earlierCalls(*sink);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], told[0]);
    EXPECT_EQ(told[1], R"([[{"action":"exportBatch","reply":{"exported":2,"total":2,"folder":"/x"}}]])");
}
