#pragma once
// What the bridge asks of the host that only a windowed application can do:
// panels, the window, the pasteboard, the menus, quitting. app/ implements it
// with GTK; tests and orv-dispatch use StubHost. Every call is made on the
// main thread.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::bridge {

struct PanelRequest {
    enum class Kind { open, save };
    Kind kind = Kind::open;
    std::string title;              // already passed through orvNL
    std::string prompt;             // the confirm button, already through orvNL
    bool chooseFiles = true;
    bool chooseDirectories = false;
    bool allowsMultiple = false;
    bool canCreateDirectories = false;
    std::string proposedName;       // save panels
    std::vector<std::string> allowedExtensions;  // empty: any ("jpg", "lrcat", …)
    bool freeStanding = false;      // not attached to the window as a sheet
    std::string startFolder;        // where the panel opens; empty: the host's choice
    // Save panels: the rule a chosen name must pass before the panel closes,
    // so a refused name keeps the panel open with the reason shown in it.
    // It may touch the disk, so the host runs it off the main thread; it
    // answers the refusal in the interface language, or "" when the name may
    // be used. Empty: any name closes the panel.
    std::function<std::string(const std::string& path)> nameRule;
};

// A panel choosing one folder, its texts passed through orvNL here.
PanelRequest folderPanel(std::string_view title, std::string_view prompt, bool canCreate = true);

struct PanelResult {
    bool confirmed = false;
    std::vector<std::string> paths;  // absolute paths, when confirmed
};

class HostServices {
public:
    virtual ~HostServices() = default;
    // Shows the panel and returns at once; `done` runs later on the main
    // thread when the user closes it (exactly once).
    virtual void presentPanel(const PanelRequest& request, std::function<void(PanelResult)> done) = 0;
    virtual void setWindowTitle(const std::string& title) = 0;
    virtual void setLightsOut(long long nivel) = 0;
    virtual void promoteFromSplash() = 0;
    virtual void openURL(const std::string& url) = 0;
    virtual void copyToClipboard(const std::string& text) = 0;
    virtual void rebuildMainMenu() = 0;
    virtual void quit() = 0;
    // Shows `words` while a start-up step waits: asks `done` every 100 ms
    // until it gives true or `limit` has passed, and gives what it last
    // gave. Without a window it only waits.
    virtual bool waitSaying(const std::string& words, std::chrono::milliseconds limit,
                            const std::function<bool()>& done);
};

// A host without a window: every panel is dismissed, window changes are
// remembered, quit is recorded. Used by tests and orv-dispatch.
class StubHost : public HostServices {
public:
    void presentPanel(const PanelRequest& request, std::function<void(PanelResult)> done) override;
    void setWindowTitle(const std::string& title) override { windowTitle = title; }
    void setLightsOut(long long n) override { lightsOut = n; }
    void promoteFromSplash() override { ++promotions; }
    void openURL(const std::string& url) override { openedURLs.push_back(url); }
    void copyToClipboard(const std::string& text) override { clipboard = text; }
    void rebuildMainMenu() override { ++menuRebuilds; }
    void quit() override { quitRequested = true; }

    // What the next panels answer, in order; dismissed when empty.
    std::vector<PanelResult> scriptedPanels;
    std::vector<PanelRequest> shownPanels;
    std::string windowTitle;
    long long lightsOut = 0;
    int promotions = 0;
    std::vector<std::string> openedURLs;
    std::string clipboard;
    int menuRebuilds = 0;
    bool quitRequested = false;
};

}  // namespace orv::bridge
