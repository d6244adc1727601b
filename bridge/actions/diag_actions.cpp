// diag: the page's script errors and notes, written to the diagnostic log.
#include "bridge/AppBridge.h"
#include "bridge/actions/ActionGroups.h"
#include "platform/diag.h"
#include "platform/unicode.h"

namespace orv::bridge {

void installDiagActions(AppBridge& bridge) {
    bridge.handle("diag", [](Request& r) {
        platform::Diag& d = r.bridge().diag();
        if (d.activo()) d.log("JS: " + platform::firstGraphemes(r.str("msg"), 600));
        r.reply({{"ok", true}});
    });
}

}  // namespace orv::bridge
