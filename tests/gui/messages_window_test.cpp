// Page messages the real web view delivers that the bridge cannot dispatch as
// they stand: a string with a lone surrogate, and nesting past the reader's
// limit. Every promise settles (a wait of 5 s only marks one that never would).
#include "tests/gui/AppRun.h"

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

}  // namespace
