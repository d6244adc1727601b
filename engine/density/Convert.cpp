/*
 * Turns a linear negative into a positive. convertDensityPixels settles which analysis to use,
 * builds a DensityPixelConverter from it and converts the frame in one pass. convertDensityStrips
 * takes a fixed analysis and converts band by band, possibly into the input's own pixels.
 */
#include "engine/density/Convert.h"

#include <algorithm>

#include "engine/density/Analysis.h"
#include "engine/density/Frame.h"
#include "engine/density/PixelConverter.h"

namespace orv::engine {

namespace {

constexpr int kMinSide = 17;  // sides of 16 pixels or less are refused

}  // namespace

std::optional<DensityPositive> convertDensityPixels(const imaging::Image& px,
                                                    const std::optional<NormRect>& userFrame,
                                                    const std::optional<DensityAnalysis>& analysis, bool mono,
                                                    const std::optional<RollReference>& rollRef,
                                                    const DensityConvParams& conv,
                                                    const std::optional<PooledColor>& pooledColorForRoll) {
    // An empty buffer returns nothing before any analysis is measured.
    if (px.empty()) return std::nullopt;
    std::optional<DensityAnalysis> own = analysis;
    // The own analysis is measured only when none was given and no roll reference that syncs
    // exposure will stand in for it.
    if (!own && !(rollRef && rollRef->syncExposure)) own = densityAnalyze(px, userFrame, analysisBaseFija(conv));

    DensityAnalysis used;
    if (rollRef) {
        // With a roll reference, the own analysis (or, failing that, the reference's) is merged
        // with it, and the pooled colour plays no part.
        used = ImageProcessor::mergedAnalysis(own ? *own : rollRef->analysis, rollRef);
    } else {
        // Without a roll reference, an own analysis is required.
        if (!own) return std::nullopt;
        used = ImageProcessor::withPooledColor(*own, pooledColorForRoll);
    }
    const auto converter = DensityPixelConverter::make(used, conv, mono);
    if (!converter) return std::nullopt;

    // The frame rectangle sets both the view that is converted and the size of the output.
    const imaging::Rect r = frameBounds(userFrame, px.width(), px.height());
    imaging::Image out(r.w, r.h);
    converter->convert(px.view(r), out);
    return DensityPositive{std::move(out), own ? std::move(*own) : std::move(used)};
}

std::optional<imaging::Image> convertDensityStrips(imaging::Image px, const DensityAnalysis& analysis,
                                                   const std::optional<NormRect>& userFrame, bool mono,
                                                   const DensityConvParams& conv, bool mayOverwrite) {
    // For example, a 16 x 100 image is refused.
    if (px.width() < kMinSide || px.height() < kMinSide) return std::nullopt;
    const auto converter = DensityPixelConverter::make(analysis, conv, mono);
    if (!converter) return std::nullopt;
    const imaging::Rect r = frameBounds(userFrame, px.width(), px.height());
    const imaging::Image frame = px.view(r);
    // Only a frame covering the whole image may be overwritten. out then shares frame's pixels,
    // and each band is converted over the pixels it reads from.
    const bool inPlace = mayOverwrite && r.w == px.width() && r.h == px.height();
    imaging::Image out = inPlace ? frame : imaging::Image(r.w, r.h);
    // Bands are `strip` rows tall, and the last one may be shorter: with r.h = 1000 and strip =
    // 256, the bands start at 0, 256, 512 and 768, and the last has 232 rows.
    const int strip = densityStripRows(r.w, r.h);
    for (int c = 0; c < r.h; c += strip) {
        const imaging::Rect band{0, c, r.w, std::min(strip, r.h - c)};
        imaging::Image dst = out.view(band);
        converter->convert(frame.view(band), dst);
    }
    return out;
}

}  // namespace orv::engine
