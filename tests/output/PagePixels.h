#pragma once
// Reading one pixel of an 8-bit page in the layout tests.
#include <cairo.h>

#include <cstdint>

#include "output/sheet/Sheet8.h"

namespace orv::output::page_pixels {

struct Px {
    int r, g, b;
};
inline Px pixelAt(sheet::Canvas8& page, int x, int y) {
    cairo_surface_flush(page.surface.get());
    const auto* row = cairo_image_surface_get_data(page.surface.get()) +
                      std::size_t(y) * cairo_image_surface_get_stride(page.surface.get());
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
}

}  // namespace orv::output::page_pixels
