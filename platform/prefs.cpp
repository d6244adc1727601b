/*
 * Keeps the preferences as one JSON object in values_, loaded lazily on first access under mu_.
 * Every set or remove rewrites the whole file through saveLocked. A file that does not parse as an
 * object is set aside under a timestamped name. If that fails, blocked_ stops every later save, so
 * the unreadable file is never replaced. shared keeps one store per preferences path.
 */
#include "platform/prefs.h"

#include <ctime>
#include <map>
#include <memory>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::platform {


Prefs& Prefs::shared() {
    static std::mutex mu;
    // Allocated and never freed, so the stores stay valid for statics destroyed at exit. The key
    // is the path, so a changed XDG_CONFIG_HOME reaches a new store.
    static std::map<fs::path, std::unique_ptr<Prefs>>* stores = new std::map<fs::path, std::unique_ptr<Prefs>>;
    fs::path file = configDir() / "preferences.json";
    std::lock_guard lk(mu);
    auto& slot = (*stores)[file];
    if (!slot) slot = std::make_unique<Prefs>(file);
    return *slot;
}

Prefs::Prefs(fs::path file) : file_(std::move(file)) {}

void Prefs::loadLocked() const {
    if (loaded_) return;
    // Set first, so a missing or unreadable file is examined once only; later calls use whatever
    // values_ holds.
    loaded_ = true;
    std::error_code ec;
    // No file means an empty store; the first save creates the file.
    if (!fs::exists(file_, ec)) return;
    auto text = readFile(file_);
    std::optional<bj::value> v = text ? json::parse(*text) : std::nullopt;
    if (v && v->is_object()) {
        values_ = std::move(v->as_object());
        return;
    }
    // Unreadable: keep the bytes for the user and start empty; the empty store
    // only replaces the file once the bad copy is safely set aside.
    if (!setAside(file_, "corrupto-" + localStamp(std::time(nullptr)))) {
        lastError_ = "preferences file unreadable and could not be set aside";
        blocked_ = true;
    }
}

bool Prefs::saveLocked() {
    if (blocked_) return false;
    // The folder is made again before each write, in case it was removed.
    ensurePrivateDir(file_.parent_path());
    auto text = json::write(values_);
    if (!text) { lastError_ = "encode"; return false; }
    WriteResult r = writeFileAtomic(file_, *text);
    if (!r) { lastError_ = r.error; return false; }
    lastError_.clear();
    return true;
}

std::optional<bj::value> Prefs::get(std::string_view key) const {
    std::lock_guard lk(mu_);
    loadLocked();
    auto it = values_.find(key);
    // A stored JSON null counts as missing.
    if (it == values_.end() || it->value().is_null()) return std::nullopt;
    return it->value();
}

std::optional<std::string> Prefs::getString(std::string_view key) const {
    auto v = get(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

std::optional<double> Prefs::getDouble(std::string_view key) const {
    auto v = get(key);
    return v ? json::asNumber(*v) : std::nullopt;
}

std::optional<std::int64_t> Prefs::getInt(std::string_view key) const {
    auto v = get(key);
    return v ? json::asInteger(*v) : std::nullopt;
}

std::optional<bool> Prefs::getBool(std::string_view key) const {
    auto v = get(key);
    if (!v || !v->is_bool()) return std::nullopt;
    return v->get_bool();
}

bool Prefs::set(std::string_view key, bj::value value) {
    std::lock_guard lk(mu_);
    loadLocked();
    // The value stays in memory even when the save fails or is blocked.
    values_[key] = std::move(value);
    return saveLocked();
}

bool Prefs::remove(std::string_view key) {
    std::lock_guard lk(mu_);
    loadLocked();
    // Removing an absent key writes nothing and reports success.
    if (!values_.erase(key)) return true;
    return saveLocked();
}

std::string Prefs::lastError() const {
    std::lock_guard lk(mu_);
    return lastError_;
}

}  // namespace orv::platform
