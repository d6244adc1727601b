#pragma once
// What the export action groups share: the look of an export as the page
// sends it, and the catalogued originals no export may replace.
#include "bridge/HostServices.h"
#include "bridge/Request.h"
#include "output/SinglePhotoExport.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::bridge {

class AppBridge;

// The export parameters of a message (format default "tiff").
output::ExportPhotoOptions readExportOptions(const Request& r);
// Every catalogued original's path, from one snapshot.
std::vector<std::string> cataloguedOriginals(AppBridge& bridge);

// Every file the user exports (photos, sheets, curtains) goes into a folder
// that passes one rule (platform::carpetaSegura). The file a save panel
// answered, in its folder as the rule resolves it; none when the rule
// refuses that folder, before anything is rendered or written.
std::optional<std::filesystem::path> allowedSaveTarget(const std::string& chosen);
// The rule in words, in the interface language, for the reply that refuses
// a folder.
std::string refusedFolderText();

}  // namespace orv::bridge
