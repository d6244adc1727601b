// imaging/ — our one image type and everything that touches pixels without
// knowing about film: colour spaces, resampling and geometry, filters, codecs.
// It may use platform/ and third-party libraries; it never knows the engine,
// the catalog or the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orv::imaging {

// An integer rectangle in pixel coordinates, origin at the top left.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    bool operator==(const Rect&) const = default;
};

// Float32 RGBA, rows top to bottom, origin at the top left. Channel values are
// not clamped (extended range). Copies are cheap and share pixels, like
// cv::Mat: use clone() for an independent copy. A view (crop) shares the
// buffer of its parent and keeps the parent's row stride.
//
// `extentX/extentY` is the integer origin of the image's extent in the
// coordinate space of the pipeline (a blur may grow it, the final crop
// restores it); most code leaves it at 0,0.
class Image {
public:
    static constexpr int kChannels = 4;

    Image() = default;
    // Allocates width x height pixels, uninitialised (every producer writes
    // every pixel; zero-filling a 384 MB buffer is a measurable waste).
    Image(int width, int height);
    static Image zeros(int width, int height);
    static Image filled(int width, int height, float r, float g, float b, float a = 1.0f);
    // Wraps external memory without copying; `owner` keeps it alive.
    // `heldBytes` is the size of the block `owner` keeps (0: just the rows).
    static Image wrap(float* data, int width, int height, std::size_t strideFloats,
                      std::shared_ptr<void> owner, std::size_t heldBytes = 0);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ <= 0 || height_ <= 0 || !data_; }
    std::size_t strideFloats() const { return stride_; }     // floats between rows
    std::size_t pixelCount() const { return std::size_t(width_) * std::size_t(height_); }
    bool contiguous() const { return stride_ == std::size_t(width_) * kChannels; }

    float* row(int y) { return data_ + std::size_t(y) * stride_; }
    const float* row(int y) const { return data_ + std::size_t(y) * stride_; }
    float* pixel(int x, int y) { return row(y) + std::size_t(x) * kChannels; }
    const float* pixel(int x, int y) const { return row(y) + std::size_t(x) * kChannels; }
    float* data() { return data_; }
    const float* data() const { return data_; }

    // A view of `r` clipped to the image; shares pixels.
    Image view(Rect r) const;
    // A deep copy with a contiguous layout.
    Image clone() const;
    // Bytes of the pixel buffer this image keeps alive: a view keeps its
    // parent's whole buffer, however small the view.
    std::size_t heldBytes() const { return empty() ? 0 : bufferBytes_; }
    // True when no other image (or view) holds this image's pixel memory and
    // that memory holds nothing but this image's pixels: such an image may be
    // reworked in place and kept without keeping anything else alive.
    bool ownsPixelsAlone() const {
        return owner_ && owner_.use_count() == 1 && bufferBytes_ == pixelCount() * kChannels * sizeof(float);
    }
    // True when both share the same pixel memory (same buffer and origin).
    bool sharesPixelsWith(const Image& o) const { return data_ == o.data_ && data_; }

    int extentX = 0;
    int extentY = 0;

private:
    std::shared_ptr<void> owner_;
    float* data_ = nullptr;
    int width_ = 0, height_ = 0;
    std::size_t stride_ = 0;
    std::size_t bufferBytes_ = 0;
};

// The largest image any decoder or allocation accepts, in pixels. Files that
// claim more are refused before any pixel memory is taken.
inline constexpr std::int64_t kMaxPixels = 200'000'000;

}  // namespace orv::imaging
