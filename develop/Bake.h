#pragma once
// Baking: one photo rendered at the full resolution of its original with its
// conversion, geometry and edits, written as a 16-bit RGBA TIFF tagged
// Display P3 into <data>/baked/<safe id>.tiff, recorded in the photo's
// record, and given a fresh thumbnail made from the baked file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "adjust/EditParams.h"
#include "develop/DevelopKeys.h"
#include "engine/ImageProcessor.h"
#include "imaging/Image.h"

namespace orv::library {
class Catalog;
}

namespace orv::develop {

struct BakeRequest {
    std::string path;
    adjust::EditParams params;
    std::string filmStock;
    bool isNegative = false;
    std::string photoId;
    std::optional<CropList> crop;  // validated by the page reader
    int rotate90 = 0;              // 0..3
};

struct BakePlaces {
    std::filesystem::path bakedDir;  // empty: <data>/baked
    // Writes the finished picture; empty: the atomic TIFF writer. Tests put
    // a failing writer here.
    std::function<bool(const imaging::Image&, const std::filesystem::path&)> write;
};

// Replies {"baked":true,"bakedPath":…}, {"error":"Cannot load"} or
// {"error":"Bake failed"}. The file is written through a temporary name, so
// a failed write leaves an earlier bake and the record as they were; the
// new thumbnail replaces the old one only once it is made.
std::string bakeEdits(engine::ImageProcessor& engine, library::Catalog* catalog, const BakeRequest& request,
                      const BakePlaces& places = {});

// The picture a bake writes (working space, encoded Display P3); none when
// the original cannot be read.
std::optional<imaging::Image> bakedPicture(engine::ImageProcessor& engine, const BakeRequest& request);

}  // namespace orv::develop
