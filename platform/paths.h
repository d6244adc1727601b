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
// Where dataDir() is, without looking at the disk or making the folder: the
// data folder may lie on a share that does not answer (OwnFolderQuestion).
std::filesystem::path dataDirPath();

// Creates `dir` and missing parents with mode 0700; true when it exists after.
bool ensurePrivateDir(const std::filesystem::path& dir);

// Whether `path` is one of the program's own data, cache, log or settings
// folders or lies inside one, whether it exists yet or not: where a file or
// folder made at `path` would land. Judged by identity, never by spelling:
// the path's links are resolved and each of its existing folders is compared
// by device and inode with the program's folders, so another name for one
// (a link, a bind mount) is one too. A folder that merely holds them (the
// home folder) is not one.
bool isProgramFolder(const std::filesystem::path& path);
// That rule as the user reads it, for every file or folder the photographer
// points at (a Spanish text of the native string table).
inline constexpr const char* kProgramFolderRule =
    "Nunca se guarda dentro de las carpetas de Orvane (catálogo, cachés, ajustes): elige otra carpeta.";

}  // namespace orv::platform
