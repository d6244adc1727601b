/*
 * Keeps the folder list as a JSON array under one mutex; load swaps in a parsed file only once it
 * is wholly valid, and list returns a copy taken under the lock.
 */
#include "library/Folders.h"

#include "library/CanonicalText.h"
#include "platform/files.h"
#include "platform/json.h"

#include <cerrno>
#include <ctime>

namespace orv::library {

namespace {
// Ids match by canonicalKey on both sides; an entry that is not an object, or whose id is not a
// string, never matches.
bool sameId(const boost::json::value& folder, std::string_view id) {
    if (!folder.is_object()) return false;
    auto it = folder.get_object().find("id");
    if (it == folder.get_object().end() || !it->value().is_string()) return false;
    const auto& s = it->value().get_string();
    return canonicalKey(std::string_view(s.data(), s.size())) == canonicalKey(id);
}
}  // namespace

Folders::LoadResult Folders::load(const std::filesystem::path& file) {
    std::error_code ec;
    // symlink_status is used, so a link is not reported Missing even when it leads nowhere.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return LoadResult::Missing;
    auto bytes = platform::readFile(file);
    if (!bytes) return LoadResult::Damaged;
    auto v = json::parseUniqueKeys(*bytes);
    if (!v || !v->is_array()) return LoadResult::Damaged;
    // Every entry is checked before the lock is taken, so a file with a single non-object entry
    // leaves the list untouched.
    for (const auto& e : v->get_array())
        if (!e.is_object()) return LoadResult::Damaged;
    std::lock_guard<std::mutex> g(m_);
    list_ = std::move(v->get_array());
    return LoadResult::Loaded;
}

boost::json::array Folders::list() const {
    std::lock_guard<std::mutex> g(m_);
    return list_;
}

std::size_t Folders::size() const {
    std::lock_guard<std::mutex> g(m_);
    return list_.size();
}

void Folders::append(boost::json::object folder) {
    std::lock_guard<std::mutex> g(m_);
    list_.push_back(std::move(folder));
}

bool Folders::rename(std::string_view id, std::string_view name) {
    std::lock_guard<std::mutex> g(m_);
    for (auto& f : list_) {
        if (!sameId(f, id)) continue;
        f.get_object()["name"] = name;
        return true;
    }
    return false;
}

std::size_t Folders::remove(std::string_view id) {
    std::lock_guard<std::mutex> g(m_);
    std::size_t n = 0;
    // erase returns the element after the one removed, so every entry with a duplicate id is
    // removed and counted.
    for (auto it = list_.begin(); it != list_.end();) {
        if (sameId(*it, id)) { it = list_.erase(it); ++n; } else ++it;
    }
    return n;
}

}  // namespace orv::library
