#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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
fs::path dataDirPath() { return fromEnvOr("XDG_DATA_HOME", homeDir() / ".local/share") / "Orvane"; }
fs::path cacheDir() { return appDir("XDG_CACHE_HOME", homeDir() / ".cache"); }
fs::path stateDir() { return appDir("XDG_STATE_HOME", homeDir() / ".local/state"); }
fs::path configDir() { return appDir("XDG_CONFIG_HOME", homeDir() / ".config"); }

bool isProgramFolder(const fs::path& path) {
    struct Identity {
        dev_t device;
        ino_t inode;
    };
    std::vector<Identity> own;
    for (const fs::path& dir : {dataDir(), cacheDir(), stateDir(), configDir()}) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0) own.push_back({st.st_dev, st.st_ino});
    }
    // The links of the part that exists are resolved; what is not there yet
    // cannot be a link, and is lexically normal.
    std::error_code ec;
    fs::path at = fs::weakly_canonical(path, ec);
    if (ec) at = path.lexically_normal();
    // From the path itself up to the root: each folder that exists is one of
    // the program's or holds the path inside one of them.
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0)
            for (const Identity& o : own)
                if (o.device == st.st_dev && o.inode == st.st_ino) return true;
        const fs::path up = at.parent_path();
        if (up == at || up.empty()) return false;
        at = up;
    }
}

fs::path picturesDir() {
    // GLib caches the special folders for the life of the process, and tests
    // change HOME between cases, so read user-dirs only when HOME is unchanged.
    const gchar* p = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (p && *p && fs::path(p).string().rfind(homeDir().string(), 0) == 0) return fs::path(p);
    return homeDir() / "Pictures";
}

}  // namespace orv::platform
