#pragma once
// The per-pixel part of a density conversion, prepared once per conversion:
// three table reads, then the colour finish (colour), the black-and-white mix
// (bn) or the green table alone (mono film). Converts row bands on all cores;
// source and destination may be the same pixels (in-place conversion).
#include <array>
#include <cstdint>
#include <optional>

#include "engine/density/Tables.h"
#include "engine/records.h"
#include "imaging/Image.h"

namespace orv::engine {

enum class DensityMode { color, blackAndWhite, mono };

class DensityPixelConverter {
public:
    // None when the analysis cannot be turned into tables.
    static std::optional<DensityPixelConverter> make(const DensityAnalysis& analysis, const DensityConvParams& conv,
                                                     bool mono);

    // Converts `src` into `dst` (same size; may share pixels), alpha 1.
    void convert(const imaging::Image& src, imaging::Image& dst) const;
    DensityMode mode() const { return mode_; }

private:
    DensityPixelConverter() = default;
    template <bool Sky>
    void convertColorRows(const imaging::Image& src, imaging::Image& dst, int y0, int y1) const;

    DensityTables tables_;
    DensityMode mode_ = DensityMode::color;
    float vibK_ = 0, sky_ = 0;
    std::array<float, 3> weights_{};
};

// Table index of a pixel value: trunc(clamp(v * 2730, 0, 4095)); not a number gives 0.
inline int densityTableIndex(float v) {
    float t = v * 2730.0f;
    t = t > 0.0f ? t : 0.0f;
    t = t < 4095.0f ? t : 4095.0f;
    return int(t);
}

// Rows per strip of a full-resolution conversion of `cols` columns: as many
// as fit in 48 MiB of float pixels, at least 32, at most `rows`' worth.
int densityStripRows(std::int64_t cols, std::int64_t rows);

// Film stocks converted by this engine ("generic", "bw", names beginning with
// "densidad"; case-sensitive); every other stock takes the classic inversion.
bool densityStock(std::string_view filmStock);
// Only "bw" converts through the green table alone.
bool densityMono(std::string_view filmStock);

}  // namespace orv::engine
