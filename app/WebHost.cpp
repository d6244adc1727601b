#include "app/WebHost.h"

#include <memory>

#include "app/SystemLog.h"
#include "platform/diag.h"
#include "platform/json.h"

namespace orv::app {

namespace {

void diag(const std::string& line) { platform::Diag::shared().log(line); }

// GVariant strings must be valid UTF-8 and end at their first NUL; anything
// else would be refused and the page would wait forever, so invalid bytes
// become U+FFFD here. Texts that may hold a NUL travel as JSON text.
GVariant* utf8Variant(const std::string& s) {
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
        return g_variant_new_string(s.c_str());
    return g_variant_new_string(json::sanitizeUtf8(s).c_str());
}

GVariant* twoArgs(const char* k1, const std::string& v1, const char* k2, const std::string& v2) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", k1, utf8Variant(v1));
    g_variant_builder_add(&b, "{sv}", k2, utf8Variant(v2));
    return g_variant_builder_end(&b);
}

bool dragHasUriList(GdkDragContext* ctx) {
    GdkAtom uriList = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uriList) return true;
    return false;
}

}  // namespace

void openInDefaultApp(const std::string& uri) {
    // The painting settings the host chose for its web view are not the
    // browser's or the mail program's: they start with the user's own
    // environment.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const std::string& name : pagePaintingSetByHost()) g_app_launch_context_unsetenv(context, name.c_str());
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), context, &err)) {
        diag("✗ no se pudo abrir " + uri + ": " + (err ? err->message : "?"));
        g_clear_error(&err);
    }
    g_object_unref(context);
}

void WebHost::setPageGlobals(const PageGlobals& globals) {
    webkit_user_content_manager_remove_all_scripts(content_);
    const std::string start = documentStartScript(globals);
    WebKitUserScript* s1 = webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    const std::string csp = cspScript();
    WebKitUserScript* s2 = webkit_user_script_new(csp.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, s1);
    webkit_user_content_manager_add_script(content_, s2);
    webkit_user_script_unref(s1);
    webkit_user_script_unref(s2);
}

WebHost::WebHost(const PageGlobals& globals, Callbacks callbacks) : callbacks_(std::move(callbacks)) {
    content_ = webkit_user_content_manager_new();
    // Connected before the handler is registered, as WebKit asks.
    g_signal_connect(content_, "script-message-received::orv", G_CALLBACK(onScriptMessage), this);

    setPageGlobals(globals);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);  // not inspectable
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // The policy also as the view's default, so it holds from the first byte
    // of every load and not only from the moment the meta element appears.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, "settings",
                                         settings, "default-content-security-policy",
                                         contentSecurityPolicy().c_str(), nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view_);

    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
    // Ahead of WebKit's own drag handling, so file drops never reach the page's.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(onDragMotion), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
}

WebHost::~WebHost() {
    forgetDrag();
    if (reloadSource_) g_source_remove(reloadSource_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    if (handlerRegistered_) webkit_user_content_manager_unregister_script_message_handler(content_, "orv");
    g_object_unref(view_);
    g_object_unref(content_);
}

void WebHost::registerMessageHandler() {
    if (handlerRegistered_) return;
    handlerRegistered_ = webkit_user_content_manager_register_script_message_handler(content_, "orv");
}

void WebHost::loadPage(const std::string& pagePath) {
    pageUri_ = fileUri(pagePath);
    // A file page may read any file URL (allow-file-access-from-file-urls):
    // the page shows thumbnails, originals and previews wherever they lie.
    webkit_web_view_load_uri(view_, pageUri_.c_str());
}

bool WebHost::isApplicationPage() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri && !pageUri_.empty() && withoutFragment(uri) == withoutFragment(pageUri_);
}

void WebHost::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
    auto* self = static_cast<WebHost*>(p);
    // Only our own page reaches native actions: another local file the view
    // might be showing is ignored, without a reply.
    if (!self->isApplicationPage()) {
        const char* uri = webkit_web_view_get_uri(self->view_);
        diag(std::string("✗ mensaje ignorado de ") + (uri ? uri : "(sin dirección)"));
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_object(value) || jsc_value_is_array(value)) return;
    char* json = jsc_value_to_json(value, 0);
    if (!json) {
        self->unreadable(value);
        return;
    }
    std::string text(json);
    g_free(json);
    if (self->callbacks_.onMessage) self->callbacks_.onMessage(text);
}

void WebHost::unreadable(JSCValue* message) {
    // JSON cannot carry the message (it holds a cycle): the id is read on
    // its own, so the page's promise is still answered.
    JSCContext* context = jsc_value_get_context(message);
    std::string why = "no se puede escribir como JSON";
    if (JSCException* e = jsc_context_get_exception(context)) {
        if (const char* text = jsc_exception_get_message(e)) why += std::string(": ") + text;
        jsc_context_clear_exception(context);
    }
    std::optional<std::string> id;
    if (JSCValue* v = jsc_value_object_get_property(message, "callbackId")) {
        if (jsc_value_is_string(v)) {
            // Through its JSON text, so an id holding a NUL is read whole.
            if (char* text = jsc_value_to_json(v, 0)) {
                if (auto parsed = json::parse(text); parsed && parsed->is_string())
                    id = std::string(parsed->get_string());
                g_free(text);
            }
        }
        g_object_unref(v);
    }
    if (callbacks_.onUnreadable) callbacks_.onUnreadable(id, why);
}

void WebHost::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

namespace {
struct AsyncCall {
    std::function<void(bool, std::string)> done;
};
}  // namespace

void WebHost::callAsync(const char* body, GVariant* args, std::function<void(bool, std::string)> done) {
    auto* call = new AsyncCall{std::move(done)};
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, args, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (!v) {
                std::string msg = err ? err->message : "?";
                g_clear_error(&err);
                if (call->done) call->done(false, msg);
                return;
            }
            std::string text;
            if (!jsc_value_is_undefined(v)) {
                char* s = jsc_value_to_string(v);
                text = s ? s : "";
                g_free(s);
            }
            g_object_unref(v);
            if (call->done) call->done(true, text);
        },
        call);
}

void WebHost::sendToPage(const char* body, GVariant* args, std::string what) {
    callAsync(body, args, [what = std::move(what)](bool ok, const std::string& msg) {
        if (!ok) diag("✗ " + what + ": " + msg);
    });
}

void WebHost::deliverReply(const std::string& callbackId, const std::string& replyJson) {
    // The id and the reply travel as arguments: the id stays data, and
    // parsing a string argument is faster than compiling a large literal.
    // The id goes as its JSON text: an argument ends at a NUL, which the
    // page may put in an id, and the id cut there would settle nothing (or
    // another request).
    sendToPage(kReplyBody, twoArgs("id", replyIdArgument(callbackId), "s", replyJson),
               "respond [" + platform::idForLog(callbackId) + "]");
}

void WebHost::callPage(const std::string& function, const std::string& argsJson) {
    sendToPage(kPageCallBody, twoArgs("fn", function, "a", argsJson), "página [" + function + "]");
}

void WebHost::callPageThen(const std::string& function, const std::string& argsJson, std::function<void()> done) {
    // The completion comes whatever the outcome, also when the page dies
    // under the call (it then fails with an error).
    callAsync(kPageCallBody, twoArgs("fn", function, "a", argsJson),
              [function, done = std::move(done)](bool ok, const std::string& msg) {
                  if (!ok) diag("✗ página [" + function + "]: " + msg);
                  if (done) done();
              });
}

gboolean WebHost::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;  // responses keep WebKit's own handling
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    switch (navigationVerdict(uri)) {
    case NavVerdict::allow:
        // A page link asking for a new window still gets none.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) webkit_policy_decision_ignore(decision);
        else webkit_policy_decision_use(decision);
        break;
    case NavVerdict::openExternally:
        diag(std::string("→ navegador: ") + uri);
        openInDefaultApp(uri);
        webkit_policy_decision_ignore(decision);
        break;
    case NavVerdict::cancel:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
}

void WebHost::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    auto* self = static_cast<WebHost*>(p);
    if (event == WEBKIT_LOAD_COMMITTED && self->callbacks_.onPageLoad) self->callbacks_.onPageLoad();
    if (event == WEBKIT_LOAD_FINISHED) diag("página cargada");
}

gboolean WebHost::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer) {
    // Only a navigation that had committed counts as a failed navigation.
    if (event == WEBKIT_LOAD_COMMITTED)
        diag(std::string("✗ navegación falló: ") + (error ? error->message : "?"));
    return FALSE;
}

void WebHost::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
    auto* self = static_cast<WebHost*>(p);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memoria"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API  ? "terminado"
                                                                        : "fallo";
    diag("✗✗ el proceso de contenido de WebKit ha muerto: recargando");
    diag(std::string("   causa: ") + why);
    systemLog("ORV: el proceso web ha muerto, recargando");
    if (self->callbacks_.onPageGone) self->callbacks_.onPageGone();
    const gint64 now = g_get_monotonic_time();
    const bool close = self->lastCrashUs_ && (now - self->lastCrashUs_) < gint64(kCrashCalmSeconds * 1e6);
    self->rapidCrashes_ = close ? self->rapidCrashes_ + 1 : 1;
    self->lastCrashUs_ = now;
    if (self->reloadSource_) g_source_remove(self->reloadSource_);
    self->reloadSource_ = g_timeout_add(crashReloadDelayMs(self->rapidCrashes_), reloadNow, self);
}

gboolean WebHost::reloadNow(gpointer p) {
    auto* self = static_cast<WebHost*>(p);
    self->reloadSource_ = 0;
    webkit_web_view_reload(self->view_);
    return G_SOURCE_REMOVE;
}

gboolean WebHost::onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
    return TRUE;  // alert, confirm and prompt show nothing
}

void WebHost::forgetDrag() {
    if (drag_) g_object_unref(drag_);
    drag_ = nullptr;
    dragFiles_.forget();
    probePending_ = dropPending_ = false;
}

void WebHost::finishDrop(GdkDragContext* ctx, guint time) {
    const bool files = dragFiles_.state(ctx) == platform::DragFiles::State::files;
    const std::vector<std::string> paths = dragFiles_.files();
    gtk_drag_finish(ctx, files, FALSE, time);
    forgetDrag();
    if (files && callbacks_.onFileDrop) callbacks_.onFileDrop(paths);
}

platform::DragFiles::State WebHost::followDrag(GtkWidget* w, GdkDragContext* ctx, guint time) {
    if (ctx != drag_) {
        forgetDrag();
        drag_ = GDK_DRAG_CONTEXT(g_object_ref(ctx));
    }
    if (dragFiles_.state(ctx) == platform::DragFiles::State::unknown) {
        // The list is only handed over on request: ask once, decide when it comes.
        dragFiles_.asked(ctx);
        probePending_ = true;
        gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    }
    return dragFiles_.state(ctx);
}

gboolean WebHost::onDragMotion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer p) {
    auto* self = static_cast<WebHost*>(p);
    // Drags that start inside the page (text, images) stay WebKit's.
    if (gtk_drag_get_source_widget(ctx) || !dragHasUriList(ctx)) return FALSE;
    switch (self->followDrag(w, ctx, time)) {
    case platform::DragFiles::State::noFiles:
        return FALSE;  // a link or text from another program: WebKit's, as in any web view
    case platform::DragFiles::State::files:
        gdk_drag_status(ctx, GDK_ACTION_COPY, time);
        return TRUE;
    default:
        gdk_drag_status(ctx, GdkDragAction(0), time);  // no verdict yet
        return TRUE;
    }
}

gboolean WebHost::onDragDrop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer p) {
    auto* self = static_cast<WebHost*>(p);
    if (gtk_drag_get_source_widget(ctx) || !dragHasUriList(ctx)) return FALSE;
    switch (self->followDrag(w, ctx, time)) {
    case platform::DragFiles::State::noFiles:
        self->forgetDrag();
        return FALSE;  // WebKit performs it
    case platform::DragFiles::State::files:
        self->finishDrop(ctx, time);
        return TRUE;
    default:
        // Dropped before the list came: taken, and finished when it comes.
        self->dropPending_ = true;
        return TRUE;
    }
}

void WebHost::onDragDataReceived(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                 guint time, gpointer p) {
    auto* self = static_cast<WebHost*>(p);
    if (!self->probePending_ || ctx != self->drag_) return;  // WebKit's own request
    self->probePending_ = false;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::string list;
    if (const guchar* bytes = gtk_selection_data_get_data(data)) {
        const gint len = gtk_selection_data_get_length(data);
        if (len > 0) list.assign(reinterpret_cast<const char*>(bytes), std::size_t(len));
    }
    self->dragFiles_.learn(ctx, list);
    if (self->dropPending_) self->finishDrop(ctx, time);
}

}  // namespace orv::app
