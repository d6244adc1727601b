#pragma once
// What the automatic tools (frame, edge fix, re-analysis, orientation) share:
// the fields of a photo read from one consistent view of its record, the
// small sRGB bitmap they measure, the merge of new values into a record's
// edit parameters inside one catalog write, and the locale-free crop text.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "develop/Bitmap.h"
#include "develop/DevelopKeys.h"
#include "engine/ImageProcessor.h"
#include "imaging/Image.h"
#include "library/PhotoRecord.h"

namespace orv::library {
class CatalogStore;
}

namespace orv::develop {

// A photo as the tools read it, each field with its default when missing or
// of another type.
struct ToolRecord {
    std::string id;
    std::string path;
    int rotate90 = 0;                   // quarter turns clockwise, 0..3
    std::string filmStock = "generic";
    bool isNegative = true;             // only an explicit false is a positive
    std::optional<CropList> crop;       // parseCropString of `crop`
    std::optional<std::string> densityAnalysis;  // the frozen analysis text
    std::string roll;                   // "" when none
};

// None when the record has no text `path`.
std::optional<ToolRecord> toolRecord(const library::PhotoRecord& rec);
// The first record with that id; none when there is none or it has no path.
std::optional<ToolRecord> toolRecord(const library::CatalogStore& store, std::string_view id);

// The converted preview base of the photo at 4096 pixels, as a negative,
// with the given crop and the record's quarter turns; none when it cannot
// be made.
std::optional<imaging::Image> toolPicture(engine::ImageProcessor& engine, const ToolRecord& rec,
                                          const std::optional<CropList>& crop);

// toolPicture of a negative with its own crop, for a tool that measures
// negatives only; none with `errorReply` set to the tool's reply when the
// photo is missing ("not_found"), a positive ("es_positivo") or cannot be
// rendered ("render_failed").
std::optional<imaging::Image> negativeToolPicture(engine::ImageProcessor& engine, const library::CatalogStore& store,
                                                  std::string_view photoId, std::string& errorReply);

// The picture reduced (Lanczos, never enlarged) to `longSide` and converted
// to 8-bit sRGB RGBA; none for an empty picture.
std::optional<Bitmap> toolBitmap(const imaging::Image& picture, double longSide);

// Changes the record's edit parameters (the JSON object kept as text under
// `edits`; an unreadable or missing text counts as an empty object) inside
// one catalog write, so an edit from the page cannot fall between the read
// and the write. False when no record has that id or the result cannot be
// written as JSON (the record is then left as it was).
bool mergeEdits(library::CatalogStore& store, std::string_view id,
                const std::function<void(boost::json::object& edits)>& change);

// "[x,y,w,h,angle]" with every number "%.4f" whatever the locale.
std::string cropText(const CropList& crop);

}  // namespace orv::develop
