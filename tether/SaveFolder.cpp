#include "tether/SaveFolder.h"

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/paths.h"
#include "platform/prefs.h"
#include "platform/sanitize.h"

namespace fs = std::filesystem;

namespace orv::tether {

const library::OriginalsProbe& captureFolderProbe() {
    static const auto* probe = new library::OriginalsProbe();
    return *probe;
}

library::Asked askCaptureFolder(const std::string& path, const std::function<void()>& question, bool askIfAbsent) {
    const library::OriginalsProbe& probe = captureFolderProbe();
    const library::Asked asked = library::askWithinBound(probe, path, question);
    if (asked != library::Asked::absent || !askIfAbsent) return asked;
    // Nothing there yet on a disk that answered: what is to be made there is
    // asked all the same, and given up like any question should the disk
    // stop meanwhile.
    return probe.runWhileAnswering(path, probe.volumeOf(path), question) ? library::Asked::answered
                                                                        : library::Asked::unanswered;
}

namespace {

fs::path fallbackSaveDir() { return platform::picturesDir() / "ORV Tether"; }

}  // namespace

std::string tetherSaveDirNamed() {
    auto pref = platform::Prefs::shared().getString(kSaveDirPref);
    // A relative path would follow whatever the working folder happens to be.
    const bool absolute = pref && !pref->empty() && fs::path(*pref).is_absolute();
    return absolute ? *pref : fallbackSaveDir().string();
}

std::string tetherSonySaveDir() {
    const fs::path fallback = fallbackSaveDir();
    // Filled by a question that may outlive this call when its disk stops.
    auto made = std::make_shared<fs::path>(tetherSaveDirNamed());
    auto makeIt = [made, fallback] {
        // One of the program's folders (stored before the rule held) is
        // never made or handed to a camera again.
        if (*made != fallback && platform::isProgramFolder(*made)) *made = fallback;
        std::error_code ec;
        fs::create_directories(*made, ec);
    };
    const fs::path named = *made;
    if (askCaptureFolder(named.string(), makeIt) == library::Asked::answered) return made->string();
    // Its disk did not answer, so it is none of the program's own folders,
    // which answer: kept, and the sessions report a save that fails.
    return named.string();
}

bool storeTetherSaveDir(const std::string& folder) { return platform::Prefs::shared().setString(kSaveDirPref, folder); }

CaptureFolder judgeCaptureFolder(const std::string& folder) {
    if (!platform::isFullPath(folder)) return CaptureFolder::notFullPath;
    auto judged = std::make_shared<std::atomic<CaptureFolder>>(CaptureFolder::notAFolder);
    const library::Asked asked = askCaptureFolder(folder, [judged, folder] {
        // The program's folders first, so that a name not made yet inside
        // one is refused as one.
        if (platform::isProgramFolder(folder)) {
            judged->store(CaptureFolder::programFolder);
            return;
        }
        std::error_code ec;
        judged->store(fs::is_directory(folder, ec) ? CaptureFolder::usable : CaptureFolder::notAFolder);
    });
    return asked == library::Asked::answered ? judged->load() : CaptureFolder::unanswered;
}

}  // namespace orv::tether
