#pragma once
// Which files are images to import, which of them are camera raw files, and
// the walk that turns dropped or chosen folders into files. The walk runs on
// a worker thread, never follows a symlink to a folder (so a link cannot make
// it loop or leave the folder), and stops at kMaxImportFiles with a message.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {

class OriginalsProbe;

// The fourteen image extensions, lower-case, in the order they are tested.
const std::vector<std::string>& imageExtensions();
// The seven raw extensions.
const std::vector<std::string>& rawExtensions();

// The extension of a path (after the last "." of its last component),
// lower-cased; "" when there is none.
std::string lowerExtension(std::string_view path);
bool isImageExtension(std::string_view lowerExt);
bool isRawExtension(std::string_view lowerExt);

// The last path component, case kept.
std::string lastComponent(std::string_view path);
// The name of the folder that holds the file (last component of the parent).
std::string parentFolderName(std::string_view path);

// The most files one walk gathers. A photographer's largest card or archive
// folder stays well below; a walk that reaches it (a mistaken drop of a whole
// disk) stops there instead of filling memory and the catalog.
inline constexpr std::size_t kMaxImportFiles = 50000;

struct ExpandedPaths {
    std::vector<std::string> paths;
    bool truncated = false;     // the cap was reached
    std::string message;        // why, for the page and the log; empty when not truncated
    // Given paths whose volume did not answer in time (expandWithinBound):
    // not walked, nothing of them in `paths`.
    std::vector<std::string> unanswered;
};

// For each path in order: an existing folder gives every image file found at
// any depth (hidden entries included; symlinks to files are taken, symlinks to
// folders are not entered; unreadable sub-folders are skipped); anything else
// is kept when its extension is an image extension. Nothing is de-duplicated.
ExpandedPaths expandImagePaths(const std::vector<std::string>& paths, std::size_t cap = kMaxImportFiles);

// expandImagePaths with each given path asked through the probe's bounded
// call: a path on a volume that stops answering holds the caller no longer
// than the probe's bound and is listed in `unanswered`.
ExpandedPaths expandWithinBound(const OriginalsProbe& probe, const std::vector<std::string>& paths,
                                std::size_t cap = kMaxImportFiles);

// Every image file below one folder (the folder panel's walk).
ExpandedPaths imageFilesBelow(const std::string& folder, std::size_t cap = kMaxImportFiles);

}  // namespace orv::library
