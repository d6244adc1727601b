#pragma once
// The desktop's trash (freedesktop.org): GIO's g_file_trash, which moves a
// file to $XDG_DATA_HOME/Trash on the home filesystem or to the volume's
// .Trash-<uid> on other disks, with the .trashinfo that lets a file manager
// restore it. There is deliberately no fallback to deleting: a file that
// cannot be trashed stays where it is.
#include <filesystem>
#include <functional>
#include <string>

namespace orv::platform {

struct TrashResult {
    bool ok = false;
    std::string error;  // GIO's message when !ok
};

TrashResult moveToTrash(const std::filesystem::path& path);

// The trash as a replaceable step (tests put a failing or recording one in).
using Trasher = std::function<TrashResult(const std::filesystem::path&)>;

}  // namespace orv::platform
