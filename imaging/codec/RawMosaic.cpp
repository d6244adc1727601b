// The raw-data route of a reduced raw decode. LibRaw's half-size processing
// copies the whole mosaic into a four-channel buffer, scales every sample,
// makes a 16-bit bitmap of it and leaves a picture of half the sensor's size
// (96 MB of float pixels for a 24-megapixel camera) to be reduced again to a
// thumbnail. Here the unpacked mosaic is read once: each sample has its
// black level taken off, is white balanced, scaled to the white level and
// clipped exactly as LibRaw does per sample, and is averaged straight into
// blocks of k x k Bayer quads, k the largest that still leaves the asked
// size. A block average is the area reduction the half-size picture would
// have been given, and the caller's Lanczos finish follows as before.
//
// Only ordinary Bayer mosaics take this route (three colours, a 2 x 2
// period, square pixels, no black or zero handling of a maker's own); every
// other file goes through LibRaw's own processing.
#include "imaging/codec/Internal.h"

#include "imaging/Parallel.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/geometry/Geometry.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace orv::imaging::codec {

namespace {

// LibRaw, with two tests it keeps to itself in reach: Phase One compressed
// data and the Canon 600 need LibRaw's own processing.
class RawDecoder : public LibRaw {
public:
    bool needsOwnProcessing() { return is_phaseone_compressed() || is_canon_600(); }
};

// What each cell of the 2 x 2 period holds and how its samples become
// balanced values in 0..1.
struct MosaicCells {
    std::array<std::array<int, 2>, 2> colour{};    // 0 red, 1 green, 2 blue
    std::array<std::array<float, 2>, 2> black{};   // in raw units
    std::array<std::array<float, 2>, 2> scale{};   // balance / (white - common black)
};

// LibRaw's black level of a cell: the common level, the level of the cell's
// colour (the second green has a colour index of its own), and the entry
// of a repeating pattern of at most 2 x 2 when the file has one. The white
// level is taken relative to the part every cell shares. None when the
// pattern is larger or the levels leave no range.
std::optional<MosaicCells> mosaicCells(LibRaw& raw) {
    const auto& c = raw.imgdata.color;
    const unsigned pr = c.cblack[4], pc = c.cblack[5];
    if (pr > 2 || pc > 2) return std::nullopt;
    // Camera multipliers as LibRaw takes them with the camera's balance asked
    // for: the recorded ones when red and blue are known, else its daylight
    // ones. A camera that asks for an automatic balance, or one LibRaw reads
    // from a white patch of its own table, is left to LibRaw.
    if (c.cam_mul[0] == -1) return std::nullopt;
    for (const auto& row : c.white)
        for (unsigned short v : row)
            if (v) return std::nullopt;
    const float* given = c.cam_mul[0] > 0 && c.cam_mul[2] > 0 ? c.cam_mul : c.pre_mul;
    std::array<float, 4> mul = {given[0], given[1], given[2], given[3]};
    if (mul[1] <= 0) mul[1] = 1;
    if (mul[3] <= 0) mul[3] = mul[1];
    if (!(mul[0] > 0 && mul[2] > 0)) return std::nullopt;
    const float least = std::min({mul[0], mul[1], mul[2], mul[3]});

    MosaicCells m;
    std::array<int, 4> label{};
    unsigned seen = 0;
    float common = 0;
    // Cells in reading order: (0,0), (0,1), (1,0), (1,1).
    for (int i = 0; i < 4; ++i) {
        const int y = i >> 1, x = i & 1, l = raw.FC(y, x);
        label[std::size_t(i)] = l;
        seen |= 1u << l;
        unsigned b = c.black + c.cblack[l];
        if (pr && pc) b += c.cblack[6 + (unsigned(y) % pr) * pc + unsigned(x) % pc];
        m.black[std::size_t(y)][std::size_t(x)] = float(b);
        common = i == 0 ? float(b) : std::min(common, float(b));
    }
    if (seen != 0xFu) return std::nullopt;  // not one red, two greens and one blue
    const float range = float(c.maximum) - common;
    if (!(range > 0)) return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        const int l = label[std::size_t(i)];
        m.colour[std::size_t(i >> 1)][std::size_t(i & 1)] = l == 3 ? 1 : l;
        m.scale[std::size_t(i >> 1)][std::size_t(i & 1)] = mul[std::size_t(l)] / least / range;
    }
    return m;
}

bool ordinaryBayer(LibRaw& raw) {
    auto* decoder = dynamic_cast<RawDecoder*>(&raw);
    if (!decoder || decoder->needsOwnProcessing()) return false;
    const auto& d = raw.imgdata;
    const unsigned filters = d.idata.filters;
    // 1 (Leaf) and 9 (X-Trans) are not Bayer; the 8 x 2 word must repeat
    // every two rows for a 2 x 2 period.
    if (!d.rawdata.raw_image || filters < 1000 || d.idata.colors != 3) return false;
    for (int y = 2; y < 8; ++y)
        for (int x = 0; x < 2; ++x)
            if (raw.FC(y, x) != raw.FC(y & 1, x)) return false;
    if (d.sizes.pixel_aspect != 1.0 || raw.is_fuji_rotated() || d.color.as_shot_wb_applied) return false;
    return !raw.get_internal_data_pointer()->internal_output_params.zero_is_bad;
}

// The quads one output pixel covers along an axis: first..last, the inner
// ones whole, the two ends by the part of them inside the pixel.
struct Cover {
    int first = 0, last = 0;
    float firstPart = 1, lastPart = 1;
};

// Output pixel o covers quads [o·q/n, (o+1)·q/n): an exact area reduction
// of q quads to n pixels, every pixel the same area.
std::vector<Cover> coverage(int quads, int n) {
    std::vector<Cover> out(static_cast<std::size_t>(n));
    const double step = double(quads) / n;
    for (int o = 0; o < n; ++o) {
        const double a = o * step, b = o + 1 == n ? double(quads) : (o + 1) * step;
        Cover& c = out[std::size_t(o)];
        c.first = int(a);
        c.last = std::min(quads - 1, std::max(c.first, int(std::ceil(b)) - 1));
        if (c.first == c.last) {
            c.firstPart = float(b - a);
            c.lastPart = 0;
        } else {
            c.firstPart = float(c.first + 1 - a);
            c.lastPart = float(b - c.last);
        }
    }
    return out;
}

// One cell's sample as a balanced value. LibRaw's order: black off (never
// below 0), balance and white level, clip at white.
inline float balanced(std::uint16_t v, float black, float scale) {
    return std::clamp((float(v) - black) * scale, 0.0f, 1.0f);
}

// One mosaic row reduced along x: for every output column, the coverage
// weighted sums of the row's two cells (left, right of each quad).
void reduceMosaicRow(const std::uint16_t* row, const std::vector<Cover>& across, const std::array<float, 2>& black,
                     const std::array<float, 2>& scale, float* cellSums) {
    const float b0 = black[0], b1 = black[1], s0 = scale[0], s1 = scale[1];
    for (std::size_t o = 0; o < across.size(); ++o) {
        const Cover& c = across[o];
        const std::uint16_t* p = row + 2 * c.first;
        float left = c.firstPart * balanced(p[0], b0, s0), right = c.firstPart * balanced(p[1], b1, s1);
        for (int q = c.first + 1; q < c.last; ++q) {
            p = row + 2 * q;
            left += balanced(p[0], b0, s0);
            right += balanced(p[1], b1, s1);
        }
        if (c.last > c.first) {
            p = row + 2 * c.last;
            left += c.lastPart * balanced(p[0], b0, s0);
            right += c.lastPart * balanced(p[1], b1, s1);
        }
        cellSums[2 * o] = left;
        cellSums[2 * o + 1] = right;
    }
}

// LibRaw's flip codes as EXIF orientations.
int orientationOfFlip(int flip) {
    static constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? kOrientation[flip] : 1;
}

}  // namespace

std::unique_ptr<LibRaw> makeRawDecoder() { return std::make_unique<RawDecoder>(); }

std::optional<RawRead> reduceBayerMosaic(LibRaw& raw, int minLongSide, const Mat3& cameraToP3) {
    if (minLongSide <= 0 || !ordinaryBayer(raw)) return std::nullopt;
    const auto cells = mosaicCells(raw);
    if (!cells) return std::nullopt;
    const auto& s = raw.imgdata.sizes;
    const int quadsW = s.width / 2, quadsH = s.height / 2;
    if (quadsW < 1 || quadsH < 1 || s.top_margin + 2 * quadsH > s.raw_height ||
        s.left_margin + 2 * quadsW > s.raw_width || s.raw_pitch < 2u * s.raw_width)
        return std::nullopt;
    // About k x k quads a pixel, k the largest that keeps the asked size.
    const int k = std::max(1, std::max(quadsW, quadsH) / minLongSide);
    const int outW = (quadsW + k - 1) / k, outH = (quadsH + k - 1) / k;
    const std::vector<Cover> across = coverage(quadsW, outW), down = coverage(quadsH, outH);
    // Every pixel covers the same area; a quad holds one red, two greens
    // and one blue.
    const float perQuad = float(double(outW) * outH / (double(quadsW) * quadsH));
    const std::array<float, 3> perSample = {perQuad, perQuad / 2, perQuad};

    const std::uint16_t* mosaic = raw.imgdata.rawdata.raw_image;
    const std::size_t pitch = s.raw_pitch / 2;
    const MosaicCells m = *cells;
    Image img(outW, outH);
    forEachRowBand(outH, [&](int o0, int o1) {
        std::vector<float> sums(std::size_t(outW) * 3), cellSums(std::size_t(outW) * 2);
        for (int oy = o0; oy < o1; ++oy) {
            std::fill(sums.begin(), sums.end(), 0.0f);
            const Cover& c = down[std::size_t(oy)];
            for (int qy = c.first; qy <= c.last; ++qy) {
                const float part = qy == c.first ? c.firstPart : qy == c.last ? c.lastPart : 1.0f;
                for (int dy = 0; dy < 2; ++dy) {
                    const std::uint16_t* row =
                        mosaic + std::size_t(s.top_margin + 2 * qy + dy) * pitch + s.left_margin;
                    reduceMosaicRow(row, across, m.black[std::size_t(dy)], m.scale[std::size_t(dy)], cellSums.data());
                    const int left = m.colour[std::size_t(dy)][0], right = m.colour[std::size_t(dy)][1];
                    for (int ox = 0; ox < outW; ++ox) {
                        sums[std::size_t(3 * ox + left)] += part * cellSums[std::size_t(2 * ox)];
                        sums[std::size_t(3 * ox + right)] += part * cellSums[std::size_t(2 * ox + 1)];
                    }
                }
            }
            float* d = img.row(oy);
            for (int ox = 0; ox < outW; ++ox, d += 4) {
                for (int ch = 0; ch < 3; ++ch) d[ch] = sums[std::size_t(3 * ox + ch)] * perSample[std::size_t(ch)];
                d[3] = 1.0f;
            }
        }
    }, 4);

    applyMatrix(img, cameraToP3);
    RawRead r;
    r.image = applyExifOrientation(img, orientationOfFlip(s.flip));
    r.bitsPerSample = 16;
    r.linear = true;
    r.space = ColorSpace::DisplayP3;
    return r;
}

}  // namespace orv::imaging::codec
