#include "tether/SaveFolder.h"

#include <filesystem>

#include "platform/paths.h"
#include "platform/prefs.h"
#include "platform/sanitize.h"

namespace fs = std::filesystem;

namespace orv::tether {

std::string tetherSonySaveDir() {
    auto pref = platform::Prefs::shared().getString(kSaveDirPref);
    // A relative path would follow whatever the working folder happens to be.
    // One of the program's folders (stored before the rule held) is never
    // made or handed to a camera again.
    const bool usable = pref && !pref->empty() && fs::path(*pref).is_absolute() && !platform::isProgramFolder(*pref);
    fs::path dir = usable ? fs::path(*pref) : platform::picturesDir() / "ORV Tether";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir.string();
}

bool storeTetherSaveDir(const std::string& folder) { return platform::Prefs::shared().setString(kSaveDirPref, folder); }

CaptureFolder judgeCaptureFolder(const std::string& folder) {
    if (!platform::isFullPath(folder)) return CaptureFolder::notFullPath;
    // Then, so that a name not made yet inside one is refused as one.
    if (platform::isProgramFolder(folder)) return CaptureFolder::programFolder;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return CaptureFolder::notAFolder;
    return CaptureFolder::usable;
}

}  // namespace orv::tether
