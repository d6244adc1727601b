#pragma once
// Where an export's file goes in its folder: a name reserved with O_EXCL (so
// two exports into one folder never take the same name), an existing file
// replaced only when asked for exactly, and never a catalogued original.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orv::output {

// The catalogued originals by device and inode, so neither a hard link nor a
// symlink nor another spelling of the path can reach one.
class OriginalFiles {
public:
    explicit OriginalFiles(const std::vector<std::string>& paths);
    bool contains(const std::filesystem::path& p) const;

private:
    std::vector<std::pair<dev_t, ino_t>> ids_;  // sorted
};

struct ExportTarget {
    std::filesystem::path path;
    bool reserved = false;           // an empty file of ours stands there until the write
    bool skip = false;               // "skip" met an existing file
    bool protectedOriginal = false;  // the name fell on an original and was renamed
};

// `mode`: exactly "overwrite" replaces an existing file that is not an
// original, exactly "skip" leaves it; any other value takes the next free
// name_N. A name that is free is reserved.
ExportTarget chooseExportTarget(const std::filesystem::path& folder, const std::string& fileName, std::string_view mode,
                                const OriginalFiles& originals);

}  // namespace orv::output
