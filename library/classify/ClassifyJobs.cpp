/*
 * Reviews the catalog for photos flagged positive that are probably negatives, and rewrites the
 * flag on a batch of photos. The review first tallies each roll, keyed by its name trimmed of
 * spaces and tabs. It then walks the snapshot again and reports raw files and photos from mostly
 * negative rolls. The batch writes each record's flag, remakes its thumbnail from the file named
 * in the record as it was before the write, and at the end clears the preview cache and saves.
 */
#include "library/classify/ClassifyJobs.h"

#include <unordered_map>

#include "engine/ImageProcessor.h"
#include "library/import/ImageFiles.h"
#include "library/thumbnails/FirstThumbnail.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/thumbnails/ThumbnailLook.h"
#include "platform/jsonread.h"

namespace orv::library {

namespace bj = boost::json;

namespace {

std::string trimBlanks(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return std::string(s.substr(a, b - a));
}

// Only an explicit false counts as positive, so a record without a false flag is tallied as a
// negative.
bool markedPositive(const PhotoRecord& r) { return json::readOptBool(r, "isNegative") == std::optional<bool>(false); }

// The extension after the last "." of the file name, ignoring empty parts.
std::string filenameExtension(std::string_view filename) {
    // Example: "Roll.01.CR2" gives "cr2" and "x..NEF." gives "nef"; a name with no dot gives the
    // whole name in lowercase.
    std::string last;
    std::size_t start = 0;
    while (start <= filename.size()) {
        std::size_t dot = filename.find('.', start);
        if (dot == std::string_view::npos) dot = filename.size();
        if (dot > start) last = std::string(filename.substr(start, dot - start));
        start = dot + 1;
    }
    for (char& c : last)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return last;
}

struct Tally {
    int negatives = 0;
    int positives = 0;
};

}  // namespace

bj::array auditarClasificacion(const CatalogSnapshot& snapshot) {
    std::unordered_map<std::string, Tally> rolls;
    for (const auto& rec : snapshot) {
        auto roll = textOf(*rec, "roll");
        if (!roll) continue;
        const std::string key = trimBlanks(*roll);
        if (key.empty()) continue;
        Tally& t = rolls[key];
        (markedPositive(*rec) ? t.positives : t.negatives) += 1;
    }
    bj::array out;
    for (const auto& rec : snapshot) {
        const PhotoRecord& r = *rec;
        // Skipped: photos not flagged positive, double exposures, photos with a baked file, and
        // files under the cropped folder.
        if (!markedPositive(r)) continue;
        if (json::readOptBool(r, "isDoubleExpo") == std::optional<bool>(true)) continue;
        if (auto baked = textOf(r, "bakedPath"); baked && !baked->empty()) continue;
        if (auto path = textOf(r, "path"); path && path->find("/Orvane/cropped/") != std::string_view::npos) continue;

        const std::string filename(textOf(r, "filename").value_or(""));
        const bool raw = isRawExtension(filenameExtension(filename));
        const std::string roll(textOf(r, "roll").value_or(""));
        bool report = raw;
        if (!raw) {
            // The tally includes this photo. A roll of 10 with 9 negatives gives 0.9 and is
            // reported. A roll of fewer than 8 photos never is, and neither is a blank roll, which
            // has no tally.
            auto it = rolls.find(trimBlanks(roll));
            if (it != rolls.end()) {
                const int total = it->second.negatives + it->second.positives;
                report = total >= 8 && double(it->second.negatives) / total >= 0.9;
            }
        }
        if (!report) continue;
        out.push_back(bj::object{{"id", std::string(textOf(r, "id").value_or(""))},
                                 {"filename", filename},
                                 {"roll", roll},
                                 {"motivo", raw ? "raw" : "carrete"}});
    }
    return out;
}

int setNegativeBatch(Catalog& catalog, engine::ImageProcessor& engine, const std::vector<std::string>& photoIds,
                     bool value, platform::StopFlag stop) {
    int hechas = 0;
    for (const auto& id : photoIds) {
        // Checked only between photos, so a photo already begun gets both its flag and its
        // thumbnail.
        if (platform::stopRequested(stop)) break;
        // Taken before the write: published records never change, so it still holds the old paths
        // and thumbnail that are read below.
        SharedRecord snap = catalog.store().find(id);
        if (!snap) continue;
        catalog.store().write(id, [&](PhotoRecord& w) {
            w["isNegative"] = value;
            w["dudosa"] = false;
        });
        const std::string_view baked = textOf(*snap, "bakedPath").value_or("");
        const std::string source(!baked.empty() ? baked : textOf(*snap, "path").value_or(""));
        // A baked file is already a positive.
        const bool negative = value && baked.empty();
        if (auto made = generateThumbnail(engine, source, id, "generic", negative, ExistingThumb::replace)) {
            deleteOwnedThumbnail(textOf(*snap, "thumbnail").value_or(""), *made);
            catalog.store().write(id, [&](PhotoRecord& w) {
                w["thumbnail"] = *made;
                w["thumbV"] = 3;
                stampThumbnailLook(w);
            });
        }
        // Counted even when no thumbnail could be made.
        ++hechas;
    }
    // Runs after a stop too, and covers the photos already changed.
    engine.clearPreviewCache();
    catalog.saveCatalogToDisk();
    return hechas;
}

}  // namespace orv::library
