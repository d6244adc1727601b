#pragma once
// Negatives written at run time for the preview tests: a density wedge as a
// 16-bit TIFF, and helpers to read the engine's preview caches.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ImageProcessor.h"
#include "engine/preview/PreviewBase.h"
#include "tests/engine/density_fixtures.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

namespace orv::test {

// A w x h negative (orange base around a grey wedge) as a 16-bit TIFF.
inline std::filesystem::path writeNegativeTiff(const std::filesystem::path& dir, const std::string& name, int w,
                                               int h) {
    return writeTiff(dir / name, makeWedgeNegative(w, h), TiffFixture{.bits = 16, .rowsPerStrip = 64});
}

// A fresh engine and a folder of negatives written for the test.
class PreviewFileTest : public ::testing::Test {
protected:
    TempHome home;
    std::filesystem::path dir = home.dir("files");
    engine::ImageProcessor engine;
};

inline std::vector<std::string> previewKeys(engine::ImageProcessor& e) {
    return e.withRenderCaches([](engine::RenderCaches& c) { return c.preview.keys(); });
}
inline std::vector<std::string> linearKeys(engine::ImageProcessor& e) {
    return e.withRenderCaches([](engine::RenderCaches& c) { return c.linearPix.keys(); });
}
inline std::vector<std::string> fielKeys(engine::ImageProcessor& e) {
    return e.withRenderCaches([](engine::RenderCaches& c) { return c.fiel.keys(); });
}

// Decodes and builds since construction.
struct WorkCount {
    std::uint64_t lin0 = engine::previewCounters().linearDecodes.load();
    std::uint64_t img0 = engine::previewCounters().imageDecodes.load();
    std::uint64_t fiel0 = engine::previewCounters().fielBuilds.load();
    std::uint64_t linear() const { return engine::previewCounters().linearDecodes.load() - lin0; }
    std::uint64_t image() const { return engine::previewCounters().imageDecodes.load() - img0; }
    std::uint64_t builds() const { return engine::previewCounters().fielBuilds.load() - fiel0; }
};

// Largest absolute channel difference of two same-sized images (RGB).
inline float maxDiff(const imaging::Image& a, const imaging::Image& b) {
    float m = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]));
    return m;
}
inline float meanDiff(const imaging::Image& a, const imaging::Image& b) {
    double s = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) s += std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]);
    return float(s / (3.0 * double(a.pixelCount())));
}

}  // namespace orv::test
