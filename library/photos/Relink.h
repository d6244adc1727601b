#pragma once
// Relinking originals that were moved: a record whose `path` names no file
// is a missing original (one on a volume that does not answer is not known
// to be missing, and is left alone). The search counts them by site (the disk for a
// removable-disk path, else the folder that held the file); the relinking
// finds each one by file name below a folder the photographer chose,
// checks the found file's pixel size against the record, keeps a copy of
// the catalog file and rewrites only `path`.
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// The file a match found, as it was when the photographer was shown it.
struct FoundFile {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FoundFile&) const = default;
};
// The state of a regular file, or none (gone, or no longer a regular file).
std::optional<FoundFile> foundFileAt(const std::string& path);

// One missing original matched to a file below the chosen folder.
struct RelinkMatch {
    std::string id, filename, oldPath, found;
    std::optional<FoundFile> file;  // as it was when matched
};
// What a relinking from one folder would do: its matches in catalog order
// and its counters.
struct RelinkReview {
    std::vector<RelinkMatch> matches;
    std::int64_t noEncontradas = 0, noCuadran = 0, revisadas = 0;
    // The chosen folder's disk did not answer (or stopped while its files
    // were read): what was not found there may well be there.
    bool unanswered = false;
};

// What reconectar would do, changing nothing. Blocking, as reconectar; the
// walk of a folder on a volume that may stall and the reads of its files'
// headers hold it only while that folder answers the originals probe (a
// silent folder is one that cannot be walked).
RelinkReview reviewRelink(const Catalog& catalog, const std::filesystem::path& folder);
// The review as the page lists it: {"candidatas":[{"id","filename","antes",
// "ahora"}, …],"noEncontradas","noCuadran","revisadas"}, and "unanswered":
// true when the folder's disk did not answer (reconectar's answer too).
boost::json::object reviewReply(const RelinkReview& review);
// Applies exactly the matches of a review the photographer saw: a file that
// appeared since is not taken, and a match whose file changed or went since,
// or whose record's original is back at its old path (or on a volume that
// does not answer now), is left and listed under "cambiadas"
// ([{"id","filename","ahora"}, …], only when there is one). Otherwise as
// reconectar, with the review's counters.
boost::json::object applyRelinkReview(Catalog& catalog, const RelinkReview& review);
// The review of `folder` as the page lists it.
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
