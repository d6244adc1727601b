#include "library/OriginalsProbe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tbb/parallel_for.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "platform/queues.h"

namespace orv::library {

namespace {

// Every question the probe asks on a thread of its own is known to the quit:
// one a share holds inside a read tells it not to join us, and to take the
// road that ends the process without waiting for the share.
const platform::WorkTally& askingWork() {
    static const auto* tally = new platform::WorkTally("preguntas a los volúmenes");
    return *tally;
}

// Starts `ask` on a thread of its own, counted from now (not from when the
// thread first runs, which a quit may come before) to its end.
template <class Fn>
void startAsking(Fn ask) {
    auto counted = std::make_shared<platform::WorkTally::Piece>(askingWork());
    std::thread([counted = std::move(counted), ask = std::move(ask)]() mutable { ask(); }).detach();
}

struct FileId {
    std::uint64_t device = 0, inode = 0;
};
// One question about one path: the file's identity, or none when there is none.
using Look = std::function<std::optional<FileId>(const std::string&)>;

std::optional<FileId> statFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

Look lookOf(const std::function<bool(const std::string&)>& exists) {
    if (!exists) return statFile;
    return [exists](const std::string& p) -> std::optional<FileId> {
        if (!exists(p)) return std::nullopt;
        return FileId{};
    };
}

// "major:minor" of the mount table.
std::uint64_t deviceOf(const std::string& field) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(field.c_str(), "%u:%u", &major, &minor) != 2) return 0;
    return std::uint64_t(makedev(major, minor));
}

// mountinfo writes blanks and a few other bytes as \ooo.
std::string unescapeMountField(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1]) && std::isdigit((unsigned char)s[i + 2]) &&
            std::isdigit((unsigned char)s[i + 3])) {
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool underMount(const std::string& path, const std::string& mount) {
    if (mount == "/") return !path.empty() && path[0] == '/';
    return path.size() >= mount.size() && path.compare(0, mount.size(), mount) == 0 &&
           (path.size() == mount.size() || path[mount.size()] == '/');
}

std::string parentOf(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace

std::vector<Mount> currentMounts() {
    std::vector<Mount> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string id, parent, devno, root, point, field;
        if (!(ss >> id >> parent >> devno >> root >> point)) continue;
        // Optional fields up to "-", then the file system type.
        while (ss >> field && field != "-") {}
        Mount m{unescapeMountField(point), {}, deviceOf(devno)};
        ss >> m.fsType;
        mounts.push_back(std::move(m));
    }
    if (mounts.empty()) mounts.push_back({"/", {}});
    return mounts;
}

bool mountMayStall(const std::string& mountPoint, const std::string& fsType) {
    // Each answers only as long as something outside this kernel does: a
    // server, a hypervisor's host, a daemon of its own.
    static const std::unordered_set<std::string> elsewhere = {
        // network file systems
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "coda", "davfs", "lustre",
        "gfs2", "ocfs2", "beegfs", "gpfs", "orangefs", "pvfs2",
        // a virtual machine's shares of its host's folders
        "virtiofs", "vboxsf", "vmhgfs", "prl_fs", "drvfs",
        // user-space file systems on a block device (ntfs-3g and the like)
        "fuseblk",
        // a mount point that mounts on first use, often a network share
        "autofs"};
    const auto under = [&](const char* root) {
        const std::string r(root);
        return mountPoint.compare(0, r.size(), r) == 0 && (mountPoint.size() == r.size() || mountPoint[r.size()] == '/');
    };
    return elsewhere.count(fsType) || fsType == "fuse" || fsType.starts_with("fuse.") || under("/media") ||
           under("/run/media") || under("/mnt");
}

bool mountMayStall(const std::string& mountPoint, const std::vector<Mount>& mounts) {
    // The last mount at a point is the one in effect.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
        if (it->point == mountPoint) return mountMayStall(mountPoint, it->fsType);
    return true;
}

std::string mountPointOf(const std::string& path, const std::vector<Mount>& mounts) {
    const std::string* best = nullptr;
    for (const auto& m : mounts)
        if (underMount(path, m.point) && (!best || m.point.size() > best->size())) best = &m.point;
    return best ? *best : std::string("/");
}

// The files of one volume that may stall, asked on threads of their own;
// shared with those threads, which outlive the call that gave them up.
struct OriginalsProbe::FileChecks {
    std::string volume;
    std::vector<std::string> paths;
    std::vector<OriginalState> found;  // answer unanswered until asked
    std::size_t next = 0, answered = 0;
    int running = 0;
    std::chrono::steady_clock::time_point lastAnswer;
    bool givenUp = false;
};

namespace {

using FileChecks = OriginalsProbe::FileChecks;
using InFlight = OriginalsProbe::InFlight;

// Several questions at once: a network share answers each slowly, not
// one after another.
constexpr std::size_t kThreadsPerVolume = 8;
constexpr std::size_t kPathsPerThread = 64;

void askFiles(std::shared_ptr<InFlight> inFlight, std::shared_ptr<FileChecks> job, Look look) {
    for (;;) {
        std::size_t i;
        {
            std::lock_guard<std::mutex> g(inFlight->m);
            if (job->givenUp || job->next >= job->paths.size()) {
                // The last thread of a volume given up takes it off the stuck list.
                if (--job->running == 0 && job->givenUp) {
                    auto it = inFlight->stuckFiles.find(job->volume);
                    if (it != inFlight->stuckFiles.end() && it->second == job) inFlight->stuckFiles.erase(it);
                }
                return;
            }
            i = job->next++;
        }
        const std::optional<FileId> id = look(job->paths[i]);
        std::lock_guard<std::mutex> g(inFlight->m);
        OriginalState& s = job->found[i];
        s.answer = id ? OriginalState::Answer::present : OriginalState::Answer::absent;
        if (id) s.device = id->device, s.inode = id->inode;
        job->lastAnswer = std::chrono::steady_clock::now();
        if (++job->answered == job->paths.size()) inFlight->answered.notify_all();
    }
}

}  // namespace

OriginalsProbe::OriginalsProbe(Options options)
    : opt_(std::move(options)), stuck_(std::make_shared<InFlight>()) {}

std::vector<bool> OriginalsProbe::missing(const std::vector<std::string_view>& paths) const {
    const ProbeAnswer a = check(paths);
    std::vector<bool> out(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) out[i] = a.states[i].answer != OriginalState::Answer::present;
    return out;
}

namespace {

std::vector<std::string> componentsOf(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Where a path really leads, found one component at a time so that nothing
// on a volume that may stall is touched: a symlink on a local disk that
// points into a share is followed by reading the link, never by asking the
// share, and the walk stops at the first component on such a volume (what
// lies beyond is that volume's to answer). `from`: a real folder the walk
// starts in, for a relative `rest`.
struct Walked {
    std::string path;
    std::string volume;
    bool stalls = false;    // `path` lies on a volume that may stall
    bool gone = false;      // a component is missing: nothing is there
};
Walked walkGuarded(std::string from, std::string_view rest, const std::vector<Mount>& mounts) {
    std::vector<std::string> todo = componentsOf(rest);
    std::reverse(todo.begin(), todo.end());  // the next component last
    std::string done = (!rest.empty() && rest[0] == '/') ? std::string("/") : std::move(from);
    int links = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.back());
        todo.pop_back();
        if (c == ".") continue;
        if (c == "..") {
            done = parentOf(done);
            continue;
        }
        std::string next = joined(done, c);
        std::string volume = mountPointOf(next, mounts);
        if (mountMayStall(volume, mounts)) {
            for (auto it = todo.rbegin(); it != todo.rend(); ++it) next = joined(next, *it);
            return {std::move(next), std::move(volume), true, false};
        }
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) return {std::move(next), std::move(volume), false, true};
        if (!S_ISLNK(st.st_mode)) {
            done = std::move(next);
            continue;
        }
        char target[4096];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
        if (n <= 0 || std::size_t(n) >= sizeof target || ++links > 40)  // ELOOP, as the kernel says
            return {std::move(next), std::move(volume), false, true};
        const std::string_view t(target, std::size_t(n));
        if (t[0] == '/') done = "/";
        auto more = componentsOf(t);
        todo.insert(todo.end(), more.rbegin(), more.rend());
    }
    std::string volume = mountPointOf(done, mounts);
    const bool stalls = mountMayStall(volume, mounts);
    return {std::move(done), std::move(volume), stalls, false};
}

std::string_view nameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether something is mounted at `path` (a share's or a disk's root, which
// lies on the volume it names, not on the disk that holds its folder): told
// by the mount table, since asking the path itself would ask that volume.
bool mountedAt(const std::string& path, const std::vector<Mount>& mounts) {
    return std::any_of(mounts.begin(), mounts.end(), [&](const Mount& m) { return m.point == path; });
}

}  // namespace

ProbeAnswer OriginalsProbe::check(const std::vector<std::string_view>& paths) const {
    ProbeAnswer out;
    out.states.resize(paths.size());
    // On the real system each parent folder is walked (see walkGuarded), so
    // a folder reached through a symlink counts on the volume it leads to;
    // a test's stand-ins name the volumes themselves.
    const bool walk = !opt_.volumeOf && !opt_.exists;
    // The mount table, read once per listing when no test stands in for it.
    std::vector<Mount> mounts;
    if (!opt_.volumeOf || !opt_.mayStall) mounts = currentMounts();
    std::unordered_map<std::string, std::uint32_t> volumeIndex;
    const auto volumeNumber = [&](std::string volume) {
        auto [v, fresh] = volumeIndex.try_emplace(volume, std::uint32_t(out.volumes.size()));
        if (fresh) {
            std::uint64_t device = 0;
            for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
                if (m->point == volume) { device = m->device; break; }
            const bool mayStall = opt_.mayStall ? opt_.mayStall(volume) : mountMayStall(volume, mounts);
            out.volumes.push_back({std::move(volume), device, mayStall});
        }
        return v->second;
    };
    // Each path's volume, and where its parent folder really is (walked:
    // empty when it is missing or on a volume that may stall), found once
    // per parent folder (a roll shares one).
    struct Parent {
        std::uint32_t volume;
        std::string real;
        bool gone = false;
        bool holdsMounts = false;  // some volume is mounted right inside it
    };
    std::unordered_map<std::string, Parent> parents;
    std::vector<const Parent*> parentOfPath(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string parent = parentOf(paths[i]);
        auto it = parents.find(parent);
        if (it == parents.end()) {
            Parent p;
            if (walk && !parent.empty() && parent[0] == '/') {
                Walked w = walkGuarded("/", parent, mounts);
                p.volume = volumeNumber(std::move(w.volume));
                if (!w.stalls) p.real = std::move(w.path);
                p.gone = w.gone;
                p.holdsMounts = !p.real.empty() && !p.gone &&
                                std::any_of(mounts.begin(), mounts.end(), [&](const Mount& m) {
                                    return m.point != p.real && parentOf(m.point) == p.real;
                                });
            } else {
                p.volume = volumeNumber(opt_.volumeOf ? opt_.volumeOf(parent) : mountPointOf(parent, mounts));
                p.holdsMounts = true;  // told per path below
            }
            it = parents.emplace(std::move(parent), std::move(p)).first;
        }
        parentOfPath[i] = &it->second;
        out.states[i].volume = it->second.volume;
        // A share's own root is asked on the share, within its bound.
        if (it->second.holdsMounts) {
            const std::string path(paths[i]);
            if (walk) {
                if (std::string own = joined(it->second.real, std::string(nameOf(path))); mountedAt(own, mounts))
                    out.states[i].volume = volumeNumber(std::move(own));
            } else if ((opt_.volumeOf ? opt_.volumeOf(path) : mountPointOf(path, mounts)) == path) {
                out.states[i].volume = volumeNumber(path);
            }
        }
    }
    const std::size_t nVolumes = out.volumes.size();

    // Ask each volume once, each on its own thread, and wait at most the
    // deadline. A check already under way (from a concurrent call) is joined
    // and waited for until its own deadline; one stuck since an earlier call
    // is not asked again and counts as unreachable until it answers.
    const Look look = lookOf(opt_.exists);
    auto inFlight = stuck_;
    const auto now = std::chrono::steady_clock::now();
    auto waitUntil = now;
    std::vector<std::shared_ptr<VolumeCheck>> checks(nVolumes);
    std::vector<std::size_t> localChecks;
    {
        std::lock_guard<std::mutex> g(inFlight->m);
        for (std::size_t i = 0; i < nVolumes; ++i) {
            const std::string& v = out.volumes[i].point;
            // Still held by a file asked about earlier: not asked again.
            if (out.volumes[i].mayStall && inFlight->stuckFiles.count(v)) continue;
            auto& check = inFlight->volumes[v];
            if (!check) {
                check = std::make_shared<VolumeCheck>();
                check->started = now;
                startAsking([inFlight, check, v, look] {
                    bool ok = look(v).has_value();
                    std::lock_guard<std::mutex> g(inFlight->m);
                    check->reachable = ok;
                    check->done = true;
                    auto it = inFlight->volumes.find(v);
                    if (it != inFlight->volumes.end() && it->second == check) inFlight->volumes.erase(it);
                    inFlight->answered.notify_all();
                });
            }
            if (out.volumes[i].mayStall)
                waitUntil = std::max(waitUntil, check->started + opt_.volumeDeadline);
            else
                localChecks.push_back(i);
            checks[i] = check;
        }
    }
    // 1: reachable, 0: its mount point is not there, -1: no answer in time.
    std::vector<signed char> reachable(nVolumes, -1);
    {
        std::unique_lock<std::mutex> g(inFlight->m);
        inFlight->answered.wait(g, [&] {
            return std::all_of(localChecks.begin(), localChecks.end(), [&](std::size_t i) { return checks[i]->done; });
        });
        inFlight->answered.wait_until(g, waitUntil, [&] {
            return std::all_of(checks.begin(), checks.end(), [](const auto& c) { return !c || c->done; });
        });
        for (std::size_t i = 0; i < nVolumes; ++i)
            if (checks[i] && checks[i]->done) reachable[i] = checks[i]->reachable ? 1 : 0;
    }
    std::vector<std::size_t> onLocal;
    std::vector<std::vector<std::size_t>> onStalling(nVolumes);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto& s = out.states[i];
        const signed char r = reachable[s.volume];
        if (r < 0) continue;  // unanswered
        if (r == 0 || parentOfPath[i]->gone) s.answer = OriginalState::Answer::absent;
        else if (out.volumes[s.volume].mayStall) onStalling[s.volume].push_back(i);
        else onLocal.push_back(i);
    }

    // The files of volumes that may stall: their own threads, so a hanging
    // one holds neither this call nor the shared pool of workers.
    struct Job {
        std::vector<std::size_t> slots;
        std::shared_ptr<FileChecks> checks;
    };
    std::vector<Job> jobs;
    const auto startJobs = [&](std::vector<std::vector<std::size_t>>& byVolume) {
        for (std::size_t v = 0; v < byVolume.size(); ++v) {
            if (byVolume[v].empty()) continue;
            auto job = std::make_shared<FileChecks>();
            job->volume = out.volumes[v].point;
            for (std::size_t i : byVolume[v]) job->paths.emplace_back(paths[i]);
            job->found.resize(job->paths.size());
            job->lastAnswer = std::chrono::steady_clock::now();
            const std::size_t threads = std::clamp<std::size_t>(job->paths.size() / kPathsPerThread, 1, kThreadsPerVolume);
            job->running = int(threads);
            for (std::size_t t = 0; t < threads; ++t) startAsking([inFlight, job, look] { askFiles(inFlight, job, look); });
            jobs.push_back({std::move(byVolume[v]), std::move(job)});
        }
    };
    startJobs(onStalling);

    // The originals of the local disks meanwhile, on all cores. Walked, a
    // file is asked about in its real folder without following it: a
    // symlink is followed by the walk, and one that leads onto a volume
    // that may stall is left for that volume's threads.
    std::vector<char> leadsAway(paths.size(), 0);
    std::vector<std::string> awayVolume(paths.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, onLocal.size(), 512), [&](const auto& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            const std::size_t i = onLocal[k];
            auto& s = out.states[i];
            std::optional<FileId> id;
            const std::string& folder = parentOfPath[i]->real;
            struct stat st;
            if (!walk || folder.empty()) {
                id = look(std::string(paths[i]));
            } else if (const std::string file = joined(folder, std::string(nameOf(paths[i])));
                       ::lstat(file.c_str(), &st) != 0) {
                // nothing there
            } else if (!S_ISLNK(st.st_mode)) {
                id = FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
            } else {
                Walked w = walkGuarded(folder, nameOf(paths[i]), mounts);
                if (w.stalls) {
                    leadsAway[i] = 1;
                    awayVolume[i] = std::move(w.volume);
                    continue;
                }
                if (!w.gone && ::lstat(w.path.c_str(), &st) == 0)
                    id = FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
            }
            if (id) {
                s.answer = OriginalState::Answer::present;
                s.device = id->device, s.inode = id->inode;
            } else {
                s.answer = OriginalState::Answer::absent;
            }
        }
    });
    // Links that lead onto a volume that may stall: asked there, within its bound.
    std::vector<std::vector<std::size_t>> ledAway;
    {
        std::lock_guard<std::mutex> g(inFlight->m);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!leadsAway[i]) continue;
            const std::uint32_t v = volumeNumber(std::move(awayVolume[i]));
            out.states[i].volume = v;
            if (inFlight->stuckFiles.count(out.volumes[v].point)) continue;  // unanswered
            if (ledAway.size() <= v) ledAway.resize(v + 1);
            ledAway[v].push_back(i);
        }
    }
    startJobs(ledAway);

    // Each volume that may stall until its files are answered, or until it
    // has been silent for the deadline.
    std::unique_lock<std::mutex> g(inFlight->m);
    for (;;) {
        bool waiting = false;
        auto wake = std::chrono::steady_clock::time_point::max();
        const auto t = std::chrono::steady_clock::now();
        for (auto& [slots, job] : jobs) {
            if (job->givenUp || job->answered == job->paths.size()) continue;
            const auto due = job->lastAnswer + opt_.volumeDeadline;
            if (t >= due) {
                job->givenUp = true;
                inFlight->stuckFiles[job->volume] = job;
                continue;
            }
            waiting = true;
            wake = std::min(wake, due);
        }
        if (!waiting) break;
        inFlight->answered.wait_until(g, wake);
    }
    for (auto& [slots, job] : jobs)
        for (std::size_t k = 0; k < job->paths.size(); ++k) {
            auto& s = out.states[slots[k]];
            const auto& f = job->found[k];
            s.answer = f.answer;
            s.device = f.device, s.inode = f.inode;
        }
    return out;
}

namespace {

// Work run on a thread of its own for a caller that may stop waiting for it.
struct OwnThreadRun {
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr error;

    // Whether it ended within `deadline` (what it threw is thrown here).
    bool endedWithin(std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> g(m);
        if (!ended.wait_for(g, deadline, [&] { return done; })) return false;
        if (error) std::rethrow_exception(error);
        return true;
    }
};

std::shared_ptr<OwnThreadRun> startOwnThread(std::function<void()> work) {
    auto run = std::make_shared<OwnThreadRun>();
    startAsking([run, work = std::move(work)] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> g(run->m);
        run->error = error;
        run->done = true;
        run->ended.notify_all();
    });
    return run;
}

}  // namespace

bool OriginalsProbe::runWhileAnswering(const std::string& path, const ProbeVolume& volume,
                                       std::function<void()> work) const {
    if (!volume.mayStall) {
        work();
        return true;
    }
    auto run = startOwnThread(std::move(work));
    const std::vector<std::string_view> one{path};
    for (;;) {
        if (run->endedWithin(opt_.volumeDeadline)) return true;
        if (check(one).states[0].answer != OriginalState::Answer::present) return false;
    }
}

OriginalsProbe::WorkRun OriginalsProbe::runWhileAnswering(const std::vector<std::string>& paths,
                                                          std::function<void()> work,
                                                          const std::function<bool()>& giveUp) const {
    const bool anyMayStall =
        std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return volumeOf(p).mayStall; });
    if (!anyMayStall) {
        work();
        return {};
    }
    auto run = startOwnThread(std::move(work));
    const std::vector<std::string_view> asked(paths.begin(), paths.end());
    for (;;) {
        if (run->endedWithin(opt_.volumeDeadline)) return {};
        const ProbeAnswer answer = check(asked);
        for (std::size_t i = 0; i < answer.states.size(); ++i)
            if (answer.states[i].answer == OriginalState::Answer::unanswered && giveUp())
                return {.ended = false, .silentPath = i};
    }
}

bool OriginalsProbe::runWhileProgressing(const ProbeVolume& volume,
                                         std::function<void(const Answered& answered)> question) const {
    if (!volume.mayStall) {
        question([] {});
        return true;
    }
    // Shared with the question's thread under the probe's lock, which also
    // guards the list of volumes given up: whether the question ended or was
    // given up is decided once, under that lock.
    struct Run {
        std::chrono::steady_clock::time_point lastAnswer;
        bool done = false, givenUp = false;
        std::exception_ptr error;
    };
    auto run = std::make_shared<Run>();
    run->lastAnswer = std::chrono::steady_clock::now();
    // Stands for the question on the list of volumes given up.
    auto held = std::make_shared<FileChecks>();
    held->volume = volume.point;
    held->givenUp = true;
    auto inFlight = stuck_;
    startAsking([inFlight, run, held, question = std::move(question)] {
        const Answered answered = [inFlight, run] {
            std::lock_guard<std::mutex> g(inFlight->m);
            run->lastAnswer = std::chrono::steady_clock::now();
        };
        std::exception_ptr error;
        try {
            question(answered);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> g(inFlight->m);
        run->error = error;
        run->done = true;
        if (run->givenUp) {
            auto it = inFlight->stuckFiles.find(held->volume);
            if (it != inFlight->stuckFiles.end() && it->second == held) inFlight->stuckFiles.erase(it);
        }
        inFlight->answered.notify_all();
    });

    std::unique_lock<std::mutex> g(inFlight->m);
    for (;;) {
        if (run->done) {
            if (run->error) std::rethrow_exception(run->error);
            return true;
        }
        const auto due = run->lastAnswer + opt_.volumeDeadline;
        if (std::chrono::steady_clock::now() >= due) {
            run->givenUp = true;
            // One already given up stands for the volume until it answers.
            inFlight->stuckFiles.try_emplace(held->volume, held);
            return false;
        }
        inFlight->answered.wait_until(g, due);
    }
}

ProbeVolume OriginalsProbe::volumeOf(const std::string& path) const {
    std::vector<Mount> mounts;
    if (!opt_.volumeOf || !opt_.mayStall) mounts = currentMounts();
    std::string point;
    if (opt_.volumeOf) point = opt_.volumeOf(path) == path ? path : opt_.volumeOf(parentOf(path));
    else if (opt_.exists || path.empty() || path[0] != '/') point = mountPointOf(path, mounts);
    else point = walkGuarded("/", path, mounts).volume;
    ProbeVolume v{std::move(point), 0, false};
    for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
        if (m->point == v.point) { v.device = m->device; break; }
    v.mayStall = opt_.mayStall ? opt_.mayStall(v.point) : mountMayStall(v.point, mounts);
    return v;
}

ProbedFiles::ProbedFiles(const std::vector<std::string_view>& paths, const ProbeAnswer& answer) : any_(!paths.empty()) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const OriginalState& s = answer.states[i];
        if (s.answer == OriginalState::Answer::present) {
            if (s.device || s.inode) ids_.emplace_back(s.device, s.inode);
        } else if (s.answer == OriginalState::Answer::unanswered) {
            unansweredPaths_.insert(std::filesystem::path(paths[i]).lexically_normal().string());
            const ProbeVolume& v = answer.volumes[s.volume];
            if (std::none_of(unansweredVolumes_.begin(), unansweredVolumes_.end(),
                             [&](const ProbeVolume& u) { return u.point == v.point; }))
                unansweredVolumes_.push_back(v);
        }
    }
    std::sort(ids_.begin(), ids_.end());
}

ProbedFiles::Match ProbedFiles::match(std::string_view path, const OriginalState& state, const ProbeVolume& volume) const {
    using Answer = OriginalState::Answer;
    switch (state.answer) {
    case Answer::absent:
        return Match::none;
    case Answer::unanswered:
        // Nothing can be told of a file whose volume does not answer.
        return any_ ? Match::perhaps : Match::none;
    case Answer::present:
        break;
    }
    if ((state.device || state.inode) && std::binary_search(ids_.begin(), ids_.end(), std::pair{state.device, state.inode}))
        return Match::same;
    if (unansweredPaths_.count(std::filesystem::path(path).lexically_normal().string())) return Match::perhaps;
    // A hard link never leaves its device: only a file on the device (or at
    // the mount point) of one that did not answer may be one of them.
    for (const auto& u : unansweredVolumes_)
        if (u.point == volume.point || (u.device && u.device == state.device)) return Match::perhaps;
    return Match::none;
}

}  // namespace orv::library
