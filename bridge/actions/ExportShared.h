#pragma once
// What the export action groups share: the look of an export as the page
// sends it, and the catalogued originals no export may replace.
#include "bridge/HostServices.h"
#include "bridge/Request.h"
#include "output/SinglePhotoExport.h"

#include <string>
#include <string_view>
#include <vector>

namespace orv::bridge {

class AppBridge;

// The export parameters of a message (format default "tiff").
output::ExportPhotoOptions readExportOptions(const Request& r);
// Every catalogued original's path, from one snapshot.
std::vector<std::string> cataloguedOriginals(AppBridge& bridge);

}  // namespace orv::bridge
