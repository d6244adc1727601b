// Writes the fuzz targets' seed corpus with the tests' own generators:
//   orv-fuzz-seeds <corpus folder>
// One sub-folder per target. The files are small on purpose (a few pictures
// of a dozen pixels, a catalog of three photos): the fuzzer grows its own
// corpus from them, and the repository keeps only these.
#include "bridge/ActionNames.h"
#include "engine/records.h"
#include "library/Folders.h"
#include "platform/json.h"
#include "tests/library/CatalogFixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/roll_fixtures.h"
#include "tests/support/wide_fixtures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using test::rollAnalysis;

namespace {

// Creates the target's sub-folder on every call, which does nothing if it already exists, and
// returns the path of the named file in it.
fs::path at(const fs::path& root, const std::string& target, const std::string& name) {
    fs::create_directories(root / target);
    return root / target / name;
}

// Writes the text byte for byte, replacing any earlier file; binary mode keeps line endings as
// given.
void putText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The sub-folder names here must match the reader targets the corpus replay walks (tiff, png,
// jpeg, heif, raw), or those seeds are never replayed.
void pictures(const fs::path& root) {
    const imaging::Image img = test::gradientImage(12, 9);
    // The TIFF seeds cover 16-bit strips, 8-bit tiles, 32-bit float with orientation 6, and grey
    // with an sRGB profile.
    test::writeTiff(at(root, "tiff", "strips16.tif"), img, {.bits = 16});
    test::writeTiff(at(root, "tiff", "tiles8.tif"), img, {.bits = 8, .tiled = true});
    test::writeTiff(at(root, "tiff", "float.tif"), img, {.bits = 32, .orientation = 6});
    test::writeTiff(at(root, "tiff", "grey-profile.tif"), img, {.bits = 8, .withSrgbProfile = true, .grey = true});
    // A valid picture a million pixels wide: its reduced read is refused.
    test::writeWideTiff(at(root, "tiff", "wide.tif"), 1 << 20, 2);
    test::writePng(at(root, "png", "rgb8.png"), img, 8);
    test::writePng(at(root, "png", "rgb16.png"), img, 16);
    test::writeWidePng(at(root, "png", "interlaced.png"), 12, 9, true);
    // The same width of 1 << 20 by 2 rows, plain and interlaced, reaches the size refusal through
    // both PNG row layouts.
    test::writeWidePng(at(root, "png", "wide.png"), 1 << 20, 2);
    test::writeWidePng(at(root, "png", "wide-interlaced.png"), 1 << 20, 2, true);
    test::writeJpeg(at(root, "jpeg", "plain.jpg"), img);
    test::writeJpeg(at(root, "jpeg", "exif.jpg"), img, {.quality = 70, .exifOrientation = 6, .captureDate = "1998:07:14 10:00:00"});
    test::writeHeic(at(root, "heif", "plain.heic"), img);
    test::writeDng(at(root, "raw", "plain.dng"), test::gradientImage(16, 12));
    // A second DNG with orientation 8, four separate black levels and a white level of 4095.
    test::writeDng(at(root, "raw", "black-levels.dng"), test::gradientImage(16, 12),
                   {.orientation = 8, .blackLevel = {64, 60, 62, 66}, .whiteLevel = 4095});
}

// File names must match the stores the replay loads. Roll references and roll colours are objects
// keyed by a roll id, and emulsion profiles are an array.
void dataFiles(const fs::path& root) {
    putText(at(root, "catalog", "three.json"), test::fixtureCatalogText(3));
    putText(at(root, "catalog", "empty.json"), R"({"photos":[]})");
    const std::string ref = *json::write(engine::RollReference{rollAnalysis(0.2f), true, "f0", "a.tif"}.toJson());
    putText(at(root, "roll_refs", "one.json"), "{\"r1\":" + ref + "}");
    const std::string color =
        *json::write(engine::PooledColor{2, 0.5f, engine::FloatRows(3, std::vector<float>(12, 0.25f)), 6}.toJson());
    putText(at(root, "roll_colors", "one.json"), "{\"r1\":" + color + "}");
    const std::string profile = *json::write(engine::EmulsionProfile{"Gold", rollAnalysis(0.2f), false}.toJson());
    putText(at(root, "emulsion_profiles", "one.json"), "[" + profile + "]");
    // The second folder has a non-ASCII name and an empty creation string, so the loader meets
    // both.
    putText(at(root, "folders", "two.json"),
            R"([{"id":"F1","name":"Verano","created":"2024-05-01T10:00:00Z"},{"id":"F2","name":"Ä","created":""}])");
}

// Every action once, with no parameters, and a few with the parameters the
// page sends.
void pageMessages(const fs::path& root) {
    // Counter that gives each parameterless message its own callbackId: c1, c2 and so on.
    int n = 0;
    for (std::string_view action : bridge::actionNames()) {
        if (action == "quitApp") continue;  // ends the run it is in
        putText(at(root, "page_message", std::string(action) + ".json"),
                *json::write(bj::object{{"callbackId", "c" + std::to_string(++n)}, {"action", action}}));
    }
    const bj::object withParams[] = {
        {{"callbackId", "p1"}, {"action", "fastPreview"}, {"path", "/nonexistent/a.tif"}, {"filmStock", "generic"},
         {"isNegative", true}, {"maxW", 800}, {"maxH", 600}, {"params", bj::object{{"exposure", 0.5}}}},
        {{"callbackId", "p2"}, {"action", "updatePhotoMeta"}, {"photoId", "X"}, {"field", "notes"}, {"value", "n"}},
        {{"callbackId", "p3"}, {"action", "createFolder"}, {"name", "Carpeta"}},
        {{"callbackId", "p4"}, {"action", "searchPhotos"}, {"query", "playa"}},
        {{"callbackId", "p5"}, {"action", "setConvParams"}, {"path", "/nonexistent/a.tif"},
         {"params", bj::object{{"exposure", 0.3}}}},
    };
    // The "-params" suffix keeps these from replacing the parameterless file of the same action.
    for (const auto& m : withParams)
        putText(at(root, "page_message", std::string(m.at("action").as_string()) + "-params.json"), *json::write(m));
    // Truncated JSON, for the path where the text is not a message and is dropped.
    putText(at(root, "page_message", "not-json.txt"), "{\"callbackId\":\"z\",\"action\":");
}

}  // namespace

// Takes exactly one argument, the corpus root, and returns 2 with a usage line otherwise. Running
// it again over the same root rewrites the seeds in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    pictures(root);
    dataFiles(root);
    pageMessages(root);
    return 0;
}
