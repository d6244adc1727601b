#include "app/HostRules.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orv::app {

namespace {

// The scheme as written: the text before the first ":" when it has the form
// of a scheme (a letter, then letters, digits, "+", "-" or "."); else empty.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = g_ascii_isalpha(c) || (i > 0 && (g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
    }
    return url.substr(0, colon);
}

}  // namespace

NavVerdict navigationVerdict(const std::string& url) {
    const std::string scheme = schemeOf(url);
    if (scheme == "file" || scheme == "about") return NavVerdict::allow;
    if (scheme == "http" || scheme == "https") return NavVerdict::openExternally;
    return NavVerdict::cancel;
}

unsigned crashReloadDelayMs(int rapidCrashes) {
    if (rapidCrashes <= 1) return 0;
    const int doublings = std::min(rapidCrashes - 2, 6);  // 1 s … 64 s
    return std::min(1000u << doublings, 60000u);
}

namespace {
constexpr const char* kProcessorPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
}  // namespace

bool paintsOnProcessor(const char* processorChoice, const char* compositingChoice, const std::string& driDir) {
    if (processorChoice || compositingChoice) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(driDir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
    return true;
}

namespace {
std::vector<std::string>& setByHost() {
    static std::vector<std::string> names;
    return names;
}
}  // namespace

void choosePagePainting() {
    if (!paintsOnProcessor(g_getenv(kProcessorPainting), g_getenv(kNoCompositing), "/dev/dri")) return;
    // Without a GPU the compositor's layers would still be joined through
    // Mesa's software GL and the frame copied once more to the window: each
    // frame of a drag cost about twice what painting the page straight into
    // the window costs. The page uses no GL of its own.
    for (const char* name : {kProcessorPainting, kNoCompositing}) {
        g_setenv(name, "1", TRUE);
        setByHost().emplace_back(name);
    }
}

const std::vector<std::string>& pagePaintingSetByHost() { return setByHost(); }

Size splashSize(double screenWidth) {
    double w = std::clamp(0.36 * screenWidth, 560.0, 780.0);
    return {w, 0.625 * w};
}

std::string fileUri(const std::string& absolutePath) {
    gchar* uri = g_filename_to_uri(absolutePath.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

std::string withoutFragment(const std::string& uri) {
    return uri.substr(0, uri.find_first_of("?#"));
}

}  // namespace orv::app
