/*
 * Keeps the noted paths as a JSON array of strings in one file, and the paths this run holds in
 * `held_`, which lives only in memory. Each call takes `mu_`, and each call that uses the noted
 * paths reads the file again, so the file alone says what is noted.
 */
#include "tether/CaptureJournal.h"

#include <algorithm>

#include <boost/json.hpp>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"

namespace bj = boost::json;

namespace orv::tether {

CaptureJournal::CaptureJournal(std::filesystem::path file)
    : file_(file.empty() ? platform::dataDir() / "capturas-pendientes.json" : std::move(file)) {}

std::vector<std::string> CaptureJournal::readLocked() const {
    std::vector<std::string> out;
    auto text = platform::readFile(file_);
    // A missing or unreadable file, or one that is not a JSON array, reads as no paths; entries
    // that are not strings are dropped.
    if (!text) return out;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_array()) return out;
    for (const auto& v : doc->as_array())
        if (v.is_string()) out.emplace_back(v.as_string());
    return out;
}

void CaptureJournal::writeLocked(const std::vector<std::string>& paths) const {
    // An empty list deletes the file instead of writing an empty array; a failed delete is
    // ignored.
    if (paths.empty()) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        return;
    }
    bj::array a;
    for (const auto& p : paths) a.emplace_back(bj::string(p));
    if (auto text = json::write(a)) (void)platform::writeFileAtomic(file_, *text);
}

void CaptureJournal::add(const std::string& path) {
    std::lock_guard lk(mu_);
    // Held even when already noted; the file is then left as it is.
    held_.insert(path);
    auto paths = readLocked();
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) return;
    paths.push_back(path);
    writeLocked(paths);
}

void CaptureJournal::note(const std::vector<std::string>& add) {
    std::lock_guard lk(mu_);
    auto paths = readLocked();
    bool changed = false;
    for (const auto& path : add)
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(path);
            changed = true;
        }
    if (changed) writeLocked(paths);
}

void CaptureJournal::letGo(const std::string& path) {
    std::lock_guard lk(mu_);
    // The path stays in the file.
    held_.erase(path);
}

void CaptureJournal::remove(const std::string& path) {
    std::lock_guard lk(mu_);
    held_.erase(path);
    auto paths = readLocked();
    const auto end = std::remove(paths.begin(), paths.end(), path);
    // `std::remove` returned the old end, so nothing matched and nothing is written.
    if (end == paths.end()) return;
    paths.erase(end, paths.end());
    writeLocked(paths);
}

std::vector<std::string> CaptureJournal::entries() const {
    std::lock_guard lk(mu_);
    return readLocked();
}

}  // namespace orv::tether

namespace orv::tether {

bool CaptureJournal::held(const std::string& path) const {
    std::lock_guard lk(mu_);
    return held_.contains(path);
}

}  // namespace orv::tether
