// Entry point: one application per user (a second launch brings the first
// forward), the bridge, and the host that shows its page.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "adjust/frames/FrameFonts.h"
#include "app/AppHost.h"
#include "app/LaunchWaits.h"
#include "app/HostRules.h"
#include "app/InstallOffer.h"
#include "app/InstanceWait.h"
#include "app/SystemLog.h"
#include "bridge/AppBridge.h"
#include "bridge/LiveFeedService.h"
#include "imaging/LibrariesSetUp.h"
#include "platform/diag.h"
#include "platform/lang.h"
#include "platform/paths.h"

// Last: Xlib's macros (Bool, Status, None) must not reach the headers above.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace {

// Work of ours still under way when the quit ended (see AppBridge::runQuit).
bool gJobsLeftAtQuit = false;

// Ends the connection to the display server at once, for a process about
// to exit that may linger: the server then destroys every window of ours.
// GDK's own close only lets go of its reference; the connection itself ends
// when the last one goes, which objects still alive never do.
void dropDisplayConnection() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    gdk_display_flush(display);
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        ::shutdown(ConnectionNumber(gdk_x11_display_get_xdisplay(display)), SHUT_RDWR);
        return;
    }
#endif
    gdk_display_close(display);
}

constexpr const char* kAppId = "org.orvane.Orvane";

// The application, registered on the session bus (remote when another copy
// holds its name); null when it cannot be registered, said on standard error.
GtkApplication* registerApplication() {
    GtkApplication* app = gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
    GError* err = nullptr;
    if (g_application_register(G_APPLICATION(app), nullptr, &err)) return app;
    std::fprintf(stderr, "orvane: %s\n", err ? err->message : "cannot register");
    g_clear_error(&err);
    g_object_unref(app);
    return nullptr;
}

// Ends the main thread and no other: the process goes on until a thread
// that is finishing the program's own last writes ends it. Without running
// anything of the main thread's on the way out (no unwinding, no exit
// handlers), which could wait on the same share.
[[noreturn]] void endMainThreadOnly() {
    std::fflush(nullptr);
    for (;;) ::syscall(SYS_exit, 0);
}

}  // namespace

int main(int argc, char** argv) {
    orv::platform::orvNativeEN();  // the native string table, before anything reads it
    orv::imaging::setUpLibraries();  // before any worker can reach them
    orv::adjust::frames::edgeFont();  // our font joins fontconfig before any thread matches fonts
    // Run from a removable disk: offer the installation and quit, before the
    // application id is taken and before any catalog is read.
    if (orv::app::runInstallOffer()) {
        orv::platform::Diag::shared().flush();
        return 0;
    }

    orv::app::choosePagePainting();  // before any web process starts
    // A copy killed while a share held one of its reads keeps the
    // application's name on the session bus until the share answers, and
    // never answers an activation: said, and this launch waits for the name.
    if (const int silent = orv::app::silentPrimary(kAppId);
        silent > 0 && !orv::app::waitForSilentPrimary(kAppId, silent))
        return 0;
    GtkApplication* app = registerApplication();
    if (!app) return 1;
    if (g_application_get_is_remote(G_APPLICATION(app))) {
        // Another instance runs: activating it brings its window forward.
        // The activation is only queued on the bus; sent before we leave.
        g_application_activate(G_APPLICATION(app));
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app)))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(app);
        return 0;
    }
    // Everything the program keeps is in its data folder, which may lie on a
    // share that has stopped answering: said in words, never waited on in
    // silence.
    if (!orv::app::waitForDataFolder()) {
        dropDisplayConnection();
        std::_Exit(0);  // a thread of ours may still wait in the share
    }
    // The session bus makes a second launch hand over to the first; the lock
    // also covers a second session (or a machine without a session bus),
    // where that hand-over cannot happen, and a copy that has left the bus
    // but is still writing its catalog on the way out.
    if (!orv::app::waitForInstanceLock(orv::platform::dataDir() / "instance.lock")) {
        g_object_unref(app);
        return 0;
    }

    std::shared_ptr<orv::bridge::AppBridge> bridge;
    std::shared_ptr<orv::app::AppHost> host;
    orv::app::AppHost::Hooks hooks;
    hooks.loadCatalog = [&] { bridge->runStartup(); };
    hooks.afterWebView = [&] { bridge->setPageSink(host->pageSinkShared()); };
    hooks.onMessage = [&](const std::string& json) { bridge->receiveText(json); };
    hooks.onUnreadable = [&](const std::optional<std::string>& id, const std::string& why) {
        bridge->receiveUnreadable(id, why);
    };
    hooks.onPageLoad = [&] { bridge->pageLoaded(); };
    hooks.onPageGone = [&] { bridge->pageGone(); };
    hooks.willTerminate = [&] {
        orv::app::markInstanceClosing();
        gJobsLeftAtQuit = !bridge->runQuit();
    };
    hooks.beforeQuit = [&](std::function<void()> proceed) {
        // A launch from now on is told this copy is closing, not open.
        orv::app::markInstanceClosing();
        bridge->whenQuitMayProceed(std::move(proceed));
    };
    host = std::make_shared<orv::app::AppHost>(app, std::move(hooks));

    orv::bridge::BridgeOptions options;
    options.host = host;
    bridge = orv::bridge::AppBridge::create(nullptr, options);
    // Window tests stand a folder of JPEG frames in for a camera's live view.
    if (const char* frames = std::getenv("ORV_TEST_LIVE_FRAMES"); frames && *frames)
        orv::bridge::startLiveFeed(*bridge, frames, 15);

    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer h) {
        static_cast<orv::app::AppHost*>(h)->activate();
    }), host.get());
    g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer h) {
        static_cast<orv::app::AppHost*>(h)->shutdown();
    }), host.get());

    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    // The catalog is written, its lock and the write notes' let go, and the
    // log flushed by the shutdown. On either road out the windows leave the
    // screen and the instance lock goes before the process ends: a thread
    // that a share holds inside a read it has taken keeps the process, with
    // every file and connection it has open, until the share answers.
    for (GList* w = gtk_application_get_windows(app); w; w = w->next) gtk_widget_hide(GTK_WIDGET(w->data));
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    if (gJobsLeftAtQuit) {
        // Work that did not stop in time is not joined, so the quit stays
        // within its bound. The display connection is closed, so the X
        // server lets go of the windows even while the process lingers.
        dropDisplayConnection();
        if (bridge->ownWritesHeld()) {
            // The catalog's last write waits in the data folder's share: it
            // finishes when the share answers, then the lock goes and the
            // process ends; ending it now would cut the write short.
            bridge->afterOwnWrites([status] {
                orv::app::releaseInstanceLock();
                std::_Exit(status);
            });
            endMainThreadOnly();
        }
        orv::app::releaseInstanceLock();
        std::_Exit(status);
    }
    orv::bridge::stopLiveFeed(*bridge);
    bridge.reset();
    host.reset();
    g_object_unref(app);
    orv::app::releaseInstanceLock();
    return status;
}
