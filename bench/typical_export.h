#pragma once
// The export the export benchmarks time: a generated 24-megapixel negative
// through the density conversion, the typical edit and standard sharpening.
#include "output/SinglePhotoExport.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <filesystem>
#include <string>

namespace orv::bench {

inline constexpr int kExportW = 6000, kExportH = 4000;

// A temporary home (HOME and XDG folders) with the generated negative in it.
struct NegativeFolder {
    test::TempHome home;
    std::filesystem::path dir = home.dir("bench");
    std::filesystem::path negative = [this] {
        const std::filesystem::path p = dir / "negative.tif";
        test::writeTiff(p, test::syntheticNegative(kExportW, kExportH));
        return p;
    }();
};

inline output::ExportPhotoOptions typicalExport(const std::string& negative, const std::string& format) {
    output::ExportPhotoOptions o;
    o.path = negative;
    o.filmStock = "generic";
    o.isNegative = true;
    o.format = format;
    o.quality = 0.9;
    o.colorSpace = "srgb";
    o.sharpen = "standard";
    // Slider values as the page sends them (vibrance and clarity in ±1).
    o.params = {{"exposure", 0.3}, {"contrast", 0.3}, {"highlights", -0.6}, {"shadows", 0.5}, {"temperature", 5800},
                {"vibrance", 0.2},  {"clarity", 0.2},  {"sharpness", 0.4}};
    return o;
}

}  // namespace orv::bench
