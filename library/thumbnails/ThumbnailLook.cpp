#include "library/thumbnails/ThumbnailLook.h"

#include <array>
#include <cstdint>

#include "platform/json.h"

namespace bj = boost::json;

namespace orv::library {

namespace {

// In a fixed order, whatever order the record keeps its members in.
constexpr std::array<const char*, 11> kLookKeys = {"filmStock", "isNegative", "convParams", "convFrame",
                                                   "crop",      "rotate90",   "edits",      "roll",
                                                   "bakedPath", "fileState",  "densityAnalysis"};

const bj::value* member(const PhotoRecord& r, const char* key) { return r.if_contains(key); }

bool sameMember(const PhotoRecord& a, const PhotoRecord& b, const char* key) {
    const bj::value *x = member(a, key), *y = member(b, key);
    if (!x || !y) return !x && !y;
    return *x == *y;
}

}  // namespace

std::string thumbnailLook(const PhotoRecord& record) {
    bj::array look;
    for (const char* key : kLookKeys) {
        const bj::value* v = member(record, key);
        look.push_back(v ? *v : bj::value(nullptr));
    }
    return json::write(look).value_or("");
}

std::string thumbnailLookStamp(std::string_view look) {
    // FNV-1a, 64 bits: the stamp only tells looks apart, and a look text
    // (edits, an analysis) is too long to keep in every record of the listing.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : look) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) out[std::size_t(i)] = hex[h & 15];
    return out;
}

bool thumbnailShowsLook(const PhotoRecord& record) {
    const auto stamp = textOf(record, kThumbLookKey);
    return !stamp || *stamp == thumbnailLookStamp(thumbnailLook(record));
}

void stampThumbnailLook(PhotoRecord& record) { record[kThumbLookKey] = thumbnailLookStamp(thumbnailLook(record)); }

void keepThumbnailLook(const PhotoRecord& before, PhotoRecord& after) {
    // A writer that stamped (or dropped) the stamp said what its thumbnail is.
    if (!sameMember(before, after, kThumbLookKey)) return;
    // A stamp already there keeps telling the look it was made for.
    if (after.contains(kThumbLookKey)) return;
    bool changed = false;
    for (const char* key : kLookKeys) changed = changed || !sameMember(before, after, key);
    if (changed) after[kThumbLookKey] = thumbnailLookStamp(thumbnailLook(before));
}

PlaceGate whileLookIs(CatalogStore& store, std::string id, std::string look, std::function<bool()> stillTrue) {
    return [&store, id = std::move(id), look = std::move(look),
            stillTrue = std::move(stillTrue)](const std::function<bool()>& rename) {
        // Asked before the catalog's lock: the engine's own lock is never
        // taken under it.
        if (stillTrue && !stillTrue()) return;
        const auto mayLand = [&](const PhotoRecord& r) { return thumbnailLook(r) == look; };
        const bool found = store.write(id, [&](PhotoRecord& r) {
            if (mayLand(r) && rename()) r[kThumbLookKey] = thumbnailLookStamp(look);
        });
        if (found) return;
        // No record: a capture's on its way takes the file as it comes.
        store.whileHeld(id, [&](const PhotoRecord* record) {
            if (!record || mayLand(*record)) rename();
        });
    };
}

}  // namespace orv::library
