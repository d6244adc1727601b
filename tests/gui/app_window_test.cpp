// The application window: the bridge round trip, page isolation, signals,
// crash recovery and the single instance.
#include "tests/gui/AppRun.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include "tests/support/TreePaths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback listener that must never see a connection from the page.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    bool connected() const {
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0) close(c);
        return c >= 0;
    }
};

TEST_F(AppRun, PageReachesTheBridgeAndStaysOnItsOwnContent) {
    Listener loopback;
    const std::string go = (work_ / "go.png").string();
    const std::string script = R"JS(
(async function () {
  await orvAction('bootSplashDone');
  var d = await orvAction('diag', {msg: 'hola desde la página'});
  await result('diag=' + JSON.stringify(d));
  try { await orvAction('noSuchAction'); await result('unknown=resolved'); }
  catch (e) { await result('unknown=' + e.message); }
  var v = window.__ORV_VERSION__;
  try { window.__ORV_VERSION__ = 'hack'; } catch (e) {}
  await result('version=' + (window.__ORV_VERSION__ === v && typeof v === 'string' && v.length ? 'unchanged' : 'changed'));
  var violation = '';
  document.addEventListener('securitypolicyviolation', function (e) { violation = e.violatedDirective; });
  try { await fetch('http://127.0.0.1:@PORT@/probe'); await result('fetch=reached'); }
  catch (e) { await new Promise(function (r) { setTimeout(r, 200); });
              await result('fetch=blocked ' + violation); }
  var here = location.href;
  document.getElementById('ext').click();
  location.href = 'data:text/html,<p>elsewhere</p>';
  await new Promise(function (r) { setTimeout(r, 1500); });
  await result('stayed=' + (location.href === here ? 'yes' : location.href));
  await result('ready-for-screenshot');
  // The test answers by creating the go file once the screenshot is taken.
  for (var n = 0; ; n++) {
    var ok = await new Promise(function (r) {
      var i = new Image(); i.onload = function () { r(true); }; i.onerror = function () { r(false); };
      i.src = 'file://@GO@?n=' + n;
    });
    if (ok) break;
    await new Promise(function (r) { setTimeout(r, 200); });
  }
  await result('quitting');
  orvAction('quitApp');
})();
)JS";
    std::string s = script;
    s.replace(s.find("@PORT@"), 6, std::to_string(loopback.port));
    s.replace(s.find("@GO@"), 4, go);
    pid_t pid = start(s, "<a id=\"ext\" href=\"https://example.org/orv-test\">web</a>");
    ASSERT_GT(pid, 0);

    ASSERT_TRUE(waitForLog("RESULT ready-for-screenshot")) << log();
    screenshot("PageReachesTheBridge");
    writeFile(go, std::string(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng));
    EXPECT_EQ(finish(pid), 0) << log();

    const std::string text = log();
    const char* expected[] = {
        "═══ ORV ",
        "JS: hola desde la página",
        "JS: RESULT diag={\"ok\":true}",
        "JS: RESULT unknown=Unknown action",
        "JS: RESULT version=unchanged",
        "JS: RESULT fetch=blocked connect-src",
        "→ navegador: https://example.org/orv-test",
        "JS: RESULT stayed=yes",
        "ventana principal visible",
        "→ quitApp [",
        "ORV: terminando (bootPromoted=true)",
    };
    for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n--- log:\n" << text;
    EXPECT_EQ(text.find("RESULT fetch=reached"), std::string::npos);
    EXPECT_FALSE(loopback.connected()) << "the page reached a loopback server";
    // The link went to the user's browser, and nothing else did (the data URL was just cancelled).
    EXPECT_EQ(readFile(opened_), "https://example.org/orv-test\n");
}

// What an X tool prints (the window tests' own server is the display).
std::string printed(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The main window, header bar included, lies inside the screen: the foot of
// the page (the develop view's status line, where a failed preview is said)
// is never below the screen's bottom edge.
TEST_F(AppRun, TheMainWindowFitsTheScreen) {
    pid_t pid = start("orvAction('bootSplashDone').then(function () { return result('shown'); });");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog("ventana principal visible")) << log();
    ASSERT_TRUE(waitForLog("RESULT shown")) << log();
    int screenW = 0, screenH = 0;
    {
        const std::string root = printed("xwininfo -root");
        std::sscanf(root.c_str() + root.find("Width:"), "Width: %d", &screenW);
        std::sscanf(root.c_str() + root.find("Height:"), "Height: %d", &screenH);
    }
    ASSERT_GT(screenW, 0);
    // The largest top-level window of the program is the main window (the
    // other is GTK's 10×10 group leader).
    std::string id;
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream tree(printed("xwininfo -root -children"));
    for (std::string line; std::getline(tree, line);) {
        if (line.find("(\"orvane\" \"Orvane\")") == std::string::npos) continue;
        char wid[32] = {};
        int lx = 0, ly = 0, lw = 0, lh = 0;
        const std::size_t geo = line.rfind(")  ");
        if (std::sscanf(line.c_str(), " %31s", wid) != 1 || geo == std::string::npos ||
            std::sscanf(line.c_str() + geo + 3, "%dx%d+%d+%d", &lw, &lh, &lx, &ly) != 4)
            continue;
        if (lw * lh > w * h) id = wid, x = lx, y = ly, w = lw, h = lh;
    }
    ASSERT_FALSE(id.empty()) << printed("xwininfo -root -children");
    // Client-side decorations put an unseen margin around the window (a
    // shadow, or without a compositor a border to resize by). A compositor
    // is told its extents; without one GTK sets the window that much beyond
    // the screen's corner, the same margin on every side.
    int left = std::max(0, -x), right = left, top = std::max(0, -y), bottom = top;
    const std::string extents = printed("xprop -id " + id + " _GTK_FRAME_EXTENTS");
    if (const std::size_t eq = extents.find('='); eq != std::string::npos)
        std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
    EXPECT_GE(x + left, 0);
    EXPECT_GE(y + top, 0);
    EXPECT_LE(x + w - right, screenW) << extents;
    EXPECT_LE(y + h - bottom, screenH) << "the window runs " << (y + h - bottom - screenH)
                                       << " px below the screen\n" << extents;
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(pid), 0) << log();
}

TEST_F(AppRun, OtherLocalPagesCannotPostAndSignalsQuitInOrder) {
    const fs::path other = work_ / "other.html";
    writeFile(other, "<!DOCTYPE html><html><body><script>"
                     "orvAction('diag', {msg: 'RESULT from-other'}); orvAction('quitApp');"
                     "</script></body></html>");
    pid_t pid = start("orvAction('bootSplashDone').then(function () { return result('home'); })"
                      ".then(function () { location.href = '" + other.string() + "'; });");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog("mensaje ignorado de file://")) << log();
    ASSERT_TRUE(waitForLog("ventana principal visible")) << log();
    // A logout or kill takes the orderly way out.
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(pid), 0) << log();
    const std::string text = log();
    EXPECT_NE(text.find("JS: RESULT home"), std::string::npos) << text;
    EXPECT_EQ(text.find("RESULT from-other"), std::string::npos) << text;
    EXPECT_NE(text.find("ORV: terminando (bootPromoted=true)"), std::string::npos) << text;
}

TEST_F(AppRun, CrashedPageIsLoadedAgainWithItsScripts) {
    pid_t pid = start("orvAction('bootSplashDone'); "
                      "result('load ' + (typeof window.__ORV_VERSION__) + ' ' + window._orvCallbackId);");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog("ventana principal visible")) << log();
    auto web = descendants(pid, "WebKitWebProces");
    ASSERT_FALSE(web.empty());
    for (pid_t w : web) kill(w, SIGKILL);
    ASSERT_TRUE(waitForLog("el proceso de contenido de WebKit ha muerto: recargando")) << log();
    // The reloaded page has its globals again and its counter starts afresh.
    const auto firstLoad = log().find("RESULT load string 1");
    ASSERT_NE(firstLoad, std::string::npos) << log();
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (log().find("RESULT load string 1", firstLoad + 1) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(log().find("RESULT load string 1", firstLoad + 1), std::string::npos) << log();
    kill(pid, SIGINT);
    EXPECT_EQ(finish(pid), 0) << log();
}

TEST_F(AppRun, SecondLaunchHandsOverToTheFirst) {
    const pid_t bus = startSessionBus();
    ASSERT_GT(bus, 0);
    pid_t first = start("orvAction('bootSplashDone');");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitForLog("ventana principal visible")) << log();
    pid_t second = spawn({orv::test::inBuildTree(ORV_APP_BINARY)});
    ASSERT_GT(second, 0);
    running_.push_back(second);
    EXPECT_EQ(finish(second), 0);
    EXPECT_TRUE(waitForLog("segunda apertura: ventana al frente")) << log();
    // Only one launch banner: the second copy never started its own window.
    const std::string text = log();
    EXPECT_EQ(text.find("═══ ORV "), text.rfind("═══ ORV ")) << text;
    kill(first, SIGHUP);
    EXPECT_EQ(finish(first), 0) << log();
    kill(bus, SIGTERM);
    finish(bus);
}

}  // namespace
