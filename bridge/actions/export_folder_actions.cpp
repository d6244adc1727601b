// lastExportFolder: the remembered export folder, while it still exists.
#include <filesystem>

#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "platform/prefs.h"

namespace orv::bridge {

void installExportFolderActions(AppBridge& bridge) {
    bridge.handle("lastExportFolder", [](Request& r) {
        std::string path = platform::Prefs::shared().getString("orv_export_dir").value_or("");
        std::error_code ec;
        if (path.empty() || !std::filesystem::is_directory(path, ec)) path.clear();
        r.reply({{"path", path}});
    });
}

}  // namespace orv::bridge
