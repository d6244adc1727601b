#pragma once
// The tether save folder, where both camera sessions put their shots: the
// preference "orv_tether_savedir" when it holds an absolute path that the
// capture-folder rule (below) lets be used, else "ORV Tether" in the
// pictures folder. Created on every call; a folder that
// cannot be created is answered all the same (the sessions report later).
//
// Both capture folders may lie on a share that stops answering: every
// question about them goes through askCaptureFolder, on a worker or the
// watch's own thread, never on the main thread.
#include <functional>
#include <string>

#include "library/BoundedQuestion.h"

namespace orv::tether {

inline constexpr const char* kSaveDirPref = "orv_tether_savedir";

// The probe the capture folders are asked through. Never destroyed: a
// question it gave up may still be waiting on a share when the program ends.
const library::OriginalsProbe& captureFolderProbe();

// Runs `question` about the folder at `path` (absolute) within the probe's
// bound, also when nothing is there yet (a folder about to be made):
// `unanswered` when its disk did not answer in time, and then the question
// ends whenever the disk answers, so it must own all it uses. `absent` only
// when nothing is there and `question` was not asked (`askIfAbsent` false).
library::Asked askCaptureFolder(const std::string& path, const std::function<void()>& question,
                                bool askIfAbsent = true);

// Resolves and creates the save folder, within the bound (a worker only).
// A folder whose disk does not answer is answered all the same.
std::string tetherSonySaveDir();
// The save folder as the preference names it, asking no disk anything (so
// neither made nor judged by the program-folder rule yet).
std::string tetherSaveDirNamed();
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
// Asked within the bound (a worker only): a folder whose disk does not
// answer is `unanswered`, neither used nor refused as something it may not be.
enum class CaptureFolder { usable, notFullPath, notAFolder, programFolder, unanswered };
CaptureFolder judgeCaptureFolder(const std::string& folder);

}  // namespace orv::tether
