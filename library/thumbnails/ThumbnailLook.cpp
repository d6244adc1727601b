#include "library/thumbnails/ThumbnailLook.h"

#include "platform/json.h"

namespace bj = boost::json;

namespace orv::library {

std::string thumbnailLook(const PhotoRecord& record) {
    // In a fixed order, whatever order the record keeps its members in.
    bj::array look;
    for (const char* key : {"filmStock", "isNegative", "convParams", "convFrame", "crop", "rotate90", "edits", "roll",
                            "bakedPath"}) {
        const bj::value* v = record.if_contains(key);
        look.push_back(v ? *v : bj::value(nullptr));
    }
    return json::write(look).value_or("");
}

PlaceGate whileLookIs(const CatalogStore& store, std::string id, std::string look) {
    return [&store, id = std::move(id), look = std::move(look)](const std::function<bool()>& rename) {
        store.whileHeld(id, [&](const PhotoRecord* record) {
            if (!record || thumbnailLook(*record) == look) rename();
        });
    };
}

}  // namespace orv::library
