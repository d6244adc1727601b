/*
 * Finds this user's processes running the monitor's executable through /proc, pauses and resumes
 * them by signal, and keeps what it paused where a crash or a later launch can find it. freeze()
 * writes each pid and start time to the atomic slots and the state file before sending SIGSTOP,
 * and thawPtp() sends SIGCONT and then clears both. Every signal goes through signalIfSame, which
 * reads the start time again first. The /proc helpers avoid allocation so crashThaw can use them
 * inside a signal handler, and resumeLeftover() acts on a file an earlier run left.
 */
#include "platform/camera/PtpDaemon.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/diag.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/paths.h"

namespace orv::platform::camera {

std::atomic<std::int32_t> gPtpPidBuf[kPtpSlots];
std::atomic<std::uint64_t> gPtpStartBuf[kPtpSlots];
static_assert(std::atomic<std::int32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the crash handlers read the record without locks");

namespace {

namespace bj = boost::json;

// "/proc/<pid><suffix>" into `out` without allocating; false when it does not fit.
bool procPath(char* out, std::size_t size, std::int32_t pid, const char* suffix) noexcept {
    static constexpr char kRoot[] = "/proc/";
    char digits[12];
    int n = 0;
    // Digits are stored least significant first, so 4711 fills "1174" and is copied back reversed.
    // The n == 0 test writes one '0' for pid 0, and the unsigned cast keeps at most 10 digits.
    for (std::uint32_t v = std::uint32_t(pid); n == 0 || v > 0; v /= 10) digits[n++] = char('0' + v % 10);
    std::size_t at = 0;
    for (const char* c = kRoot; *c; ++c) {
        // Each copy leaves room for the terminating NUL, so a path that does not fit returns false
        // instead of being cut.
        if (at + 1 >= size) return false;
        out[at++] = *c;
    }
    while (n > 0) {
        if (at + 1 >= size) return false;
        out[at++] = digits[--n];
    }
    for (const char* c = suffix; *c; ++c) {
        if (at + 1 >= size) return false;
        out[at++] = *c;
    }
    out[at] = '\0';
    return true;
}

// Field 22 of a /proc/<pid>/stat text. The command name (field 2) sits in
// parentheses and may itself hold spaces and parentheses, so counting starts
// after its last ')'; field 3 is the first one after it.
std::uint64_t startTimeField(const char* text, std::size_t size) noexcept {
    std::size_t close = size;
    for (std::size_t i = size; i > 0; --i)
        if (text[i - 1] == ')') {
            close = i - 1;
            break;
        }
    // Without any ')' the text is no stat line, and 0 means the same as a missing process.
    if (close == size) return 0;
    int field = 2;
    std::size_t i = close + 1;
    while (i < size) {
        while (i < size && text[i] == ' ') ++i;
        if (i >= size) break;
        // Counting starts at field 3, the first word after ')': for "9 (a) b) S 1 …" the "S" is
        // field 3, and field 22 is the twentieth word.
        ++field;
        if (field == 22) {
            std::uint64_t v = 0;
            bool any = false;
            for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
                v = v * 10 + std::uint64_t(text[i] - '0');
                any = true;
            }
            return any ? v : 0;
        }
        while (i < size && text[i] != ' ') ++i;
    }
    // Text cut short before field 22, or a field without leading digits, yields 0.
    return 0;
}

// Sends `sig` to `pid` only while it is still the process that started at
// `start`; safe inside a signal handler.
void signalIfSame(std::int32_t pid, std::uint64_t start, int sig) noexcept {
    // A zero in either value marks a free slot or one freeze() is still filling, so nothing is
    // sent.
    if (pid <= 0 || start == 0) return;
    // The start time is read again just before kill, so a reused id, or one now another user's,
    // gets no signal.
    if (ownProcessStart(pid) != start) return;
    ::kill(pid, sig);
}

void clearRecord() noexcept {
    for (int i = 0; i < kPtpSlots; ++i) {
        gPtpPidBuf[i].store(0);
        gPtpStartBuf[i].store(0);
    }
}

std::string baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The executable's base name of `pid`: from the link /proc/<pid>/exe (a
// binary replaced by an upgrade reads "<path> (deleted)"), else from the
// first word of its command line. The kernel's own 15-character name is too
// short for the monitor's.
std::string executableName(std::int32_t pid) {
    char path[64];
    if (procPath(path, sizeof path, pid, "/exe")) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path, target, sizeof target - 1);
        if (n > 0) {
            std::string_view t(target, std::size_t(n));
            constexpr std::string_view kDeleted = " (deleted)";
            if (t.ends_with(kDeleted)) t.remove_suffix(kDeleted.size());
            return baseName(t);
        }
    }
    if (!procPath(path, sizeof path, pid, "/cmdline")) return {};
    const auto cmdline = readFile(path);
    if (!cmdline || cmdline->empty()) return {};
    // cmdline separates arguments with NUL, so c_str() stops after the first one.
    return baseName(std::string_view(cmdline->c_str()));
}

std::optional<ProcessStamp> readStamp(const bj::value* v) {
    if (!v || !v->is_object()) return std::nullopt;
    const auto pid = json::readInteger(v->as_object(), "pid", 0);
    const auto start = json::readInteger(v->as_object(), "start", 0);
    // A start of 0 is what ownProcessStart returns for a gone process, so accepting it would match
    // any dead id.
    if (pid <= 0 || pid > INT32_MAX || start <= 0) return std::nullopt;
    return ProcessStamp{std::int32_t(pid), std::uint64_t(start)};
}

bj::object stampObject(const ProcessStamp& s) {
    return bj::object{{"pid", s.pid}, {"start", s.start}};
}

void crashThaw(int sig) {
    // Every recorded slot is resumed before the process dies, so the monitor does not stay
    // stopped.
    for (int i = 0; i < kPtpSlots; ++i) signalIfSame(gPtpPidBuf[i].load(), gPtpStartBuf[i].load(), SIGCONT);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

}  // namespace

std::uint64_t ownProcessStart(std::int32_t pid) noexcept {
    // kill with 0 or a negative id addresses process groups, so those are refused here.
    if (pid <= 0) return 0;
    char path[64];
    if (!procPath(path, sizeof path, pid, "")) return 0;
    struct stat st {};
    // /proc/<pid> belongs to the process's user: another user's is never ours.
    if (::stat(path, &st) != 0 || st.st_uid != ::getuid()) return 0;
    if (!procPath(path, sizeof path, pid, "/stat")) return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    std::size_t size = 0;
    for (;;) {
        // EINTR retries, so a signal arriving during the read does not lose the line; reading ends
        // at end of file, on error, or when the buffer is full.
        const ssize_t n = ::read(fd, text + size, sizeof text - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += std::size_t(n);
        if (size == sizeof text) break;
    }
    ::close(fd);
    // A line longer than 1024 bytes is cut; field 22 beyond the cut reads as 0.
    return startTimeField(text, size);
}

PtpDaemon& PtpDaemon::shared() {
    // One instance for the process, built on the first call.
    static PtpDaemon daemon;
    return daemon;
}

void PtpDaemon::setOptions(Options options) {
    std::lock_guard lk(mu_);
    options_ = std::move(options);
}

std::filesystem::path PtpDaemon::stateFile() const {
    std::lock_guard lk(mu_);
    return options_.stateFile.empty() ? stateDir() / "camara-pausada.json" : options_.stateFile;
}

std::vector<ProcessStamp> PtpDaemon::monitorProcesses() const {
    std::string exeName;
    {
        std::lock_guard lk(mu_);
        exeName = options_.exeName;
    }
    std::vector<ProcessStamp> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(name, &end, 10);
        // Only names of digits starting with 1 to 9 are process ids, so entries such as "self" are
        // skipped, as are values that overflow long or exceed INT32_MAX.
        if (*name < '1' || *name > '9' || *end != '\0' || errno != 0 || pid > INT32_MAX) continue;
        const std::uint64_t start = ownProcessStart(std::int32_t(pid));
        // 0 here means gone, another user's or unreadable, which keeps other users' monitors out.
        if (start == 0) continue;
        if (executableName(std::int32_t(pid)) == exeName) found.push_back({std::int32_t(pid), start});
    }
    ::closedir(proc);
    // readdir gives no order, so the ids are sorted ascending.
    std::sort(found.begin(), found.end(), [](const ProcessStamp& a, const ProcessStamp& b) { return a.pid < b.pid; });
    return found;
}

std::vector<std::int32_t> PtpDaemon::ptpPids() const {
    std::vector<std::int32_t> ids;
    for (const auto& p : monitorProcesses()) ids.push_back(p.pid);
    return ids;
}

void PtpDaemon::freeze() {
    // Both calls lock mu_ themselves and std::mutex is not recursive, so they run before the lock
    // is taken.
    const auto processes = monitorProcesses();
    const auto file = stateFile();
    std::lock_guard lk(mu_);
    // The record comes before the signal, so a crash during or after the
    // pause finds the ids. A slot's id is cleared while its start time
    // changes, so a handler never pairs an id with another's start.
    bj::array paused;
    for (int i = 0; i < kPtpSlots; ++i) {
        gPtpPidBuf[i].store(0);
        const bool used = std::size_t(i) < processes.size();
        // With two monitors, slots 0 and 1 get their stamps and slots 2 to 7 get zeros; a ninth
        // process is not recorded, so signalPtp never reaches it.
        gPtpStartBuf[i].store(used ? processes[std::size_t(i)].start : 0);
        if (used) {
            gPtpPidBuf[i].store(processes[std::size_t(i)].pid);
            paused.push_back(stampObject(processes[std::size_t(i)]));
        }
    }
    if (!paused.empty()) {
        // The writer's own stamp lets a later launch tell whether this run is still alive.
        const ProcessStamp self{std::int32_t(::getpid()), ownProcessStart(std::int32_t(::getpid()))};
        const auto text = json::write(bj::object{{"owner", stampObject(self)}, {"paused", paused}});
        // wroteState_ is set only after a successful write, so forgetStateFile removes only a file
        // this instance wrote; if writing fails, the slots still serve the crash handlers.
        if (text && ensurePrivateDir(file.parent_path()) && writeFileAtomic(file, *text)) wroteState_ = true;
        else Diag::shared().log("cámara: no se pudo guardar la lista del monitor en pausa");
    } else {
        // With nothing to pause, a record this instance wrote earlier is removed.
        forgetStateFile(file);
    }
    signalPtp(SIGSTOP);
    frozen_ = true;
}

void PtpDaemon::thawPtp() {
    const auto file = stateFile();
    std::lock_guard lk(mu_);
    // Resuming comes before clearRecord, which would otherwise leave no ids to signal.
    signalPtp(SIGCONT);
    frozen_ = false;
    clearRecord();
    forgetStateFile(file);
}

void PtpDaemon::forgetStateFile(const std::filesystem::path& file) {
    // Only a record this instance wrote is removed; the error code absorbs a file that is already
    // gone.
    if (!wroteState_) return;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    wroteState_ = false;
}

void PtpDaemon::signalPtp(int sig) const {
    for (int i = 0; i < kPtpSlots; ++i) signalIfSame(gPtpPidBuf[i].load(), gPtpStartBuf[i].load(), sig);
}

void PtpDaemon::resumeLeftover() {
    const auto file = stateFile();
    const auto text = readFile(file);
    if (!text) return;
    const auto v = json::parse(*text);
    // Text that does not parse as an object skips the owner check and the list, and the file is
    // still deleted below.
    const bj::object* record = v && v->is_object() ? &v->as_object() : nullptr;
    if (record) {
        // Another copy that is still running (a tool beside the application)
        // keeps its monitor paused until it resumes it itself.
        const auto owner = readStamp(json::member(*record, "owner"));
        // A record naming this process's own id counts as left over; a dead owner or a reused id
        // fails the start check and falls through.
        if (owner && owner->pid != ::getpid() && ownProcessStart(owner->pid) == owner->start) return;
    }
    int resumed = 0;
    if (record)
        if (const auto* list = json::member(*record, "paused"); list && list->is_array())
            for (const auto& entry : list->as_array())
                if (const auto stamp = readStamp(&entry); stamp && ownProcessStart(stamp->pid) == stamp->start) {
                    ::kill(stamp->pid, SIGCONT);
                    ++resumed;
                }
    std::error_code ec;
    // The file goes however many were resumed, so a stale record is acted on only once.
    std::filesystem::remove(file, ec);
    Diag::shared().log("cámara: reanudado el monitor que dejó en pausa una ejecución anterior (" +
                       std::to_string(resumed) + ")");
}

void orvInstallCrashThaw() {
    // The slots are zeroed before the handlers exist, so a crash right after installation signals
    // nothing.
    clearRecord();
    struct sigaction sa {};
    sa.sa_handler = crashThaw;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGTRAP}) ::sigaction(sig, &sa, nullptr);
}

void resumeMonitorAtLaunch() {
    auto& daemon = PtpDaemon::shared();
    daemon.resumeLeftover();
    // The earlier run's file is read first; the thaw then resumes this process's own slots, if
    // any, and clears them before the crash handlers go in.
    daemon.thawPtp();
    orvInstallCrashThaw();
}

}  // namespace orv::platform::camera
