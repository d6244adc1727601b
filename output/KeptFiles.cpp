#include "output/KeptFiles.h"

#include "library/BoundedQuestion.h"
#include "output/ExportTargets.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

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
// How long a quit waits for a write that is putting its file in place.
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

void syncFolder(const fs::path& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

// Puts `tmp` at the first free name from `target` without ever replacing a
// file: an atomic rename that refuses a taken name, else a hard link, else
// (a volume with neither) the name taken with O_EXCL and the file renamed
// over that empty file of ours at once.
KeptWrite placeAtFirstFreeName(const fs::path& tmp, const fs::path& target) {
    const fs::path folder = target.parent_path();
    const std::string name = target.filename().string();
    const std::string base = target.stem().string(), ext = target.extension().string();
    for (int n = 0; n < 100000; ++n) {
        const fs::path candidate = folder / (n == 0 ? name : base + "_" + std::to_string(n) + ext);
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return KeptWrite{candidate};
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed("rename", errno);
        if (::link(tmp.c_str(), candidate.c_str()) == 0) {
            ::unlink(tmp.c_str());
            return KeptWrite{candidate};
        }
        if (errno == EEXIST) continue;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return failed("create", errno);
        }
        ::close(fd);
        if (::rename(tmp.c_str(), candidate.c_str()) != 0) {
            const int e = errno;
            ::unlink(candidate.c_str());
            return failed("rename", e);
        }
        return KeptWrite{candidate};
    }
    return failed("rename", EEXIST);
}

}  // namespace

// The writes under way in this process, so a quit can withdraw them.
struct UnderWayRegistry {
    std::timed_mutex m;
    std::set<UnderWayFile*> live;
    static UnderWayRegistry& shared() {
        static auto* r = new UnderWayRegistry;  // outlives every writer thread at exit
        return *r;
    }
};

fs::path writeNotesFolder() { return platform::dataDir() / "writes-under-way"; }

void setWriteStepHook(std::function<void(WriteStep, const fs::path&)> hook) { stepHook() = std::move(hook); }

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
    if (::flock(fd, LOCK_EX) != 0 || !platform::writeAll(fd, tmp_.native()) ||
        ::rename(hidden.c_str(), note.c_str()) != 0) {
        ::unlink(hidden.c_str());
        ::close(fd);
        return;
    }
    noteFd_ = fd;
    note_ = note;
}

void UnderWayFile::dropNote() {
    if (!note_.empty()) ::unlink(note_.c_str());
    if (noteFd_ >= 0) ::close(noteFd_);
    note_.clear();
    noteFd_ = -1;
}

UnderWayFile::UnderWayFile(fs::path target) : target_(std::move(target)) {
    const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    auto& registry = UnderWayRegistry::shared();
    {
        std::lock_guard lock(registry.m);
        registry.live.insert(this);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp_ = folder / ("." + target_.filename().string() + std::string(kTemporaryMark) + randomTag());
        // The note names the temporary before it exists.
        if (noteFd_ >= 0) {
            if (::ftruncate(noteFd_, 0) != 0 || ::pwrite(noteFd_, tmp_.c_str(), tmp_.native().size(), 0) < 0)
                dropNote();
        } else if (attempt == 0) {
            writeNote();
        }
        if (attempt == 0) step(WriteStep::noted, tmp_);
        std::lock_guard lock(registry.m);
        if (withdrawn_) {
            failure_ = failed("create", ECANCELED);
            return;
        }
        fd_ = ::open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        created_ = fd_ >= 0;
        if (created_) break;
        if (errno != EEXIST) {
            failure_ = failed("create", errno);
            return;
        }
    }
    if (fd_ < 0) {
        failure_ = failed("create", EEXIST);
        return;
    }
    step(WriteStep::created, tmp_);
}

UnderWayFile::~UnderWayFile() {
    if (fd_ >= 0) ::close(fd_);
    auto& registry = UnderWayRegistry::shared();
    std::lock_guard lock(registry.m);
    if (created_ && !placed_ && !withdrawn_) ::unlink(tmp_.c_str());
    dropNote();
    registry.live.erase(this);
}

KeptWrite UnderWayFile::place(Placement placement) {
    if (fd_ < 0) return failure_;
    // Readable by others once in place, like any picture the user saves.
    if (::fchmod(fd_, 0644) != 0) return failed("chmod", errno);
    if (::fsync(fd_) != 0) return failed("fsync", errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failed("close", errno);
    step(WriteStep::written, tmp_);
    KeptWrite w;
    {
        auto& registry = UnderWayRegistry::shared();
        std::lock_guard lock(registry.m);
        if (withdrawn_) return failed("rename", ECANCELED);
        if (placement == Placement::firstFreeName) {
            w = placeAtFirstFreeName(tmp_, target_);
        } else if (::rename(tmp_.c_str(), target_.c_str()) == 0) {
            w.placed = target_;
        } else {
            w = failed("rename", errno);
        }
        placed_ = bool(w);
    }
    if (placed_) {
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

void withdrawUnfinishedWrites() {
    auto& registry = UnderWayRegistry::shared();
    std::unique_lock lock(registry.m, std::defer_lock);
    // A write putting its file in place on a volume that stopped answering
    // holds the lock: the quit goes on, and the next start cleans up.
    if (!lock.try_lock_for(kWithdrawWait)) return;
    for (UnderWayFile* f : registry.live) {
        if (f->placed_ || f->withdrawn_) continue;
        f->withdrawn_ = true;
        if (f->tmp_.empty()) {
            f->dropNote();
            continue;
        }
        const std::string tmp = f->tmp_.native();
        const library::Asked asked =
            library::askWithinBound(saveProbe(), tmp, [tmp] { ::unlink(tmp.c_str()); });
        if (asked != library::Asked::unanswered) f->dropNote();
    }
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
            const fs::path tmp(*text);
            // Only a temporary of ours is ever removed, whatever a note says.
            if (tmp.is_absolute() && isTemporaryName(tmp.filename().native())) {
                const std::string path = tmp.native();
                const library::Asked asked = library::askWithinBound(saveProbe(), path, [path] {
                    struct stat st {};
                    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
                });
                keep = asked == library::Asked::unanswered;  // asked again at the next start
            }
        }
        if (!keep) ::unlink(note.c_str());
        ::close(fd);
    }
}

}  // namespace orv::output
