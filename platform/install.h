#pragma once
// The installation offer's rules, without a display: whether the program runs
// from removable media as a bundle, what to do about it, the copy into the
// user's home (copy first, swap last), the menu entry and icon, and the
// loop-mounted image to detach afterwards. The alerts and the start of the
// installed copy live in app/.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trash.h"

namespace orv::platform::install {

namespace fs = std::filesystem;

inline constexpr const char* kAppId = "org.orvane.Orvane";
inline constexpr const char* kExecutable = "orvane";

// Under /media/, /run/media/ or /mnt/ (where removable disks and images are
// mounted).
bool onRemovableMedia(const fs::path& realPath);

// First line of a bundle's VERSION file (at most 32 characters, blanks
// trimmed); none when the file is missing, empty or longer.
std::optional<std::string> readBundleVersion(const fs::path& bundleDir);

// $HOME/.local/opt/<bundle folder name>.
fs::path destinationFor(const fs::path& bundleDir, const fs::path& home);

// Whether an installed copy of `installed` is at least as new as `current`
// (digit runs compared as numbers: 1.10 ranks above 1.9).
bool installedAsNewOrNewer(const std::optional<std::string>& installed, std::string_view current);

enum class Choice {
    startNormally,    // not on removable media, or not a bundle (a build tree)
    activateRunning,  // another copy runs: bring it forward and quit
    openInstalled,    // the installed copy is as new or newer: start it and quit
    offer,            // ask whether to copy and open
};
struct Situation {
    fs::path executable;                   // realpath of the running program
    bool bundle = false;                   // its folder is a bundle (bundleOf)
    bool otherCopyRunning = false;
    std::optional<std::string> installed;  // version of the installed copy
    std::string current;                   // this program's version
};
Choice decide(const Situation& s);

// The bundle holding the executable, when it is one (holds VERSION).
std::optional<fs::path> bundleOf(const fs::path& executable);

struct Result {
    bool ok = false;
    std::string error;
};
// Copies `from` into a temporary sibling of `to` (symlinks and modes kept),
// then moves an existing `to` to the trash and renames the copy into place.
// Any failure leaves `to` as it was and no temporary folder behind.
Result copyBundle(const fs::path& from, const fs::path& to, const Trasher& trash);

// One argument of a desktop entry's Exec key, quoted when it needs to be and
// escaped for the key file (so "%", "$", quotes and backslashes survive).
std::string execArgument(std::string_view arg);
std::string desktopEntryText(const fs::path& executable, std::string_view name);
// Writes $dataHome/applications/<id>.desktop and the 256-px icon, each
// atomically.
Result writeMenuEntry(const fs::path& dataHome, const fs::path& executable, const fs::path& iconPng);

// The mount point to detach after quitting: the mount holding `path` when its
// source is a loop device (an image); none otherwise. `mountinfo` is the text
// of /proc/self/mountinfo.
std::optional<fs::path> loopMountOf(const fs::path& path, std::string_view mountinfo);

// The detach script; the mount point is passed as $0, never in the text.
inline constexpr const char* kDetachScript =
    "for i in 1 2 3 4 5 6; do sleep 2; gio mount -u \"$0\" && exit 0; done";

// Whether another process holds the instance lock at `lockFile`.
bool lockHeldElsewhere(const fs::path& lockFile);

// The offer's texts, through orvNL.
struct OfferTexts {
    std::string message, detail, copyButton, quitButton;
};
OfferTexts offerTexts(const std::optional<std::string>& installed);
struct FailureTexts {
    std::string message, detail, button;
};
FailureTexts failureTexts();

// The first diagnostic line of the offer.
std::string firstLogLine(const fs::path& bundle, std::string_view current, const std::optional<std::string>& installed);

}  // namespace orv::platform::install
