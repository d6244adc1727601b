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

// Whether the existing folder or file `path` is one of the program's own
// data, cache, log or settings folders, or lies inside one (symbolic links
// resolved, compared at the real path). A folder that merely holds them
// (the home folder) is not one. A path that does not exist is not one.
bool isProgramFolder(const std::filesystem::path& path);

}  // namespace orv::platform
