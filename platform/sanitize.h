#pragma once
// Sanitisers for values that name files, folders and caches, and the readers
// of crops and edit parameters kept as JSON text in records. They keep no
// state, never fail (bad input gives the stated fallback) and run on any thread.
#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

using Crop = std::vector<double>;                 // [x, y, w, h] or [x, y, w, h, angle]
using NumberMap = std::map<std::string, double>;  // edit parameters by name

// From the page: member "crop", validated (4 or 5 numbers, w and h > 0.01,
// inside the unit square with 0.001 slack), angle clamped to ±45.
std::optional<Crop> parseCrop(const boost::json::object& params);
// From the page: member "rotate90" truncated toward zero, AND 3; 0 otherwise.
int parseRotate90(const boost::json::object& params);
// From a record: crop JSON text, trusted (no range test), angle clamped.
std::optional<Crop> parseCropString(const std::optional<std::string>& text);
// The develop view's aids to the eye (the clipping view, the spot view): they
// travel with its renders only and are never part of a photo's edits, so
// nothing kept (a thumbnail, an export, a bake, a sheet) ever shows them.
bool isViewAid(std::string_view key);
// `edits` without the view aids.
NumberMap withoutViewAids(NumberMap edits);
// An edits JSON text without the view aids; the text itself when it holds
// none or is not a JSON object.
std::string editsTextWithoutViewAids(const std::string& text);
// From a record: edits JSON text; numeric members only, view aids left out
// (records written before they were kept apart may hold them).
NumberMap parseEditsString(const std::optional<std::string>& text);
// A record's "edits" member (a JSON text) read as edit parameters.
NumberMap editsParams(const boost::json::object& record);

// Safe file name: "/", "\", ":" and control characters become "-", runs of
// dots one dot, trimmed, no leading dots, at most 120 characters and
// kNameBytes bytes (cut between characters); may be empty.
std::string nombreSeguro(std::string_view name);
inline constexpr std::size_t kNameBytes = 255;
// A NUL or another control character in a name the page typed: refused
// before anything is made with it.
bool holdsControl(std::string_view text);
// Safe id: letters and numbers of any script, "-" and "_", at most 80
// characters; a new UUID when nothing is left.
std::string idSeguro(std::string_view id);
// Safe folder: the real path (symlinks resolved, leading "~" expanded) of an
// existing folder that is the home folder, lies inside it, or lies under
// /media/, /run/media/ or /mnt/; otherwise "".
std::string carpetaSegura(std::string_view path);
// That rule as the user reads it (a Spanish text of the native string table).
inline constexpr const char* kExportFolderRule =
    "Solo se puede exportar a tu carpeta personal (o dentro de ella) y a discos bajo /media, /run/media o /mnt.";
// A path from the page that names a folder or a file the way a photographer
// means it: from the root ("/…"), or, where `home` allows it, from the home
// folder ("~", "~/…", which the safe-folder rule expands). A relative one
// would name whatever the program's working folder happens to hold, and
// would be kept in records as it stands.
bool isFullPath(std::string_view path, bool home = false);
// That rule as the user reads it (a Spanish text of the native string table).
inline constexpr const char* kFullPathRule =
    "Esa ruta no es completa: una carpeta o un archivo se indica desde la raíz (empezando por /), nunca desde la "
    "carpeta en que se abrió el programa.";
// 64-bit FNV-1a of the UTF-8 bytes, upper-case hex without leading zeros.
std::string hashCorto(std::string_view text);
std::uint64_t fnv1a64(std::string_view bytes);

}  // namespace orv::platform
