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
