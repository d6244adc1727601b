#include "app/LaunchWaits.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "library/DataFolderLock.h"
#include "platform/diag.h"
#include "platform/lang.h"
#include "platform/paths.h"

namespace orv::app {

namespace {

constexpr const char* kDataFolderSilent =
    "La carpeta de datos de Orvane no responde; Orvane arrancará en cuanto responda: {v}";
constexpr const char* kSilentCopy =
    "Una copia de Orvane (pid {v}) tiene la carpeta de datos y no responde; Orvane arrancará en cuanto la suelte";
// Our own word, not GTK's stock label: that one follows the system's locale,
// not the language chosen in the program.
constexpr const char* kClose = "Cerrar";
constexpr guint kAskEveryMs = 100;

// Standard error first: the log's first use may look for its marker in the
// data folder, within the bound.
void tell(const std::string& logTag, const std::string& words) {
    std::fprintf(stderr, "orvane: %s\n", words.c_str());
    platform::Diag::shared().log(logTag + ": " + words);
    platform::Diag::shared().flush();
}

struct Showing {
    const std::function<bool()>* done;
    GtkWidget* dialog;
    bool over = false;
    guint timer = 0;
};

gboolean askAgain(gpointer data) {
    auto* w = static_cast<Showing*>(data);
    if (!(*w->done)()) return G_SOURCE_CONTINUE;
    w->over = true;
    w->timer = 0;
    gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_OK);
    return G_SOURCE_REMOVE;
}

// Shows `words` until `done` gives true (asked every kAskEveryMs) or the
// photographer closes the window; without a display, waits for `done`.
bool showUntil(const std::string& words, const std::function<bool()>& done) {
    if (!gtk_init_check(nullptr, nullptr)) {
        while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(kAskEveryMs));
        return true;
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", words.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), platform::orvNL(kClose).c_str(), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvane");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    Showing w{&done, dialog};
    w.timer = g_timeout_add(kAskEveryMs, askAgain, &w);
    gtk_dialog_run(GTK_DIALOG(dialog));
    if (w.timer) g_source_remove(w.timer);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return w.over;
}

// The process that owns the name `id` on the session bus; 0 when none does
// (or there is no session bus). Asked on a connection of its own, before the
// application registers: a registration beside an owner that cannot answer
// waits for its list of actions until the bus's timeout, then fails.
int busOwner(const char* id) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 0;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (!r) return 0;
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    return int(pid);
}

}  // namespace

bool waitForDataFolder() {
    const auto question = platform::askDataFolder();
    if (question->waitWithin(platform::kOwnFolderBound)) return true;
    const std::string words = platform::orvNL(kDataFolderSilent, platform::dataDirPath().string());
    tell("CARPETA DE DATOS", words);
    if (!showUntil(words, [&question] { return question->answered(); })) {
        // The photographer's own choice: for the log alone.
        platform::Diag::shared().log("CARPETA DE DATOS: se cierra sin esperar más");
        platform::Diag::shared().flush();
        return false;
    }
    platform::Diag::shared().log("CARPETA DE DATOS: responde; se arranca");
    return true;
}

std::string silentCopyWords(int pid) { return platform::orvNL(kSilentCopy, std::to_string(pid)); }

int silentPrimary(const char* appId) {
    const int pid = busOwner(appId);
    return pid > 0 && library::DataFolderLock::processIsEnding(pid) ? pid : 0;
}

bool waitForSilentPrimary(const char* appId, int pid) {
    const std::string words = silentCopyWords(pid);
    tell("INSTANCIA", words);
    if (!showUntil(words, [appId, pid] { return busOwner(appId) != pid; })) return false;
    platform::Diag::shared().log("INSTANCIA: la copia que no respondía se ha ido; se arranca");
    return true;
}

}  // namespace orv::app
