/*
 * Supplies the shared parts of the host interface: the default waitSaying, the start folder for
 * output panels, a builder for folder-choosing panels, and StubHost's scripted panel answers.
 */
#include "bridge/HostServices.h"
#include "bridge/SaveFolders.h"

#include <filesystem>

#include "library/BoundedQuestion.h"
#include "output/ExportTargets.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "platform/queues.h"

namespace orv::bridge {

// The default shows nothing: the words are ignored and the wait is left to platform::waitUntil
// with the same limit and condition.
bool HostServices::waitSaying(const std::string&, std::chrono::milliseconds limit, const std::function<bool()>& done) {
    return platform::waitUntil(limit, done);
}

// Tries the saved export folder, then the pictures folder, each within the save probe's bound; the
// home folder is returned without that check.
std::string outputStartFolder() {
    // Either folder may lie on a share that has stopped answering: asked
    // within the save probe's bound.
    const library::OriginalsProbe& probe = output::saveProbe();
    const std::string exportDir = platform::Prefs::shared().getString("orv_export_dir").value_or("");
    if (library::isFolderWithinBound(probe, exportDir)) return exportDir;
    if (const auto pictures = platform::picturesDir(); library::isFolderWithinBound(probe, pictures))
        return pictures.string();
    return platform::homeDir().string();
}

PanelRequest folderPanel(std::string_view title, std::string_view prompt, bool canCreate) {
    PanelRequest panel;
    panel.kind = PanelRequest::Kind::open;
    panel.title = platform::orvNL(title);
    panel.prompt = platform::orvNL(prompt);
    panel.chooseFiles = false;
    panel.chooseDirectories = true;
    panel.canCreateDirectories = canCreate;
    return panel;
}

// Each request is recorded; the first scripted result is consumed, or a default PanelResult (not
// confirmed, no paths) is given when none is left.
void StubHost::presentPanel(const PanelRequest& request, std::function<void(PanelResult)> done) {
    shownPanels.push_back(request);
    PanelResult result;
    if (!scriptedPanels.empty()) {
        result = scriptedPanels.front();
        scriptedPanels.erase(scriptedPanels.begin());
    }
    // Like a real panel, the completion comes on a later main-context turn.
    platform::mainqueue::post([done = std::move(done), result = std::move(result)] { done(result); });
}

}  // namespace orv::bridge
