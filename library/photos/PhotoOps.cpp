#include "library/photos/PhotoOps.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <memory>
#include <set>
#include <tbb/parallel_for.h>
#include <unordered_map>
#include <unordered_set>

#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "library/photos/DerivedFiles.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/thumbnails/ThumbnailVersions.h"
#include "platform/jsonread.h"
#include "platform/sanitize.h"
#include "platform/unicode.h"

namespace orv::library {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

enum class Stored { text, trueWhenTrue, integer, mapa };

struct EditableField {
    std::string_view name;
    Stored stored;
    // Roll references and pooled roll colours are found by roll, so a new
    // roll makes every converted preview stale.
    bool clearsPreviews = false;
};

constexpr std::array<EditableField, 15> kEditable{{
    {"notes", Stored::text},
    {"roll", Stored::text, true},
    {"filmStock", Stored::text},
    {"isNegative", Stored::trueWhenTrue},
    {"rating", Stored::integer},
    {"folder", Stored::text},
    {"crop", Stored::text},
    {"edits", Stored::text},
    {"rotate90", Stored::integer},
    {"flag", Stored::text},
    {"collections", Stored::text},
    {"colorLabel", Stored::text},
    {"convFrame", Stored::text},
    {"convParams", Stored::text},
    {"mapa", Stored::mapa},
}};

const EditableField* editableField(std::string_view name) {
    for (const auto& f : kEditable)
        if (f.name == name) return &f;
    return nullptr;
}

void removeQuietly(const std::optional<fs::path>& file) {
    if (!file) return;
    std::error_code ec;
    fs::remove(*file, ec);
}

using DeviceInode = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

// A probe's identity of a file it found, when it has one.
std::optional<DeviceInode> identityOf(const OriginalState& s) {
    if (s.answer != OriginalState::Answer::present || !(s.device || s.inode)) return std::nullopt;
    return DeviceInode{s.device, s.inode};
}

// Whether `path`, as written, lies below `dir` (or below the folder `dir`
// really is). The program writes its bakes as baked/<name>: only such a name
// is resolved further, so resolving it walks the data folder and nothing else.
bool writtenInside(const fs::path& dir, std::string_view path) {
    const fs::path p = fs::path(path).lexically_normal();
    const auto below = [&](const fs::path& d) {
        const fs::path rel = p.lexically_relative(d);
        return !rel.empty() && *rel.begin() != ".." && rel != ".";
    };
    if (below(dir.lexically_normal())) return true;
    std::error_code ec;
    const fs::path real = fs::canonical(dir, ec);
    return !ec && below(real);
}

}  // namespace

const std::vector<std::string_view>& pageEditableFields() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const auto& f : kEditable) v.push_back(f.name);
        return v;
    }();
    return names;
}

std::int64_t integerOrZero(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    // Parsed with its sign so that the most negative 64-bit value still fits.
    std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), v);
    if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) return 0;
    return v;
}

bj::object updatePhotoMeta(Catalog& catalog, std::string_view photoId, std::string_view field,
                           std::string_view value) {
    // A missing photo is reported before any other refusal.
    const EditableField* f = editableField(field);
    const bool tooBig = f && f->stored == Stored::mapa && value.size() > kMapaMaxBytes;
    if (!f || tooBig) {
        if (!catalog.store().find(photoId)) return {{"error", "Photo not found"}};
        return {{"error", f ? "mapa demasiado grande" : "Field not allowed"}};
    }

    // The develop view's aids to the eye are sent with its renders and never
    // kept with the photo.
    const std::string kept = f->name == "edits" ? platform::editsTextWithoutViewAids(std::string(value)) : std::string();
    if (f->name == "edits") value = kept;
    const bool written = catalog.store().write(photoId, [&](PhotoRecord& r) {
        switch (f->stored) {
            case Stored::text: r[f->name] = value; break;
            case Stored::trueWhenTrue:
                r[f->name] = (value == "true");
                // A capture's thumbnail is developed (its crop, turns and
                // edits) but carries the version that keeps it for a
                // negative only: made a positive, the next launch's check
                // would put the undeveloped picture back in its place. It
                // gets the version a developed thumbnail has either way.
                if (f->name == "isNegative" && json::readInteger(r, "thumbV", 0) == 2) r["thumbV"] = 3;
                break;
            case Stored::integer: r[f->name] = integerOrZero(value); break;
            case Stored::mapa:
                if (value.empty()) r.erase(f->name);
                else r[f->name] = value;
                break;
        }
    });
    // Removed by other work between the look-up and the change.
    if (!written) return {{"error", "Photo not found"}};
    if (f->clearsPreviews) {
        if (auto* e = catalog.engine()) e->clearPreviewCache();
    }
    catalog.saveCatalogToDisk();
    return {{"updated", true}};
}

bj::object deletePhoto(Catalog& catalog, std::string_view photoId) {
    if (catalog.store().removeAll(photoId)) catalog.noteRemovedByPhotographer({std::string(photoId)});
    catalog.saveCatalogToDisk();
    return {{"deleted", true}};
}

Deletion deletePhotos(Catalog& catalog, const std::vector<std::string>& ids, bool deleteOriginals) {
    Deletion out;
    // The records go in one change of the catalog, as if removed one id at a time.
    const std::vector<SharedRecord> removed = catalog.store().removeEach(ids);
    std::vector<std::string> removedIds;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const SharedRecord& r = removed[i];
        if (!r) continue;
        ++out.deleted;
        removedIds.push_back(ids[i]);
        if (auto b = textOf(*r, "bakedPath")) out.bakes.emplace_back(*b);
        if (deleteOriginals)
            if (auto p = textOf(*r, "path")) out.originals.emplace_back(*p);
        removeQuietly(thumbnailPathFor(ids[i]));
        removeQuietly(featurePrintPathFor(ids[i]));
    }
    catalog.noteRemovedByPhotographer(removedIds);
    catalog.saveCatalogToDisk();
    return out;
}

FilesLeft removeDeletedFiles(Catalog& catalog, const Deletion& deletion, const platform::Trasher& trash) {
    FilesLeft left;
    std::vector<std::string>& kept = left.kept;
    if (!deletion.leavesFiles()) return left;
    const CatalogSnapshot snapshot = catalog.store().snapshot();
    // Everything asked together: the names the remaining records use, the
    // bakes, the originals and the folders that hold them. A file on a
    // vanished or hanging volume never holds this up.
    std::vector<std::string_view> paths;
    for (const auto& r : snapshot)
        for (std::string_view key : {"path", "bakedPath"})
            if (auto p = textOf(*r, key)) paths.push_back(*p);
    const std::size_t used = paths.size();
    const std::size_t bakesAt = paths.size();
    for (const auto& b : deletion.bakes) paths.push_back(b);
    const std::size_t originalsAt = paths.size();
    for (const auto& o : deletion.originals) paths.push_back(o);
    // The folder entry of each original: a name reached through a linked
    // folder is the same entry as the name in the real folder.
    std::vector<std::string> folders;
    folders.reserve(deletion.originals.size());
    for (const auto& o : deletion.originals) folders.push_back(fs::path(o).lexically_normal().parent_path().string());
    const std::size_t foldersAt = paths.size();
    for (const auto& f : folders) paths.push_back(f);

    const ProbeAnswer found = catalog.originalsProbe().check(paths);
    const std::vector<std::string_view> usedPaths(paths.begin(), paths.begin() + std::ptrdiff_t(used));
    const ProbedFiles stillUsed(usedPaths, found);
    std::unordered_set<std::string> usedNames;
    for (auto p : usedPaths) usedNames.insert(fs::path(p).lexically_normal().string());
    const auto stateAt = [&](std::size_t i) -> const OriginalState& { return found.states[i]; };
    const auto volumeAt = [&](std::size_t i) -> const ProbeVolume& { return found.volumes[found.states[i].volume]; };

    // The bakes: ours only (in baked/), and only when no remaining record
    // names the file, or may name it from a volume that does not answer.
    std::set<DeviceInode> bakeFiles;
    const fs::path bakes = bakedDir();
    for (std::size_t k = 0; k < deletion.bakes.size(); ++k) {
        const std::string& b = deletion.bakes[k];
        const OriginalState& s = stateAt(bakesAt + k);
        if (s.answer != OriginalState::Answer::present || !writtenInside(bakes, b)) continue;
        const std::optional<fs::path> owned = ownedBake(b);
        if (!owned) continue;
        if (auto id = identityOf(s)) bakeFiles.insert(*id);
        if (usedNames.count(fs::path(b).lexically_normal().string()) ||
            stillUsed.match(b, s, volumeAt(bakesAt + k)) != ProbedFiles::Match::none)
            continue;
        removeQuietly(*owned);
    }

    std::unordered_set<std::string> doneNames;
    std::set<std::pair<DeviceInode, std::string>> doneEntries;  // real folder, name
    for (std::size_t k = 0; k < deletion.originals.size(); ++k) {
        const std::string& original = deletion.originals[k];
        const OriginalState& s = stateAt(originalsAt + k);
        const std::string standardised = fs::path(original).lexically_normal().string();
        if (usedNames.count(standardised)) continue;
        // A double exposure's original is its own bake: the bakes decided.
        if (auto id = identityOf(s); id && bakeFiles.count(*id)) continue;
        const ProbedFiles::Match m = stillUsed.match(original, s, volumeAt(originalsAt + k));
        if (m == ProbedFiles::Match::same) continue;
        if (!doneNames.insert(standardised).second) continue;
        // One folder entry reached under two names goes once (the second name
        // no longer finds it); every other name of the file is one of its own.
        if (auto folder = identityOf(stateAt(foldersAt + k));
            folder && !doneEntries.insert({*folder, fs::path(standardised).filename().string()}).second)
            continue;
        // Not moved while its volume does not answer (the move would wait on
        // it), nor while a record on such a volume may still use it: it stays,
        // and the photographer hears so.
        if (s.answer == OriginalState::Answer::unanswered || m == ProbedFiles::Match::perhaps) {
            catalog.log("PAPELERA: no se movió " + original + ": su disco no responde");
            kept.push_back(original);
            continue;
        }
        // Its volume answered the probe a moment ago, but may stop before or
        // during the move: the move is waited for only while it still answers.
        auto moved = std::make_shared<platform::TrashResult>();
        const bool ended = catalog.originalsProbe().runWhileAnswering(
            original, volumeAt(originalsAt + k), [moved, trash, path = fs::path(original)] { *moved = trash(path); });
        // Gone from its place when given up: the move took it, only its end
        // was not waited for.
        if (!ended && catalog.originalsProbe().check({original}).states[0].answer == OriginalState::Answer::absent)
            continue;
        if (!ended) {
            catalog.log("PAPELERA: se dejó de esperar a " + original + ": su disco dejó de responder a media mudanza");
            left.givenUp.push_back(original);
        } else if (!moved->ok) {
            catalog.log("PAPELERA: no se pudo mover " + original + ": " + moved->error);
            kept.push_back(original);
        }
    }
    return left;
}

bj::object duplicatePhoto(Catalog& catalog, std::string_view photoId, const PrintCopier& copyPrint) {
    SharedRecord original = catalog.store().find(photoId);
    if (!original) return {{"error", "not_found"}};
    PhotoRecord copy = *original;
    const std::string newId = platform::newUuid();
    copy["id"] = newId;
    copy["isVirtualCopy"] = true;
    copy.erase("bakedPath");

    auto fromThumb = thumbnailPathFor(photoId);
    auto toThumb = thumbnailPathFor(newId);
    if (fromThumb && toThumb && copyWhole(*fromThumb, *toThumb)) {
        noteThumbnailWritten(*toThumb);
        copy["thumbnail"] = toThumb->string();
    }
    auto fromPrint = featurePrintPathFor(photoId);
    auto toPrint = featurePrintPathFor(newId);
    const bool printCopied = copyPrint ? copyPrint(photoId, newId) : (fromPrint && toPrint && copyWhole(*fromPrint, *toPrint));
    // Its index version without a print would keep every later re-index
    // from giving it one.
    if (!printCopied) copy.erase("aiV");

    if (!catalog.store().insertAfter(photoId, std::move(copy))) {
        // The original went away meanwhile: leave no orphan files behind.
        removeQuietly(toThumb);
        removeQuietly(toPrint);
        return {{"error", "not_found"}};
    }
    catalog.saveCatalogToDisk();
    return {{"id", newId}};
}

}  // namespace orv::library
