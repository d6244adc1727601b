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

// What "the same file" means when deciding whether an original is still
// used: device and inode when it can be read, else the standardised path.
struct FileKey {
    std::optional<std::pair<dev_t, ino_t>> inode;
    std::string standardised;
};

FileKey keyOfFile(std::string_view path) {
    FileKey k;
    k.standardised = fs::path(path).lexically_normal().string();
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) == 0) k.inode = std::pair{st.st_dev, st.st_ino};
    return k;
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
    std::vector<std::string_view> paths;
    for (const auto& r : snapshot)
        if (auto p = textOf(*r, "path")) paths.push_back(*p);
    // Files are read only where the probe found them: a record on a vanished
    // or hanging disk is compared by its path and never holds this up.
    const std::vector<bool> gone = catalog.originalsProbe().missing(paths);
    std::vector<FileKey> keys(paths.size());
    tbb::parallel_for(std::size_t(0), paths.size(), [&](std::size_t i) {
        if (gone[i]) keys[i].standardised = fs::path(paths[i]).lexically_normal().string();
        else keys[i] = keyOfFile(paths[i]);
    });
    std::unordered_set<std::pair<dev_t, ino_t>, PairHash> usedInodes;
    std::unordered_set<std::string> usedPaths;
    for (auto& k : keys) {
        if (k.inode) usedInodes.insert(*k.inode);
        usedPaths.insert(std::move(k.standardised));
    }
    // Every name is read before anything moves: once one name of a file is in
    // the trash, another name of it (through a linked folder) no longer
    // finds it, and would be reported as a file that could not be trashed.
    std::vector<FileKey> originalKeys;
    originalKeys.reserve(originals.size());
    for (const auto& original : originals) originalKeys.push_back(keyOfFile(original));
    std::unordered_set<std::pair<dev_t, ino_t>, PairHash> doneInodes;
    std::unordered_set<std::string> donePaths;
    for (std::size_t i = 0; i < originals.size(); ++i) {
        const std::string& original = originals[i];
        const FileKey& k = originalKeys[i];
        if (usedPaths.count(k.standardised) || (k.inode && usedInodes.count(*k.inode))) continue;
        // The same file under several names among the deleted records goes
        // once, and has one outcome: that of its first name.
        bool seen = !donePaths.insert(k.standardised).second;
        if (k.inode) seen = !doneInodes.insert(*k.inode).second || seen;
        if (seen) continue;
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
