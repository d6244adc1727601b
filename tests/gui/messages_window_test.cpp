// Page messages the real web view delivers that the bridge cannot dispatch as
// they stand: a string with a lone surrogate, nesting past the reader's
// limit, and messages JSON has no form for. Every promise settles (a wait of
// 5 s only marks one that never would).
#include "tests/gui/PageRun.h"

#include "platform/diag.h"
#include "platform/json.h"

namespace {

using namespace orv::test::gui;
using namespace std::chrono_literals;

TEST_F(AppRun, EveryMessageWithAnIdIsAnswered) {
    std::string script = R"JS(
function nested(depth) { var v = 0; for (var i = 0; i < depth; i++) v = [v]; return v; }
function settled(p) {
  return Promise.race([p.then(function (r) { return JSON.stringify(r); },
                              function (e) { return 'error ' + e.message; }),
                       new Promise(function (r) { setTimeout(function () { r('unanswered'); }, 5000); })]);
}
(async function () {
  await orvAction('bootSplashDone');
  await result('surrogate=' + await settled(orvAction('diag', {msg: 'a\ud800b'})));
  var depths = [@LIMIT@ - 2, @LIMIT@, 20000];
  for (var i = 0; i < depths.length; i++)
    await result('depth ' + depths[i] + '=' + await settled(orvAction('diag', {msg: 'deep', x: nested(depths[i])})));
  await result('done');
  orvAction('quitApp');
})();
)JS";
    script.replace(script.find("@LIMIT@"), 7, std::to_string(orv::json::kMaxDepth));
    script.replace(script.find("@LIMIT@"), 7, std::to_string(orv::json::kMaxDepth));
    pid_t pid = start(script);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog("RESULT done", 120s)) << log();
    EXPECT_EQ(finish(pid), 0);
    const std::string limit = std::to_string(orv::json::kMaxDepth);
    EXPECT_TRUE(logHas("RESULT surrogate={\"ok\":true}")) << log();
    EXPECT_TRUE(logHas("JS: a\xEF\xBF\xBD" "b\n")) << log();
    EXPECT_TRUE(logHas("RESULT depth " + std::to_string(orv::json::kMaxDepth - 2) + "={\"ok\":true}")) << log();
    EXPECT_TRUE(logHas("RESULT depth " + limit + "=error mensaje")) << log();
    // About the deepest the web view delivers (deeper ones end its own
    // content process), read without recursion for its id.
    EXPECT_TRUE(logHas("RESULT depth 20000=error mensaje")) << log();
}

// Ids the page chooses, through the real web view and host: one holding a
// NUL, ones named like an object's inherited members, "__proto__", one of
// 100,000 characters, and the id the counter would give next. Each request
// is answered once (a wait of 5 s only marks one that never would), the
// callback table keeps no prototype, and the log shows the long id cut.
TEST_F(AppRun, EveryIdThePageChoosesIsAnsweredOnce) {
    const std::string script = R"JS(
function settled(p) {
  return Promise.race([p.then(function (r) { return JSON.stringify(r); },
                              function (e) { return 'error ' + e.message; }),
                       new Promise(function (r) { setTimeout(function () { r('unanswered'); }, 5000); })]);
}
(async function () {
  await orvAction('bootSplashDone');
  var ids = ['a\u0000b', 'toString', 'constructor', '__proto__', 'hasOwnProperty', 'x'.repeat(100000)];
  for (var i = 0; i < ids.length; i++)
    await result('id ' + i + '=' + await settled(orvAction('diag', {msg: 'pedido ' + i, callbackId: ids[i]})));
  var next = 'orv_' + window._orvLoadTag + '_' + (window._orvCallbackId + 2);
  var mine = settled(orvAction('diag', {msg: 'mio', callbackId: next}));
  var counted = settled(orvAction('diag', {msg: 'contado'}));
  await result('next=' + await mine + ' ' + await counted);
  await result('prototype=' + (Object.getPrototypeOf(window._orvCallbacks) === null));
  await result('done');
  orvAction('quitApp');
})();
)JS";
    pid_t pid = start(script);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog("RESULT done", 120s)) << log().substr(0, 4000);
    EXPECT_EQ(finish(pid), 0);
    const std::string text = log();
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(text.find("RESULT id " + std::to_string(i) + "={\"ok\":true}\n"), std::string::npos) << i;
    EXPECT_NE(text.find("RESULT next={\"ok\":true} {\"ok\":true}\n"), std::string::npos);
    EXPECT_NE(text.find("RESULT prototype=true\n"), std::string::npos);
    EXPECT_NE(text.find("→ diag [a\\u0000b]"), std::string::npos);
    EXPECT_NE(text.find("… (100000 bytes)]"), std::string::npos);
    EXPECT_EQ(text.find(std::string(orv::platform::kLoggedIdGraphemes + 1, 'x')), std::string::npos)
        << "the long id was logged whole";
    // No answer went looking for a request that was not there.
    EXPECT_EQ(text.find("✗ respond ["), std::string::npos) << text.substr(0, 4000);
}

// Sent from the shipped page: a cycle reaches the host but has no JSON text;
// its id is read alone and it is answered and logged as unreadable text is.
// A function the web view would drop without a word: the page's bridge
// refuses it in the same words. A BigInt travels as a number.
TEST_F(PageRun, MessagesWithNoJsonFormAreAnsweredAndLogged) {
    const std::string driver = R"JS(
  function settledWithin(p) {
    return Promise.race([p.then((r) => JSON.stringify(r), (e) => 'error ' + e.message),
                         new Promise((r) => setTimeout(() => r('unanswered'), 5000))]);
  }
  const cycle = { name: 'anillo' };
  cycle.self = cycle;
  await result('cycle=' + await settledWithin(orvAction('diag', { msg: 'ciclo', x: cycle })));
  await result('function=' + await settledWithin(orvAction('diag', { msg: 'función', f: function () {} })));
  await result('bigint=' + await settledWithin(orvAction('diag', { msg: 'entero', x: 10n })));
  await result('after=' + await settledWithin(orvAction('diag', { msg: 'sigue' })));
)JS";
    ASSERT_TRUE(drive(driver, work_, "after", 180s)) << log();
    EXPECT_EQ(reported("cycle"), "error mensaje") << log();
    EXPECT_EQ(reported("function"), "error mensaje") << log();
    EXPECT_EQ(reported("bigint"), "{\"ok\":true}") << log();
    EXPECT_EQ(reported("after"), "{\"ok\":true}") << log();
    // Each refusal is logged with its id; neither message was acted on.
    const std::string text = log();
    EXPECT_NE(text.find("  ✗ mensaje ilegible (sin JSON, [orv_"), std::string::npos) << text;  // by the host
    EXPECT_NE(text.find("JS: ✗ mensaje ilegible (sin JSON, [orv_"), std::string::npos) << text;  // by the page
    EXPECT_EQ(text.find("JS: ciclo"), std::string::npos) << text;
    EXPECT_EQ(text.find("JS: función"), std::string::npos) << text;
}

}  // namespace
