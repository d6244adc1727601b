#pragma once
// The tether save folder, where both camera sessions put their shots: the
// preference "orv_tether_savedir" when it holds an absolute path, else
// "ORV Tether" in the pictures folder. Created on every call; a folder that
// cannot be created is answered all the same (the sessions report later).
#include <string>

namespace orv::tether {

inline constexpr const char* kSaveDirPref = "orv_tether_savedir";

std::string tetherSonySaveDir();
// Stores a chosen folder; false when the preference could not be written.
bool storeTetherSaveDir(const std::string& folder);

}  // namespace orv::tether
