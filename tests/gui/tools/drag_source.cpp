// Another program's drag, for the window tests: a small window at the top
// left of the screen offers a text/uri-list, and the X test extension drags
// it from there to a point and drops it, as a user's hand would.
//   orv_drag_source URI-LIST TO-X TO-Y
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace {

std::string gList;
int gToX = 0, gToY = 0, gStep = 0;
constexpr int kFromX = 50, kFromY = 50, kMoves = 40, kHover = 15, kAfter = 60;

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
                           reinterpret_cast<const guchar*>(gList.data()), gint(gList.size()));
}

// One step of the hand every tick, so both programs see each motion.
gboolean step(gpointer) {
    Display* d = gdk_x11_get_default_xdisplay();
    if (gStep == 0) {
        XTestFakeMotionEvent(d, -1, kFromX, kFromY, 0);
    } else if (gStep == 1) {
        XTestFakeButtonEvent(d, 1, True, 0);
    } else if (gStep <= 1 + kMoves) {
        const int i = gStep - 1;
        XTestFakeMotionEvent(d, -1, kFromX + (gToX - kFromX) * i / kMoves, kFromY + (gToY - kFromY) * i / kMoves, 0);
    } else if (gStep <= 1 + kMoves + kHover) {
        XTestFakeMotionEvent(d, -1, gToX + gStep % 2, gToY, 0);  // resting on the target, as a hand does
    } else if (gStep == 2 + kMoves + kHover) {
        XTestFakeButtonEvent(d, 1, False, 0);
    } else if (gStep > 2 + kMoves + kHover + kAfter) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    XFlush(d);
    ++gStep;
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 4) return 2;
    gList = argv[1];
    gToX = std::atoi(argv[2]);
    gToY = std::atoi(argv[3]);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(win), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(win), 100, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(win), box);
    GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(box, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
    gtk_widget_show_all(win);
    g_timeout_add(30, step, nullptr);
    gtk_main();
    return 0;
}
