#pragma once
// A 3D colour table, our form of the platform's "colour cube" filter: a cube
// of dim³ RGBA entries, red index fastest, then green, then blue; the entry
// (i, j, k) is the output for the input colour (i, j, k) / (dim − 1). A pixel
// is looked up by trilinear interpolation between the eight surrounding
// entries after each input channel is clamped to 0..1; the output alpha is
// the input alpha times the interpolated entry alpha.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orv::imaging::filters {

struct Rgb {
    float r = 0, g = 0, b = 0;
};

class ColorCube {
public:
    static constexpr int kDefaultDimension = 33;

    ColorCube() = default;  // no table: the identity
    // Takes dim³ × 4 floats; an entry count that does not match `dim` (or a
    // dim below 2) gives the identity, as a missing filter would.
    ColorCube(int dim, std::vector<float> rgba);
    // Samples fn at every lattice point (alpha 1).
    static ColorCube build(int dim, const std::function<Rgb(float r, float g, float b)>& fn);

    int dimension() const { return dim_; }
    bool isIdentity() const { return !data_; }
    const std::vector<float>& entries() const;

    Rgb lookup(float r, float g, float b) const;
    void process(float* rgba, int n) const;
    // lookup() of n RGBA pixels at once (eight at a time where the processor
    // allows, the same numbers): the red, green and blue of pixel i go to
    // out[4i..4i+2]; out[4i+3] is left unspecified, except that in place
    // (`in` == `out`) alpha is kept.
    void lookupRows(const float* in, float* out, int n) const;
    // Gains read from the cube: the red, green and blue of px[i] are
    // multiplied by lookup() of in[i] (read in full before px[i] is
    // written, so `in` may be `px`) and its alpha is set to `alpha`; the
    // same numbers as lookup() then the products, one pass over the row.
    void multiplyRows(const float* in, float* px, int n, float alpha) const;
    // The same written to `out` (which may be `px` or `in`), px left as it is.
    void multiplyRows(const float* in, const float* px, float* out, int n, float alpha) const;

private:
    int dim_ = 0;
    std::shared_ptr<const std::vector<float>> data_;
    // Per entry, for the lattice cell it starts: 1 when the cell's eight
    // corners hold the same finite red, green and blue, where a lookup is
    // that colour whatever the weights (rows then read one corner, not 24).
    // None when no cell is.
    std::shared_ptr<const std::vector<std::int32_t>> flat_;
};

}  // namespace orv::imaging::filters
