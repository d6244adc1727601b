/*
 * Sorts paths into image and raw files by lower-cased extension, and expands folders into the
 * image files below them. walkPaths drives a Walk that gathers into one ExpandedPaths and marks it
 * truncated, with the cap message, when an add finds the cap already reached. expandWithinBound
 * walks each given full path inside the probe's bounded question, with only the room left under
 * the cap, and merges each part in the given order; paths whose question went unanswered are
 * listed instead of walked.
 */
#include "library/import/ImageFiles.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "library/BoundedQuestion.h"
#include "platform/sanitize.h"

namespace orv::library {

namespace fs = std::filesystem;

// Every entry is lower-case, so callers must test the output of lowerExtension.
const std::vector<std::string>& imageExtensions() {
    static const std::vector<std::string> e{"jpg", "jpeg", "png", "tiff", "tif", "cr2", "cr3",
                                            "nef", "arw", "raf", "dng", "orf", "heic", "heif"};
    return e;
}

const std::vector<std::string>& rawExtensions() {
    static const std::vector<std::string> e{"cr2", "cr3", "nef", "arw", "raf", "dng", "orf"};
    return e;
}

// For "a/b.JPG" extension() gives ".JPG", so the result is "jpg"; only ASCII letters are lowered.
std::string lowerExtension(std::string_view path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

bool isImageExtension(std::string_view ext) {
    const auto& e = imageExtensions();
    return std::find(e.begin(), e.end(), ext) != e.end();
}

bool isRawExtension(std::string_view ext) {
    const auto& e = rawExtensions();
    return std::find(e.begin(), e.end(), ext) != e.end();
}

// The loop drops trailing separators: "/a/b/" has an empty filename, so "/a/b" is used and the
// result is "b"; "/" has no relative path, so it stops there and gives "".
std::string lastComponent(std::string_view path) {
    fs::path p(path);
    while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p.filename().string();
}

// Trailing separators are dropped the same way; "/a/b/c.jpg" gives "b", a bare "c.jpg" gives "".
std::string parentFolderName(std::string_view path) {
    fs::path p(path);
    while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p.parent_path().filename().string();
}

namespace {

std::string capMessage(std::size_t cap) {
    return "Se importan solo los primeros " + std::to_string(cap) +
           " archivos de la carpeta; elige carpetas más pequeñas para el resto";
}

struct Walk {
    std::size_t cap;
    ExpandedPaths& out;
    // Told after each entry the volume gave, so a long walk of a share that
    // keeps answering is not taken for one that stopped.
    const OriginalsProbe::Answered* answered = nullptr;

    // Set only when add refuses a path, so a walk that gathers exactly cap files stays untruncated
    // until one more image is offered.
    bool full() const { return out.truncated; }

    // With cap 2 and two paths held, a third image sets truncated and is dropped.
    void add(std::string path) {
        if (out.paths.size() >= cap) {
            out.truncated = true;
            out.message = capMessage(cap);
            return;
        }
        out.paths.push_back(std::move(path));
    }

    // Depth first, entries of each folder in name order, so the same folder
    // always imports in the same order. Symlinked folders are not entered.
    void folder(const fs::path& dir) {
        // A failure to open or advance sets ec and ends the loop, keeping the entries already
        // read.
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
             it.increment(ec)) {
            entries.push_back(*it);
            if (answered) (*answered)();
        }
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        for (const auto& e : entries) {
            if (full()) return;
            std::error_code sec;
            // is_directory follows links, so is_symlink is asked first: a link to a folder is
            // skipped, a link to a file reaches the extension test.
            const bool link = e.is_symlink(sec);
            if (!link && e.is_directory(sec)) {
                folder(e.path());
                continue;
            }
            if (e.is_directory(sec)) continue;  // a symlink to a folder
            if (isImageExtension(lowerExtension(e.path().native()))) add(e.path().string());
        }
    }
};

ExpandedPaths walkPaths(const std::vector<std::string>& paths, std::size_t cap,
                        const OriginalsProbe::Answered* answered) {
    ExpandedPaths out;
    Walk walk{cap, out, answered};
    for (const auto& p : paths) {
        if (walk.full()) break;
        std::error_code ec;
        // Anything that is not an existing folder, including a path that does not exist, is kept
        // by its extension alone.
        if (!p.empty() && fs::is_directory(fs::path(p), ec)) {
            walk.folder(fs::path(p));
        } else if (isImageExtension(lowerExtension(p))) {
            walk.add(p);
        }
    }
    return out;
}

}  // namespace

ExpandedPaths expandImagePaths(const std::vector<std::string>& paths, std::size_t cap) {
    return walkPaths(paths, cap, nullptr);
}

ExpandedPaths expandWithinBound(const OriginalsProbe& probe, const std::vector<std::string>& paths, std::size_t cap) {
    ExpandedPaths out;
    for (const auto& p : paths) {
        if (out.truncated) break;
        // Filled by a walk that may end after this call gave it up.
        auto part = std::make_shared<ExpandedPaths>();
        const std::size_t room = cap - out.paths.size();
        Asked asked = Asked::answered;
        if (platform::isFullPath(p))
            asked = askWithinBound(probe, p, [part, p, room](const OriginalsProbe::Answered& answered) {
                *part = walkPaths({p}, room, &answered);
            });
        else
            *part = walkPaths({p}, room, nullptr);
        // The part is left unread here, since its walk may still be writing it.
        if (asked == Asked::unanswered) {
            out.unanswered.push_back(p);
            continue;
        }
        // Nothing there: kept by its extension, as expandImagePaths keeps it,
        // for the import to say it cannot be read.
        if (asked == Asked::absent && isImageExtension(lowerExtension(p))) part->paths = {p};
        out.paths.insert(out.paths.end(), part->paths.begin(), part->paths.end());
        if (part->truncated) {
            out.truncated = true;
            // The message names the whole cap, not this path's room.
            out.message = capMessage(cap);
        }
    }
    return out;
}

ExpandedPaths imageFilesBelow(const std::string& folder, std::size_t cap) {
    ExpandedPaths out;
    Walk walk{cap, out};
    std::error_code ec;
    // Unlike walkPaths, a path that is not a folder gives nothing.
    if (!folder.empty() && fs::is_directory(fs::path(folder), ec)) walk.folder(fs::path(folder));
    return out;
}

}  // namespace orv::library
