#pragma once
// Action groups: each group file registers the handlers of its actions (and
// its start-up/quit hooks and services) on a new bridge. Add a group by
// writing bridge/actions/<name>_actions.cpp with one install function,
// declaring it here and calling it from installActionGroups.
#include <string>
#include <vector>

namespace orv::bridge {

class AppBridge;

void installActionGroups(AppBridge& bridge);

void installCatalogActions(AppBridge& bridge);
void installDiagActions(AppBridge& bridge);
void installExportFolderActions(AppBridge& bridge);
void installExportActions(AppBridge& bridge);
void installBatchExportActions(AppBridge& bridge);
void installPreviewActions(AppBridge& bridge);
void installImportActions(AppBridge& bridge);
void installPhotoActions(AppBridge& bridge);
void installRollActions(AppBridge& bridge);
void installThumbnailActions(AppBridge& bridge);
void installWindowActions(AppBridge& bridge);
void installAutoToolActions(AppBridge& bridge);
void installDevelopActions(AppBridge& bridge);
void installTetherActions(AppBridge& bridge);
void installSonyActions(AppBridge& bridge);
// Camera captures of the save folder that never reached the catalog on disk
// are ingested (tether group; a Sony connect calls it too).
void takeInTetherLeftovers(AppBridge& bridge);
void installTagActions(AppBridge& bridge);
void installFeedbackActions(AppBridge& bridge);
void installMigrationActions(AppBridge& bridge);
void installSheetActions(AppBridge& bridge);
void installVisionActions(AppBridge& bridge);
void installPrintingMapActions(AppBridge& bridge);

// Remakes the thumbnails of `ids` on the background lane, telling the page
// (_orvThumbRegenerated) after each one, for actions that change how many
// photos convert at once.
void remakeThumbnailsLater(AppBridge& bridge, std::vector<std::string> ids);

}  // namespace orv::bridge
