// Actions that act on the host itself: the window title, the lights-out
// look, the end of the splash, mail, the clipboard, the UI language and
// quitting. Each answers at once (quitApp never answers) and leaves the
// window work to a later main-context turn, through HostServices, holding
// the bridge weakly.
#include <glib.h>

#include <string>

#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "bridge/actions/window_actions.h"
#include "library/Catalog.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "platform/unicode.h"

namespace orv::bridge {

namespace {

const boost::json::object& ok() {
    static const boost::json::object o{{"ok", true}};
    return o;
}

// Runs `fn(host)` on a later main-context turn, while the bridge exists.
template <class Fn>
void laterOnMain(AppBridge& bridge, Fn fn) {
    platform::mainqueue::post(platform::whileAlive(bridge.weak(), [fn = std::move(fn)](AppBridge& b) {
        fn(b.host());
    }));
}

std::string escaped(const std::string& s, const char* allowed) {
    gchar* e = g_uri_escape_string(s.c_str(), allowed, FALSE);
    std::string out = e ? e : "";
    g_free(e);
    return out;
}

}  // namespace

std::string windowTitleFor(const std::string& nombre) {
    const std::string name = platform::firstGraphemes(platform::trimWhitespace(nombre), 60);
    return name.empty() ? "Orvane" : "Orvane — " + name;
}

std::string mailtoURL(const std::string& to, const std::string& subject, const std::string& body) {
    // "?" and "#" in the address are escaped, so the page cannot add headers
    // (cc, bcc) through `to`; "&", "=" and "+" are escaped in the values.
    return "mailto:" + escaped(to, "@!$'()*,;:") + "?subject=" + escaped(subject, "!$'()*,;:@/?") +
           "&body=" + escaped(body, "!$'()*,;:@/?");
}

void installWindowActions(AppBridge& bridge) {
    bridge.handle("tituloVentana", [](Request& r) {
        const std::string title = windowTitleFor(r.str("nombre"));
        r.reply(ok());
        platform::mainqueue::post([weak = r.bridge().weak(), title] {
            // The title is remembered for the next start even when the
            // window is already gone.
            if (auto b = weak.lock()) b->host().setWindowTitle(title);
            platform::Prefs::shared().setString("orvTituloVentana", title);
        });
    });
    bridge.handle("lucesFuera", [](Request& r) {
        const long long nivel = r.truncated("nivel", 0);
        r.reply(ok());
        laterOnMain(r.bridge(), [nivel](HostServices& h) { h.setLightsOut(nivel); });
    });
    bridge.handle("bootSplashDone", [](Request& r) {
        // The page sends this once its first listing is shown, the notice of
        // a recovered catalog with it.
        if (auto catalog = r.bridge().service<library::Catalog>()) catalog->recoveryNoticeShown();
        r.reply(ok());
        // It listens now: what the page before it was still owed is said.
        r.bridge().pageReady();
        laterOnMain(r.bridge(), [](HostServices& h) { h.promoteFromSplash(); });
    });
    bridge.handle("openMailto", [](Request& r) {
        std::string url = mailtoURL(r.str("to"), r.str("subject"), r.str("body"));
        r.reply(ok());
        laterOnMain(r.bridge(), [url](HostServices& h) { h.openURL(url); });
    });
    bridge.handle("copyToClipboard", [](Request& r) {
        std::string text = r.str("text");
        r.reply(ok());
        laterOnMain(r.bridge(), [text](HostServices& h) { h.copyToClipboard(text); });
    });
    bridge.handle("setUILang", [](Request& r) {
        const std::string lang = r.str("lang", "es");
        r.reply(ok());
        if (lang != "en" && lang != "es") return;
        platform::Prefs::shared().setString("orv_lang", lang);
        laterOnMain(r.bridge(), [](HostServices& h) { h.rebuildMainMenu(); });
    });
    bridge.handle("quitApp", [](Request& r) {
        laterOnMain(r.bridge(), [](HostServices& h) { h.quit(); });
    });
}

}  // namespace orv::bridge
