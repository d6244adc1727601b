#include "bridge/actions/ActionGroups.h"

#include "bridge/AppBridge.h"

namespace orv::bridge {

// One line per group. A later group replaces the handlers of an earlier one.
void installActionGroups(AppBridge& bridge) {
    installCatalogActions(bridge);  // first: its start-up hook loads what later hooks read
    installDiagActions(bridge);
    installExportFolderActions(bridge);
    installExportActions(bridge);
    installPrintingMapActions(bridge);
    installBatchExportActions(bridge);
    installPreviewActions(bridge);
    installRollActions(bridge);       // after the catalog, before the import that recomputes roll colours
    installVisionActions(bridge);     // after the catalog, before the import and tethering that tag
    installImportActions(bridge);     // after the catalog: it reads the catalog service
    installPhotoActions(bridge);
    installThumbnailActions(bridge);
    installWindowActions(bridge);
    installAutoToolActions(bridge);
    installDevelopActions(bridge);
    installTetherActions(bridge);     // after the catalog: captures are appended to it
    installSonyActions(bridge);       // after the tether group: its pushes and ingest
    installTagActions(bridge);
    installFeedbackActions(bridge);
    installMigrationActions(bridge);  // after the import, whose road in it uses
    installSheetActions(bridge);
}

}  // namespace orv::bridge
