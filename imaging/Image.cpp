/*
 * Builds, fills, adopts, crops and deep-copies float RGBA images whose pixel memory is shared
 * through a shared_ptr owner. The sized constructor takes memory from allocatePixelMemory and
 * leaves it unwritten; zeros and filled build on it, and wrap adopts memory from elsewhere. A view
 * shares its parent's owner, stride and buffer size. A clone copies row bands in parallel into a
 * fresh buffer.
 */
#include "imaging/Image.h"

#include "imaging/Parallel.h"
#include "imaging/PixelMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace orv::imaging {

Image::Image(int width, int height) {
    // A non-positive side leaves a default empty image with nothing allocated, so zeros and filled
    // then return empty too.
    if (width <= 0 || height <= 0) return;
    // The product is taken in 64 bits before any size_t arithmetic: 20000 x 20000 is 400 million
    // pixels, above kMaxPixels, and throws.
    if (std::int64_t(width) * height > kMaxPixels) throw std::length_error("image too large");
    width_ = width;
    height_ = height;
    stride_ = std::size_t(width) * kChannels;
    bufferBytes_ = stride_ * std::size_t(height) * sizeof(float);
    owner_ = allocatePixelMemory(bufferBytes_);
    data_ = static_cast<float*>(owner_.get());
}

Image Image::zeros(int width, int height) {
    Image im(width, height);
    if (!im.empty()) std::memset(im.data_, 0, im.stride_ * std::size_t(im.height_) * sizeof(float));
    return im;
}

Image Image::filled(int width, int height, float r, float g, float b, float a) {
    Image im(width, height);
    for (int y = 0; y < im.height_; ++y) {
        float* p = im.row(y);
        for (int x = 0; x < im.width_; ++x, p += 4) {
            p[0] = r; p[1] = g; p[2] = b; p[3] = a;
        }
    }
    return im;
}

Image Image::wrap(float* data, int width, int height, std::size_t strideFloats,
                  std::shared_ptr<void> owner, std::size_t heldBytes) {
    Image im;
    if (!data || width <= 0 || height <= 0) return im;
    im.owner_ = std::move(owner);
    im.data_ = data;
    im.width_ = width;
    im.height_ = height;
    im.stride_ = strideFloats;
    // With heldBytes 0 this is just the rows' span, which ownsPixelsAlone compares with the pixel
    // count.
    im.bufferBytes_ = std::max(heldBytes, strideFloats * std::size_t(height) * sizeof(float));
    return im;
}

Image Image::view(Rect r) const {
    int x0 = std::clamp(r.x, 0, width_), y0 = std::clamp(r.y, 0, height_);
    // A negative size counts as 0 and both ends are clamped: x -10, w 30 on a width of 100 gives
    // columns 0 to 20.
    int x1 = std::clamp(r.x + std::max(r.w, 0), 0, width_);
    int y1 = std::clamp(r.y + std::max(r.h, 0), 0, height_);
    Image v;
    if (x1 <= x0 || y1 <= y0) return v;
    v.owner_ = owner_;
    v.data_ = data_ + std::size_t(y0) * stride_ + std::size_t(x0) * kChannels;
    v.width_ = x1 - x0;
    v.height_ = y1 - y0;
    v.stride_ = stride_;
    v.bufferBytes_ = bufferBytes_;
    // Offsets add up, so a view of a view still knows its pipeline origin.
    v.extentX = extentX + x0;
    v.extentY = extentY + y0;
    return v;
}

Image Image::clone() const {
    Image c(width_, height_);
    // Only width x 4 floats per row are copied, dropping a view's stride gap, so the copy is
    // contiguous.
    const std::size_t rowBytes = std::size_t(width_) * kChannels * sizeof(float);
    forEachRowBand(height_, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) std::memcpy(c.row(y), row(y), rowBytes);
    });
    c.extentX = extentX;
    c.extentY = extentY;
    return c;
}

}  // namespace orv::imaging
