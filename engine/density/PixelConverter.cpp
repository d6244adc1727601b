/*
 * Builds the per-pixel stage of a density conversion once, then applies it to row bands in
 * parallel. make turns the analysis into three channel tables and fixes the mode, vibrance, sky
 * strength and black-and-white weights. convert chooses the path per band from that mode: colour
 * rows go through the AVX2 kernel where the processor has it and finish any remaining pixels with
 * scalar table reads and densityLabFinish. Strip sizing and the film-stock tests sit alongside.
 */
#include "engine/density/PixelConverter.h"

#include <algorithm>
#include <string_view>

#include "engine/density/ColorRowsAvx2.h"
#include "engine/density/Constants.h"
#include "engine/density/Finish.h"
#include "imaging/Parallel.h"
#include "imaging/simd/Avx2.h"

namespace orv::engine {

std::optional<DensityPixelConverter> DensityPixelConverter::make(const DensityAnalysis& analysis,
                                                                 const DensityConvParams& conv, bool mono) {
    auto tables = densityLUTs(analysis, conv);
    // No converter at all when the analysis yields no tables.
    if (!tables) return std::nullopt;
    DensityPixelConverter pc;
    pc.tables_ = std::move(*tables);
    // Vibrance is never below densityBaseVib, so the finish always applies at least the base
    // amount.
    pc.vibK_ = std::max(conv.vibK(), densityBaseVib);
    pc.sky_ = conv.skyS();
    // Mono film wins over black-and-white weights; with neither, the default colour mode stays.
    if (mono) {
        pc.mode_ = DensityMode::mono;
    } else if (const auto w = conv.pesosBN()) {
        pc.mode_ = DensityMode::blackAndWhite;
        pc.weights_ = *w;
    }
    return pc;
}

template <bool Sky>
void DensityPixelConverter::convertColorRows(const imaging::Image& src, imaging::Image& dst, int y0, int y1) const {
    const float* R = tables_[0].data();
    const float* G = tables_[1].data();
    const float* B = tables_[2].data();
    const int w = src.width();
    // With Sky false the finish gets 0, so its sky test fails at once for every pixel.
    const float vib = vibK_, sky = Sky ? sky_ : 0.0f;
    const bool wide = imaging::simd::haveAvx2();
    const ColorRowArgs args{{R, G, B}, vib, sky};
    for (int y = y0; y < y1; ++y) {
        const float* s = src.row(y);
        float* d = dst.row(y);
        // The kernel reports how many leading pixels it wrote; the scalar loop resumes there, and
        // it converts the whole row when AVX2 is absent.
        const int done = wide ? convertColorPixelsAvx2(s, d, w, args) : 0;
        s += 4 * done;
        d += 4 * done;
        for (int x = done; x < w; ++x, s += 4, d += 4) {
            float r = R[densityTableIndex(s[0])];
            float g = G[densityTableIndex(s[1])];
            float b = B[densityTableIndex(s[2])];
            densityLabFinish(r, g, b, vib, sky);
            d[0] = r;
            d[1] = g;
            d[2] = b;
            d[3] = 1.0f;
        }
    }
}

void DensityPixelConverter::convert(const imaging::Image& src, imaging::Image& dst) const {
    // The smaller of the two sizes, so neither image is read or written past its edge.
    const int w = std::min(src.width(), dst.width()), h = std::min(src.height(), dst.height());
    if (w <= 0 || h <= 0) return;
    const float* R = tables_[0].data();
    const float* G = tables_[1].data();
    const float* B = tables_[2].data();
    imaging::forEachRowBand(h, [&](int y0, int y1) {
        switch (mode_) {
        case DensityMode::color:
            // The sky choice is made once per band, outside the pixel loops.
            if (sky_ > 0) convertColorRows<true>(src, dst, y0, y1);
            else convertColorRows<false>(src, dst, y0, y1);
            break;
        case DensityMode::mono:
            for (int y = y0; y < y1; ++y) {
                const float* s = src.row(y);
                float* d = dst.row(y);
                for (int x = 0; x < w; ++x, s += 4, d += 4) {
                    const float v = G[densityTableIndex(s[1])];
                    d[0] = d[1] = d[2] = v;
                    d[3] = 1.0f;
                }
            }
            break;
        case DensityMode::blackAndWhite: {
            const float wr = weights_[0], wg = weights_[1], wb = weights_[2];
            for (int y = y0; y < y1; ++y) {
                const float* s = src.row(y);
                float* d = dst.row(y);
                for (int x = 0; x < w; ++x, s += 4, d += 4) {
                    const float Y = wr * R[densityTableIndex(s[0])] + wg * G[densityTableIndex(s[1])] +
                                    wb * B[densityTableIndex(s[2])];
                    d[0] = d[1] = d[2] = std::max(Y, 0.0f);  // no upper clamp: a filter may push past white
                    d[3] = 1.0f;
                }
            }
            break;
        }
        }
    }, 8);
}

int densityStripRows(std::int64_t cols, std::int64_t rows) {
    constexpr std::int64_t kStripBytes = 50331648;  // 48 MiB of float RGBA
    // Each float RGBA pixel takes 16 bytes. For example, 4000 columns give 64000 bytes per row, so
    // fit = 50331648 / 64000 = 786 rows; with 500 rows the result is 500.
    const std::int64_t fit = kStripBytes / std::max<std::int64_t>(cols * 16, 1);
    return int(std::max<std::int64_t>(32, std::min(fit, rows)));
}

bool densityStock(std::string_view filmStock) {
    // Exact, case-sensitive matches, plus any name with that prefix.
    return filmStock == "generic" || filmStock == "bw" || filmStock.starts_with("densidad");
}

bool densityMono(std::string_view filmStock) { return filmStock == "bw"; }

}  // namespace orv::engine
