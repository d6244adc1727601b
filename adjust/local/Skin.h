#pragma once
// Skin tones: on the people of a photo, colours whose Lab hue lies between 10
// and 108 degrees are moved along a hue curve toward orange-red, keeping
// lightness and chroma and never pushing them further out of gamut. The
// change of every colour is baked into a 64³ cube; a person mask (cached per
// photo geometry and size class) says where it applies.
#include "adjust/EditParams.h"
#include "engine/ImageProcessor.h"
#include "imaging/Image.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::adjust {

inline constexpr int pielCuboDim = 64;
inline constexpr double pielMaxFuerza = 1.5;

// Monotone cubic Hermite curve with end slopes 1; the identity outside the
// open range of its points.
class CurvaTono {
public:
    explicit CurvaTono(std::vector<std::pair<double, double>> points);
    double f(double v) const;
    const std::vector<double>& slopes() const { return m_; }

private:
    std::vector<double> x_, y_, m_;
};

const CurvaTono& pielCurva();
double pielPesoCroma(double chroma);
std::array<double, 3> pielColor(double r, double g, double b, double fuerza);
std::vector<float> pielCuboDatos(double fuerza, int dim);
engine::CubePair pielCubo(double fuerza);

// path|r<turns mod 4>|entera or the crop "%.4f" joined by ",".
std::string pielClave(const std::string& path, int rotate90, const std::optional<std::vector<double>>& crop);

// A person mask for an 8-bit sRGB RGBA picture: one byte per pixel, 128 and
// above meaning a person; none when the segmenter is unavailable or failed
// (nothing is cached then). Replaceable for tests; null restores the
// platform's segmenter.
struct PersonMask {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
};
using PersonSegmentation = std::function<std::optional<PersonMask>(const std::uint8_t* rgba, int w, int h)>;
void setPersonSegmentation(PersonSegmentation fn);

// The person mask of the image under `clave` (+ "|p" below 1000 pixels, else
// "|g"), at segmentation size; none when the photo shows no person or
// segmentation is unavailable.
std::shared_ptr<const engine::ByteMask> mascaraPersonas(const imaging::Image& image, const std::string& clave);
// The mask's value 0..1 at pixel (x, y) of a w × h image, sampled linearly.
float maskAt(const engine::ByteMask& m, int x, int y, int w, int h);

}  // namespace orv::adjust
