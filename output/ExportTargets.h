#pragma once
// Where an export's file goes in its folder: the first free name once the
// file is whole (so two exports into one folder never take the same name,
// and no name holds an empty file while a photo renders), an existing file
// replaced only when asked for exactly, and never a catalogued original.
// And the one rule for a file the photographer points at in a save panel.
#include <filesystem>
#include "library/OriginalsProbe.h"
#include "output/KeptFiles.h"
#include "platform/paths.h"
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orv::output {

// The one probe of every save's questions: a volume stuck since an earlier
// save is not asked again until it answers.
const library::OriginalsProbe& saveProbe();

// The catalogued originals by device and inode, so neither a hard link nor a
// symlink nor another spelling of the path can reach one. Their volumes are
// asked within the originals probe's bound: a file on a volume that did not
// answer (or beside an original there) may be an original, and is kept off
// as one is.
class OriginalFiles {
public:
    OriginalFiles() = default;
    explicit OriginalFiles(const std::vector<std::string>& paths);
    using Match = library::ProbedFiles::Match;
    Match match(const std::filesystem::path& p) const;
    bool contains(const std::filesystem::path& p) const { return match(p) != Match::none; }

private:
    library::ProbedFiles files_;
};

struct ExportTarget {
    std::filesystem::path path;
    Placement placement = Placement::replace;  // firstFreeName: `path` is the name asked for
    bool skip = false;               // "skip" met an existing file
    bool protectedOriginal = false;  // the name fell on an original and was renamed
};

// `mode`: exactly "overwrite" replaces an existing file that is not an
// original, exactly "skip" leaves it; any other value takes the next free
// name_N, chosen when the written file is placed (Placement::firstFreeName).
ExportTarget chooseExportTarget(const std::filesystem::path& folder, const std::string& fileName, std::string_view mode,
                                const OriginalFiles& originals);

// The rule's refusals (Spanish texts of the native string table; the
// folder's refusal is platform::kExportFolderRule): a catalogued original,
// and a name inside the program's own data, cache, log or settings folders.
inline constexpr const char* kOriginalRule =
    "Nunca se guarda encima de un original del catálogo: elige otro nombre.";
inline constexpr const char* kProgramFolderRule = platform::kProgramFolderRule;

// Whether a file written at `dest` would land in one of the program's own
// folders, following a link that stands at the name. Those folders hold the
// catalog, bakes, caches and settings the program rewrites itself: a file
// saved there replaces one of them, or is replaced by it.
bool landsInProgramFolder(const std::filesystem::path& dest);

// The folder exports name their own files in (single, batch, copies): the
// folder the page or the destination panel named, with the Subfolder row's
// name appended, judged where the files will really land. The named folder
// passes the safe-folder rule at its real path; a link standing at the
// subfolder's name is followed, and where it leads passes that rule too; the
// result is none of the program's own folders (platform::isProgramFolder,
// by identity). `path` is the real folder ("" when refused, and then
// `refusal` holds the rule's words in the interface language). A subfolder
// that is not there yet is the caller's to make, after this check.
// A folder on a volume that does not answer within the originals probe's
// bound is refused too (`unanswered`), in words of its own: nothing is
// known of it, and nothing waits on it.
struct ExportFolder {
    std::string path;
    std::string refusal;
    bool unanswered = false;
    explicit operator bool() const { return refusal.empty(); }
};
ExportFolder checkExportFolder(std::string_view chosen, std::string_view subfolder = {});
// The named folder alone: its real path, or "" when refused.
std::string exportFolder(std::string_view path);

// Its refusal for a folder on a volume that did not answer in time.
inline constexpr const char* kFolderUnansweredRule =
    "Esa carpeta está en un disco que no responde: espera a que responda o elige otra carpeta.";

// Its refusal for a name that may be an original on a volume that did not
// answer in time.
inline constexpr const char* kOriginalUnansweredRule =
    "Ese nombre puede ser un original del catálogo en un disco que no responde: elige otro nombre o espera a que "
    "responda.";

// A file written where the photographer points (an export, a contact or
// strip sheet, a curtain, a printing map): its folder passes the safe-folder
// rule and is named by its real path, the file never lands in the program's
// own folders, and it is never a catalogued original, whichever name
// reaches it. Checked before anything is rendered
// or written; `refusal` holds the rule's words, in the interface language,
// when it is refused (then `path` is empty).
struct SaveTarget {
    std::filesystem::path path;
    std::string refusal;
    explicit operator bool() const { return refusal.empty(); }
};
SaveTarget checkSaveTarget(const std::filesystem::path& chosen, const std::vector<std::string>& originals);

}  // namespace orv::output
