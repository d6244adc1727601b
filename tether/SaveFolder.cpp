#include "tether/SaveFolder.h"

#include <filesystem>

#include "platform/paths.h"
#include "platform/prefs.h"

namespace fs = std::filesystem;

namespace orv::tether {

std::string tetherSonySaveDir() {
    auto pref = platform::Prefs::shared().getString(kSaveDirPref);
    // A relative path would follow whatever the working folder happens to be.
    fs::path dir = pref && !pref->empty() && fs::path(*pref).is_absolute() ? fs::path(*pref)
                                                                            : platform::picturesDir() / "ORV Tether";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir.string();
}

bool storeTetherSaveDir(const std::string& folder) { return platform::Prefs::shared().setString(kSaveDirPref, folder); }

}  // namespace orv::tether
