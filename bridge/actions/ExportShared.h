#pragma once
// What the export action groups share: the look of an export as the page
// sends it, and the catalogued originals no save may replace.
#include "bridge/HostServices.h"
#include "bridge/Request.h"
#include "output/ExportTargets.h"
#include "output/SinglePhotoExport.h"

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

namespace orv::bridge {

class AppBridge;

// Whether an export's folder (made first when it is a subfolder) answers
// within the save probe's bound: opened, so a share answering the folder
// from its cache alone is asked itself. Blocking within that bound: on a
// worker.
bool exportFolderAnswers(const std::filesystem::path& folder, bool make);

// The export parameters of a message (format default "tiff").
output::ExportPhotoOptions readExportOptions(const Request& r);
// A name the page typed (a file name, a subfolder) that holds a NUL or
// another control character is refused in words before anything is made:
// true when `r` was answered so.
bool refusedName(const Request& r, std::initializer_list<std::string_view> members);
// Every catalogued original's path, from one snapshot.
std::vector<std::string> cataloguedOriginals(AppBridge& bridge);

// The save-target rule (output::checkSaveTarget) for the file a save panel
// answered, against the catalog as it is now. Run it on a worker, before
// anything is rendered or written: a file about to be replaced is compared
// with every original.
output::SaveTarget checkedSaveTarget(AppBridge& bridge, const std::string& chosen);

// The same rule as a save panel asks it of a name before it closes (the
// refusal's words, or "" when the name may be used). `named` turns the
// panel's answer into the path the save would write, when the action
// renames it.
std::function<std::string(const std::string&)> panelNameRule(
    std::weak_ptr<AppBridge> weak, std::function<std::string(const std::string&)> named = nullptr);

}  // namespace orv::bridge
