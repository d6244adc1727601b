#include "bridge/PagePaths.h"

#include <algorithm>
#include <array>

#include "platform/sanitize.h"

namespace bj = boost::json;

namespace orv::bridge {

namespace {

constexpr std::array<PagePathMember, 20> kPagePaths{{
    // Folders: watched, exported into, relinked to.
    {"tetherStart", "folder"},
    {"exportPhoto", "targetDir", true},
    {"exportBatch", "targetDir", true},
    {"exportRaw", "targetDir", true},
    {"checkExportConflicts", "dir", true},
    {"reconectarAplicar", "carpeta"},
    // Files taken into the catalog as they are named.
    {"importDroppedPaths", "paths"},
    {"importForcePaths", "paths"},
    // A photo's original, read (and, for a frame, kept under its path).
    {"exportPhoto", "path"},
    {"fastPreview", "path"},
    {"tetherPreviewLarge", "path"},
    {"previewFile", "path"},
    {"previewPolaridades", "path"},
    {"sampleColor", "path"},
    {"bakeEdits", "path"},
    {"baseNegativo", "path"},
    {"muestrearBase", "path"},
    {"setConvFrame", "path"},
    {"tagPhoto", "path"},
    {"getThumbnailBase64", "path"},
}};

bool refused(const bj::value& v, bool home) {
    if (!v.is_string()) return false;  // the readers take any other kind as absent
    const std::string_view path = v.get_string();
    return !path.empty() && !platform::isFullPath(path, home);
}

}  // namespace

std::optional<std::string> relativePagePath(std::string_view action, const bj::object& message) {
    for (const PagePathMember& m : kPagePaths) {
        if (m.action != action) continue;
        const bj::value* v = message.if_contains(m.member);
        if (!v) continue;
        if (refused(*v, m.home)) return std::string(v->get_string());
        if (!v->is_array()) continue;
        const bj::array& list = v->get_array();
        // A list holding anything but texts is no list to its reader.
        if (!std::all_of(list.begin(), list.end(), [](const bj::value& e) { return e.is_string(); })) continue;
        for (const bj::value& e : list)
            if (refused(e, m.home)) return std::string(e.get_string());
    }
    return std::nullopt;
}

}  // namespace orv::bridge
