#include "develop/Bake.h"

#include <boost/json.hpp>
#include <system_error>

#include "adjust/DevelopPhoto.h"
#include "engine/classic/ClassicInversion.h"
#include "engine/density/PixelConverter.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/Encode.h"
#include "imaging/geometry/Geometry.h"
#include "library/Catalog.h"
#include "library/thumbnails/FirstThumbnail.h"
#include "library/thumbnails/ThumbnailLook.h"
#include "platform/jobfate.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/sanitize.h"

namespace orv::develop {

namespace {

bool writeBakedTiff(const imaging::Image& img, const std::filesystem::path& file) {
    imaging::EncodeOptions o;
    o.format = imaging::EncodeFormat::Tiff16;
    o.space = imaging::ColorSpace::DisplayP3;
    o.alpha = true;
    return imaging::writeImageFile(img, file, o);
}

}  // namespace

std::optional<imaging::Image> bakedPicture(engine::ImageProcessor& engine, const BakeRequest& rq) {
    if (rq.path.empty()) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(rq.path, ec)) return std::nullopt;
    imaging::DecodeOptions o;
    // Upright by its orientation tag as its previews and exports show it,
    // so the crop and the quarter turns mean the same picture; a negative of
    // a density stock is shown as stored there (its linear decode ignores
    // the tag), so it is baked as stored too.
    o.applyOrientation = !(rq.isNegative && engine::densityStock(rq.filmStock));
    const engine::CacheTicket ticket = engine.cacheTicket(rq.path);
    auto original = imaging::decodeImage(rq.path, o);
    if (!original) return std::nullopt;

    imaging::Image img = imaging::rotate90Steps(*original, rq.rotate90);
    original.reset();
    // Every stock, the density ones included, goes through the classic
    // inversion here: a bake is the classic rendering of the negative.
    if (rq.isNegative) {
        const std::string key = rq.path + "|" + rq.filmStock + "|r" + std::to_string(rq.rotate90);
        img = engine::classic::invertNegative(engine, img, rq.filmStock, key, std::nullopt, &ticket);
    }
    // Straighten by a fifth number first, then crop (one pass).
    if (rq.crop && rq.crop->size() >= 4) img = imaging::rotateAndCrop(img, *rq.crop);
    return adjust::developPhoto(engine, std::move(img), rq.params,
                                {rq.path, rq.filmStock, rq.isNegative, rq.crop, rq.rotate90});
}

std::string bakeEdits(engine::ImageProcessor& engine, library::Catalog* catalog, const BakeRequest& rq,
                      const BakePlaces& places) {
    const auto picture = bakedPicture(engine, rq);
    if (!picture) return R"({"error":"Cannot load"})";
    // A bake its caller gave up while it read leaves the earlier bake and
    // the record as they were.
    if (!platform::claimCurrentJob()) return R"({"error":"Bake failed"})";
    engine.clearPreviewCache();

    const std::filesystem::path dir = places.bakedDir.empty() ? platform::dataDir() / "baked" : places.bakedDir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure shows in the write
    const std::filesystem::path file = dir / (platform::idSeguro(rq.photoId) + ".tiff");
    const bool written = places.write ? places.write(*picture, file) : writeBakedTiff(*picture, file);
    if (!written) return R"({"error":"Bake failed"})";

    if (catalog && catalog->store().find(rq.photoId)) {
        const auto thumb = library::generateThumbnail(engine, file.string(), rq.photoId, "generic", false,
                                                      library::ExistingThumb::replace);
        catalog->store().write(rq.photoId, [&](library::PhotoRecord& rec) {
            rec["bakedPath"] = file.string();
            rec["bakedFilmStock"] = rq.filmStock;
            rec["bakedNegative"] = rq.isNegative;
            if (thumb) {
                rec["thumbnail"] = *thumb;
                rec["thumbV"] = 3;
                // Made from the baked picture: the look the photo has now.
                library::stampThumbnailLook(rec);
            }
        });
        catalog->saveCatalogToDisk();
    }
    return json::write(boost::json::object{{"baked", true}, {"bakedPath", file.string()}})
        .value_or(R"({"error":"encode"})");
}

}  // namespace orv::develop
