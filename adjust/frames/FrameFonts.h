#pragma once
// The condensed face the film edge markings are printed in. The shipped file
// (web/fonts/BebasNeue-400.ttf under the resource folder: the executable's
// folder, or ORV_RESOURCE_DIR when set) is registered with fontconfig once per
// process, before any Pango font map of a drawing thread exists; when it is
// missing, the family falls back to a condensed bold and then to a plain
// semibold sans. The choice is checked through fontconfig's own match, since
// Pango substitutes a missing family without saying so.
#include <filesystem>
#include <string>

namespace orv::adjust::frames {

struct EdgeFont {
    std::string family;
    int weight = 400;  // Pango weight
};

// Registers the shipped font (once, thread-safe, whatever the outcome) and
// answers the family to print in.
const EdgeFont& edgeFont();

// The interface face the layouts write in: "Inter" (Debian fonts-inter),
// "DejaVu Sans" when it is missing. Registers the edge font first so no
// font map exists before that registration.
const std::string& systemFontFamily();

// The folder holding web/ next to the program, or ORV_RESOURCE_DIR.
std::filesystem::path resourceDir();

}  // namespace orv::adjust::frames
