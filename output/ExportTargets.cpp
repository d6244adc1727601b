#include "output/ExportTargets.h"

#include "output/SinglePhotoExport.h"

#include <algorithm>
#include <sys/stat.h>

namespace orv::output {

OriginalFiles::OriginalFiles(const std::vector<std::string>& paths) {
    ids_.reserve(paths.size());
    for (const auto& p : paths) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) ids_.emplace_back(st.st_dev, st.st_ino);
    }
    std::sort(ids_.begin(), ids_.end());
}

bool OriginalFiles::contains(const std::filesystem::path& p) const {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return std::binary_search(ids_.begin(), ids_.end(), std::make_pair(st.st_dev, st.st_ino));
}

ExportTarget chooseExportTarget(const std::filesystem::path& folder, const std::string& fileName, std::string_view mode,
                                const OriginalFiles& originals) {
    ExportTarget t;
    t.path = folder / fileName;
    struct stat st {};
    if (::lstat(t.path.c_str(), &st) == 0) {
        t.protectedOriginal = originals.contains(t.path);
        if (!t.protectedOriginal && mode == "skip") {
            t.skip = true;
            return t;
        }
        if (!t.protectedOriginal && mode == "overwrite") return t;
    }
    if (auto reserved = reserveExportName(folder, fileName)) {
        t.path = *reserved;
        t.reserved = true;
    }
    return t;
}

}  // namespace orv::output
