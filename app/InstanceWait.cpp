#include "app/InstanceWait.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/diag.h"
#include "platform/lang.h"

namespace orv::app {

namespace {

constexpr const char* kClosing = "Orvane se está cerrando…";
constexpr const char* kStillOpen = "Ya hay otra copia abierta con este catálogo";
// Our own word, not GTK's stock label: that one follows the system's locale,
// not the language chosen in the program.
constexpr const char* kClose = "Cerrar";

// The lock file's contents: the state's word and the executable, a line
// each, rewritten whole under the lock.
constexpr std::string_view kOpenWord = "abierta";
constexpr std::string_view kClosingWord = "cerrando";

int gLockFd = -1;  // held until the process ends

void writeState(int fd, std::string_view word) {
    if (fd < 0) return;
    std::string text(word);
    text += '\n';
    if (char* exe = ::realpath("/proc/self/exe", nullptr)) {
        text += exe;
        text += '\n';
        ::free(exe);
    }
    // Written over the old contents, then cut to length: a launch reading
    // meanwhile finds a whole first line, never an empty file.
    if (::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size())) return;
    if (::ftruncate(fd, off_t(text.size())) != 0) return;
}

const char* wordsFor(HolderState s) { return s == HolderState::Closing ? kClosing : kStillOpen; }

// The words shown, also in the diagnostic log, so that what the dialog said
// can be read back after it is gone.
void tell(const char* words) {
    const std::string text = platform::orvNL(words);
    std::fprintf(stderr, "orvane: %s\n", text.c_str());
    platform::Diag::shared().log("INSTANCIA: " + text);
    platform::Diag::shared().flush();
}

struct Waiting {
    const std::filesystem::path* lockPath;
    GtkWidget* dialog;
    HolderState shown;
    bool locked = false;
    guint timer = 0;
};

gboolean retry(gpointer data) {
    auto* w = static_cast<Waiting*>(data);
    if (takeInstanceLock(*w->lockPath)) {
        w->locked = true;
        w->timer = 0;
        gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
    }
    const HolderState now = instanceHolder(*w->lockPath).state;
    if (now != w->shown) {
        w->shown = now;
        g_object_set(w->dialog, "text", platform::orvNL(wordsFor(now)).c_str(), nullptr);
        tell(wordsFor(now));
    }
    return G_SOURCE_CONTINUE;
}

bool waitWithoutDisplay(const std::filesystem::path& lockPath, HolderState state) {
    tell(wordsFor(state));
    if (state == HolderState::Open) return false;
    const auto deadline = std::chrono::steady_clock::now() + kInstanceWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kInstanceRetryEvery);
        if (takeInstanceLock(lockPath)) return true;
    }
    // Still held after all that time: whatever it wrote, it is running.
    tell(kStillOpen);
    return false;
}

}  // namespace

bool takeInstanceLock(const std::filesystem::path& lockPath) {
    if (gLockFd >= 0) return true;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;  // no data folder to protect yet
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    gLockFd = fd;
    writeState(fd, kOpenWord);
    return true;
}

void markInstanceClosing() { writeState(gLockFd, kClosingWord); }

void releaseInstanceLock() {
    if (gLockFd < 0) return;
    ::close(gLockFd);  // the flock goes with the one open description
    gLockFd = -1;
}

Holder instanceHolder(const std::filesystem::path& lockPath) {
    Holder h;
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return h;
    char buf[4096 + 16];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    ::close(fd);
    if (n <= 0) return h;
    const std::string_view text(buf, std::size_t(n));
    const auto firstEnd = text.find('\n');
    if (firstEnd == std::string_view::npos) return h;
    if (text.substr(0, firstEnd) == kClosingWord) h.state = HolderState::Closing;
    const std::string_view rest = text.substr(firstEnd + 1);
    const auto secondEnd = rest.find('\n');
    // Only a whole line, written by a holder that finished writing it.
    if (secondEnd != std::string_view::npos && secondEnd > 0 && rest[0] == '/')
        h.executable = std::filesystem::path(std::string(rest.substr(0, secondEnd)));
    return h;
}

bool waitForInstanceLock(const std::filesystem::path& lockPath) {
    if (takeInstanceLock(lockPath)) return true;
    const HolderState state = instanceHolder(lockPath).state;
    if (!gtk_init_check(nullptr, nullptr)) return waitWithoutDisplay(lockPath, state);

    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                               platform::orvNL(wordsFor(state)).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), platform::orvNL(kClose).c_str(), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvane");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    tell(wordsFor(state));
    Waiting w{&lockPath, dialog, state};
    w.timer = g_timeout_add(guint(kInstanceRetryEvery.count()), retry, &w);
    gtk_dialog_run(GTK_DIALOG(dialog));  // until locked, or the user closes it
    if (w.timer) g_source_remove(w.timer);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return w.locked;
}

}  // namespace orv::app
