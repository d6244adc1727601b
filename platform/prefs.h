#pragma once
// User preferences: one JSON object in $XDG_CONFIG_HOME/Orvane/preferences.json,
// rewritten whole and atomically on every change. Safe from any thread.
// A file that cannot be read as a JSON object is set aside (never overwritten)
// and the store starts empty.
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

class Prefs {
public:
    // The store of the current user. The file path follows XDG_CONFIG_HOME at
    // each call, so a changed environment (tests) reaches a fresh store.
    static Prefs& shared();

    explicit Prefs(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    // Typed reads: none when the key is missing or holds another kind.
    std::optional<boost::json::value> get(std::string_view key) const;
    std::optional<std::string> getString(std::string_view key) const;
    std::optional<double> getDouble(std::string_view key) const;   // any JSON number
    std::optional<std::int64_t> getInt(std::string_view key) const; // integral numbers only
    std::optional<bool> getBool(std::string_view key) const;

    // Stores the value and writes the file; false (with the reason in
    // `lastError`) when the write failed. The value stays in memory either way.
    bool set(std::string_view key, boost::json::value value);
    bool setString(std::string_view key, std::string_view value) { return set(key, boost::json::string(value)); }
    bool remove(std::string_view key);

    std::string lastError() const;

private:
    void loadLocked() const;
    bool saveLocked();

    std::filesystem::path file_;
    mutable std::mutex mu_;
    mutable bool loaded_ = false;
    mutable boost::json::object values_;
    mutable std::string lastError_;
    mutable bool blocked_ = false;  // an unreadable file that could not be set aside
};

}  // namespace orv::platform
