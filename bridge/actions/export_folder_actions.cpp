// lastExportFolder: the remembered export folder, while it still exists.
// Asked on a worker within the save probe's bound: the folder may lie on a
// share that has stopped answering, and the page must not wait on it; such
// a folder is answered apart (`unanswered`, `remembered`) so the page can
// say why it is not offered.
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
            const std::string remembered = platform::Prefs::shared().getString("orv_export_dir").value_or("");
            library::Asked asked = library::Asked::absent;
            if (library::isFolderWithinBound(output::saveProbe(), remembered, &asked)) {
                answer.reply({{"path", remembered}});
                return;
            }
            boost::json::object reply{{"path", ""}};
            // Kept, not forgotten: the page names it and says why it cannot be used now.
            if (asked == library::Asked::unanswered) {
                reply["unanswered"] = true;
                reply["remembered"] = remembered;
            }
            answer.reply(std::move(reply));
        });
    });
}

}  // namespace orv::bridge
