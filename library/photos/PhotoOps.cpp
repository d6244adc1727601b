#include "library/photos/PhotoOps.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <set>
#include <tbb/parallel_for.h>
#include <unordered_map>
#include <unordered_set>

#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "library/photos/DerivedFiles.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/thumbnails/ThumbnailVersions.h"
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

struct PairHash {
    std::size_t operator()(const std::pair<dev_t, ino_t>& p) const {
        return std::hash<std::uint64_t>()(std::uint64_t(p.first) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(p.second));
    }
};

// Whether `path` names the file `real` (a canonical path), when there is one.
// A double exposure's original is its own bake: the bakes decide its fate
// (removed, or kept while another record names it), and it is not gathered
// as an original to be trashed after it is gone.
bool namesFile(const std::optional<fs::path>& real, std::string_view path) {
    if (!real) return false;
    std::error_code ec;
    const fs::path p = fs::canonical(fs::path(path), ec);
    return !ec && p == *real;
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
            case Stored::trueWhenTrue: r[f->name] = (value == "true"); break;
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
    std::vector<fs::path> bakes;  // real paths inside baked/, decided once the records are gone
    // The records go in one change of the catalog, as if removed one id at a time.
    const std::vector<SharedRecord> removed = catalog.store().removeEach(ids);
    std::vector<std::string> removedIds;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const SharedRecord& r = removed[i];
        if (!r) continue;
        ++out.deleted;
        removedIds.push_back(ids[i]);
        std::optional<fs::path> bake;
        if (auto b = textOf(*r, "bakedPath")) bake = ownedBake(*b);
        if (deleteOriginals)
            if (auto p = textOf(*r, "path"); p && !namesFile(bake, *p)) out.originals.emplace_back(*p);
        removeQuietly(thumbnailPathFor(ids[i]));
        removeQuietly(featurePrintPathFor(ids[i]));
        if (bake) bakes.push_back(std::move(*bake));
    }
    if (!bakes.empty()) {
        // A double exposure's JPEG is also its record's `path`, and a restored
        // catalog may share a bake: one still named by a record stays. Only
        // names ending like a candidate are resolved, so this is one pass.
        std::unordered_set<std::string> names;
        for (const auto& b : bakes) names.insert(b.filename().string());
        std::set<fs::path> used;
        for (const auto& r : catalog.store().snapshot()) {
            for (std::string_view key : {"path", "bakedPath"}) {
                auto v = textOf(*r, key);
                if (!v || !names.count(fs::path(*v).filename().string())) continue;
                std::error_code ec;
                fs::path real = fs::canonical(fs::path(*v), ec);
                if (!ec) used.insert(std::move(real));
            }
        }
        for (const auto& b : bakes)
            if (!used.count(b)) removeQuietly(b);
    }
    catalog.noteRemovedByPhotographer(removedIds);
    catalog.saveCatalogToDisk();
    return out;
}

std::vector<std::string> trashUnusedOriginals(Catalog& catalog, const std::vector<std::string>& originals,
                                              const platform::Trasher& trash) {
    std::vector<std::string> failed;
    if (originals.empty()) return failed;
    const CatalogSnapshot snapshot = catalog.store().snapshot();
    // The records still in the catalog and the gathered originals, asked
    // together: a file on a vanished or hanging volume never holds this up.
    std::vector<std::string_view> paths;
    for (const auto& r : snapshot)
        if (auto p = textOf(*r, "path")) paths.push_back(*p);
    const std::size_t used = paths.size();
    for (const auto& o : originals) paths.push_back(o);
    const ProbeAnswer found = catalog.originalsProbe().check(paths);
    const std::vector<std::string_view> usedPaths(paths.begin(), paths.begin() + std::ptrdiff_t(used));
    const ProbedFiles stillUsed(usedPaths, found);
    std::unordered_set<std::string> usedNames;
    for (auto p : usedPaths) usedNames.insert(fs::path(p).lexically_normal().string());

    std::unordered_set<std::pair<dev_t, ino_t>, PairHash> done;
    std::unordered_set<std::string> doneNames;
    for (std::size_t k = 0; k < originals.size(); ++k) {
        const std::string& original = originals[k];
        const OriginalState& s = found.states[used + k];
        const std::string standardised = fs::path(original).lexically_normal().string();
        if (usedNames.count(standardised)) continue;
        const ProbedFiles::Match m = stillUsed.match(original, s, found.volumes[s.volume]);
        if (m == ProbedFiles::Match::same) continue;
        // The same file under two names among the deleted records goes once.
        if (!doneNames.insert(standardised).second) continue;
        const bool present = s.answer == OriginalState::Answer::present;
        if (present && (s.device || s.inode) && !done.insert({dev_t(s.device), ino_t(s.inode)}).second) continue;
        // Not moved while its volume does not answer (the move would wait on
        // it), nor while a record on such a volume may still use it: it stays,
        // and the photographer hears so.
        if (s.answer == OriginalState::Answer::unanswered || m == ProbedFiles::Match::perhaps) {
            catalog.log("PAPELERA: no se movió " + original + ": su disco no responde");
            failed.push_back(original);
            continue;
        }
        platform::TrashResult t = trash(fs::path(original));
        if (!t.ok) {
            catalog.log("PAPELERA: no se pudo mover " + original + ": " + t.error);
            failed.push_back(original);
        }
    }
    return failed;
}

bj::object duplicatePhoto(Catalog& catalog, std::string_view photoId) {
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
    if (fromPrint && toPrint) copyWhole(*fromPrint, *toPrint);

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
