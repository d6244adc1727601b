#pragma once
// The last step of every picture shown to the page: the developed image
// (encoded Display P3) becomes an sRGB 8-bit RGBA bitmap. Conversions are
// serialised by one process-wide lock (cerrojoCG) held around that one step,
// which also bounds how many 8-bit copies exist at once. Renders themselves
// take a render slot, so no more renders run at once than there are cores.
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "develop/Histogram.h"
#include "imaging/Image.h"

namespace orv::develop {

std::mutex& cerrojoCG();

struct Bitmap {
    imaging::Image srgb;              // sRGB-encoded floats, what the encoders take
    std::vector<std::uint8_t> bytes;  // the same pixels as 8-bit RGBA
    int width() const { return srgb.width(); }
    int height() const { return srgb.height(); }
    Bitmap8View view() const { return {bytes, srgb.width(), srgb.height(), 0}; }
};

// True when `a` and `b` use the same pixel memory (one is a view of the other
// or both of the same buffer).
bool sharesBuffer(const imaging::Image& a, const imaging::Image& b);

// Converts `img` in place when its memory is not `keep`'s, otherwise a copy
// of it, so a cached image is never written. None for an empty image.
std::optional<Bitmap> makeBitmap(imaging::Image img, const imaging::Image* keep);
// The same conversion without cerrojoCG, for the automatic tools: their
// bitmaps are small and made off the preview path, so they need not wait
// behind the previews.
std::optional<Bitmap> makeBitmapUnlocked(imaging::Image img, const imaging::Image* keep);

// One of the machine's render slots, held for the life of the object.
class RenderSlot {
public:
    RenderSlot();
    ~RenderSlot();
    RenderSlot(const RenderSlot&) = delete;
    RenderSlot& operator=(const RenderSlot&) = delete;
    static int capacity();
};

}  // namespace orv::develop
