#pragma once
// The application's folders, from the XDG variables (or their defaults under
// HOME). Each is created with mode 0700 on first use.
#include <filesystem>

namespace orv::platform {

std::filesystem::path homeDir();
std::filesystem::path dataDir();    // $XDG_DATA_HOME/Orvane    (Application Support)
std::filesystem::path cacheDir();   // $XDG_CACHE_HOME/Orvane   (Caches)
std::filesystem::path stateDir();   // $XDG_STATE_HOME/Orvane   (Logs)
std::filesystem::path configDir();  // $XDG_CONFIG_HOME/Orvane  (preferences)
std::filesystem::path picturesDir();// the XDG pictures folder

// Creates `dir` and missing parents with mode 0700; true when it exists after.
bool ensurePrivateDir(const std::filesystem::path& dir);

}  // namespace orv::platform
