#include "app/InstanceWait.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/LaunchWaits.h"
#include "library/DataFolderLock.h"
#include "platform/diag.h"
#include "platform/lang.h"
#include "platform/queues.h"

namespace orv::app {

namespace {

constexpr const char* kClosing = "Orvane se está cerrando…";
constexpr const char* kStillOpen = "Ya hay otra copia abierta con este catálogo";
// A lock that cannot be held: "{v}" is the file's path and why.
constexpr const char* kUnusable = "El archivo de bloqueo de Orvane no se puede usar, así que no arranca: {v}";
constexpr const char* kIsLink = "es un enlace";
constexpr const char* kIsFolder = "es una carpeta";
constexpr const char* kNotAFile = "no es un archivo normal";
constexpr const char* kSecondName = "tiene otro nombre además de este";
constexpr const char* kCannotOpen = "no se puede abrir para escribir";
// Our own word, not GTK's stock label: that one follows the system's locale,
// not the language chosen in the program.
constexpr const char* kClose = "Cerrar";

// The lock file's contents: the state's word and the executable, a line
// each, rewritten whole under the lock.
constexpr std::string_view kOpenWord = "abierta";
constexpr std::string_view kClosingWord = "cerrando";

std::atomic<int> gLockFd{-1};  // held until the process ends

// The lock file lies in the data folder, which may stop answering while this
// copy runs: its writes after the launch go through a queue of their own, so
// a quit never waits on them on the main thread.
platform::SerialQueue& lockWrites() {
    static auto* queue = new platform::SerialQueue("orv.instance-lock");
    return *queue;
}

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

// What a waiting launch says: the holder's state, or why no lock can be held.
struct Said {
    HolderState state = HolderState::Open;
    std::string unusable;  // the words about an unusable lock, when it is one
    int silent = 0;        // a holder whose main thread has ended, by its pid

    bool operator==(const Said&) const = default;
    std::string words() const {
        if (!unusable.empty()) return unusable;
        if (silent > 0) return silentCopyWords(silent);
        return platform::orvNL(state == HolderState::Closing ? kClosing : kStillOpen);
    }
};

// The process holding the flock on `lockPath`, as the kernel lists it; 0
// when it cannot be told.
int lockHolderPid(const std::filesystem::path& lockPath) {
    struct stat st {};
    if (::stat(lockPath.c_str(), &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 00:2d:1234 0 EOF"
        std::istringstream in(line);
        std::string number, kind, mode, access, where;
        int pid = 0;
        if (!(in >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK") continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino) return pid;
    }
    return 0;
}

// The words shown, also in the diagnostic log, so that what the dialog said
// can be read back after it is gone.
void tell(const std::string& text) {
    std::fprintf(stderr, "orvane: %s\n", text.c_str());
    platform::Diag::shared().log("INSTANCIA: " + text);
    platform::Diag::shared().flush();
}

// After a try that did not take the lock.
Said whatToSay(const std::filesystem::path& lockPath, LockTake took, const std::string& why) {
    if (took == LockTake::Unusable) return Said{HolderState::Open, why};
    // A copy killed while a share held one of its reads: its process keeps
    // the lock until the share answers, and it says it is open.
    if (const int pid = lockHolderPid(lockPath); library::DataFolderLock::processIsEnding(pid))
        return Said{HolderState::Open, {}, pid};
    return Said{instanceHolder(lockPath).state, {}};
}

struct Waiting {
    const std::filesystem::path* lockPath;
    GtkWidget* dialog;
    Said shown;
    bool locked = false;
    guint timer = 0;
};

gboolean retry(gpointer data) {
    auto* w = static_cast<Waiting*>(data);
    std::string why;
    const LockTake took = takeInstanceLock(*w->lockPath, &why);
    if (took == LockTake::Taken) {
        w->locked = true;
        w->timer = 0;
        gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
    }
    const Said now = whatToSay(*w->lockPath, took, why);
    // The silent copy has just gone: its lock is free at the next try, and
    // its file's last word ("open") is not this moment's truth.
    if (w->shown.silent > 0 && now.silent == 0 && ::kill(w->shown.silent, 0) != 0) return G_SOURCE_CONTINUE;
    if (now != w->shown) {
        w->shown = now;
        g_object_set(w->dialog, "text", now.words().c_str(), nullptr);
        tell(now.words());
    }
    return G_SOURCE_CONTINUE;
}

bool waitWithoutDisplay(const std::filesystem::path& lockPath, const Said& said) {
    tell(said.words());
    if (!said.unusable.empty() || (said.state == HolderState::Open && said.silent == 0)) return false;
    const auto deadline = std::chrono::steady_clock::now() + kInstanceWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kInstanceRetryEvery);
        if (takeInstanceLock(lockPath) == LockTake::Taken) return true;
    }
    // Still held after all that time: whatever it wrote, it is running (or
    // a share still holds the copy that does not answer).
    tell(said.silent > 0 ? said.words() : platform::orvNL(kStillOpen));
    return false;
}

LockTake unusable(const std::filesystem::path& lockPath, std::string reason, std::string* why) {
    if (why) {
        *why = platform::orvNL(kUnusable, lockPath.string() + ": " + reason);
    }
    return LockTake::Unusable;
}

}  // namespace

LockTake takeInstanceLock(const std::filesystem::path& lockPath, std::string* why) {
    if (gLockFd >= 0) return LockTake::Taken;
    // Never through a link: the state is written into the file and the file
    // cut to it, which would overwrite whatever a link leads to (or make the
    // file a dangling one names). Not blocking: a pipe left there opens at once.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) return LockTake::Taken;  // no data folder to protect yet
        if (e == ELOOP) return unusable(lockPath, platform::orvNL(kIsLink), why);
        if (e == EISDIR) return unusable(lockPath, platform::orvNL(kIsFolder), why);
        return unusable(lockPath, platform::orvNL(kCannotOpen) + " (" + std::strerror(e) + ")", why);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unusable(lockPath, platform::orvNL(kNotAFile), why);
    }
    // A second name (a hard link) is a file of someone else's as well.
    if (st.st_nlink > 1) {
        ::close(fd);
        return unusable(lockPath, platform::orvNL(kSecondName), why);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return LockTake::Held;
    }
    gLockFd = fd;
    writeState(fd, kOpenWord);
    return LockTake::Taken;
}

void markInstanceClosing() {
    if (gLockFd.load() < 0) return;
    lockWrites().async([] { writeState(gLockFd.load(), kClosingWord); });
}

void releaseInstanceLock() {
    if (gLockFd.load() < 0) return;
    // After the state's writes queued before.
    lockWrites().sync([] {
        const int fd = gLockFd.exchange(-1);
        if (fd >= 0) ::close(fd);  // the flock goes with the one open description
    });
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
    std::string why;
    const LockTake took = takeInstanceLock(lockPath, &why);
    if (took == LockTake::Taken) return true;
    const Said said = whatToSay(lockPath, took, why);
    if (!gtk_init_check(nullptr, nullptr)) return waitWithoutDisplay(lockPath, said);

    const GtkMessageType kind = said.unusable.empty() ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, kind, GTK_BUTTONS_NONE, "%s", said.words().c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), platform::orvNL(kClose).c_str(), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvane");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    tell(said.words());
    Waiting w{&lockPath, dialog, said};
    w.timer = g_timeout_add(guint(kInstanceRetryEvery.count()), retry, &w);
    gtk_dialog_run(GTK_DIALOG(dialog));  // until locked, or the user closes it
    if (w.timer) g_source_remove(w.timer);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return w.locked;
}

namespace {
struct Showing {
    const std::function<bool()>* done;
    GtkWidget* dialog;
    std::chrono::steady_clock::time_point end;
    bool over = false;
    guint timer = 0;
};

gboolean askAgain(gpointer data) {
    auto* w = static_cast<Showing*>(data);
    w->over = (*w->done)();
    if (!w->over && std::chrono::steady_clock::now() < w->end) return G_SOURCE_CONTINUE;
    w->timer = 0;
    gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_OK);
    return G_SOURCE_REMOVE;
}
}  // namespace

bool waitShowing(const std::string& words, std::chrono::milliseconds limit, const std::function<bool()>& done) {
    tell(words);
    const auto end = std::chrono::steady_clock::now() + limit;
    if (!gtk_init_check(nullptr, nullptr)) return platform::waitUntil(limit, done);
    // No button: the wait ends by itself within its bound.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                               words.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvane");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
    Showing w{&done, dialog, end};
    w.timer = g_timeout_add(100, askAgain, &w);
    gtk_dialog_run(GTK_DIALOG(dialog));
    if (w.timer) g_source_remove(w.timer);
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return w.over;
}

}  // namespace orv::app
