#include "library/DamagedFile.h"

#include <ctime>

#include "platform/clock.h"

namespace fs = std::filesystem;

namespace orv::library {

// setAside never replaces an earlier copy; a second damaged load within the
// same second gets a numbered name instead of no copy at all.
std::optional<fs::path> setAsideDamaged(const fs::path& file, const SetAsideFn& setAside) {
    const std::string stamp = platform::localStamp(std::time(nullptr));
    for (int n = 1; n <= 100; ++n) {
        std::string suffix = "corrupto-" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
        fs::path dest = file;
        dest += "." + suffix;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(dest, ec))) continue;
        return setAside(file, suffix);
    }
    return std::nullopt;
}

}  // namespace orv::library
