#include "bridge/actions/ActionGroups.h"

#include "bridge/AppBridge.h"

namespace orv::bridge {

// One line per group. A later group replaces the handlers of an earlier one.
void installActionGroups(AppBridge& bridge) {
    installCatalogActions(bridge);  // first: its start-up hook loads what later hooks read
    installDiagActions(bridge);
    installExportFolderActions(bridge);
    installExportActions(bridge);
    installPreviewActions(bridge);
    installImportActions(bridge);     // after the catalog: it reads the catalog service
    installThumbnailActions(bridge);
    installWindowActions(bridge);
    installAutoToolActions(bridge);
    installDevelopActions(bridge);
}

}  // namespace orv::bridge
