#pragma once
// The application delegate on GTK: one instance per process, the hidden main
// window and the borderless splash, the move of the page into the main
// window, the menus, the window actions the page asks for, and the orderly
// termination that every way of quitting (menu, page, window, signal) runs.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/WebHost.h"
#include "bridge/HostServices.h"

namespace orv::app {

class AppHost : public bridge::HostServices {
public:
    // What the host calls below itself; wired by the entry point.
    struct Hooks {
        std::function<void()> loadCatalog;         // before the page can post
        std::function<void()> afterWebView;        // the bridge now has its page
        std::function<void(const std::string&)> onMessage;  // a message of the page
        // a message of the page with no JSON form: its id if readable, and why
        std::function<void(const std::optional<std::string>&, const std::string&)> onUnreadable;
        std::function<void()> onPageLoad;          // each load of the page
        std::function<void()> onPageGone;          // the web process died under the page
        std::function<void()> willTerminate;       // writes what must survive the exit
        // Quitting was asked for: calls its argument once the quit may go on
        // (the page still shows what it waits for meanwhile).
        std::function<void(std::function<void()>)> beforeQuit;
    };

    AppHost(GtkApplication* app, Hooks hooks);
    ~AppHost() override;

    // The launch sequence (first activation) and a later activation (a second
    // launch of the program): the latter only brings the window forward.
    void activate();
    // Runs the termination work once; called from the application's shutdown.
    void shutdown();

    WebHost* web() const { return web_.get(); }
    std::shared_ptr<bridge::PageSink> pageSinkShared() const { return web_; }

    // HostServices
    void presentPanel(const bridge::PanelRequest& request, std::function<void(bridge::PanelResult)> done) override;
    void setWindowTitle(const std::string& title) override;
    void setLightsOut(long long nivel) override;
    void promoteFromSplash() override;
    void openURL(const std::string& url) override;
    void copyToClipboard(const std::string& text) override;
    void rebuildMainMenu() override;
    void quit() override;
    bool waitSaying(const std::string& words, std::chrono::milliseconds limit,
                    const std::function<bool()>& done) override;

    // The window panels attach to: the page's window, the main window, the
    // active window, or the first visible one; none without any.
    GtkWindow* hostWindow() const;

private:
    void buildMainWindow();
    void buildSplash();
    void reveal();
    void installMenuActions();
    void runMenuScript(const std::string& script);
    void runEditHook(const char* script, const char* fallback);
    void selectAll();
    void installSignalHandlers();
    static gboolean onTerminationSignal(gpointer self);

    GtkApplication* app_;
    Hooks hooks_;
    std::shared_ptr<WebHost> web_;
    PageGlobals globals_;  // what each load of the page starts with
    GtkWindow* window_ = nullptr;
    GtkHeaderBar* header_ = nullptr;
    GtkWidget* content_ = nullptr;
    GMenu* menubar_ = nullptr;  // the application's one menu bar model, refilled on a language change
    GtkWindow* splash_ = nullptr;
    bool launched_ = false;
    bool bootPromoted_ = false;
    bool pageInBootLook_ = false;  // the page shown has not been told it has booted
    bool revealed_ = false;
    bool quitting_ = false;
    bool terminated_ = false;
    bool fullscreen_ = false;
    // Weak handle for timers that may fire after the host is gone.
    std::shared_ptr<AppHost*> alive_;
};

// Where the page lives: $ORV_APP_PAGE when set (tests), else web/app.html
// beside the executable.
std::string applicationPagePath();

}  // namespace orv::app
