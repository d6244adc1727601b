#pragma once
// The ordinary preview base of the photo a develop request names the way the
// page does: its file, film stock, negative or not, crop and quarter turns
// (FastPreviewRequest, WbSampleRequest).
#include <optional>

#include "engine/ImageProcessor.h"
#include "engine/preview/PreviewBase.h"
#include "imaging/Image.h"

namespace orv::develop {

// With `provisional`, a first look (engine::previewBaseFirstLook): the
// picture may be converted before the photo's analysis is measured, which
// `provisional` then says.
template <class PhotoRequest>
std::optional<imaging::Image> photoPreviewBase(engine::ImageProcessor& engine, const PhotoRequest& rq,
                                               double baseMaxDim, bool* provisional = nullptr) {
    engine::PreviewRequest pr;
    pr.path = rq.path;
    pr.filmStock = rq.filmStock;
    pr.isNegative = rq.isNegative;
    pr.crop = rq.crop;
    pr.rotate90 = rq.rotate90;
    pr.baseMaxDim = baseMaxDim;
    if (provisional) return engine::previewBaseFirstLook(engine, pr, *provisional);
    return engine::previewBase(engine, pr);
}

}  // namespace orv::develop
