/*
 * Reads a photo's record into a ToolRecord, renders the tools' picture through the preview base
 * with the record's quarter turns and a chosen crop, reduces a picture to a small bitmap, and
 * rewrites a record's edits text. negativeToolPicture chains the lookup and toolPicture, turning
 * each failure into the reply a caller returns unchanged. mergeEdits does its read, change and
 * write inside one store.write callback.
 */
#include "develop/AutoTools.h"

#include "engine/frames/FrameDetect.h"
#include "engine/preview/PreviewBase.h"
#include "imaging/resample/Resample.h"
#include "library/CatalogStore.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/sanitize.h"

namespace bj = boost::json;

namespace orv::develop {

std::optional<ToolRecord> toolRecord(const library::PhotoRecord& rec) {
    const auto path = library::textOf(rec, "path");
    if (!path) return std::nullopt;
    ToolRecord t;
    t.path = std::string(*path);
    if (auto id = library::textOf(rec, "id")) t.id = std::string(*id);
    // Any integer is brought into 0..3, negatives included: 5 gives 1, and -1 gives ((-1 % 4) + 4)
    // % 4 = 3. A value that is not an integer leaves 0.
    if (const auto* v = json::member(rec, "rotate90"))
        if (auto n = json::asInteger(*v)) t.rotate90 = int(((*n % 4) + 4) % 4);
    if (auto s = library::textOf(rec, "filmStock")) t.filmStock = std::string(*s);
    if (const auto* v = json::member(rec, "isNegative"); v && v->is_bool()) t.isNegative = v->get_bool();
    if (auto c = library::textOf(rec, "crop")) t.crop = platform::parseCropString(std::string(*c));
    if (auto a = library::textOf(rec, "densityAnalysis")) t.densityAnalysis = std::string(*a);
    if (auto r = library::textOf(rec, "roll")) t.roll = std::string(*r);
    return t;
}

std::optional<ToolRecord> toolRecord(const library::CatalogStore& store, std::string_view id) {
    const library::SharedRecord rec = store.find(id);
    if (!rec) return std::nullopt;
    return toolRecord(*rec);
}

std::optional<imaging::Image> toolPicture(engine::ImageProcessor& engine, const ToolRecord& rec,
                                          const std::optional<CropList>& crop) {
    engine::PreviewRequest rq;
    rq.path = rec.path;
    rq.filmStock = rec.filmStock;
    // Rendered as a negative whatever the record's isNegative says.
    rq.isNegative = true;
    rq.crop = crop;
    rq.rotate90 = rec.rotate90;
    rq.baseMaxDim = engine::frames::kFramePictureLongSide;
    return engine::previewBase(engine, rq);
}

std::optional<imaging::Image> negativeToolPicture(engine::ImageProcessor& engine, const library::CatalogStore& store,
                                                  std::string_view photoId, std::string& errorReply) {
    const auto rec = toolRecord(store, photoId);
    // Checked in this order, so a missing photo is not_found and a positive never reaches
    // rendering.
    if (!rec) errorReply = R"({"error":"not_found"})";
    else if (!rec->isNegative) errorReply = R"({"error":"es_positivo"})";
    else if (auto picture = toolPicture(engine, *rec, rec->crop)) return picture;
    else errorReply = R"({"error":"render_failed"})";
    return std::nullopt;
}

std::optional<Bitmap> toolBitmap(const imaging::Image& picture, double longSide) {
    if (picture.empty()) return std::nullopt;
    const auto fit = imaging::fitWithin(picture.width(), picture.height(), longSide);
    // Only a picture already within longSide is passed as its own second argument; a reduced one
    // is a new image and gets nullptr.
    if (fit.width == picture.width() && fit.height == picture.height()) return makeBitmapUnlocked(picture, &picture);
    return makeBitmapUnlocked(imaging::lanczos(picture, fit.width, fit.height), nullptr);
}

bool mergeEdits(library::CatalogStore& store, std::string_view id,
                const std::function<void(bj::object& edits)>& change) {
    bool written = false;
    const bool found = store.write(id, [&](library::PhotoRecord& rec) {
        bj::object edits;
        if (auto text = library::textOf(rec, "edits")) {
            // Text that does not parse to an object starts the change from an empty object, and
            // what was there is replaced once the result is written.
            if (auto v = json::parse(*text); v && v->is_object()) edits = std::move(v->get_object());
        }
        change(edits);
        // When serialising fails the record keeps its old edits, and written stays false, so the
        // caller sees false even though the record was found.
        if (auto text = json::write(edits)) {
            rec["edits"] = *text;
            written = true;
        }
    });
    return found && written;
}

std::string cropText(const CropList& crop) { return "[" + joined(crop, 4) + "]"; }

}  // namespace orv::develop
