// The window actions against a host without a window: what each answers,
// what reaches the host afterwards, and what is stored.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "bridge/actions/window_actions.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"

namespace {

using namespace orv;

// Keeps each reply in arrival order as a (callbackId, json) pair; page calls are dropped, so these
// tests check only replies and the stub host's state.
struct Recorded : bridge::PageSink {
    std::vector<std::pair<std::string, std::string>> replies;
    void deliverReply(const std::string& id, const std::string& json) override { replies.emplace_back(id, json); }
    void callPage(const std::string&, const std::string&) override {}
};

// Each Fixture has its own TempHome, so prefs stored by one case are not seen by the next. The
// bridge is created with installGroups false and then gets only the window actions, and the
// StubHost records what reaches the host.
struct Fixture {
    test::TempHome home;
    std::shared_ptr<Recorded> sink = std::make_shared<Recorded>();
    std::shared_ptr<bridge::StubHost> host = std::make_shared<bridge::StubHost>();
    std::shared_ptr<bridge::AppBridge> bridge;

    Fixture() {
        bridge::BridgeOptions opts;
        opts.host = host;
        opts.installGroups = false;
        bridge = bridge::AppBridge::create(sink, opts);
        bridge::installWindowActions(*bridge);
    }
    // Sends one message and runs the main context until it is quiet.
    void send(const std::string& json) {
        bridge->receiveText(json);
        // Runs queued main-context work until a pass runs nothing, so replies and host effects
        // posted by the action are in place before the checks.
        while (platform::mainqueue::runPending() > 0) {}
    }
    // Gives an empty string before any reply, so comparing it with {"ok":true} fails instead of
    // throwing.
    std::string lastReply() const { return sink->replies.empty() ? "" : sink->replies.back().second; }
    std::optional<std::string> pref(const char* key) const { return platform::Prefs::shared().getString(key); }
};

// Concatenates n copies of s; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A name is trimmed, cut to 60 characters and put after "Orvane — ": 100 x's keep 60. A blank,
// missing or non-string name leaves "Orvane" alone. The same title goes to the host and to the
// pref orvTituloVentana.
TEST(WindowActions, TitleIsTrimmedCutAndStored) {
    const std::string hundred(100, 'x');
    struct Case { std::string message; std::string title; };
    const Case cases[] = {
        {R"({"callbackId":"c","action":"tituloVentana","nombre":"  Rollo 12 \n"})", "Orvane — Rollo 12"},
        {R"({"callbackId":"c","action":"tituloVentana","nombre":")" + hundred + R"("})",
         "Orvane — " + std::string(60, 'x')},
        {R"({"callbackId":"c","action":"tituloVentana","nombre":"   "})", "Orvane"},
        {R"({"callbackId":"c","action":"tituloVentana"})", "Orvane"},
        {R"({"callbackId":"c","action":"tituloVentana","nombre":7})", "Orvane"},
        // 60 user-perceived characters, not 60 bytes
        {R"({"callbackId":"c","action":"tituloVentana","nombre":")" + repeat("é", 70) + R"("})",
         "Orvane — " + repeat("é", 60)},
    };
    // A fresh fixture per case, since the stored title would otherwise carry over.
    for (const Case& c : cases) {
        Fixture f;
        f.send(c.message);
        EXPECT_EQ(f.lastReply(), R"({"ok":true})");
        EXPECT_EQ(f.host->windowTitle, c.title);
        EXPECT_EQ(f.pref("orvTituloVentana").value_or("<none>"), c.title);
    }
}

// The level is cut toward zero: 1.9 gives 1, 0.7 gives 0 and -3 stays -3. The string "1" gives 0.
TEST(WindowActions, LightsOutTruncatesItsLevel) {
    struct Case { const char* nivel; long long expected; };
    const Case cases[] = {{"1", 1}, {"2", 2}, {"0", 0}, {"-3", -3}, {"0.7", 0}, {"1.9", 1}, {"\"1\"", 0}};
    for (const Case& c : cases) {
        Fixture f;
        // A starting value of 99 shows that a result of 0 was written by the action.
        f.host->lightsOut = 99;
        f.send(std::string(R"({"callbackId":"c","action":"lucesFuera","nivel":)") + c.nivel + "}");
        EXPECT_EQ(f.lastReply(), R"({"ok":true})");
        EXPECT_EQ(f.host->lightsOut, c.expected) << c.nivel;
    }
}

// Only the exact codes "en" and "es" are stored and rebuild the menus once, and a missing lang
// counts as "es". Any other code is still answered ok, but nothing is stored and nothing is
// rebuilt.
TEST(WindowActions, UILanguageOnlyTakesExactCodes) {
    struct Case { const char* param; const char* stored; int rebuilds; };
    const Case cases[] = {
        {R"(,"lang":"en")", "en", 1},
        {R"(,"lang":"es")", "es", 1},
        {"", "es", 1},                 // missing: the default "es"
        {R"(,"lang":"fr")", "<none>", 0},
        {R"(,"lang":"EN")", "<none>", 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.send(std::string(R"({"callbackId":"c","action":"setUILang")") + c.param + "}");
        EXPECT_EQ(f.lastReply(), R"({"ok":true})") << c.param;
        EXPECT_EQ(f.pref("orv_lang").value_or("<none>"), c.stored) << c.param;
        EXPECT_EQ(f.host->menuRebuilds, c.rebuilds) << c.param;
    }
}

// One fixture for all steps, so replies pile up in order.
TEST(WindowActions, HostActionsAnswerThenAct) {
    Fixture f;
    f.send(R"({"callbackId":"a","action":"bootSplashDone"})");
    f.send(R"({"callbackId":"b","action":"bootSplashDone"})");
    EXPECT_EQ(f.host->promotions, 2);  // the host's promotion acts once itself
    f.send(R"({"callbackId":"c","action":"copyToClipboard","text":"línea\ndos"})");
    EXPECT_EQ(f.host->clipboard, "línea\ndos");
    // A message with no text sets the clipboard to an empty string.
    f.send(R"({"callbackId":"d","action":"copyToClipboard"})");
    EXPECT_EQ(f.host->clipboard, "");
    f.send(R"({"callbackId":"e","action":"quitApp"})");
    EXPECT_TRUE(f.host->quitRequested);
    std::vector<std::string> ids;
    for (auto& [id, json] : f.sink->replies) {
        ids.push_back(id);
        EXPECT_EQ(json, R"({"ok":true})");
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));  // quitApp never answers
}

// Each part is percent-encoded on its own: '&' becomes %26, '=' %3D, '+' %2B, a space %20 and a
// newline %0A. A '?' in the address becomes %3F, so it cannot start the query, but in the subject
// it stays. Empty parts still give subject= and body=.
TEST(WindowActions, MailtoKeepsEveryPartInItsPlace) {
    struct Case { const char* to; const char* subject; const char* body; const char* url; };
    const Case cases[] = {
        {"", "", "", "mailto:?subject=&body="},
        {"ana@example.org", "Hola ORV", "a&b=c+d", "mailto:ana@example.org?subject=Hola%20ORV&body=a%26b%3Dc%2Bd"},
        // an address cannot smuggle in extra headers
        {"x@y.z?bcc=evil@w.v", "s", "b", "mailto:x@y.z%3Fbcc%3Devil@w.v?subject=s&body=b"},
        {"a@b.c", "¿Qué?", "l1\nl2", "mailto:a@b.c?subject=%C2%BFQu%C3%A9?&body=l1%0Al2"},
    };
    for (const Case& c : cases) EXPECT_EQ(bridge::mailtoURL(c.to, c.subject, c.body), c.url);

    Fixture f;
    // With no body in the message, the URL still ends in an empty body=.
    f.send(R"({"callbackId":"m","action":"openMailto","to":"a@b.c","subject":"s"})");
    EXPECT_EQ(f.lastReply(), R"({"ok":true})");
    EXPECT_EQ(f.host->openedURLs, (std::vector<std::string>{"mailto:a@b.c?subject=s&body="}));
}

}  // namespace
