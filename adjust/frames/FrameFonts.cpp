/*
 * Picks, once per process, the font family for film edge markings and the interface face, and
 * finds the folder the shipped files sit in. chooseFont registers the shipped font file with
 * fontconfig's current configuration, then probes families in order through familyAvailable, which
 * runs fontconfig's substitution and matching and compares the matched family name
 * case-insensitively. edgeFont and systemFontFamily each cache their answer behind a call_once.
 * systemFontFamily calls edgeFont first, so the registration happens before its own probe.
 */
#include "adjust/frames/FrameFonts.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace orv::adjust::frames {

namespace {

// True when fontconfig resolves `family` to itself rather than a substitute.
bool familyAvailable(const char* family) {
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pat) return false;
    // The pattern gets the configuration's rules and the defaults before matching, so the match is
    // the font a renderer would be given.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    bool same = false;
    if (match) {
        FcChar8* got = nullptr;
        // Only the first family of the match is compared; a substitute reports its own name and so
        // fails.
        if (FcPatternGetString(match, FC_FAMILY, 0, &got) == FcResultMatch && got)
            same = FcStrCmpIgnoreCase(got, reinterpret_cast<const FcChar8*>(family)) == 0;
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return same;
}

EdgeFont chooseFont() {
    FcInit();
    // An empty resourceDir makes this a relative path, looked up from the current directory.
    const auto file = resourceDir() / "web" / "fonts" / "BebasNeue-400.ttf";
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec))
        FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(file.c_str()));
    if (familyAvailable("Bebas Neue")) return {"Bebas Neue", 400};
    if (familyAvailable("DejaVu Sans Condensed")) return {"DejaVu Sans Condensed", 700};
    return {"Sans", 600};
}

}  // namespace

std::filesystem::path resourceDir() {
    if (const char* env = std::getenv("ORV_RESOURCE_DIR"); env && *env) return env;
    char exe[PATH_MAX];
    // readlink writes no terminator, so one byte is kept free for the one set below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = '\0';
    return std::filesystem::path(exe).parent_path();
}

const EdgeFont& edgeFont() {
    static std::once_flag once;
    static EdgeFont font;
    std::call_once(once, [] { font = chooseFont(); });
    return font;
}

const std::string& systemFontFamily() {
    static std::once_flag once;
    static std::string family;
    std::call_once(once, [] {
        edgeFont();
        family = familyAvailable("Inter") ? "Inter" : "DejaVu Sans";
    });
    return family;
}

}  // namespace orv::adjust::frames
