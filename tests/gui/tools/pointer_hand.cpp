// A hand on the mouse, for the window tests: the X test extension moves the
// pointer and presses its left button in the order given, as a user's hand
// would, and can hold the button down until the test says to let go.
//   orv_pointer_hand STEP...
// Steps:
//   move X Y        the pointer jumps to (X, Y) on the screen
//   glide X Y N     the pointer slides there in N motions, one every 20 ms
//   down / up       the left button is pressed / released
//   wait PATH       nothing moves until the file PATH exists (at most 5 minutes)
//   pause MS        the hand rests MS milliseconds (a person's pace)
//   focus           the keyboard goes to the window under the pointer, as a
//                   window manager gives it (Xvfb runs none)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

int gX = 0, gY = 0;

void moveTo(Display* d, int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    gX = x;
    gY = y;
}

bool fileExists(const char* path) { return access(path, F_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    {
        Window root, child;
        int wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &gX, &gY, &wx, &wy, &mask);
    }
    int status = 0;
    for (int i = 1; i < argc && status == 0; ++i) {
        const std::string step = argv[i];
        const auto need = [&](int n) { return i + n < argc; };
        if (step == "move" && need(2)) {
            moveTo(d, std::atoi(argv[i + 1]), std::atoi(argv[i + 2]));
            i += 2;
        } else if (step == "glide" && need(3)) {
            const int x = std::atoi(argv[i + 1]), y = std::atoi(argv[i + 2]), n = std::max(1, std::atoi(argv[i + 3]));
            const int x0 = gX, y0 = gY;
            for (int k = 1; k <= n; ++k) {
                moveTo(d, x0 + (x - x0) * k / n, y0 + (y - y0) * k / n);
                usleep(20 * 1000);
            }
            i += 3;
        } else if (step == "down" || step == "up") {
            XTestFakeButtonEvent(d, 1, step == "down" ? True : False, 0);
            XSync(d, False);
            usleep(60 * 1000);  // each press lands before the hand goes on
        } else if (step == "wait" && need(1)) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            while (!fileExists(argv[i + 1]) && std::chrono::steady_clock::now() < end) usleep(30 * 1000);
            if (!fileExists(argv[i + 1])) status = 5;
            i += 1;
        } else if (step == "focus") {
            XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
            XSync(d, False);
            usleep(150 * 1000);
        } else if (step == "pause" && need(1)) {
            usleep(std::atoi(argv[i + 1]) * 1000);
            i += 1;
        } else {
            std::fprintf(stderr, "orv_pointer_hand: unknown step %s\n", argv[i]);
            status = 4;
        }
    }
    // A hand never leaves the button held.
    if (status != 0) XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    XCloseDisplay(d);
    return status;
}
