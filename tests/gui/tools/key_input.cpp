// Keys pressed by another program's hand, for the window tests: the X test
// extension moves the pointer to a point (the window under it takes the
// keys) and presses each chord in turn, as a user's fingers would.
//   orv_key_input X Y [--focus] CHORD...   (a chord: "ctrl+a", "shift+x", "x", "Return")
//   orv_key_input --window TITLE CHORD...
// --focus gives the keyboard to the window under the pointer first, as a
// window manager does when the user points at a window (Xvfb runs none, so a
// panel opened over the main window would not get the keys otherwise).
// --window waits (up to a minute) for a shown window of that title, points
// at its middle and gives it the keyboard: a panel a loaded machine is still
// placing is found where it lands, not looked for at a fixed point.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

KeySym modifierKey(const std::string& name) {
    if (name == "ctrl") return XK_Control_L;
    if (name == "shift") return XK_Shift_L;
    if (name == "alt") return XK_Alt_L;
    return NoSymbol;
}

// Presses the chord's modifiers, taps its key, releases the modifiers.
bool press(Display* d, const std::string& chord) {
    std::vector<KeyCode> held;
    std::string rest = chord;
    for (std::size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
        const KeySym mod = modifierKey(rest.substr(0, plus));
        if (mod == NoSymbol) return false;
        held.push_back(XKeysymToKeycode(d, mod));
        rest = rest.substr(plus + 1);
    }
    const KeySym sym = XStringToKeysym(rest.c_str());
    const KeyCode key = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!key) return false;
    for (KeyCode m : held) XTestFakeKeyEvent(d, m, True, 0);
    XTestFakeKeyEvent(d, key, True, 0);
    XTestFakeKeyEvent(d, key, False, 0);
    for (auto m = held.rbegin(); m != held.rend(); ++m) XTestFakeKeyEvent(d, *m, False, 0);
    XSync(d, False);
    usleep(80 * 1000);  // each chord lands before the next, as typed by hand
    return true;
}

std::string titleOf(Display* d, Window w) {
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data && format == 8)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return title;
}

// The shown window titled `title` anywhere in the tree, or None.
Window findShown(Display* d, Window at, const std::string& title) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, at, &a) || a.map_state != IsViewable) return None;
    if (titleOf(d, at) == title) return at;
    Window root = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    Window found = None;
    if (XQueryTree(d, at, &root, &parent, &children, &n)) {
        for (unsigned int i = n; i-- > 0 && found == None;) found = findShown(d, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

}  // namespace

// Points at (x, y) and, when `focus` is given, hands it the keyboard.
static void pointAndFocus(Display* d, int x, int y, Window focus) {
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    usleep(150 * 1000);
    if (focus == None) return;
    XSetInputFocus(d, focus, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    usleep(150 * 1000);
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    int first = 3;
    if (std::string(argv[1]) == "--window") {
        Window w = None;
        for (int tries = 0; tries < 600 && (w = findShown(d, DefaultRootWindow(d), argv[2])) == None; ++tries)
            usleep(100 * 1000);
        if (w == None) {
            std::fprintf(stderr, "orv_key_input: no shown window titled %s\n", argv[2]);
            XCloseDisplay(d);
            return 5;
        }
        XWindowAttributes a;
        XGetWindowAttributes(d, w, &a);
        Window child = None;
        int x = 0, y = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
        pointAndFocus(d, x, y, w);
    } else {
        const bool focus = std::string(argv[3]) == "--focus";
        pointAndFocus(d, std::atoi(argv[1]), std::atoi(argv[2]), focus ? PointerRoot : None);
        if (focus) ++first;
    }
    int status = 0;
    for (int i = first; i < argc; ++i)
        if (!press(d, argv[i])) {
            std::fprintf(stderr, "orv_key_input: unknown chord %s\n", argv[i]);
            status = 4;
            break;
        }
    XCloseDisplay(d);
    return status;
}
