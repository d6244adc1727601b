#pragma once
// Relinking originals that were moved: a record whose `path` names no file
// is a missing original. The search counts them by site (the disk for a
// removable-disk path, else the folder that held the file); the relinking
// finds each one by file name below a folder the photographer chose,
// checks the found file's pixel size against the record, keeps a copy of
// the catalog file and rewrites only `path`.
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::library {

class Catalog;

// {"total":n,"sitios":[{"sitio":…,"n":…}, …]}: at most 8 sites, most first
// (equal counts in order of first appearance). Blocking: run it on a worker.
boost::json::object reconectarBuscar(const Catalog& catalog);

// {"reconectadas","noEncontradas","noCuadran","revisadas"}. Blocking (walks
// the folder and reads file headers): run it on a worker.
boost::json::object reconectar(Catalog& catalog, const std::filesystem::path& folder);

// What reconectar would do, changing nothing, so the photographer can check
// each match first: {"candidatas":[{"id","filename","antes","ahora"}, …],
// "noEncontradas","noCuadran","revisadas"}. Blocking, as reconectar.
boost::json::object reconectarCandidatas(const Catalog& catalog, const std::filesystem::path& folder);

// ---- the rules, for tests --------------------------------------------------

// The backup of the catalog file, next to it, made before a relinking changes a record.
inline constexpr const char* kRelinkBackupName = "catalog-antes-de-reconectar.json";

// Lower-cased file name -> absolute paths, in the order found, of the regular
// files below `folder` at any depth. Hidden files and folders are skipped and
// symlinked folders are never entered (no loops); a symlink is not a regular
// file. A folder that cannot be read gives what was found so far.
using FileNameIndex = std::unordered_map<std::string, std::vector<std::string>>;
FileNameIndex indexFileNames(const std::filesystem::path& folder);

// The number of distinct non-empty "/"-separated components the two paths share.
std::size_t sharedComponents(std::string_view a, std::string_view b);

// Whether a found pixel dimension fits an expected one: within 2 up to 65
// pixels, else within expected / 33 (integer division, about 3 %).
bool sizeFits(std::int64_t expected, std::int64_t found);

}  // namespace orv::library
