#pragma once
// library/photos — what the photographer does to single photos from the
// page and the Photo menu: set one page-editable field, forget a record,
// delete records with their derived files (and, on request, move the
// originals to the desktop's trash), make a virtual copy, and relink
// originals that were moved (Relink.h).
//
// Every record change goes through the catalog store, so records added or
// changed meanwhile by background work are kept; each change requests a
// catalog save. May call: the catalog, thumbnails' file rules, platform.
// Knows nothing of the bridge or the page.
#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trash.h"

namespace orv::library {

class Catalog;

// The record fields the page may set, in the order of the allowed list.
const std::vector<std::string_view>& pageEditableFields();

// Optional sign, then base-10 digits only, within 64 bits; 0 otherwise.
std::int64_t integerOrZero(std::string_view text);

// The longest `mapa` text kept, in UTF-8 bytes.
inline constexpr std::size_t kMapaMaxBytes = 2'000'000;

// {"updated":true} or {"error":"Photo not found" | "Field not allowed" |
// "mapa demasiado grande"}. A missing photo is reported before a forbidden field.
boost::json::object updatePhotoMeta(Catalog& catalog, std::string_view photoId, std::string_view field,
                                    std::string_view value);

// Removes every record with that id; no file is touched. {"deleted":true} always.
boost::json::object deletePhoto(Catalog& catalog, std::string_view photoId);

struct Deletion {
    std::int64_t deleted = 0;             // ids whose record was found and removed
    std::vector<std::string> bakes;       // `bakedPath` of the removed records
    std::vector<std::string> originals;   // `path` of the removed records, when originals go too
    bool leavesFiles() const { return !bakes.empty() || !originals.empty(); }
};

// Removes the first record of each id in order (an id listed twice removes
// a second record only when there is one), with its thumbnail and its
// feature print. Asks nothing of any original or bake (it runs on the main
// thread, and an original may lie on a share that does not answer): their
// names are only gathered, and removeDeletedFiles decides their fate.
Deletion deletePhotos(Catalog& catalog, const std::vector<std::string>& ids, bool deleteOriginals);

// What deletePhotos gathered, once the records are gone, all asked through
// the originals probe in one call:
//  - a bake that lies in baked/ and that no record still in the catalog
//    names (by device and inode) is removed; a double exposure's original is
//    its own bake, which decides its fate;
//  - each gathered original that no remaining record uses (same device and
//    inode, or the same standardised path) goes to the trash under every
//    name the deleted records gave it: a hard link and a symlink are names of
//    their own and go too, while two names that reach one folder entry
//    (through a linked folder) are one. A name on a volume that does not
//    answer, or that a record on such a volume may still use, stays.
// Returns the names that were to go and did not, or may not have (each
// logged); the photographer is told of them. Blocking (within the probe's
// bound): run it on a worker.
struct FilesLeft {
    std::vector<std::string> kept;  // stay in place
    // Their move to the trash was under way when their disk stopped
    // answering and was given up: each is in place or in the trash, which
    // only its disk can tell once it answers again.
    std::vector<std::string> givenUp;
};
FilesLeft removeDeletedFiles(Catalog& catalog, const Deletion& deletion, const platform::Trasher& trash);

// Gives photo `toId` a copy of the feature print of `fromId`; true when one was copied.
using PrintCopier = std::function<bool(std::string_view fromId, std::string_view toId)>;

// {"id": new id} or {"error":"not_found"}. The copy gets the original's
// thumbnail and, through `copyPrint` (empty: the file is copied as it is),
// its feature print; the vision index passes its own copy, which knows
// whether the re-index of this launch keeps that print. A copy left without
// a print is not counted as indexed, so a later re-index gives it one.
boost::json::object duplicatePhoto(Catalog& catalog, std::string_view photoId, const PrintCopier& copyPrint = {});

}  // namespace orv::library
