#include "app/SaveNameGuard.h"

#include "platform/diag.h"
#include "platform/queues.h"

namespace orv::app {

std::shared_ptr<SaveNameGuard> SaveNameGuard::attach(GtkWidget* dialog, Rule rule) {
    std::shared_ptr<SaveNameGuard> guard(new SaveNameGuard(dialog, std::move(rule)));
    auto keep = [](std::shared_ptr<SaveNameGuard> g) { return new std::shared_ptr<SaveNameGuard>(std::move(g)); };
    auto drop = +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<SaveNameGuard>*>(data); };
    // The rule comes before GTK's "Replace?" question: a name it refuses is
    // never offered for replacing.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    g_signal_connect_data(dialog, "confirm-overwrite", G_CALLBACK(+[](GtkFileChooser* c, gpointer data) {
        return confirmOverwrite(c, static_cast<std::shared_ptr<SaveNameGuard>*>(data)->get());
    }), keep(guard), drop, GConnectFlags(0));
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        (*static_cast<std::shared_ptr<SaveNameGuard>*>(data))->dialog_ = nullptr;
    }), keep(guard), drop, GConnectFlags(0));
    return guard;
}

SaveNameGuard::SaveNameGuard(GtkWidget* dialog, Rule rule) : dialog_(dialog), rule_(std::move(rule)) {
    // The reason is shown in the panel itself, under the files.
    bar_ = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_ERROR);
    reason_ = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(reason_), TRUE);
    gtk_label_set_xalign(GTK_LABEL(reason_), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), reason_);
    gtk_widget_show(reason_);
    // The chooser shows its extra widget: the bar waits hidden inside a box.
    gtk_widget_set_no_show_all(bar_, TRUE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), bar_, TRUE, TRUE, 0);
    gtk_widget_show(box);
    gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(dialog), box);
}

std::string SaveNameGuard::chosenName() const {
    if (!dialog_) return {};
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog_));
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

GtkFileChooserConfirmation SaveNameGuard::confirmOverwrite(GtkFileChooser*, gpointer self) {
    auto* g = static_cast<SaveNameGuard*>(self);
    const std::string name = g->chosenName();
    if (!name.empty() && name == g->allowed_) return GTK_FILE_CHOOSER_CONFIRMATION_CONFIRM;
    g->check(name);
    return GTK_FILE_CHOOSER_CONFIRMATION_SELECT_AGAIN;
}

bool SaveNameGuard::passes() {
    const std::string name = chosenName();
    if (name.empty()) return true;  // no file: the panel answers nothing chosen
    if (name == allowed_) return true;
    check(name);
    return false;
}

void SaveNameGuard::check(const std::string& name) {
    if (checking_ || !dialog_ || name.empty()) return;
    checking_ = true;
    // Save waits for the rule's answer; Cancel stays free.
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog_), GTK_RESPONSE_ACCEPT, FALSE);
    gtk_widget_hide(bar_);
    std::weak_ptr<SaveNameGuard> weak = weak_from_this();
    platform::GlobalQueue::shared().async(platform::QoS::userInteractive, [weak, rule = rule_, name] {
        std::string refusal;
        try {
            refusal = rule(name);
        } catch (...) {
            // The save's own check, before anything is written, answers it.
        }
        platform::mainqueue::post([weak, name, refusal] {
            if (auto g = weak.lock()) g->answered(name, refusal);
        });
    });
}

void SaveNameGuard::answered(const std::string& name, const std::string& refusal) {
    checking_ = false;
    if (!dialog_) return;
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog_), GTK_RESPONSE_ACCEPT, TRUE);
    if (refusal.empty()) {
        allowed_ = name;
        // Accepted again as the photographer did; GTK asks before replacing
        // a file. A name edited meanwhile waits for the next Save.
        if (chosenName() == name) gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_ACCEPT);
        return;
    }
    gtk_label_set_text(GTK_LABEL(reason_), refusal.c_str());
    gtk_widget_show(bar_);
    platform::Diag::shared().log(std::string(gtk_widget_get_mapped(bar_) ? "PANEL sigue abierto: \u00ab"
                                                                         : "PANEL sin motivo a la vista: \u00ab") +
                                 refusal + "\u00bb");
}

}  // namespace orv::app
