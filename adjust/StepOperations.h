#pragma once
// The steps' table of operations: what the pipeline's steps call in the rooms
// beside them — retouching and the spot visualisation (retouch/), highlight
// recovery, deep blacks, curves and HSL (tone/), skin tones and local masks
// (local/) and frames (frames/). Each takes the current image and returns the
// new one and never fails.
#include "adjust/EditParams.h"
#include "adjust/Plan.h"
#include "imaging/filters/color_cube.h"
#include "adjust/frames/ColorFrames.h"
#include "imaging/Image.h"

#include <optional>
#include <string>

namespace orv::engine {
struct DensityConvParams;
}

namespace orv::adjust {

using imaging::Image;

Image applyDustRemoval(const Image& image, const EditParams& params);
Image applyHairDustRemoval(const Image& image, const EditParams& params);

// `curva` and `aux` are passed through from the caller; null means none.
Image applyAltas(const Image& image, float t, const engine::DensityConvParams* curva, const Image* aux,
                 int dim, bool v2);
Image negrosV2(const Image& image, float b);

Image aplicarPiel(const Image& image, double fuerza, const std::string& clave);
std::string pielClaveGeometria(const EditParams& params);

// Steps 14-16 as per-pixel operations; none when the step has nothing to do.
std::optional<RowFn> masterCurveRow(const EditParams& params);
std::optional<RowFn> channelCurvesRow(const EditParams& params);
std::optional<RowFn> cubeRow(std::optional<imaging::filters::ColorCube> cube);
// Step 16: the HSL cube, with every colour the bands leave alone (greys and
// colours of saturation up to 0.02) kept exactly as it came.
std::optional<RowFn> hslRow(const EditParams& params);
// Steps 14 and 15 together: the master curve's row, the channel curves'
// row, or, when both are set, one row doing both (per channel, the channel
// curve read at the master curve's value: the two rows' values to within a
// quarter of a channel knot's change of slope times the master's rise over
// 1/4096, under 1/4096 for ordinary curves).
std::optional<RowFn> toneCurvesRow(const EditParams& params);

Image applyLocalMasks(const Image& image, const EditParams& params, int count, double renderScale);

Image visualizaManchas(const Image& image, double t, double escala);

struct FrameArgs {
    int style = 0;
    double widthPct = 3;
    bool rounded = false;
    double widthVPct = -1;
    std::optional<FrameColor> color;
    int numero = 0;
    bool inicio = false;
    double velado = 0;
    bool conNombre = false;
    bool operator==(const FrameArgs&) const = default;
};
Image renderFrame(const Image& image, const FrameArgs& args);
// Where renderFrame puts a W × H picture in what it makes: the picture's
// rectangle in the framed image (whose origin is its top left). None when
// the frame leaves the picture as it is.
std::optional<imaging::Rect> frameWindow(const FrameArgs& args, int W, int H);

}  // namespace orv::adjust
