#include "library/DamagedFile.h"

#include <ctime>
#include <sys/stat.h>

#include "platform/clock.h"

namespace fs = std::filesystem;

namespace orv::library {

namespace {
// A set-aside name that is a second name of this very file: a start that
// kept its copy and was killed before it replaced the file left it.
std::optional<fs::path> earlierNameOf(const fs::path& file, const std::string& word) {
    struct stat own {};
    if (::stat(file.c_str(), &own) != 0 || own.st_nlink < 2) return std::nullopt;
    const std::string prefix = file.filename().string() + "." + word + "-";
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        struct stat other {};
        if (::lstat(it->path().c_str(), &other) == 0 && other.st_dev == own.st_dev && other.st_ino == own.st_ino)
            return it->path();
    }
    return std::nullopt;
}

// setAside never replaces an earlier copy; a second file kept within the
// same second gets a numbered name instead of no copy at all.
std::optional<fs::path> secondName(const fs::path& file, const std::string& word, const SetAsideFn& setAside) {
    if (auto earlier = earlierNameOf(file, word)) return earlier;
    const std::string stamp = platform::localStamp(std::time(nullptr));
    for (int n = 1; n <= 100; ++n) {
        std::string suffix = word + "-" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
        fs::path dest = file;
        dest += "." + suffix;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(dest, ec))) continue;
        return setAside(file, suffix);
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> setAsideDamaged(const fs::path& file, const SetAsideFn& setAside) {
    return secondName(file, "corrupto", setAside);
}

std::optional<fs::path> keepBackupAside(const fs::path& file, const SetAsideFn& setAside) {
    return secondName(file, "conservado", setAside);
}

}  // namespace orv::library
