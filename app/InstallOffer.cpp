/*
 * Decides, when the program runs from removable media, whether to go on launching, hand off to
 * another copy, or offer to copy itself into the user's applications folder. runInstallOffer finds
 * the running executable and its bundle, checks for a running copy by its session bus name or
 * instance lock, and lets inst::decide choose. Each hand-off (activating the running copy, or
 * starting the installed one) is followed by leave, which detaches the image the bundle came on.
 * It returns false only when nothing was done: no executable, no bundle, not on removable media,
 * or startNormally.
 */
#include "app/InstallOffer.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "app/InstanceWait.h"
#include "platform/diag.h"
#include "platform/files.h"
#include "platform/install.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "platform/version.h"

namespace orv::app {

namespace fs = std::filesystem;
namespace inst = platform::install;

namespace {

// Writes only while diagnostics are active.
void note(const std::string& line) {
    auto& d = platform::Diag::shared();
    if (d.activo()) d.log(line);
}

// realpath resolves symlinks and allocates its own buffer, which is freed once copied into the
// path; none when resolution fails.
std::optional<fs::path> runningExecutable() {
    char* real = ::realpath("/proc/self/exe", nullptr);
    if (!real) return std::nullopt;
    fs::path p(real);
    ::free(real);
    return p;
}

GDBusConnection* sessionBus() {
    // Connected once, on the first call, and reused; if that first connection fails, the null
    // stays for the whole process.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

bool busNameOwned() {
    GDBusConnection* bus = sessionBus();
    if (!bus) return false;
    // Asks the bus daemon whether any process owns the application id, waiting at most one second;
    // an error or timeout reads as not owned.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", inst::kAppId),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
}

void activateRunningCopy() {
    // A throwaway application under the same id: when another process already owns the name,
    // registering makes this one remote and activate is forwarded to the owner.
    GApplication* app = g_application_new(inst::kAppId, G_APPLICATION_DEFAULT_FLAGS);
    if (g_application_register(app, nullptr, nullptr) && g_application_get_is_remote(app)) {
        g_application_activate(app);
        // Flushes before the unref so the activation leaves this process before it goes on.
        if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(app);
}

// Starts the installed copy without a shell. Under test the start is only
// logged: the copy would open a whole window of its own.
void startInstalled(const fs::path& exe) {
    if (std::getenv("ORV_TEST_ALERT_ANSWER")) {
        note("UBICACIÓN se abriría " + exe.string());
        return;
    }
    const std::string path = exe.string();
    // argv points into path, which outlives the call; the child inherits this process's directory
    // and environment.
    gchar* argv[] = {const_cast<gchar*>(path.c_str()), nullptr};
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
        note(std::string("UBICACIÓN no se pudo abrir la de Aplicaciones: ") + (err ? err->message : "?"));
        g_clear_error(&err);
    }
}

// After the quit, a small shell detaches the image the bundle came on. The
// mount point is the script's $0, never part of its text.
void leave(const fs::path& bundle) {
    const auto mountinfo = platform::readFile("/proc/self/mountinfo");
    const auto mount = mountinfo ? inst::loopMountOf(bundle, *mountinfo) : std::nullopt;
    // Nothing to detach when mountinfo is unreadable or loopMountOf finds no mount for the bundle.
    if (!mount) return;
    const std::string m = mount->string();
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(inst::kDetachScript),
                     const_cast<gchar*>(m.c_str()), nullptr};
    // Started and left alone: no error is collected.
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
}

// 1: the first button, 2: any other answer. ORV_TEST_ALERT_ANSWER answers
// without showing anything; without a display the answer is "quit".
int ask(const std::string& message, const std::string& detail, const std::string& first, const std::string* second) {
    if (const char* a = std::getenv("ORV_TEST_ALERT_ANSWER"); a && *a) return std::string(a) == "1" ? 1 : 2;
    if (!gtk_init_check(nullptr, nullptr)) return 2;
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                          message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Orvane");
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    // The other answer is added first so the default button comes last; closing the dialog gives a
    // negative response, which reads as 2 below.
    if (second) gtk_dialog_add_button(GTK_DIALOG(d), second->c_str(), 2);
    gtk_dialog_add_button(GTK_DIALOG(d), first.c_str(), 1);
    gtk_dialog_set_default_response(GTK_DIALOG(d), 1);
    const int r = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    while (gtk_events_pending()) gtk_main_iteration();
    return r == 1 ? 1 : 2;
}

void revealInFileManager(const fs::path& bundle) {
    GDBusConnection* bus = sessionBus();
    if (!bus) return;
    gchar* uri = g_filename_to_uri(bundle.c_str(), nullptr, nullptr);
    if (!uri) return;
    const gchar* uris[] = {uri, nullptr};
    // Asks the file manager to show the bundle, with an empty startup id and a two-second timeout;
    // the reply and any error are dropped.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                                              nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_free(uri);
}

}  // namespace

bool runInstallOffer() {
    const auto exe = runningExecutable();
    if (!exe) return false;
    const auto bundle = inst::bundleOf(*exe);
    if (!inst::onRemovableMedia(*exe) || !bundle) return false;  // the common case: nothing asked

    const fs::path dest = inst::destinationFor(*bundle, g_get_home_dir());
    const auto installed = inst::readBundleVersion(dest);
    const std::string current = platform::appVersion();
    note(inst::firstLogLine(*bundle, current, installed));

    // Either sign counts: the bus name owned, or the instance lock held by another process.
    const bool running = busNameOwned() || inst::lockHeldElsewhere(platform::dataDir() / "instance.lock");
    switch (inst::decide({*exe, true, running, installed, current})) {
    case inst::Choice::startNormally:
        return false;
    case inst::Choice::activateRunning: {
        // Every running copy holds the instance lock and names itself in it.
        const auto other = instanceHolder(platform::dataDir() / "instance.lock").executable;
        // When the lock names no executable, the log shows "?".
        const auto otherBundle = other ? inst::bundleOf(*other) : std::nullopt;
        note("UBICACIÓN ya hay un ORV abierto (" + (otherBundle ? otherBundle->string() : std::string("?")) +
             "): se le pasa el foco");
        activateRunningCopy();
        leave(*bundle);
        return true;
    }
    case inst::Choice::openInstalled:
        note("UBICACIÓN se abre la de Aplicaciones (" + *installed + ")");
        startInstalled(dest / inst::kExecutable);
        leave(*bundle);
        return true;
    case inst::Choice::offer:
        break;
    }

    const auto texts = inst::offerTexts(installed);
    // Any answer but copy, including a closed dialog or no display, ends this launch without
    // copying.
    if (ask(texts.message, texts.detail, texts.copyButton, &texts.quitButton) != 1) return true;
    auto copied = inst::copyBundle(*bundle, dest, platform::moveToTrash);
    // The menu entry is written only after a good copy, and its own failure counts as failure of
    // the whole step.
    if (copied.ok)
        copied = inst::writeMenuEntry(g_get_user_data_dir(), dest / inst::kExecutable, dest / "orvane.png");
    note(std::string("UBICACIÓN copia a Aplicaciones: ") + (copied.ok ? "ok" : "FALLÓ " + copied.error));
    if (copied.ok) {
        startInstalled(dest / inst::kExecutable);
        leave(*bundle);
        return true;
    }
    const auto failure = inst::failureTexts();
    // Under test the failure dialog is skipped rather than answered.
    if (!std::getenv("ORV_TEST_ALERT_ANSWER")) ask(failure.message, failure.detail, failure.button, nullptr);
    revealInFileManager(*bundle);
    return true;
}

}  // namespace orv::app
