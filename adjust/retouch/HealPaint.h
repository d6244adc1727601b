#pragma once
// The pixels of healing: a 16-bit copy of the part of the image that healing
// reads (the source, never changed) and a working copy that patches are
// painted into, with a mask of the pixels painting changed. Patches are
// painted one by one with a feathered edge, or blended a stroke at a time
// through a coarse Poisson solve of the difference to what lies underneath.
#include "imaging/Image.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace orv::adjust::retouch {

// How a patch fades: fully painted within inner·r of its centre, a smoothstep
// down to nothing at outer·r, every weight scaled by the opacity.
struct HealProfile {
    double inner = 0.72;
    double outer = 1.15;
    double width = 0.43;  // outer − inner, at least 0.05
    double opacity = 1;
    double scale = 1;     // max(long side / 1600, 1)

    double at(double d, double r) const;  // smoothstep weight at distance d
};

// One patch: the donor of pixel (x, y) is (x + dxv, y + dyv).
struct Parche {
    int cx = 0, cy = 0;
    double r = 0;
    int dxv = 0, dyv = 0;
    int grupo = 0;
    bool esTrazo = false;
    double gr = 1, gg = 1, gb = 1;
    bool clonar = false;
};

// The heal region [minX, maxX] × [minY, maxY] of a W × H image and its buffers.
class HealCanvas {
public:
    HealCanvas(const imaging::Image& image, int minX, int minY, int maxX, int maxY);

    int width() const { return W_; }
    int height() const { return H_; }
    bool inRegion(std::int64_t x, std::int64_t y) const {
        return x >= minX_ && x <= maxX_ && y >= minY_ && y <= maxY_;
    }
    // Source pixels of image coordinates inside the region.
    const std::uint16_t* source(int x, int y) const { return &src_[index(x, y)]; }
    // The working pixel as painting left it: the source until first painted.
    const std::uint16_t* current(int x, int y) const {
        return painted_[pixelIndex(x, y)] ? &work_[index(x, y)] : &src_[index(x, y)];
    }
    int minX() const { return minX_; }
    int minY() const { return minY_; }
    int maxX() const { return maxX_; }
    int maxY() const { return maxY_; }

    void pintaClasico(const Parche& p, const HealProfile& prof);
    // pintaClasico for each patch in turn, on all cores: each band of rows
    // takes every patch in order, so a pixel sees the same patches in the
    // same order as painting them one after the other.
    void pintaClasicos(const std::vector<const Parche*>& patches, const HealProfile& prof);
    // Paints the waiting stroke patches (esTrazo set, clonar clear) stroke by
    // stroke, in the order of each stroke's first patch.
    void blendStrokes(const std::vector<Parche>& patches, const HealProfile& prof);
    // The input with every painted pixel replaced (opaque); the input itself
    // when nothing was painted.
    imaging::Image compose(const imaging::Image& input) const;

    bool anyPainted() const;

private:
    std::size_t pixelIndex(int x, int y) const { return std::size_t(y - minY_) * std::size_t(cols_) + std::size_t(x - minX_); }
    std::size_t index(int x, int y) const { return pixelIndex(x, y) * 4; }
    // The working pixel about to be painted, marked painted: a pixel's first
    // paint starts from its source value.
    std::uint16_t* toPaint(int x, int y) {
        std::uint16_t* w = &work_[index(x, y)];
        std::uint8_t& done = painted_[pixelIndex(x, y)];
        if (!done) std::memcpy(w, &src_[index(x, y)], 4 * sizeof(std::uint16_t));
        done = 1;
        return w;
    }
    void blendStroke(const std::vector<const Parche*>& stroke, const HealProfile& prof);
    // The rows y0..y1 (inclusive, image coordinates) of pintaClasico; true
    // when a pixel was marked painted.
    bool paintRows(const Parche& p, const HealProfile& prof, std::int64_t y0, std::int64_t y1);

    const imaging::Image& image_;
    int W_, H_, minX_, minY_, maxX_, maxY_, cols_, rows_;
    // work_ is written only where painted_ is set (never filled: most of a
    // large region is never painted, and its pages are then never touched).
    std::unique_ptr<std::uint16_t[]> src_, work_;
    std::unique_ptr<std::uint8_t[]> painted_;  // one byte per region pixel
    bool anyPainted_ = false;
};

}  // namespace orv::adjust::retouch
