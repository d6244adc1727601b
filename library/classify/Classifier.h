#pragma once
// library/classify — is a file a film negative or an ordinary positive?
// The classifier measures the mean linear colour of a 192-pixel decode inside
// a 5 % margin: the orange mask of colour negative film makes red dominate
// blue and green. It also holds the review of the catalog for positives that
// look like negatives and the batch correction of the flag (ClassifyJobs.h).
//
// May call: imaging/ (decoding, resampling). Knows nothing of the page.
#include <filesystem>

#include "imaging/Image.h"

namespace orv::library {

// The decision: only (true,false), (false,true) and (false,false) occur.
struct Clasificacion {
    bool esNeg = false;
    bool dudosa = false;
    bool operator==(const Clasificacion&) const = default;
};

// Longer side, in pixels, of the picture the classifier looks at.
inline constexpr int kClasificadorLado = 192;

// The decision for a mean linear colour (the ratio rules).
Clasificacion decidirPorMedia(float r, float g, float b);

// Measures an image that is already the classifier's size: the mean over the
// extent inset by 5 % on each side, weighted by pixel coverage. (false,true)
// when the inset rectangle is not wider and higher than 4 pixels.
Clasificacion clasificarMedida(const imaging::Image& linear192);

// Any linear Display P3 image (of any size and orientation): reduced to the
// classifier's size first, then measured. The import hands its one decode
// here; the margin is symmetric, so turns and mirrors give the same mean.
Clasificacion clasificarImagen(const imaging::Image& linear);

// A raw file is a negative without being decoded; otherwise the file is
// decoded in linear light at 192 pixels. Undecodable: (false,true).
Clasificacion clasificarNegativo(const std::filesystem::path& file, bool isRaw);

}  // namespace orv::library
