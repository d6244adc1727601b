/*
 * Gives a file's stored pixel size from the engine's render caches, reading the file only on a
 * miss. A miss tries the header first and a full decode second; only a size whose both sides
 * exceed 16 pixels is returned and cached.
 */
#include "engine/preview/NativeSize.h"

#include "imaging/codec/Decode.h"
#include "imaging/codec/Metadata.h"

namespace orv::engine {

std::optional<PixelSize> cachedNativeSize(ImageProcessor& engine, const std::string& path) {
    // The lookup runs inside withRenderCaches, so the map is read under the engine's cache lock
    // and the found size is returned.
    return engine.withRenderCaches([&](RenderCaches& c) -> std::optional<PixelSize> {
        auto it = c.nativeSize.find(path);
        if (it == c.nativeSize.end()) return std::nullopt;
        return it->second;
    });
}

std::optional<PixelSize> nativeSize(ImageProcessor& engine, const std::string& path) {
    if (auto hit = cachedNativeSize(engine, path)) return hit;
    std::optional<PixelSize> size;
    // The header answers for nearly every file; only a file whose header
    // gives nothing usable is decoded to learn its size.
    if (auto header = imaging::nativeSize(path); header && header->width > 16 && header->height > 16) {
        size = PixelSize{header->width, header->height};
    } else if (auto decoded = imaging::decodeFile(path, {.maxDim = 0, .applyOrientation = false});
               decoded && decoded->nativeWidth > 16 && decoded->nativeHeight > 16) {
        size = PixelSize{decoded->nativeWidth, decoded->nativeHeight};
    }
    // Neither source gave sides above 16, so nothing is cached and every later call reads the file
    // again.
    if (!size) return std::nullopt;
    // Stored only after both file reads have finished.
    engine.withRenderCaches([&](RenderCaches& c) { c.nativeSize[path] = *size; });
    return size;
}

}  // namespace orv::engine
