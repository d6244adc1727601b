#pragma once
// The host's decisions that need no window: where a navigation may go, how
// long to wait before reloading a crashed page, and the size of the splash
// (which drags are files: platform/drops). Kept free of GTK so they are
// tested headless.
#include <string>
#include <vector>

namespace orv::app {

// The verdict for a navigation to `url`, by its scheme compared exactly:
// file and about load; http and https go to the user's browser instead;
// anything else (data, blob, mailto, javascript, no scheme) is cancelled.
enum class NavVerdict { allow, openExternally, cancel };
NavVerdict navigationVerdict(const std::string& url);

// Milliseconds to wait before reloading after `rapidCrashes` crashes that
// followed each other closely (1 for an isolated crash): at once for the
// first, then doubling from one second up to a minute.
unsigned crashReloadDelayMs(int rapidCrashes);
// Crashes further apart than this are not counted as following each other.
inline constexpr double kCrashCalmSeconds = 60.0;

// WebKit paints the page with Skia, on the GPU through GL or on the
// processor. A machine without a GPU render node in `driDir` has only Mesa's
// software GL, where the GPU path is slower than the processor's and, under
// load, kills the web process in Skia's GPU resource cache (a race in the
// compositor thread). True when the page should be painted on the
// processor: no render node and no choice of the user's. The two painting
// variables decide together how the page is painted, so a user who set
// either of them (`processorChoice`, `compositingChoice`: the environment's
// values, null when unset) keeps control of both.
bool paintsOnProcessor(const char* processorChoice, const char* compositingChoice, const std::string& driDir);
// Sets both of WebKit's painting variables, processor painting and no
// compositing through GL, when paintsOnProcessor says so for /dev/dri; sets
// neither otherwise. Called before anything starts a web process.
void choosePagePainting();
// The variables choosePagePainting set in this process. They are meant for
// the web view's own processes only: a program the host starts (the mail
// program, the browser) is started without them. A value the user set is
// not among them and reaches every program as the user meant it to.
const std::vector<std::string>& pagePaintingSetByHost();

struct Size { double width, height; };
// The splash for a screen whose visible area is `screenWidth` wide: 36 % of
// it, at least 560 and at most 780, with a 16:10 aspect (height 0.625 × width).
Size splashSize(double screenWidth);

// The file URI of an absolute path, and the same without query or fragment
// (how the page's current address is compared with the application page).
std::string fileUri(const std::string& absolutePath);
std::string withoutFragment(const std::string& uri);

}  // namespace orv::app
