// The menu bar and the panels of the host. Menu titles are Spanish texts
// passed through orvNL when the bar is built, so a rebuild follows the UI
// language; commands that concern photos run a short script in the page,
// which owns the selection and the edit history.
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <cctype>

#include "app/AppHost.h"
#include "app/SaveNameGuard.h"
#include "platform/diag.h"
#include "platform/lang.h"
#include "platform/version.h"

namespace orv::app {

namespace {

using platform::orvNL;

struct Item {
    const char* title;        // Spanish key, or a literal (stars)
    const char* action;       // "app.<name>"
    const char* script;       // page script target for app.runjs
    const char* accel;        // GTK accelerator, Command written as Ctrl
};

constexpr const char* kSep = nullptr;

void append(GMenu* section, const Item& it) {
    GMenuItem* mi = g_menu_item_new(orvNL(it.title).c_str(), nullptr);
    if (it.script) g_menu_item_set_action_and_target_value(mi, it.action, g_variant_new_string(it.script));
    else g_menu_item_set_detailed_action(mi, it.action);
    g_menu_append_item(section, mi);
    g_object_unref(mi);
}

// A menu from items with separators (a null title) between sections.
GMenu* menuOf(std::initializer_list<Item> items) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const Item& it : items) {
        if (!it.title) {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
            continue;
        }
        append(section, it);
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    return menu;
}

const Item kSepItem = {kSep, nullptr, nullptr, nullptr};

std::string supportMailto() {
    return std::string("mailto:") + ORV_SUPPORT_EMAIL + "?subject=ORV%20%E2%80%94%20consulta";
}

}  // namespace

void AppHost::rebuildMainMenu() {
    const std::initializer_list<Item> appMenu = {
        {"Acerca de Orvane", "app.about", nullptr, nullptr},
        kSepItem,
        {"Configuración de ORV…", "app.settings", nullptr, "<Primary>comma"},
        kSepItem,
        {"Guía de atajos", "app.shortcuts", nullptr, "<Primary>slash"},
        kSepItem,
        {"Salir", "app.quit", nullptr, "<Primary>q"},
    };
    const std::initializer_list<Item> fileMenu = {
        {"Importar fotos…", "app.runjs", "openImportModal()", "<Primary>i"},
        {"Captura en vivo (tether)…", "app.runjs", "openTether()", nullptr},
        kSepItem,
        {"Exportar selección…", "app.runjs", "openExportModal()", "<Primary>e"},
        {"Hoja de contactos", "app.runjs", "abrirHojaContactos()", nullptr},
        kSepItem,
        {"Cerrar ventana", "app.close", nullptr, "<Primary>w"},
    };
    const std::initializer_list<Item> editMenu = {
        {"Deshacer", "app.undo", nullptr, "<Primary>z"},
        {"Rehacer", "app.redo", nullptr, "<Primary><Shift>z"},
        {"Copiar ajustes", "app.copy-edits", nullptr, "<Primary>c"},
        {"Pegar ajustes", "app.paste-edits", nullptr, "<Primary>v"},
        {"Seleccionar Todo", "app.select-all", nullptr, "<Primary>a"},
        kSepItem,
        {"Guía de atajos", "app.shortcuts", nullptr, nullptr},
    };
    const std::initializer_list<Item> photoMenu = {
        {"Elegida", "app.runjs", "applyFlag('pick')", nullptr},
        {"Rechazada", "app.runjs", "applyFlag('reject')", nullptr},
        {"Quitar marca", "app.runjs", "applyFlag('')", nullptr},
        kSepItem,
        {"★", "app.runjs", "applyRating(1)", nullptr},
        {"★★", "app.runjs", "applyRating(2)", nullptr},
        {"★★★", "app.runjs", "applyRating(3)", nullptr},
        {"★★★★", "app.runjs", "applyRating(4)", nullptr},
        {"★★★★★", "app.runjs", "applyRating(5)", nullptr},
        {"Sin estrellas", "app.runjs", "applyRating(0)", nullptr},
        kSepItem,
        {"Restaurar foto", "app.runjs", "resetEdits()", nullptr},
        {"Quitar/activar conversión automática", "app.runjs", "toggleAutoConvert()", nullptr},
        kSepItem,
        {"Marcar como negativo (revelar)", "app.runjs", "marcarPolaridad(true)", nullptr},
        {"Marcar como positivo (solo archivo)", "app.runjs", "marcarPolaridad(false)", nullptr},
        {"Revisar clasificación del archivo…", "app.runjs", "repasarClasificacion(false)", nullptr},
        {"Reconectar fotos movidas…", "app.runjs", "reconectarFotos()", nullptr},
        kSepItem,
        {"Doble exposición…", "app.runjs", "doubleExposeSelected()", nullptr},
    };
    const std::initializer_list<Item> viewMenu = {
        {"Archivo", "app.runjs", "document.querySelectorAll('.view-btn')[0].click()", "<Primary>1"},
        {"Revelador", "app.runjs", "document.querySelectorAll('.view-btn')[1].click()", "<Primary>2"},
        {"Hoja de contactos", "app.runjs", "document.querySelectorAll('.view-btn')[2].click()", "<Primary>3"},
        kSepItem,
        {"Luces fuera (L)", "app.runjs", "window.orvLucesFuera && orvLucesFuera()", nullptr},
        kSepItem,
        // Control+Command+F on the other platform; F11 is this desktop's key.
        {"Pantalla completa", "app.fullscreen", nullptr, "F11"},
    };
    const std::initializer_list<Item> windowMenu = {
        {"Minimizar", "app.minimize", nullptr, "<Primary>m"},
        {"Zoom", "app.zoom", nullptr, nullptr},
    };
    const std::initializer_list<Item> helpMenu = {
        {"Guía de atajos", "app.shortcuts", nullptr, nullptr},
        {"Escribir a ORV…", "app.support-mail", nullptr, nullptr},
    };

    // The window shows the model it found when it was built, so the bar is
    // one model for the program's life, refilled in place: the window's menu
    // bar follows every change of it at once.
    const bool first = !menubar_;
    if (first) menubar_ = g_menu_new();
    g_menu_remove_all(menubar_);
    const std::pair<const char*, const std::initializer_list<Item>*> menus[] = {
        {"Orvane", &appMenu},   {"Archivo", &fileMenu}, {"Editar", &editMenu}, {"Foto", &photoMenu},
        {"Vista", &viewMenu},   {"Ventana", &windowMenu}, {"Ayuda", &helpMenu},
    };
    for (const auto& [title, items] : menus) {
        GMenu* m = menuOf(*items);
        g_menu_append_submenu(menubar_, orvNL(title).c_str(), G_MENU_MODEL(m));
        g_object_unref(m);
        for (const Item& it : *items) {
            if (!it.title || !it.accel) continue;
            const char* accels[] = {it.accel, nullptr};
            gchar* detailed = g_action_print_detailed_name(
                it.action + 4, it.script ? g_variant_new_string(it.script) : nullptr);
            std::string name = std::string("app.") + detailed;
            g_free(detailed);
            gtk_application_set_accels_for_action(app_, name.c_str(), accels);
        }
    }
    if (first) gtk_application_set_menubar(app_, G_MENU_MODEL(menubar_));
    // The language changed: the page's next load (a reload after its process
    // died included) starts in the one the menus now speak.
    if (web_) {
        globals_.idioma = platform::orvNativeLang();
        web_->setPageGlobals(globals_);
    }
}

void AppHost::installMenuActions() {
    struct Simple {
        const char* name;
        void (*run)(AppHost&);
    };
    static const Simple simple[] = {
        {"about", [](AppHost& h) {
             gtk_show_about_dialog(h.window_, "program-name", "Orvane", "version", platform::appVersion().c_str(),
                                   nullptr);
         }},
        {"settings", [](AppHost& h) { h.runMenuScript("window.orvOpenSettings && window.orvOpenSettings();"); }},
        {"shortcuts", [](AppHost& h) { h.runMenuScript("window.openShortcutsModal && window.openShortcutsModal()"); }},
        {"quit", [](AppHost& h) { h.quit(); }},
        {"close", [](AppHost& h) {
             if (GtkWindow* w = gtk_application_get_active_window(h.app_)) gtk_window_close(w);
         }},
        {"undo", [](AppHost& h) {
             h.runEditHook("window._orvCmdZ ? window._orvCmdZ() : 'pass'", WEBKIT_EDITING_COMMAND_UNDO);
         }},
        {"redo", [](AppHost& h) {
             h.runEditHook("window._orvCmdShiftZ ? window._orvCmdShiftZ() : 'pass'", WEBKIT_EDITING_COMMAND_REDO);
         }},
        {"copy-edits", [](AppHost& h) {
             h.runEditHook("window._orvCmdC ? window._orvCmdC() : 'pass'", WEBKIT_EDITING_COMMAND_COPY);
         }},
        {"paste-edits", [](AppHost& h) {
             h.runEditHook("window._orvCmdV ? window._orvCmdV() : 'pass'", WEBKIT_EDITING_COMMAND_PASTE);
         }},
        {"select-all", [](AppHost& h) { h.selectAll(); }},
        {"fullscreen", [](AppHost& h) {
             if (!h.window_) return;
             if (h.fullscreen_) gtk_window_unfullscreen(h.window_);
             else gtk_window_fullscreen(h.window_);
         }},
        {"minimize", [](AppHost& h) {
             if (GtkWindow* w = gtk_application_get_active_window(h.app_)) gtk_window_iconify(w);
         }},
        {"zoom", [](AppHost& h) {
             GtkWindow* w = gtk_application_get_active_window(h.app_);
             if (!w) return;
             if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
             else gtk_window_maximize(w);
         }},
        {"support-mail", [](AppHost& h) { h.openURL(supportMailto()); }},
    };
    for (const Simple& s : simple) {
        GSimpleAction* a = g_simple_action_new(s.name, nullptr);
        g_signal_connect(a, "activate", G_CALLBACK(+[](GSimpleAction* act, GVariant*, gpointer self) {
            const char* name = g_action_get_name(G_ACTION(act));
            for (const Simple& s : simple)
                if (std::string(name) == s.name) s.run(*static_cast<AppHost*>(self));
        }), this);
        g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(a));
        g_object_unref(a);
    }
    GSimpleAction* runjs = g_simple_action_new("runjs", G_VARIANT_TYPE_STRING);
    g_signal_connect(runjs, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* p, gpointer self) {
        if (p && g_variant_is_of_type(p, G_VARIANT_TYPE_STRING))
            static_cast<AppHost*>(self)->runMenuScript(g_variant_get_string(p, nullptr));
    }), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(runjs));
    g_object_unref(runjs);
}

void AppHost::runMenuScript(const std::string& script) {
    if (web_) web_->evaluate(script);  // page commands before the view exists do nothing
}

void AppHost::runEditHook(const char* script, const char* fallback) {
    if (!web_) return;
    // The page answers 'pass' when it does not want the command; then the
    // view's own editing (text fields of the page) gets it.
    std::weak_ptr<AppHost*> weak = alive_;
    std::string body = std::string("return ") + script + ";";
    web_->callAsync(body.c_str(), nullptr, [weak, fallback](bool ok, const std::string& result) {
        auto h = weak.lock();
        if (!ok || result != "pass" || !h || !*h || !(*h)->web_) return;
        webkit_web_view_execute_editing_command((*h)->web_->view(), fallback);
    });
}

void AppHost::selectAll() {
    // In a panel, the panel's own text field selects its text.
    GtkWindow* active = gtk_application_get_active_window(app_);
    if (active && active != window_ && GTK_IS_DIALOG(active)) {
        GtkWidget* focus = gtk_window_get_focus(active);
        if (focus && GTK_IS_EDITABLE(focus)) gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
        return;
    }
    // A text field of the page passes, and the view's own select-all takes it.
    runEditHook("window._orvCmdA ? window._orvCmdA() : 'pass'", WEBKIT_EDITING_COMMAND_SELECT_ALL);
}

void AppHost::presentPanel(const bridge::PanelRequest& req, std::function<void(bridge::PanelResult)> done) {
    using Kind = bridge::PanelRequest::Kind;
    // Window tests cannot click a file chooser: ORV_TEST_PANEL_ANSWER names
    // the path every panel answers with (as if confirmed) on the next turn.
    if (const char* answer = std::getenv("ORV_TEST_PANEL_ANSWER"); answer && *answer) {
        bridge::PanelResult result{true, {answer}};
        auto* pending = new std::pair<std::function<void(bridge::PanelResult)>, bridge::PanelResult>(
            std::move(done), std::move(result));
        g_idle_add(+[](gpointer data) -> gboolean {
            std::unique_ptr<std::pair<std::function<void(bridge::PanelResult)>, bridge::PanelResult>> p(
                static_cast<std::pair<std::function<void(bridge::PanelResult)>, bridge::PanelResult>*>(data));
            p->first(std::move(p->second));
            return G_SOURCE_REMOVE;
        }, pending);
        return;
    }
    GtkFileChooserAction action = req.kind == Kind::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : (req.chooseDirectories && !req.chooseFiles)
                                      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* parent = req.freeStanding ? nullptr : hostWindow();
    const char* accept = !req.prompt.empty() ? req.prompt.c_str()
                         : req.kind == Kind::save ? g_dgettext("gtk30", "_Save")
                                                  : g_dgettext("gtk30", "_Open");
    GtkWidget* dlg = gtk_file_chooser_dialog_new(req.title.c_str(), parent, action, g_dgettext("gtk30", "_Cancel"),
                                                 GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(chooser, req.allowsMultiple && req.kind == Kind::open);
    gtk_file_chooser_set_create_folders(chooser, req.canCreateDirectories || req.kind == Kind::save);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (req.kind == Kind::save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!req.proposedName.empty()) gtk_file_chooser_set_current_name(chooser, req.proposedName.c_str());
    }
    // Left alone, the chooser opens on its recent files (where a typed path
    // goes nowhere) or, to save, in the working folder: a real folder instead.
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    const std::string start = !req.startFolder.empty() ? req.startFolder
                              : pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR) ? std::string(pictures)
                                                                                     : std::string(g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (!req.allowedExtensions.empty() && action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
        GtkFileFilter* filter = gtk_file_filter_new();
        for (std::string ext : req.allowedExtensions) {
            // Patterns are case-sensitive; photo files come in both cases.
            std::string pattern = "*.";
            for (char c : ext)
                if (std::isalpha(static_cast<unsigned char>(c)))
                    pattern += std::string("[") + char(std::tolower(c)) + char(std::toupper(c)) + "]";
                else pattern += c;
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_set_filter(chooser, filter);
    }
    gtk_window_set_modal(GTK_WINDOW(dlg), parent != nullptr);
    struct Pending {
        std::function<void(bridge::PanelResult)> done;
        std::shared_ptr<SaveNameGuard> guard;  // save panels with a rule for the name
    };
    auto* pending = new Pending{std::move(done), nullptr};
    if (req.kind == Kind::save && req.nameRule) pending->guard = SaveNameGuard::attach(dlg, req.nameRule);
    g_signal_connect_data(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // A name the rule has not let through keeps the panel open.
        if (response == GTK_RESPONSE_ACCEPT && p->guard && !p->guard->passes()) return;
        bridge::PanelResult result;
        result.confirmed = response == GTK_RESPONSE_ACCEPT;
        if (result.confirmed) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            for (GSList* f = files; f; f = f->next) {
                result.paths.emplace_back(static_cast<char*>(f->data));
                g_free(f->data);
            }
            g_slist_free(files);
        }
        // Cleared before the call so a second response cannot run it again.
        auto fn = std::move(p->done);
        p->done = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (fn) fn(std::move(result));
    }), pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_widget_show(dlg);
    // What the photographer is asked, for the log (and the window tests).
    platform::Diag::shared().log("PANEL abierto: " + req.title);
}

}  // namespace orv::app
