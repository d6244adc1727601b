// The menu bar of a program's window as an assistive program reads it, for
// the window tests: the titles of the first menu bar of the program named
// NAME in the accessibility tree, one a line, then exit.
//   orv_menu_titles NAME
// A fresh process for every reading: the library keeps no cache between
// readings, and a reading that blocks (the library can wait on itself while
// it handles the program's events) is simply ended by the caller.
#include <atspi/atspi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string nameOf(AtspiAccessible* a) {
    gchar* name = atspi_accessible_get_name(a, nullptr);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

// Walks the program's windows (never into the web document) to its bar.
bool printBar(AtspiAccessible* node, int depth) {
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    if (role == ATSPI_ROLE_MENU_BAR) {
        const int n = atspi_accessible_get_child_count(node, nullptr);
        for (int k = 0; k < n; ++k)
            if (AtspiAccessible* item = atspi_accessible_get_child_at_index(node, k, nullptr)) {
                std::printf("%s\n", nameOf(item).c_str());
                g_object_unref(item);
            }
        return true;
    }
    if (depth >= 8 || role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_MENU) return false;
    const int n = atspi_accessible_get_child_count(node, nullptr);
    bool found = false;
    for (int k = 0; k < n && k < 64 && !found; ++k)
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, k, nullptr)) {
            found = printBar(child, depth + 1);
            g_object_unref(child);
        }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || atspi_init() < 0) return 2;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return 3;
    bool found = false;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !found; ++i)
        if (AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr)) {
            if (nameOf(app) == argv[1]) found = printBar(app, 0);
            g_object_unref(app);
        }
    std::fflush(stdout);
    return found ? 0 : 1;
}
