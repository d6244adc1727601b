#pragma once
// Highlight recovery and deep blacks. Recovery scales every pixel by a
// per-channel gain looked up in a cube indexed by the auxiliary image (the
// linear, pre-tone-curve values of the same pixels, x/2 so 0..1 covers x up
// to 2); the cube holds T(x')/T(x) for the tone curve T that made the
// displayed picture. Without an auxiliary image one is derived from the
// picture by inverting T.
#include "adjust/EditParams.h"
#include "adjust/Plan.h"
#include "engine/ImageProcessor.h"
#include "imaging/Image.h"
#include "imaging/filters/color_cube.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::adjust {

inline constexpr float altasK = 0.5f;
inline constexpr float altasTop = 2.0f;
inline constexpr float altasMinTop = 0.8f;
inline constexpr float altasBlancoMin0 = 0.6f;
inline constexpr float altasBlancoMin1 = 0.9f;
inline constexpr float altasFiable0 = 1.15f;
inline constexpr float altasFiable1 = 1.3f;
inline constexpr int altasCubeDim = 64;
inline constexpr float altasS0 = 2.44f;
inline constexpr float altasF = 0.8f;
inline constexpr float negrosB2 = 0.11f;
inline constexpr float negrosXr = 0.42f;

using engine::CubePair;
using engine::DensityConvParams;

// The conversion settings that shape a photo's tone curve: those of a
// density-stock negative, none otherwise.
std::optional<DensityConvParams> curvaAltas(engine::ImageProcessor& engine, const std::string& path,
                                            std::string_view filmStock, bool isNegative);
std::optional<DensityConvParams> curvaAltas(engine::ImageProcessor& engine, const engine::PhotoRecord& entry);

// "srgb", or the profile then contrast, shadows, highlights and rangoAltas.
std::string altasCurveKey(const DensityConvParams* curva);
// "ratio|%.5f t|curve key|dim[|v2]".
std::string altasCubeKey(float t, const DensityConvParams* curva, int dim, bool v2);

float altasNorma(float p, float t, bool v2);
float altasNeutralW(float m, float p);
CubePair partirCubo(std::span<const float> cube);
std::vector<float> altasRatioCubeData(float t, const DensityConvParams* curva, int dim, bool v2);
CubePair altasRatioCube(float t, const DensityConvParams* curva, int dim, bool v2);
// grueso + fino/255, times `scale`, as one cube for the pixel pass.
imaging::filters::ColorCube joinedCube(const CubePair& pair, int dim, float scale, float bias);

// The 1024-entry inverse tone curve (x/2 per entry), cached by curve key.
engine::FloatBlob auxDerivadaCurve(const DensityConvParams* curva, const std::string& curveKey);

// Step 4 as a pixel operation: `aux`, when given, is already aligned with
// and the size of the picture.
RowOp altasRow(float t, const DensityConvParams* curva, std::shared_ptr<const imaging::Image> aux, int dim, bool v2);

// The 4096-entry deep-blacks curve over 0..2, cached by "%.5f" of b.
engine::FloatBlob negrosCurve(float b);
std::optional<RowFn> negrosRow(float b);

}  // namespace orv::adjust

namespace orv::adjust {

// The key of a photo's auxiliary image: path|stock|conv key|r<turns>|c<crop>|WxH|aux.
std::string altasAuxKey(const std::string& path, const std::string& filmStock, const std::string& convKey,
                        int rotate90, const std::optional<std::vector<double>>& crop, int w, int h);
// The auxiliary image of a density-stock negative at exactly w × h, placed
// like the converted picture (turns, straightening, crop); none for other
// photos, sizes of 0 or an unreadable file. Kept (3 entries) up to 4096.
std::optional<imaging::Image> altasAux(engine::ImageProcessor& engine, const std::string& path,
                                       const std::string& filmStock, bool isNegative,
                                       const std::optional<std::vector<double>>& crop, int rotate90, int w, int h);
// Channel weights of the black-and-white mix by filter number.
std::array<float, 3> bnFiltroPesos(std::int64_t filtro);

}  // namespace orv::adjust
