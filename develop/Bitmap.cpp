/*
 * Turns developed Display P3 images into sRGB float and 8-bit RGBA bitmaps, cloning first when the
 * input's pixel memory overlaps an image that must stay unchanged. makeBitmap runs the conversion
 * under the process-wide cerrojoCG mutex, while makeBitmapUnlocked runs it without a lock. A
 * counting semaphore sized to the hardware thread count backs RenderSlot: its constructor blocks
 * until a slot is free and its destructor gives the slot back.
 */
#include "develop/Bitmap.h"

#include <algorithm>
#include <semaphore>
#include <thread>

#include "imaging/Render.h"
#include "imaging/color/ColorSpaces.h"

namespace orv::develop {

// A function-local static, so the mutex is built on first use and every caller gets the same one.
std::mutex& cerrojoCG() {
    static std::mutex m;
    return m;
}

namespace {
// The byte range [first, last) an image's rows span.
std::pair<const float*, const float*> span(const imaging::Image& img) {
    const float* first = img.data();
    const float* last = img.row(img.height() - 1) + std::size_t(img.width()) * imaging::Image::kChannels;
    return {first, last};
}
}  // namespace

bool sharesBuffer(const imaging::Image& a, const imaging::Image& b) {
    if (a.empty() || b.empty()) return false;
    auto [a0, a1] = span(a);
    auto [b0, b1] = span(b);
    // Two half-open ranges overlap exactly when each starts before the other ends, so ranges that
    // only touch (a1 == b0) do not count.
    return a0 < b1 && b0 < a1;
}

std::optional<Bitmap> makeBitmap(imaging::Image img, const imaging::Image* keep) {
    if (img.empty()) return std::nullopt;
    std::lock_guard lk(cerrojoCG());
    return makeBitmapUnlocked(std::move(img), keep);
}

std::optional<Bitmap> makeBitmapUnlocked(imaging::Image img, const imaging::Image* keep) {
    if (img.empty()) return std::nullopt;
    Bitmap out;
    out.srgb = (keep && sharesBuffer(img, *keep)) ? img.clone() : std::move(img);
    out.srgb.extentX = out.srgb.extentY = 0;
    imaging::convertColor(out.srgb, imaging::ColorSpace::DisplayP3, imaging::Encoding::Encoded,
                          imaging::ColorSpace::SRGB, imaging::Encoding::Encoded);
    out.bytes = imaging::renderBytes8(out.srgb, 4);
    if (out.bytes.empty()) return std::nullopt;
    return out;
}

namespace {
// hardware_concurrency may return 0, so this count is at least 1 and the first RenderSlot cannot
// block forever.
int slots() { return std::max(1, int(std::thread::hardware_concurrency())); }
std::counting_semaphore<>& semaphore() {
    static std::counting_semaphore<> s(slots());
    return s;
}
}  // namespace

int RenderSlot::capacity() { return slots(); }
RenderSlot::RenderSlot() { semaphore().acquire(); }
RenderSlot::~RenderSlot() { semaphore().release(); }

}  // namespace orv::develop
