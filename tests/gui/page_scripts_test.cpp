// The injected page scripts, run in a bare JavaScriptCore context with a
// stubbed message handler, event target, console and document.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "app/PageScripts.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"

namespace {

using orv::app::PageGlobals;

// Stands in for the parts of a browser window that the scripts touch.
constexpr const char* kWindowStub = R"JS(
var window = globalThis;
var posted = [];
var listeners = {};
var originalErrors = [];
window.webkit = { messageHandlers: { orv: { postMessage: function (m) {
  posted.push(JSON.stringify(m));
} } } };
window.addEventListener = function (type, fn) { (listeners[type] = listeners[type] || []).push(fn); };
window.console = { error: function () { originalErrors.push(Array.prototype.join.call(arguments, '|')); } };
var originalConsoleError = console.error;
var headChildren = [{ tag: 'title' }];
window.document = {
  head: { firstChild: headChildren[0],
          insertBefore: function (n, ref) { headChildren.splice(headChildren.indexOf(ref), 0, n); } },
  createElement: function (tag) { return { tag: tag }; }
};
)JS";

class PageJs {
public:
    explicit PageJs(const PageGlobals& g) : ctx_(jsc_context_new()) {
        run(kWindowStub);
        run(orv::app::documentStartScript(g));
    }
    ~PageJs() { g_object_unref(ctx_); }

    // Evaluates `code` and answers its value as text; a thrown exception
    // answers "throw: " and its message.
    std::string run(const std::string& code) {
        JSCValue* v = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
        std::string out;
        if (JSCException* e = jsc_context_get_exception(ctx_)) {
            out = std::string("throw: ") + jsc_exception_get_message(e);
            jsc_context_clear_exception(ctx_);
        } else {
            char* s = jsc_value_to_string(v);
            out = s ? s : "";
            g_free(s);
        }
        g_object_unref(v);
        return out;
    }

private:
    JSCContext* ctx_;
};

// The native reply path's call as a script: kReplyBody with the id's
// argument as the host makes it (replyIdArgument) and `reply` as the reply's
// JSON text, each written as a JavaScript string literal.
std::string replyCall(const std::string& id, const std::string& reply) {
    const auto text = [](const std::string& t) {
        return *orv::json::write(boost::json::value(boost::json::string(t)));
    };
    return "new Function('id', 's', " + text(orv::app::kReplyBody) + ")(" + text(orv::app::replyIdArgument(id)) +
           ", " + text(reply) + ")";
}

PageGlobals globals(bool forward = false) {
    PageGlobals g;
    g.version = "1.4.2";
    g.idiomaSistema = "es";
    g.forwardErrors = forward;
    return g;
}

TEST(PageScripts, OrvActionPostsTheMessageItPromises) {
    orv::test::TempHome home;
    // "T" stands for the load's tag.
    struct Case { const char* call; const char* posted; const char* waiting; };
    const Case cases[] = {
        {"orvAction('diag', {msg: 'hola'})", R"({"callbackId":"orv_T_1","action":"diag","msg":"hola"})", "orv_T_1"},
        {"orvAction('getCatalog')", R"({"callbackId":"orv_T_1","action":"getCatalog"})", "orv_T_1"},
        {"orvAction('diag', null)", R"({"callbackId":"orv_T_1","action":"diag"})", "orv_T_1"},
        // the page's own members win over the generated ones, and its own id
        // is the one its answer settles
        {"orvAction('a', {callbackId: 'mine', action: 'b', n: 2})", R"({"callbackId":"mine","action":"b","n":2})", "mine"},
    };
    for (const Case& c : cases) {
        PageJs js(globals());
        js.run(c.call);
        EXPECT_EQ(js.run("posted.join('\\n').split(_orvLoadTag).join('T')"), c.posted) << c.call;
        EXPECT_EQ(js.run("Object.keys(_orvCallbacks).join().split(_orvLoadTag).join('T')"), c.waiting) << c.call;
    }
}

// Each load draws its own tag, so an answer meant for the page before a
// reload finds no request of this one under its id.
TEST(PageScripts, CallbackIdsCarryTheLoadsOwnTag) {
    orv::test::TempHome home;
    std::vector<std::string> tags;
    for (int load = 0; load < 3; ++load) {
        PageJs js(globals());
        js.run("orvAction('x'); orvAction('y'); orvAction('z');");
        const std::string tag = js.run("_orvLoadTag");
        EXPECT_GE(tag.size(), 6u);
        EXPECT_EQ(js.run("posted.map(function (p) { return JSON.parse(p).callbackId; }).join()"),
                  "orv_" + tag + "_1,orv_" + tag + "_2,orv_" + tag + "_3");
        EXPECT_EQ(js.run(replyCall("orv_1", "{}")).rfind("throw:", 0), 0u) << "an id of another load settles nothing";
        for (const auto& t : tags) EXPECT_NE(t, tag);
        tags.push_back(tag);
    }
}

TEST(PageScripts, RepliesSettleThePromiseByTheTruthinessOfError) {
    orv::test::TempHome home;
    struct Case { const char* reply; const char* outcome; const char* whole; };
    const Case cases[] = {
        {R"({"ok":true})", "resolved {\"ok\":true}", "resolved {\"ok\":true}"},
        {R"({"error":"Unknown action"})", "rejected Unknown action", "resolved {\"error\":\"Unknown action\"}"},
        {R"({"error":"encode"})", "rejected encode", "resolved {\"error\":\"encode\"}"},
        {R"({"error":""})", "resolved {\"error\":\"\"}", "resolved {\"error\":\"\"}"},
        {R"({"error":0})", "resolved {\"error\":0}", "resolved {\"error\":0}"},
        {R"({"error":null})", "resolved {\"error\":null}", "resolved {\"error\":null}"},
        {R"({"error":false})", "resolved {\"error\":false}", "resolved {\"error\":false}"},
    };
    for (const Case& c : cases) {
        for (bool whole : {false, true}) {
            PageJs js(globals());
            js.run(std::string("var outcome = 'pending';"
                               "orvAction('x', {}, ") + (whole ? "{whole: true}" : "undefined") + ")"
                   ".then(function (r) { outcome = 'resolved ' + JSON.stringify(r); },"
                   "      function (e) { outcome = 'rejected ' + e.message; });");
            // exactly what the native reply path runs, with id and s as arguments
            js.run(replyCall("orv_" + js.run("_orvLoadTag") + "_1", c.reply));
            EXPECT_EQ(js.run("outcome"), whole ? c.whole : c.outcome) << c.reply << whole;
            EXPECT_EQ(js.run("Object.keys(_orvCallbacks).length"), "0") << c.reply;
        }
    }
}

// An id chosen by the page that no answer could come back under is refused
// at once in words (and logged), with or without `whole`; nothing is posted
// under it. A well-formed id of the page's own is posted and answered.
TEST(PageScripts, PageChosenIdsThatCannotBeAnsweredAreRefused) {
    orv::test::TempHome home;
    struct Case { const char* id; bool refused; };
    const Case cases[] = {
        {"'\\uD800'", true}, {"'a\\uDC00b'", true}, {"'\\uDBFF\\uDBFF\\uDC00'", true}, {"''", true},
        {"5", true}, {"null", true}, {"{}", true},
        {"'x\\uD83D\\uDE00'", false}, {"'mine'", false},
    };
    for (const Case& c : cases) {
        for (bool whole : {false, true}) {
            PageJs js(globals());
            js.run(std::string("var outcome = 'pending';"
                               "orvAction('exportBatch', {callbackId: ") + c.id + "}, " +
                   (whole ? "{whole: true}" : "undefined") + ")"
                   ".then(function (r) { outcome = 'resolved'; }, function (e) { outcome = 'rejected ' + e.message; });");
            js.run("new Promise(function (r) { r(); })");  // let the rejection settle
            const std::string actions = js.run("posted.map(function (p) { return JSON.parse(p).action; }).join()");
            if (c.refused) {
                EXPECT_EQ(js.run("outcome"), "rejected callbackId") << c.id;
                EXPECT_EQ(actions, "diag") << c.id;
                EXPECT_NE(js.run("posted[0]").find("callbackId no v"), std::string::npos) << c.id;
            } else {
                EXPECT_EQ(actions, "exportBatch") << c.id;
                js.run(replyCall(js.run(c.id), "{}"));
                EXPECT_EQ(js.run("outcome"), "resolved") << c.id;
            }
        }
    }
}

// A page that passes its own callbackId and put a function under it gets
// the answer there, as it asked; its promise settles too, by the same rule
// as any other, and no generated id waits for an answer that cannot come.
TEST(PageScripts, APageChosenIdsAnswerReachesThePagesOwnFunction) {
    orv::test::TempHome home;
    struct Case { bool ownFunction; const char* reply; const char* outcome; const char* got; };
    const Case cases[] = {
        {true, R"({"ok":1})", "resolved", R"({"ok":1})"},
        {true, R"({"error":"Unknown action"})", "rejected Unknown action", R"({"error":"Unknown action"})"},
        {false, R"({"ok":1})", "resolved", "none"},
        {false, R"({"error":"Unknown action"})", "rejected Unknown action", "none"},
    };
    for (const Case& c : cases) {
        PageJs js(globals());
        js.run("var got = 'none'; var outcome = 'pending';");
        if (c.ownFunction) js.run("_orvCallbacks.mine = function (r) { got = JSON.stringify(r); };");
        js.run("orvAction('x', {callbackId: 'mine'})"
               ".then(function () { outcome = 'resolved'; }, function (e) { outcome = 'rejected ' + e.message; });");
        EXPECT_EQ(js.run("Object.keys(_orvCallbacks).join()"), "mine") << c.reply;
        js.run(replyCall("mine", c.reply));
        js.run("new Promise(function (r) { r(); })");
        EXPECT_EQ(js.run("outcome"), c.outcome) << c.ownFunction << c.reply;
        EXPECT_EQ(js.run("got"), c.got) << c.ownFunction << c.reply;
        EXPECT_EQ(js.run("Object.keys(_orvCallbacks).length"), "0") << c.reply;
    }
}

// Whatever the page names its id (a NUL inside it, a name an ordinary
// object inherits, "__proto__"), the request is posted under it, its one
// answer settles it once, a second answer under it settles nothing and
// says so, and the table keeps no prototype.
TEST(PageScripts, EveryIdIsAnsweredOnceWhateverItIsNamed) {
    orv::test::TempHome home;
    const std::string ids[] = {std::string("a\0b", 3), std::string("\0", 1), "toString", "constructor",
                               "__proto__", "hasOwnProperty", "valueOf", "isPrototypeOf"};
    const auto text = [](const std::string& t) { return *orv::json::write(boost::json::value(boost::json::string(t))); };
    for (const std::string& id : ids) {
        SCOPED_TRACE(orv::json::write(boost::json::value(boost::json::string(id))).value_or("?"));
        PageJs js(globals());
        js.run("var outcomes = [];"
               "orvAction('x', {callbackId: " + text(id) + "})"
               ".then(function (r) { outcomes.push('resolved ' + JSON.stringify(r)); },"
               "      function (e) { outcomes.push('rejected ' + e.message); });");
        EXPECT_EQ(js.run("posted.length === 1 && JSON.parse(posted[0]).callbackId === " + text(id)), "true");
        EXPECT_EQ(js.run("Object.getPrototypeOf(_orvCallbacks) === null"), "true");
        EXPECT_EQ(js.run(replyCall(id, R"({"ok":1})")).rfind("throw:", 0), std::string::npos);
        js.run("new Promise(function (r) { r(); })");
        EXPECT_EQ(js.run("outcomes.join('|')"), R"(resolved {"ok":1})");
        EXPECT_EQ(js.run(replyCall(id, R"({"ok":2})")).rfind("throw:", 0), 0u) << "a second answer was taken";
        js.run("new Promise(function (r) { r(); })");
        EXPECT_EQ(js.run("outcomes.join('|')"), R"(resolved {"ok":1})");
        EXPECT_EQ(js.run("Object.getOwnPropertyNames(_orvCallbacks).length"), "0");
        EXPECT_EQ(js.run("Object.getPrototypeOf(_orvCallbacks) === null"), "true");
    }
}

// An id the page chose that the counter would give next is passed over by
// the counter: each request keeps its own id and its own answer.
TEST(PageScripts, AGeneratedIdThePageAlreadyHoldsIsPassedOver) {
    orv::test::TempHome home;
    for (int ahead : {1, 2, 3}) {
        SCOPED_TRACE(ahead);
        PageJs js(globals());
        const std::string tag = js.run("_orvLoadTag");
        const std::string chosen = "orv_" + tag + "_" + std::to_string(1 + ahead);
        js.run("var outcomes = {};"
               "function track(name, p) { p.then(function (r) { outcomes[name] = (outcomes[name] || '') + JSON.stringify(r); },"
               "                                 function (e) { outcomes[name] = 'rejected ' + e.message; }); }"
               "track('mine', orvAction('a', {callbackId: '" + chosen + "'}));"
               "for (var i = 0; i < 4; i++) track('gen' + i, orvAction('b'));");
        const std::string postedIds = js.run("posted.map(function (p) { return JSON.parse(p).callbackId; }).join()");
        std::string expected = chosen;
        for (int n = 2, made = 0; made < 4; ++n) {
            if (n == 1 + ahead) continue;
            expected += ",orv_" + tag + "_" + std::to_string(n);
            ++made;
        }
        ASSERT_EQ(postedIds, expected);
        int n = 0;
        for (std::size_t at = 0, next; at != std::string::npos; at = next == std::string::npos ? next : next + 1) {
            next = postedIds.find(',', at);
            const std::string id = postedIds.substr(at, next == std::string::npos ? std::string::npos : next - at);
            EXPECT_EQ(js.run(replyCall(id, "{\"n\":" + std::to_string(n++) + "}")).rfind("throw:", 0), std::string::npos) << id;
        }
        js.run("new Promise(function (r) { r(); })");
        EXPECT_EQ(js.run("[outcomes.mine, outcomes.gen0, outcomes.gen1, outcomes.gen2, outcomes.gen3].join()"),
                  R"({"n":0},{"n":1},{"n":2},{"n":3},{"n":4})");
        EXPECT_EQ(js.run("Object.keys(_orvCallbacks).length"), "0");
    }
}

TEST(PageScripts, ReplyIdIsDataNeverCode) {
    orv::test::TempHome home;
    PageJs js(globals());
    js.run("var hacked = false;");
    std::string r = js.run(replyCall("x'](0);hacked=true;//", "{}"));
    EXPECT_NE(r.find("throw:"), std::string::npos);
    EXPECT_EQ(js.run("hacked"), "false");
}

TEST(PageScripts, GlobalsHoldTheirValuesAndCannotBeReplaced) {
    orv::test::TempHome home;
    PageGlobals g = globals();
    g.version = "2.0 \"beta\" \\ \u2028x";  // would end a naive literal
    g.testers = true;
    g.soporte = "soporte@example.invalid";
    g.idioma = "en";
    PageJs js(g);
    struct Case { const char* expr; std::string value; };
    const Case cases[] = {
        {"__ORV_VERSION__", g.version},
        {"__ORV_APP__", "true"},
        {"__ORV_TESTERS__", "true"},
        {"__ORV_TRABAJO__", "false"},
        {"__ORV_IDIOMA_SISTEMA__", "es"},
        {"__ORV_SOPORTE__", "soporte@example.invalid"},
        {"__ORV_IDIOMA__", "en"},
        {"typeof orvAction", "function"},
    };
    const char* attacks[] = {
        "window.__ORV_VERSION__ = 'hack'; window.__ORV_APP__ = 0; window.__ORV_TESTERS__ = false;"
        "window.__ORV_TRABAJO__ = true; window.__ORV_IDIOMA_SISTEMA__ = 'fr'; window.orvAction = 1;"
        "window.__ORV_SOPORTE__ = 'x@evil.invalid'; window.__ORV_IDIOMA__ = 'es';",
        "delete window.__ORV_VERSION__; delete window.orvAction;",
        "try { Object.defineProperty(window, '__ORV_VERSION__', { value: 'x' }); } catch (e) {}",
    };
    for (const char* attack : attacks) js.run(attack);
    for (const Case& c : cases) EXPECT_EQ(js.run(c.expr), c.value) << c.expr;
    EXPECT_NE(js.run("(function () { 'use strict'; window.__ORV_VERSION__ = 'x'; })()").find("throw:"),
              std::string::npos);
    // the callback table stays the page's to use
    EXPECT_EQ(js.run("window._orvCallbackId = 7; window._orvCallbackId"), "7");
}

TEST(PageScripts, ErrorForwardingOnlyWhenTheLogIsOn) {
    orv::test::TempHome home;
    PageJs off(globals(false));
    EXPECT_EQ(off.run("console.error === originalConsoleError"), "true");
    EXPECT_EQ(off.run("Object.keys(listeners).length"), "0");

    PageJs on(globals(true));
    struct Case { const char* trigger; const char* msg; };
    const Case cases[] = {
        {"listeners.error[0]({ message: 'boom', filename: 'file:///a.js', lineno: 12 })",
         "error: boom @file:///a.js:12"},
        {"listeners.error[0]({})", "error:  @:0"},
        {"listeners.unhandledrejection[0]({ reason: { message: 'lost' } })", "promesa: lost"},
        {"listeners.unhandledrejection[0]({ reason: 'plain' })", "promesa: plain"},
        {"console.error('a', { message: 'b' }, 3)", "console.error: a b 3"},
    };
    for (const Case& c : cases) {
        on.run("posted = [];");
        on.run(c.trigger);
        EXPECT_EQ(on.run("JSON.parse(posted[0]).action + '|' + JSON.parse(posted[0]).msg"),
                  std::string("diag|") + c.msg)
            << c.trigger;
    }
    EXPECT_EQ(on.run("originalErrors[originalErrors.length - 1]"), "a|[object Object]|3");
}

TEST(PageScripts, PolicyGoesFirstInTheHead) {
    orv::test::TempHome home;
    PageJs js(globals());
    js.run(orv::app::cspScript());
    EXPECT_EQ(js.run("headChildren[0].httpEquiv"), "Content-Security-Policy");
    EXPECT_EQ(js.run("headChildren[0].content"), orv::app::contentSecurityPolicy());
    EXPECT_EQ(js.run("headChildren[1].tag"), "title");
    EXPECT_NE(orv::app::contentSecurityPolicy().find("connect-src 'none';"), std::string::npos);
}

TEST(PageScripts, PageCallsPassArgumentsAndSkipMissingFunctions) {
    orv::test::TempHome home;
    PageJs js(globals());
    js.run("var got = null; window._orvHandleDrop = function (paths) { got = paths; };");
    const std::string call = std::string("new Function('fn', 'a', \"") + orv::app::kPageCallBody + "\")";
    js.run(call + "('_orvHandleDrop', '[[\"/a b.tif\", \"/c\"]]')");
    EXPECT_EQ(js.run("JSON.stringify(got)"), R"(["/a b.tif","/c"])");
    EXPECT_EQ(js.run(call + "('_orvNoSuchHook', '[]'); 'fine'"), "fine");
}

// A dropped file whose name is not UTF-8 reaches the page as escapes and comes
// back in the page's message as the same bytes, so the import sees the file
// that was dropped.
TEST(PageScripts, DroppedNamesThatAreNotUtf8ComeBackWhole) {
    orv::test::TempHome home;
    PageJs js(globals());
    const std::vector<std::string> names = {"/fotos/a\xFF.jpg", "/fotos/\xC3\xB1\xE9\x80/b.tif", "/plain.png"};
    boost::json::array list;
    for (const auto& n : names) list.emplace_back(n);
    const std::string args = *orv::json::writeKeepingBytes(boost::json::array{list});
    std::string literal;
    for (char c : args) {
        if (c == '\\' || c == '\'') literal.push_back('\\');
        literal.push_back(c);
    }
    js.run("window._orvHandleDrop = function (paths) { orvAction('importDroppedPaths', {paths: paths}); };");
    const std::string call = std::string("new Function('fn', 'a', \"") + orv::app::kPageCallBody + "\")";
    js.run(call + "('_orvHandleDrop', '" + literal + "')");
    auto posted = orv::json::parse(js.run("posted[posted.length - 1]"));
    ASSERT_TRUE(posted && posted->is_object());
    const auto& back = posted->at("paths").as_array();
    ASSERT_EQ(back.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(std::string(back[i].as_string()), names[i]);
}

}  // namespace
