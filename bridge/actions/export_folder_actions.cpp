// lastExportFolder: the remembered export folder, while it still exists.
// Asked on a worker within the save probe's bound: the folder may lie on a
// share that has stopped answering, and the page must not wait on it.
#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "library/BoundedQuestion.h"
#include "output/ExportTargets.h"
#include "platform/prefs.h"

namespace orv::bridge {

void installExportFolderActions(AppBridge& bridge) {
    bridge.handle("lastExportFolder", [](Request& r) {
        runJob(r.responder(), {.name = "lastExportFolder"}, [answer = r.responder()] {
            std::string path = platform::Prefs::shared().getString("orv_export_dir").value_or("");
            if (!library::isFolderWithinBound(output::saveProbe(), path)) path.clear();
            answer.reply({{"path", path}});
        });
    });
}

}  // namespace orv::bridge
