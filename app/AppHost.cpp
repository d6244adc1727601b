#include "app/AppHost.h"

#include <glib-unix.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "app/HostRules.h"
#include "app/InstanceWait.h"
#include "app/SystemLog.h"
#include "platform/camera/PtpDaemon.h"
#include "platform/diag.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/prefs.h"
#include "platform/version.h"

namespace orv::app {

namespace {

constexpr int kMinWidth = 1280, kMinHeight = 720;

// The window style of the host: the main window's dark ground, and the
// lights-out look of its title bar. Where no compositor draws the window's
// shadow, what shows through the transparent bar is the decoration's own
// ground, so that turns black too.
constexpr const char* kHostCss = R"CSS(
window.orv-main { background-color: rgb(20, 20, 20); }
window menubar { background-color: #1d1d1d; color: #d8d4cc; }
window.orv-lights-black { background-color: #000; }
window.orv-lights-black decoration { background-color: #000; border-color: #000; }
window.orv-lights headerbar { background: transparent; box-shadow: none; border-color: transparent; }
window.orv-splash { background-color: transparent; }
)CSS";

GdkRectangle visibleFrame(int fallbackWidth, int fallbackHeight) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle r = {0, 0, fallbackWidth, fallbackHeight};
    if (monitor) gdk_monitor_get_workarea(monitor, &r);
    return r;
}

std::string rectText(const GdkRectangle& r) {
    return "{{" + std::to_string(r.x) + ", " + std::to_string(r.y) + "}, {" + std::to_string(r.width) + ", " +
           std::to_string(r.height) + "}}";
}

void addClass(GtkWindow* w, const char* cls, bool on) {
    GtkStyleContext* sc = gtk_widget_get_style_context(GTK_WIDGET(w));
    if (on) gtk_style_context_add_class(sc, cls);
    else gtk_style_context_remove_class(sc, cls);
}

}  // namespace

std::string applicationPagePath() {
    if (const char* env = std::getenv("ORV_APP_PAGE"); env && *env) return env;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "web/app.html";
    exe[n] = '\0';
    return (std::filesystem::path(exe).parent_path() / "web" / "app.html").string();
}

AppHost::AppHost(GtkApplication* app, Hooks hooks)
    : app_(app), hooks_(std::move(hooks)), alive_(std::make_shared<AppHost*>(this)) {}

AppHost::~AppHost() {
    *alive_ = nullptr;
    web_.reset();
    if (menubar_) g_object_unref(menubar_);
}

void AppHost::activate() {
    if (launched_) {
        // A second launch of the program lands here: show what we have.
        if (splash_) gtk_window_present(splash_);
        else if (window_) gtk_window_present(window_);
        platform::Diag::shared().log("segunda apertura: ventana al frente");
        return;
    }
    launched_ = true;
    systemLog("ORV: arranque, versión " + platform::appVersion());
    platform::Diag::shared().log("═══ ORV " + platform::appVersion() + " · arranque");

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kHostCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    installSignalHandlers();
    // Before anything may pause the camera monitor: undo a crashed run's
    // pause and make sure a crash of this run undoes its own.
    platform::camera::resumeMonitorAtLaunch();
    installMenuActions();
    rebuildMainMenu();
    buildMainWindow();

    if (hooks_.loadCatalog) hooks_.loadCatalog();

    PageGlobals& globals = globals_;
    globals.version = platform::appVersion();
    globals.testers = ORV_STAMP_TESTERS[0] == '1';
    globals.trabajo = ORV_STAMP_TRABAJO[0] == '1';
    globals.idiomaSistema = platform::orvIdiomaDelSistema();
    globals.soporte = ORV_SUPPORT_EMAIL;
    globals.idioma = platform::orvNativeLang();
    globals.forwardErrors = platform::Diag::shared().activo();
    WebHost::Callbacks cb;
    cb.onMessage = [this](const std::string& json) {
        if (hooks_.onMessage) hooks_.onMessage(json);
    };
    cb.onUnreadable = [this](const std::optional<std::string>& id, const std::string& why) {
        if (hooks_.onUnreadable) hooks_.onUnreadable(id, why);
    };
    cb.onFileDrop = [this](const std::vector<std::string>& paths) {
        // The page gets each path as the file system names it: a name that is
        // not UTF-8 travels as escapes and comes back whole, so the import can
        // tell the user about that file instead of not finding it.
        boost::json::array list;
        for (const auto& p : paths) list.emplace_back(p);
        if (auto text = json::writeKeepingBytes(boost::json::array{list})) web_->callPage("_orvHandleDrop", *text);
    };
    cb.onPageLoad = [this] {
        // Every new document starts in its boot look, a reload after a
        // crash of the web process included.
        pageInBootLook_ = true;
        if (hooks_.onPageLoad) hooks_.onPageLoad();
    };
    cb.onPageGone = [this] {
        if (hooks_.onPageGone) hooks_.onPageGone();
    };
    web_ = std::make_shared<WebHost>(globals, std::move(cb));
    web_->registerMessageHandler();
    if (hooks_.afterWebView) hooks_.afterWebView();

    web_->loadPage(applicationPagePath());
    buildSplash();

    std::weak_ptr<AppHost*> weak = alive_;
    auto later = [](guint ms, std::weak_ptr<AppHost*> w, void (*fn)(AppHost&)) {
        struct Job { std::weak_ptr<AppHost*> w; void (*fn)(AppHost&); };
        g_timeout_add_full(G_PRIORITY_DEFAULT, ms, [](gpointer d) -> gboolean {
            auto* job = static_cast<Job*>(d);
            if (auto h = job->w.lock(); h && *h) job->fn(**h);
            return G_SOURCE_REMOVE;
        }, new Job{std::move(w), fn}, [](gpointer d) { delete static_cast<Job*>(d); });
    };
    // The fallback when the page never says it has booted.
    later(8000, weak, [](AppHost& h) { h.promoteFromSplash(); });
}

void AppHost::buildMainWindow() {
    const GdkRectangle frame = visibleFrame(1440, 810);
    window_ = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    addClass(window_, "orv-main", true);
    header_ = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_header_bar_set_show_close_button(header_, TRUE);
    gtk_window_set_titlebar(window_, GTK_WIDGET(header_));
    gtk_widget_show(GTK_WIDGET(header_));

    const std::string title = platform::Prefs::shared().getString("orvTituloVentana").value_or("Orvane");
    gtk_window_set_title(window_, title.c_str());
    gtk_header_bar_set_title(header_, title.c_str());
    // The sizes given here are the content's: the header bar is drawn above
    // it, inside the screen's visible frame too, so the window fits a
    // laptop's screen whole instead of running off its bottom edge. The
    // minimum gives way only where the screen itself is smaller.
    int titlebar = 0;
    gtk_widget_get_preferred_height(GTK_WIDGET(header_), nullptr, &titlebar);
    const int fitsWidth = frame.width, fitsHeight = std::max(frame.height - titlebar, 1);
    const int minWidth = std::min(kMinWidth, fitsWidth), minHeight = std::min(kMinHeight, fitsHeight);
    gtk_widget_set_size_request(GTK_WIDGET(window_), minWidth, minHeight);
    gtk_window_set_default_size(window_, std::max(fitsWidth, minWidth), std::max(fitsHeight, minHeight));
    gtk_window_move(window_, frame.x, frame.y);

    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), content_);
    gtk_widget_show(content_);

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<AppHost*>(self)->quit();  // closing the main window quits
        return TRUE;
    }), this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                         static_cast<AppHost*>(self)->fullscreen_ =
                             (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         return FALSE;
                     }), this);
}

void AppHost::buildSplash() {
    const GdkRectangle frame = visibleFrame(1440, 900);
    const Size size = splashSize(frame.width);
    splash_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(splash_, app_);
    gtk_window_set_decorated(splash_, FALSE);
    gtk_window_set_skip_taskbar_hint(splash_, TRUE);
    gtk_window_set_type_hint(splash_, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_title(splash_, "Orvane");
    addClass(splash_, "orv-splash", true);
    // Rounded corners need a compositor; without one the page's own ground shows.
    GdkScreen* screen = gdk_screen_get_default();
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(GTK_WIDGET(splash_), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(splash_), TRUE);
    }
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    gtk_window_set_default_size(splash_, w, h);
    gtk_window_move(splash_, frame.x + (frame.width - w) / 2, frame.y + (frame.height - h) / 2);
    gtk_container_add(GTK_CONTAINER(splash_), web_->widget());
    gtk_widget_show(web_->widget());
    g_signal_connect(splash_, "delete-event", G_CALLBACK(gtk_true), nullptr);
    gtk_window_present(splash_);
}

void AppHost::promoteFromSplash() {
    if (!window_ || !web_) return;
    if (bootPromoted_) {
        // The window is promoted once; a page loaded again since (its web
        // process died) leaves its boot look when it says it has booted,
        // as the first one did.
        if (pageInBootLook_) {
            pageInBootLook_ = false;
            web_->evaluate(kBootDoneScript);
            platform::Diag::shared().log("página cargada de nuevo: arranque terminado");
        }
        return;
    }
    bootPromoted_ = true;
    pageInBootLook_ = false;
    GtkWidget* view = web_->widget();
    g_object_ref(view);
    if (GtkWidget* parent = gtk_widget_get_parent(view)) gtk_container_remove(GTK_CONTAINER(parent), view);
    gtk_box_pack_start(GTK_BOX(content_), view, TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_widget_set_opacity(GTK_WIDGET(window_), 0.0);
    gtk_window_present(window_);
    web_->evaluate(kBootDoneScript);

    // Reveal after the second painted frame with the new classes, or after
    // 0.9 s at the latest; whichever comes first, it runs once.
    std::weak_ptr<AppHost*> weak = alive_;
    web_->callAsync(kTwoFramesBody, nullptr, [weak](bool, const std::string&) {
        if (auto h = weak.lock(); h && *h) (*h)->reveal();
    });
    auto* w = new std::weak_ptr<AppHost*>(weak);
    g_timeout_add_full(G_PRIORITY_DEFAULT, 900, [](gpointer d) -> gboolean {
        if (auto h = static_cast<std::weak_ptr<AppHost*>*>(d)->lock(); h && *h) (*h)->reveal();
        return G_SOURCE_REMOVE;
    }, w, [](gpointer d) { delete static_cast<std::weak_ptr<AppHost*>*>(d); });
}

void AppHost::reveal() {
    if (revealed_) return;
    revealed_ = true;
    if (splash_) {
        gtk_widget_destroy(GTK_WIDGET(splash_));
        splash_ = nullptr;
    }
    auto* w = new std::weak_ptr<AppHost*>(alive_);
    g_timeout_add_full(G_PRIORITY_DEFAULT, 90, [](gpointer d) -> gboolean {
        auto h = static_cast<std::weak_ptr<AppHost*>*>(d)->lock();
        if (!h || !*h) return G_SOURCE_REMOVE;
        AppHost& self = **h;
        gtk_widget_set_opacity(GTK_WIDGET(self.window_), 1.0);
        gtk_window_present(self.window_);
        int x, y, wd, ht;
        gtk_window_get_position(self.window_, &x, &y);
        gtk_window_get_size(self.window_, &wd, &ht);
        const GdkRectangle visible = visibleFrame(0, 0);
        systemLog("ORV: ventana " + rectText({x, y, wd, ht}) + " / visible " + rectText(visible));
        platform::Diag::shared().log("ventana principal visible");
        return G_SOURCE_REMOVE;
    }, w, [](gpointer d) { delete static_cast<std::weak_ptr<AppHost*>*>(d); });
}

void AppHost::setWindowTitle(const std::string& title) {
    if (!window_) return;
    gtk_window_set_title(window_, title.c_str());
    gtk_header_bar_set_title(header_, title.c_str());  // the centred title
}

void AppHost::setLightsOut(long long nivel) {
    if (!window_) return;
    const bool dark = nivel > 0;
    addClass(window_, "orv-main", false);  // from now on the look follows the page
    addClass(window_, "orv-lights", dark);
    addClass(window_, "orv-lights-black", nivel >= 1);
    // The centred title and the window buttons disappear with the bar's colour.
    gtk_header_bar_set_show_close_button(header_, !dark);
    if (dark) gtk_header_bar_set_custom_title(header_, gtk_label_new(""));
    else gtk_header_bar_set_custom_title(header_, nullptr);
}

void AppHost::openURL(const std::string& url) { openInDefaultApp(url); }

void AppHost::copyToClipboard(const std::string& text) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_clear(cb);
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(cb);
}

namespace {
// A copy that is quitting no longer answers activations: it gives up its bus
// name at once, so a launch during the quit becomes the new copy (and waits
// for the instance lock, saying so) instead of activating this one.
void releaseBusName(GApplication* app) {
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const char* id = g_application_get_application_id(app);
    if (!bus || !id) return;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
    if (r) g_variant_unref(r);
}
}  // namespace

bool AppHost::waitSaying(const std::string& words, std::chrono::milliseconds limit, const std::function<bool()>& done) {
    return waitShowing(words, limit, done);
}

void AppHost::quit() {
    if (quitting_) return;
    quitting_ = true;
    releaseBusName(G_APPLICATION(app_));
    auto end = [app = app_] { g_application_quit(G_APPLICATION(app)); };
    if (hooks_.beforeQuit) hooks_.beforeQuit(end);
    else end();
}

void AppHost::shutdown() {
    if (terminated_) return;
    terminated_ = true;
    const std::string line = std::string("ORV: terminando (bootPromoted=") + (bootPromoted_ ? "true" : "false") + ")";
    systemLog(line);
    platform::Diag::shared().log(line);
    if (hooks_.willTerminate) hooks_.willTerminate();
    platform::Diag::shared().flush();
}

gboolean AppHost::onTerminationSignal(gpointer self) {
    // A logout or kill takes the same path as the Quit menu, so the pending
    // catalog save is written before the process ends.
    static_cast<AppHost*>(self)->quit();
    return G_SOURCE_CONTINUE;
}

void AppHost::installSignalHandlers() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, onTerminationSignal, this);
}

GtkWindow* AppHost::hostWindow() const {
    if (web_) {
        GtkWidget* top = gtk_widget_get_toplevel(web_->widget());
        if (GTK_IS_WINDOW(top) && gtk_widget_get_visible(top)) return GTK_WINDOW(top);
    }
    if (window_ && gtk_widget_get_visible(GTK_WIDGET(window_))) return window_;
    if (GtkWindow* active = gtk_application_get_active_window(app_)) return active;
    for (GList* l = gtk_application_get_windows(app_); l; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data))) return GTK_WINDOW(l->data);
    return nullptr;
}

}  // namespace orv::app
