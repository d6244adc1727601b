#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::platform {

namespace {
fs::path fromEnvOr(const char* var, const fs::path& fallback) {
    const char* v = std::getenv(var);
    if (v && *v && v[0] == '/') return fs::path(v);  // relative XDG values are invalid
    return fallback;
}

fs::path appDir(const char* var, const fs::path& fallbackBase) {
    fs::path dir = fromEnvOr(var, fallbackBase) / "Orvane";
    ensurePrivateDir(dir);
    return dir;
}
}  // namespace

fs::path homeDir() {
    const char* h = std::getenv("HOME");
    if (h && *h) return fs::path(h);
    if (const passwd* pw = getpwuid(getuid())) return fs::path(pw->pw_dir);
    return fs::path("/");
}

bool ensurePrivateDir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    if (dir.has_parent_path() && dir.parent_path() != dir) ensurePrivateDir(dir.parent_path());
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    return fs::is_directory(dir, ec);
}

fs::path dataDir() { return appDir("XDG_DATA_HOME", homeDir() / ".local/share"); }
fs::path cacheDir() { return appDir("XDG_CACHE_HOME", homeDir() / ".cache"); }
fs::path stateDir() { return appDir("XDG_STATE_HOME", homeDir() / ".local/state"); }
fs::path configDir() { return appDir("XDG_CONFIG_HOME", homeDir() / ".config"); }

bool isProgramFolder(const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    for (const fs::path& own : {dataDir(), cacheDir(), stateDir(), configDir()}) {
        const fs::path ownReal = fs::weakly_canonical(own, ec);
        if (ec) continue;
        // Inside: the path's components start with all of the program folder's.
        auto [end, _] = std::mismatch(ownReal.begin(), ownReal.end(), real.begin(), real.end());
        if (end == ownReal.end()) return true;
    }
    return false;
}

fs::path picturesDir() {
    // GLib caches the special folders for the life of the process, and tests
    // change HOME between cases, so read user-dirs only when HOME is unchanged.
    const gchar* p = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (p && *p && fs::path(p).string().rfind(homeDir().string(), 0) == 0) return fs::path(p);
    return homeDir() / "Pictures";
}

}  // namespace orv::platform
