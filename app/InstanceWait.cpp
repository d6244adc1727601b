#include "app/InstanceWait.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <thread>

#include "platform/lang.h"

namespace orv::app {

namespace {

constexpr const char* kClosing = "Orvane se está cerrando…";
constexpr const char* kStillOpen = "Ya hay otra copia abierta con este catálogo";
// Our own word, not GTK's stock label: that one follows the system's locale,
// not the language chosen in the program.
constexpr const char* kClose = "Cerrar";

struct Waiting {
    const std::function<bool()>* tryLock;
    GtkWidget* dialog;
    gint64 deadline;
    bool locked = false;
    guint timer = 0;
};

gboolean retry(gpointer data) {
    auto* w = static_cast<Waiting*>(data);
    if ((*w->tryLock)()) {
        w->locked = true;
        w->timer = 0;
        gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
    }
    if (g_get_monotonic_time() < w->deadline) return G_SOURCE_CONTINUE;
    // Still held: the other copy is not quitting, it is open.
    w->timer = 0;
    g_object_set(w->dialog, "text", platform::orvNL(kStillOpen).c_str(), nullptr);
    return G_SOURCE_REMOVE;
}

bool waitWithoutDisplay(const std::function<bool()>& tryLock) {
    std::fprintf(stderr, "orvane: %s\n", platform::orvNL(kClosing).c_str());
    const auto deadline = std::chrono::steady_clock::now() + kInstanceWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kInstanceRetryEvery);
        if (tryLock()) return true;
    }
    std::fprintf(stderr, "orvane: %s\n", platform::orvNL(kStillOpen).c_str());
    return false;
}

}  // namespace

bool waitForInstanceLock(const std::function<bool()>& tryLock) {
    if (tryLock()) return true;
    if (!gtk_init_check(nullptr, nullptr)) return waitWithoutDisplay(tryLock);

    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                               platform::orvNL(kClosing).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), platform::orvNL(kClose).c_str(), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvane");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    Waiting w{&tryLock, dialog, g_get_monotonic_time() + std::chrono::microseconds(kInstanceWaitLimit).count()};
    w.timer = g_timeout_add(guint(kInstanceRetryEvery.count()), retry, &w);
    gtk_dialog_run(GTK_DIALOG(dialog));  // until locked, or the user closes it
    if (w.timer) g_source_remove(w.timer);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return w.locked;
}

}  // namespace orv::app
