#pragma once
// A save panel's own confirmation of the chosen name: the program's save
// rule decides before the panel closes, and before GTK asks whether to
// replace a file, so a refused name keeps the panel open with the reason
// shown in it, where the photographer is looking.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace orv::app {

class SaveNameGuard : public std::enable_shared_from_this<SaveNameGuard> {
public:
    // Answers the refusal for a path, or "" when it may be used. Runs on a
    // worker: it may touch the disk (a name is compared with every
    // catalogued original), so it never holds the main loop.
    using Rule = std::function<std::string(const std::string& path)>;

    // Takes over the overwrite confirmation of `dialog` (a save file chooser
    // whose accept response is GTK_RESPONSE_ACCEPT) and lives as long as it.
    static std::shared_ptr<SaveNameGuard> attach(GtkWidget* dialog, Rule rule);

    // On the panel's accept response: true when the chosen name has passed
    // the rule; otherwise the rule is started on it and the panel stays open
    // (the accept is given again once the name passes).
    bool passes();

private:
    SaveNameGuard(GtkWidget* dialog, Rule rule);
    static GtkFileChooserConfirmation confirmOverwrite(GtkFileChooser* chooser, gpointer self);
    std::string chosenName() const;
    void check(const std::string& name);
    void answered(const std::string& name, const std::string& refusal);

    GtkWidget* dialog_;   // null once the panel is gone
    GtkWidget* bar_ = nullptr;
    GtkWidget* reason_ = nullptr;
    Rule rule_;
    std::string allowed_;  // the last name the rule let through
    bool checking_ = false;
};

}  // namespace orv::app
