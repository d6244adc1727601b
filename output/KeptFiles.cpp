#include "output/KeptFiles.h"

#include "library/BoundedQuestion.h"
#include "output/ExportTargets.h"
#include "platform/files.h"
#include "platform/jobfate.h"
#include "platform/paths.h"
#include "platform/sanitize.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <atomic>
#include <set>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::output {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTagLength = 6;
constexpr std::string_view kNoteExtension = ".note";
// How long a quit waits, in all, for the start's cleanup and for writes
// that are putting their files in place.
constexpr std::chrono::seconds kWithdrawWait{3};

std::string randomTag() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 gen{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32) ^
                                     std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string tag(kTagLength, 'x');
    for (char& c : tag) c = kChars[pick(gen)];
    return tag;
}

// ".<name>.tmp-XXXXXX" for the file `name`, its stem cut (whole UTF-8
// characters at a time) so that every name a file may have gets a
// temporary that may exist beside it: a name of up to the most bytes a
// file name may hold has no room for the dot and the tag around it.
std::string temporaryName(const std::string& name, const std::string& tag) {
    constexpr std::size_t kAround = 1 + kTemporaryMark.size() + kTagLength;
    std::size_t keep = std::min(name.size(), platform::kNameBytes - kAround);
    if (keep < name.size())
        while (keep > 1 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + std::string(kTemporaryMark) + tag;
}

// ".<name>.tmp-XXXXXX", as this module and the catalog's writer name theirs.
bool isTemporaryName(std::string_view name) {
    if (name.size() < 2 + kTemporaryMark.size() + kTagLength || name[0] != '.') return false;
    const std::size_t at = name.size() - kTagLength - kTemporaryMark.size();
    if (name.substr(at, kTemporaryMark.size()) != kTemporaryMark || at < 2) return false;
    for (char c : name.substr(name.size() - kTagLength))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

std::function<void(WriteStep, const fs::path&)>& stepHook() {
    static std::function<void(WriteStep, const fs::path&)> hook;
    return hook;
}

void step(WriteStep s, const fs::path& tmp) {
    if (auto& hook = stepHook()) hook(s, tmp);
}

KeptWrite failed(const char* what, int errnum) {
    KeptWrite w;
    w.errnum = errnum;
    w.error = std::string(what) + ": " + std::strerror(errnum);
    return w;
}

std::atomic<bool>& safeRenamesRefused() {
    static std::atomic<bool> refused{false};
    return refused;
}

// A rename that refuses a taken name, and a second name: on a volume that
// has neither, they fail as FUSE and exFAT drivers fail them.
int renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (safeRenamesRefused()) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

int secondName(const fs::path& from, const fs::path& to) {
    if (safeRenamesRefused()) {
        errno = EPERM;
        return -1;
    }
    return ::link(from.c_str(), to.c_str());
}

void syncFolder(const fs::path& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

// Puts `tmp` at the first free name from `target` without ever replacing a
// file: an atomic rename that refuses a taken name, else a hard link, else
// (a volume with neither) the name taken with O_EXCL and the file renamed
// over that empty file of ours at once. `noteHeld` is told the name before
// the empty file is made (and an empty path when it is given up), so the
// next start finishes a move a kill cut short.
KeptWrite placeAtFirstFreeName(const fs::path& tmp, const fs::path& target,
                               const std::function<void(const fs::path&)>& noteHeld) {
    const fs::path folder = target.parent_path();
    const std::string name = target.filename().string();
    const std::string base = target.stem().string(), ext = target.extension().string();
    for (int n = 0; n < 100000; ++n) {
        const fs::path candidate = folder / (n == 0 ? name : base + "_" + std::to_string(n) + ext);
        if (renameWithoutReplacing(tmp, candidate) == 0) return KeptWrite{candidate};
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed("rename", errno);
        if (secondName(tmp, candidate) == 0) {
            ::unlink(tmp.c_str());
            return KeptWrite{candidate};
        }
        if (errno == EEXIST) continue;
        // A name already taken is never noted: the start would take an
        // empty file of the photographer's for ours.
        struct stat taken {};
        if (::lstat(candidate.c_str(), &taken) == 0) continue;
        noteHeld(candidate);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            const int e = errno;
            noteHeld({});
            return failed("create", e);
        }
        ::close(fd);
        step(WriteStep::held, tmp);
        if (::rename(tmp.c_str(), candidate.c_str()) != 0) {
            const int e = errno;
            ::unlink(candidate.c_str());
            noteHeld({});
            return failed("rename", e);
        }
        return KeptWrite{candidate};
    }
    return failed("rename", EEXIST);
}

}  // namespace

// What a quit needs of one write: each write's own lock (held over its
// file steps, so a share that stops holds only that write and the quit's
// bounded wait for it), its temporary and its note.
struct UnderWayFile::State {
    std::timed_mutex m;
    fs::path tmp, note;
    std::string volume;  // where the folder's volume was mounted when the write began
    fs::path held;       // the empty file holding the final name, on a volume without safe renames
    // Atomic: the quit's last step lets every note go without the write's
    // lock, which a write a share holds keeps.
    std::atomic<int> noteFd{-1};
    bool created = false, placed = false, withdrawn = false;

    void dropNote() {
        if (!note.empty()) ::unlink(note.c_str());
        if (const int fd = noteFd.exchange(-1); fd >= 0) ::close(fd);
        note.clear();
    }
    // The note says what it names now. Written over the old text, then cut
    // to length, so a kill between the two leaves a note that names all it
    // should: each new text is at least as long as the one before, but for
    // the held name's withdrawal, whose old tail then still names a file
    // that was removed.
    void rewriteNote();
};

namespace {

// A note holds the temporary's path, then a NUL (no path holds one) and the
// mount point of its folder's volume when the write began; once the
// temporary is whole and its final name is held by an empty file, a NUL and
// that name.
std::string noteText(const UnderWayFile::State& st) {
    std::string text = st.tmp.native() + '\0' + st.volume;
    if (!st.held.empty()) text += '\0' + st.held.native();
    return text;
}

// What a start does with a noted temporary that is still there. Its final
// name held by an empty file: the temporary is whole (the name is noted only
// then) and is moved over it, or, when it cannot be, the empty name goes.
// Never an empty file left under a name.
void settleFound(const fs::path& tmp, const fs::path& held) {
    if (!held.empty()) {
        struct stat h {};
        if (::lstat(held.c_str(), &h) == 0 && S_ISREG(h.st_mode) && h.st_size == 0) {
            if (::rename(tmp.c_str(), held.c_str()) == 0) {
                syncFolder(held.parent_path());
                return;
            }
            ::unlink(held.c_str());
        }
    }
    ::unlink(tmp.c_str());
}

// Whether a noted temporary is settled: removed, or known to be gone. A
// temporary not found is gone only when its folder's volume answers where
// it was mounted (the folder may have been removed with it): on a disk
// that is unplugged, or mounted elsewhere for now, the temporary may still
// be there, and its note waits for the disk. A note of an older writer,
// which names no volume, waits for the temporary's folder to answer.
bool settleTemporary(const fs::path& tmp, const std::optional<std::string>& volume, const fs::path& held = {}) {
    const std::string path = tmp.native();
    const library::Asked asked = library::askWithinBound(saveProbe(), path, [tmp, held] {
        struct stat st {};
        if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) settleFound(tmp, held);
    });
    if (asked != library::Asked::absent) return asked == library::Asked::answered;
    if (!volume || volume->empty()) return library::isFolderWithinBound(saveProbe(), tmp.parent_path().native());
    const library::ProbeAnswer found = saveProbe().check(std::vector<std::string_view>{path});
    const library::OriginalState& s = found.states[0];
    return s.answer != library::OriginalState::Answer::unanswered && found.volumes[s.volume].point == *volume;
}

// The writes under way in this process, so a quit can withdraw them.
struct UnderWayRegistry {
    std::mutex m;
    std::set<std::shared_ptr<UnderWayFile::State>> live;
    static UnderWayRegistry& shared() {
        static auto* r = new UnderWayRegistry;  // outlives every writer thread at exit
        return *r;
    }
};

}  // namespace

fs::path writeNotesFolder() { return platform::dataDir() / "writes-under-way"; }

void setWriteStepHook(std::function<void(WriteStep, const fs::path&)> hook) { stepHook() = std::move(hook); }

void setSafeRenamesRefused(bool refused) { safeRenamesRefused() = refused; }

void UnderWayFile::State::rewriteNote() {
    if (noteFd < 0) return;
    const std::string text = noteText(*this);
    if (::pwrite(noteFd, text.data(), text.size(), 0) != ssize_t(text.size()) ||
        ::ftruncate(noteFd, off_t(text.size())) != 0)
        dropNote();
}

// The note is made under a hidden name, locked, filled and only then given
// its ".note" name: a start that cleans up never sees a note it could take
// before its writer holds the lock.
void UnderWayFile::writeNote() {
    const fs::path folder = writeNotesFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string tag = randomTag() + randomTag();
    const fs::path hidden = folder / ("." + tag);
    const int fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;  // no note: the write goes on, only a crash's cleanup is lost
    const fs::path note = folder / (tag + std::string(kNoteExtension));
    if (::flock(fd, LOCK_EX) != 0 || !platform::writeAll(fd, noteText(*state_)) ||
        ::rename(hidden.c_str(), note.c_str()) != 0) {
        ::unlink(hidden.c_str());
        ::close(fd);
        return;
    }
    state_->noteFd = fd;
    state_->note = note;
}

UnderWayFile::UnderWayFile(fs::path target) : target_(std::move(target)), state_(std::make_shared<State>()) {
    const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    {
        auto& registry = UnderWayRegistry::shared();
        std::lock_guard lock(registry.m);
        registry.live.insert(state_);
    }
    State& st = *state_;
    // Asked of the mount table and the local folders only: never waits on a share.
    std::error_code ec;
    const fs::path whole = fs::absolute(folder, ec);
    const std::string volume = ec ? std::string() : saveProbe().volumeOf(whole.native()).point;
    std::unique_lock lock(st.m);
    st.volume = volume;
    for (int attempt = 0; attempt < 100; ++attempt) {
        st.tmp = folder / temporaryName(target_.filename().string(), randomTag());
        // The note names the temporary before it exists.
        if (st.noteFd >= 0) {
            st.rewriteNote();
        } else if (attempt == 0) {
            writeNote();
        }
        if (attempt == 0) {
            lock.unlock();
            step(WriteStep::noted, st.tmp);
            lock.lock();
        }
        if (st.withdrawn) {
            failure_ = failed("create", ECANCELED);
            return;
        }
        fd_ = ::open(st.tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        st.created = fd_ >= 0;
        if (st.created) break;
        if (errno != EEXIST) {
            failure_ = failed("create", errno);
            return;
        }
    }
    if (fd_ < 0) {
        failure_ = failed("create", EEXIST);
        return;
    }
    lock.unlock();
    step(WriteStep::created, st.tmp);
}

UnderWayFile::~UnderWayFile() {
    if (fd_ >= 0) ::close(fd_);
    {
        std::lock_guard lock(state_->m);
        State& st = *state_;
        if (st.created && !st.placed && !st.withdrawn) ::unlink(st.tmp.c_str());
        if (!st.withdrawn) {
            st.dropNote();
        } else if (const int fd = st.noteFd.exchange(-1); fd >= 0) {
            // A temporary the quit could not reach: its note stays for the
            // next start.
            ::close(fd);
        }
    }
    auto& registry = UnderWayRegistry::shared();
    std::lock_guard lock(registry.m);
    registry.live.erase(state_);
}

const fs::path& UnderWayFile::temporary() const { return state_->tmp; }

KeptWrite UnderWayFile::place(Placement placement) {
    if (fd_ < 0) return failure_;
    // Readable by others once in place, like any picture the user saves.
    if (::fchmod(fd_, 0644) != 0) return failed("chmod", errno);
    if (::fsync(fd_) != 0) return failed("fsync", errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failed("close", errno);
    State& st = *state_;
    step(WriteStep::written, st.tmp);
    KeptWrite w;
    {
        std::lock_guard lock(st.m);
        // Withdrawn at a quit, or its job given up (its page was told it failed).
        if (st.withdrawn || platform::currentJobGivenUp()) return failed("rename", ECANCELED);
        if (placement == Placement::firstFreeName) {
            w = placeAtFirstFreeName(st.tmp, target_, [&st](const fs::path& held) {
                st.held = held;
                st.rewriteNote();
            });
        } else if (::rename(st.tmp.c_str(), target_.c_str()) == 0) {
            w.placed = target_;
        } else {
            w = failed("rename", errno);
        }
        st.placed = bool(w);
    }
    if (w) {
        if (auto* fate = platform::currentJobFate()) fate->notePlaced(w.placed);
        syncFolder(target_.parent_path().empty() ? fs::path(".") : target_.parent_path());
        step(WriteStep::placed, w.placed);
    }
    return w;
}

KeptWrite writeKeptFile(const fs::path& target, std::string_view bytes, Placement placement) {
    UnderWayFile file(target);
    if (!file) return file.failure();
    const std::size_t half = bytes.size() / 2;
    if (!platform::writeAll(file.fd(), bytes.substr(0, half))) return failed("write", errno);
    step(WriteStep::halfWritten, file.temporary());
    if (!platform::writeAll(file.fd(), bytes.substr(half))) return failed("write", errno);
    return file.place(placement);
}

namespace {

// The start's cleanups still running, so a quit soon after a start lets
// them end (within its bound) instead of cutting them short.
struct Cleanups {
    std::mutex m;
    std::condition_variable ended;
    int running = 0;
    static Cleanups& shared() {
        static auto* c = new Cleanups;  // outlives a cleanup thread at exit
        return *c;
    }
};

}  // namespace

void withdrawUnfinishedWrites() {
    // One bound for all the waits below, however many writes are under way.
    const auto deadline = std::chrono::steady_clock::now() + kWithdrawWait;
    {
        auto& c = Cleanups::shared();
        std::unique_lock lock(c.m);
        c.ended.wait_until(lock, deadline, [&c] { return c.running == 0; });
    }
    std::vector<std::shared_ptr<UnderWayFile::State>> live;
    {
        auto& registry = UnderWayRegistry::shared();
        std::lock_guard lock(registry.m);
        live.assign(registry.live.begin(), registry.live.end());
    }
    for (const auto& st : live) {
        std::unique_lock lock(st->m, std::defer_lock);
        // A write putting its file in place on a volume that stopped
        // answering holds its lock: the quit goes on, and the next start
        // cleans up after it.
        if (!lock.try_lock_until(deadline)) continue;
        if (st->placed || st->withdrawn) continue;
        st->withdrawn = true;
        if (!st->created) {
            st->dropNote();
            continue;
        }
        if (settleTemporary(st->tmp, st->volume, st->held)) st->dropNote();
    }
}

void releaseWriteNotes() {
    std::vector<std::shared_ptr<UnderWayFile::State>> live;
    {
        auto& registry = UnderWayRegistry::shared();
        std::lock_guard lock(registry.m);
        live.assign(registry.live.begin(), registry.live.end());
    }
    // The notes stay on disk, unlocked: the next start removes what they name.
    for (const auto& st : live)
        if (const int fd = st->noteFd.exchange(-1); fd >= 0) ::close(fd);
}

void startRemovingLeftoverWrites() {
    auto& c = Cleanups::shared();
    {
        std::lock_guard lock(c.m);
        ++c.running;
    }
    std::thread([&c] {
        removeLeftoverWrites();
        std::lock_guard lock(c.m);
        --c.running;
        c.ended.notify_all();
    }).detach();
}

void removeLeftoverWrites() {
    std::error_code ec;
    for (fs::directory_iterator it(writeNotesFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path note = it->path();
        const std::string name = note.filename().string();
        const bool finished = name.size() > kNoteExtension.size() && name.ends_with(kNoteExtension);
        // A hidden note is one whose writer was stopped before naming it:
        // its temporary was never made.
        if (!finished && !name.starts_with(".")) continue;
        const int fd = ::open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // Locked: its writer is still at work, in this process or another.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        const auto text = platform::readFile(note);
        bool keep = false;
        if (finished && text) {
            const std::size_t nul = text->find('\0');
            const fs::path tmp(text->substr(0, nul));
            std::optional<std::string> volume;
            fs::path held;
            if (nul != std::string::npos) {
                const std::size_t second = text->find('\0', nul + 1);
                volume = text->substr(nul + 1, second == std::string::npos ? std::string::npos : second - nul - 1);
                if (second != std::string::npos) held = text->substr(second + 1);
            }
            // Only a temporary of ours is ever removed, whatever a note says,
            // and only an empty name beside it, no temporary, is ever taken
            // for the one it held.
            if (!held.empty() && (held.parent_path() != tmp.parent_path() || isTemporaryName(held.filename().native())))
                held.clear();
            // One not settled is asked again at the next start, for as long
            // as its disk stays away.
            if (tmp.is_absolute() && isTemporaryName(tmp.filename().native()))
                keep = !settleTemporary(tmp, volume, held);
        }
        if (!keep) ::unlink(note.c_str());
        ::close(fd);
    }
}

}  // namespace orv::output
