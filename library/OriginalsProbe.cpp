#include "library/OriginalsProbe.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace orv::library {

namespace {

bool statExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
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
        Mount m{unescapeMountField(point), {}};
        ss >> m.fsType;
        mounts.push_back(std::move(m));
    }
    if (mounts.empty()) mounts.push_back({"/", {}});
    return mounts;
}

bool mountMayStall(const std::string& mountPoint, const std::string& fsType) {
    static const std::unordered_set<std::string> network = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "coda", "davfs", "lustre", "gfs2", "ocfs2"};
    const auto under = [&](const char* root) {
        const std::string r(root);
        return mountPoint.compare(0, r.size(), r) == 0 && (mountPoint.size() == r.size() || mountPoint[r.size()] == '/');
    };
    return network.count(fsType) || fsType == "fuse" || fsType.starts_with("fuse.") || under("/media") ||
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

OriginalsProbe::OriginalsProbe(Options options)
    : opt_(std::move(options)), stuck_(std::make_shared<InFlight>()) {
    if (!opt_.exists) opt_.exists = statExists;
}

std::vector<bool> OriginalsProbe::missing(const std::vector<std::string_view>& paths) const {
    // Volume of each path, found once per parent folder (a roll shares one).
    std::unordered_map<std::string, std::string> volumeOfParent;
    std::vector<const std::string*> volumeOfPath(paths.size());
    // The mount table, read once per listing when no test stands in for it.
    std::vector<Mount> mounts;
    if (!opt_.volumeOf || !opt_.mayStall) mounts = currentMounts();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string parent = parentOf(paths[i]);
        auto it = volumeOfParent.find(parent);
        if (it == volumeOfParent.end()) {
            std::string volume = opt_.volumeOf ? opt_.volumeOf(parent) : mountPointOf(parent, mounts);
            it = volumeOfParent.emplace(parent, std::move(volume)).first;
        }
        volumeOfPath[i] = &it->second;
    }

    // Ask each volume once, each on its own thread, and wait at most the
    // deadline. A check already under way (from a concurrent call) is joined
    // and waited for until its own deadline; one stuck since an earlier call
    // is not asked again and counts as unreachable until it answers.
    std::vector<std::string> volumes;
    for (const auto& [parent, volume] : volumeOfParent)
        if (std::find(volumes.begin(), volumes.end(), volume) == volumes.end()) volumes.push_back(volume);
    std::vector<char> volumeMayStall(volumes.size());
    for (std::size_t i = 0; i < volumes.size(); ++i)
        volumeMayStall[i] = opt_.mayStall ? opt_.mayStall(volumes[i]) : mountMayStall(volumes[i], mounts);
    auto exists = opt_.exists;
    auto inFlight = stuck_;
    const auto now = std::chrono::steady_clock::now();
    auto waitUntil = now;
    std::vector<std::pair<const std::string*, std::shared_ptr<VolumeCheck>>> checks, localChecks;
    {
        std::lock_guard<std::mutex> g(inFlight->m);
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            const std::string& v = volumes[i];
            auto& check = inFlight->volumes[v];
            if (!check) {
                check = std::make_shared<VolumeCheck>();
                check->started = now;
                std::thread([inFlight, check, v, exists] {
                    bool ok = exists(v);
                    std::lock_guard<std::mutex> g(inFlight->m);
                    check->reachable = ok;
                    check->done = true;
                    auto it = inFlight->volumes.find(v);
                    if (it != inFlight->volumes.end() && it->second == check) inFlight->volumes.erase(it);
                    inFlight->answered.notify_all();
                }).detach();
            }
            if (volumeMayStall[i])
                waitUntil = std::max(waitUntil, check->started + opt_.volumeDeadline);
            else
                localChecks.emplace_back(&v, check);
            checks.emplace_back(&v, check);
        }
    }
    std::unordered_map<std::string, bool> reachable;
    {
        std::unique_lock<std::mutex> g(inFlight->m);
        inFlight->answered.wait(g, [&] {
            return std::all_of(localChecks.begin(), localChecks.end(), [](const auto& c) { return c.second->done; });
        });
        inFlight->answered.wait_until(g, waitUntil, [&] {
            return std::all_of(checks.begin(), checks.end(), [](const auto& c) { return c.second->done; });
        });
        // Volumes that did not answer in time are not in it.
        for (const auto& [v, check] : checks)
            if (check->done) reachable[*v] = check->reachable;
    }

    std::vector<char> out(paths.size(), 1);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, paths.size(), 512), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            auto it = reachable.find(*volumeOfPath[i]);
            if (it == reachable.end() || !it->second) continue;
            out[i] = exists(std::string(paths[i])) ? 0 : 1;
        }
    });
    return std::vector<bool>(out.begin(), out.end());
}

}  // namespace orv::library
