#include "output/ExportTargets.h"

#include "library/BoundedQuestion.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/sanitize.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace orv::output {

const library::OriginalsProbe& saveProbe() {
    static const library::OriginalsProbe probe;
    return probe;
}

OriginalFiles::OriginalFiles(const std::vector<std::string>& paths) {
    const std::vector<std::string_view> asked(paths.begin(), paths.end());
    files_ = library::ProbedFiles(asked, saveProbe().check(asked));
}

OriginalFiles::Match OriginalFiles::match(const std::filesystem::path& p) const {
    const library::ProbeAnswer a = saveProbe().check({p.native()});
    return files_.match(p.native(), a.states[0], a.volumes[a.states[0].volume]);
}

ExportTarget chooseExportTarget(const std::filesystem::path& folder, const std::string& fileName, std::string_view mode,
                                const OriginalFiles& originals) {
    ExportTarget t;
    t.path = folder / fileName;
    struct stat st {};
    if (::lstat(t.path.c_str(), &st) == 0) {
        t.protectedOriginal = originals.contains(t.path);
        if (!t.protectedOriginal && mode == "skip") {
            t.skip = true;
            return t;
        }
        if (!t.protectedOriginal && mode == "overwrite") return t;
    }
    t.placement = Placement::firstFreeName;
    return t;
}

bool landsInProgramFolder(const std::filesystem::path& dest) {
    namespace fs = std::filesystem;
    // A link at the name is followed as a write would follow it, even when
    // it points at a file that does not exist yet; the links above it are
    // resolved by the rule itself.
    fs::path p = dest;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(p, ec)) break;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return platform::isProgramFolder(p);
}

namespace {

// The rule itself, asking the folder's volume without a bound: run only
// once the probe found the folder there.
ExportFolder judgedFolder(const std::string& chosen, const std::string& subfolder) {
    namespace fs = std::filesystem;
    ExportFolder f;
    std::string folder = platform::carpetaSegura(chosen);
    // One name inside the folder, whatever the caller passed.
    const std::string sub = platform::nombreSeguro(subfolder);
    if (!folder.empty() && !sub.empty()) {
        const fs::path joined = fs::path(folder) / sub;
        std::error_code ec;
        // The writes would go wherever a link there leads: that folder is
        // judged, and named, instead of the link.
        folder = fs::is_symlink(joined, ec) ? platform::carpetaSegura(joined.native()) : joined.string();
    }
    if (folder.empty()) {
        f.refusal = platform::orvNL(platform::kExportFolderRule);
        return f;
    }
    if (platform::isProgramFolder(folder)) {
        f.refusal = platform::orvNL(kProgramFolderRule);
        return f;
    }
    f.path = std::move(folder);
    return f;
}

// A path the rule can look at: "~" is the home folder; any other relative
// path is refused by the rule without asking anything.
std::string absoluteChoice(std::string_view chosen) {
    std::string p(chosen);
    if (p == "~" || p.starts_with("~/")) p = platform::homeDir().string() + p.substr(1);
    return !p.empty() && p[0] == '/' ? p : std::string();
}

// `judge` run on the folder the photographer chose, within the probe's
// bound: a folder that is not there is refused by the rule, one whose volume
// does not answer in words of its own.
ExportFolder judgedWithinBound(std::string_view chosen, std::function<ExportFolder(const std::string&)> judge) {
    ExportFolder f;
    const std::string asked = absoluteChoice(chosen);
    if (asked.empty()) {
        f.refusal = platform::orvNL(platform::kExportFolderRule);
        return f;
    }
    // Filled by a question that may outlive this call when its volume stops.
    auto judged = std::make_shared<ExportFolder>();
    switch (library::askWithinBound(saveProbe(), asked, [judged, asked, judge = std::move(judge)] {
        *judged = judge(asked);
    })) {
        case library::Asked::answered:
            return *judged;
        case library::Asked::absent:
            f.refusal = platform::orvNL(platform::kExportFolderRule);
            return f;
        case library::Asked::unanswered:
            break;
    }
    f.refusal = platform::orvNL(kFolderUnansweredRule);
    f.unanswered = true;
    return f;
}

}  // namespace

ExportFolder checkExportFolder(std::string_view chosen, std::string_view subfolder) {
    return judgedWithinBound(chosen, [sub = std::string(subfolder)](const std::string& folder) {
        return judgedFolder(folder, sub);
    });
}

std::string exportFolder(std::string_view path) { return checkExportFolder(path).path; }

SaveTarget checkSaveTarget(const std::filesystem::path& chosen, const std::vector<std::string>& originals) {
    SaveTarget t;
    const ExportFolder named = chosen.filename().empty()
                                   ? ExportFolder{{}, platform::orvNL(platform::kExportFolderRule)}
                                   : judgedWithinBound(chosen.parent_path().string(), [](const std::string& asked) {
                                         ExportFolder f;
                                         f.path = platform::carpetaSegura(asked);
                                         if (f.path.empty()) f.refusal = platform::orvNL(platform::kExportFolderRule);
                                         return f;
                                     });
    if (!named) {
        t.refusal = named.refusal;
        return t;
    }
    const std::string& folder = named.path;
    const std::filesystem::path dest = std::filesystem::path(folder) / chosen.filename();
    // A name that holds no file yet is no original; only a file about to be
    // replaced is compared with the catalog. Neither question waits on a
    // volume that does not answer: a name that may be an original there is
    // refused, and the words say why. This goes first: the program-folder
    // check below follows a link at the name, which would wait on such a
    // volume.
    const library::ProbeAnswer here = saveProbe().check({dest.native()});
    if (here.states[0].answer != library::OriginalState::Answer::absent) {
        const auto m = OriginalFiles(originals).match(dest);
        if (m != OriginalFiles::Match::none) {
            t.refusal = platform::orvNL(m == OriginalFiles::Match::same ? kOriginalRule : kOriginalUnansweredRule);
            return t;
        }
    }
    if (landsInProgramFolder(dest)) {
        t.refusal = platform::orvNL(kProgramFolderRule);
        return t;
    }
    t.path = dest;
    return t;
}

}  // namespace orv::output
