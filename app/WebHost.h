#pragma once
// The one web view that shows the page: its configuration and injected
// scripts, the "orv" message intake, the reply path into the page, the
// navigation policy, reloads after a web-process crash, and file drops.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/HostRules.h"
#include "app/PageScripts.h"
#include "platform/drops.h"
#include "bridge/PageSink.h"

namespace orv::app {

class WebHost : public bridge::PageSink {
public:
    // `onMessage` receives the JSON text of each message the application
    // page posts to "orv"; `onFileDrop` the paths of files dropped on the view.
    struct Callbacks {
        std::function<void(const std::string& json)> onMessage;
        std::function<void(const std::vector<std::string>& paths)> onFileDrop;
        std::function<void()> onPageLoad;  // each new document of the view
        std::function<void()> onPageGone;  // the web process died: the document shown is no more
        // A message that has no JSON form (a cycle, say): its callbackId
        // when that alone could be read, and why the rest could not.
        std::function<void(const std::optional<std::string>& callbackId, const std::string& why)> onUnreadable;
    };

    WebHost(const PageGlobals& globals, Callbacks callbacks);
    ~WebHost() override;
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    WebKitWebView* view() const { return view_; }

    // Puts the scripts every load of the page starts with, replacing the
    // ones put before: the next load (a reload included) sees `globals`.
    void setPageGlobals(const PageGlobals& globals);
    // Registers the message handler; done after the catalog has loaded so
    // the page's first action already sees it.
    void registerMessageHandler();
    // Loads the application page (a file URL) into the view.
    void loadPage(const std::string& pagePath);
    const std::string& pageUri() const { return pageUri_; }

    // Runs `script` in the page without waiting for a result.
    void evaluate(const std::string& script);
    // Runs the async-function `body`; `done` gets the result as text (empty
    // on error) once it settles.
    void callAsync(const char* body, GVariant* args, std::function<void(bool ok, std::string)> done);

    // PageSink
    void deliverReply(const std::string& callbackId, const std::string& replyJson) override;
    void callPage(const std::string& function, const std::string& argsJson) override;
    void callPageThen(const std::string& function, const std::string& argsJson, std::function<void()> done) override;

private:
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
    static gboolean onDragMotion(GtkWidget*, GdkDragContext*, gint, gint, guint time, gpointer self);
    static gboolean onDragDrop(GtkWidget*, GdkDragContext*, gint, gint, guint time, gpointer self);
    static void onDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint info,
                                   guint time, gpointer self);
    static gboolean reloadNow(gpointer self);

    bool isApplicationPage() const;
    void unreadable(JSCValue* message);
    // The verdict on `ctx` so far: a new drag starts over, and the first
    // look at one asks for its list.
    platform::DragFiles::State followDrag(GtkWidget* w, GdkDragContext* ctx, guint time);
    void forgetDrag();
    // Ends the drop of the followed drag: its files go to onFileDrop; a drag
    // without files was taken too early and ends refused.
    void finishDrop(GdkDragContext* ctx, guint time);
    void sendToPage(const char* body, GVariant* args, std::string what);

    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    Callbacks callbacks_;
    std::string pageUri_;
    bool handlerRegistered_ = false;
    // Crash back-off: crashes close together wait longer before reloading.
    gint64 lastCrashUs_ = 0;
    int rapidCrashes_ = 0;
    guint reloadSource_ = 0;
    // The drag from another program being followed, held so its address
    // cannot be taken by the next drag while its verdict stands.
    GdkDragContext* drag_ = nullptr;
    platform::DragFiles dragFiles_;
    bool probePending_ = false;  // our request for the drag's list is on its way
    bool dropPending_ = false;   // a drop waits for the list
};

// Hands `uri` to the user's default program for it (browser, mail); a
// failure is only logged.
void openInDefaultApp(const std::string& uri);

}  // namespace orv::app
