#pragma once
// A photo developed with the helpers its own file gives the pipeline: the
// tone curve highlight recovery undoes, the auxiliary highlight image and the
// skin key. Previews, exports and bakes develop through this one function,
// so the same photo with the same edits comes out the same in each.
#include "adjust/EditParams.h"
#include "engine/ImageProcessor.h"
#include "imaging/Image.h"

#include <optional>
#include <string>
#include <vector>

namespace orv::adjust {

// Where a converted picture came from and how it was placed.
struct PhotoSource {
    std::string path;
    std::string filmStock;
    bool isNegative = false;
    std::optional<std::vector<double>> crop;
    int rotate90 = 0;
};

// Applies `params` (draft off) to `converted`, the photo after its
// conversion, quarter turns, straightening and crop. The auxiliary image is
// made at the picture's size, and only when `altas` is set.
imaging::Image developPhoto(engine::ImageProcessor& engine, imaging::Image converted, const EditParams& params,
                            const PhotoSource& source);

}  // namespace orv::adjust
