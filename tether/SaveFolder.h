#pragma once
// The tether save folder, where both camera sessions put their shots: the
// preference "orv_tether_savedir" when it holds an absolute path that the
// capture-folder rule (below) lets be used, else "ORV Tether" in the
// pictures folder. Created on every call; a folder that
// cannot be created is answered all the same (the sessions report later).
#include <string>

namespace orv::tether {

inline constexpr const char* kSaveDirPref = "orv_tether_savedir";

std::string tetherSonySaveDir();
// Stores a chosen folder; false when the preference could not be written.
bool storeTetherSaveDir(const std::string& folder);

// The one rule for a folder captures are kept in, the save folder and the
// watched folder alike: a full path (platform::isFullPath) to an existing
// folder that is none of the program's own (platform::isProgramFolder, by
// identity, so no other name of one passes). A relative one would follow the
// program's working folder, and its captures' records would keep it.
// The program clears and rewrites its folders itself: a capture saved into
// the preview cache is gone at the next launch, and a watched one would
// take in every thumbnail and preview it writes as a new photo.
enum class CaptureFolder { usable, notFullPath, notAFolder, programFolder };
CaptureFolder judgeCaptureFolder(const std::string& folder);

}  // namespace orv::tether
