// The photo operations and the relinking as a reviewer tries them: through
// orv-dispatch, one process per launch, on photos the test makes.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/codec/Decode.h"
#include "tests/bridge/DispatchRun.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using test::msg;
using test::PhotoCatalogFixture;
using test::runDispatch;

// Reads the saved catalog from disk. Its precondition is that catalog.json exists and holds a
// photos array, because the result is dereferenced unchecked.
bj::array savedPhotos() {
    return json::parse(*platform::readFile(PhotoCatalogFixture::dataDir() / "catalog.json"))->at("photos").as_array();
}
std::string idAt(const bj::array& photos, std::size_t i) { return std::string(photos.at(i).at("id").as_string()); }

// Seven imported PNGs go through metadata edits, a duplicate and deletes, each checked against the
// catalog saved on disk.
TEST(DispatchPhotos, SevenImportedPhotosThroughEveryOperation) {
    test::TempHome home;
    const fs::path roll = home.dir("roll"), work = home.dir("work");
    bj::array paths;
    for (int i = 0; i < 7; ++i)
        paths.push_back(bj::string(test::writePng(roll / ("p" + std::to_string(i) + ".png"), test::gradientImage(64 + i, 48)).string()));
    auto imported = runDispatch({msg("i", "importForcePaths", {{"paths", paths}, {"modo", "pos"}})}, work);
    ASSERT_EQ(imported.replies["i"].at("files").as_array().size(), 7u) << imported.output;
    const bj::array photos = savedPhotos();
    const std::string first = idAt(photos, 0), second = idAt(photos, 1);

    // limit is 2,000,000 bytes. Each "é" is two bytes in UTF-8, so tooBig is 2,000,002 bytes: r7
    // at the first size is stored, r8 at the second is refused.
    const std::string limit(2'000'000, 'm');
    std::string tooBig;
    for (int i = 0; i < 1'000'001; ++i) tooBig += "é";
    auto meta = [&](const std::string& cb, const std::string& id, const char* field, const std::string& v) {
        return msg(cb, "updatePhotoMeta", {{"photoId", id}, {"field", field}, {"value", v}});
    };
    auto run = runDispatch({meta("r1", first, "rating", "four"), meta("r2", first, "rating", "+2"),
                            meta("r3", first, "rotate90", "5"), meta("r4", first, "isNegative", "TRUE"),
                            meta("r5", first, "path", "/etc/passwd"), meta("r6", "no-such-photo", "path", "x"),
                            meta("r7", first, "mapa", limit), meta("r8", first, "mapa", tooBig),
                            msg("d", "duplicatePhoto", {{"photoId", second}})},
                           work);
    const bj::value updated = bj::object{{"updated", true}};
    // All five answer updated; the saved values below show what each one actually stored.
    for (const char* id : {"r1", "r2", "r3", "r4", "r7"}) EXPECT_EQ(run.replies[id], updated) << id;
    EXPECT_EQ(run.replies["r5"], (bj::object{{"error", "Field not allowed"}}));
    EXPECT_EQ(run.replies["r6"], (bj::object{{"error", "Photo not found"}}));
    EXPECT_EQ(run.replies["r8"], (bj::object{{"error", "mapa demasiado grande"}}));
    bj::array after = savedPhotos();
    const bj::object& p0 = after.at(0).as_object();
    // r2 follows r1, so the rating saved last, from "+2", is 2.
    EXPECT_EQ(p0.at("rating"), 2);
    EXPECT_EQ(p0.at("rotate90"), 5);
    // "TRUE" is answered as updated, yet the stored value is false.
    EXPECT_EQ(p0.at("isNegative"), false);
    // r5 was refused, so the path still names the imported file.
    EXPECT_EQ(p0.at("path"), paths[0]);
    EXPECT_EQ(p0.at("mapa").as_string().size(), 2'000'000u);

    const std::string copy(run.replies["d"].at("id").as_string());
    ASSERT_EQ(after.size(), 8u);
    // Seven photos plus the copy make 8, and the copy sits at index 2, right after its original at
    // index 1.
    EXPECT_EQ(idAt(after, 2), copy) << "right after its original";
    const fs::path copyThumb(std::string(after.at(2).at("thumbnail").as_string()));
    // The copy gets its own thumbnail file, named by the copy's id.
    EXPECT_EQ(copyThumb.filename(), copy + ".jpg");
    EXPECT_TRUE(fs::exists(copyThumb));

    // The copy still uses the original file: it stays.
    run = runDispatch({msg("x", "deletePhotos", {{"photoIds", bj::array{bj::string(second)}}, {"deleteOriginals", true}})}, work);
    EXPECT_EQ(run.replies["x"], (bj::object{{"deleted", 1}}));
    EXPECT_TRUE(fs::exists(std::string(paths[1].as_string())));
    // Its last user gone, it moves to the trash, restorable.
    run = runDispatch({msg("y", "deletePhotos", {{"photoIds", bj::array{bj::string(copy)}}, {"deleteOriginals", true}})}, work);
    EXPECT_EQ(run.replies["y"], (bj::object{{"deleted", 1}}));
    // With deleteOriginals set and no photo left using p1.png, the file leaves the roll folder.
    EXPECT_FALSE(fs::exists(std::string(paths[1].as_string())));
    // The trash sits under XDG_DATA_HOME, with files/ for the content and info/ for one .trashinfo
    // record per file, as the freedesktop trash layout has it.
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / "p1.png"));
    EXPECT_TRUE(fs::exists(trash / "info" / "p1.png.trashinfo"));
    // The deleted copy's thumbnail goes with it.
    EXPECT_FALSE(fs::exists(copyThumb));

    // A hand-edited catalog naming a file outside baked/ as a bake.
    const fs::path precious = home.dir("keep") / "precious.tiff";
    PhotoCatalogFixture::writeBytesTo(precious, "mine");
    bj::array edited = savedPhotos();
    edited.at(2).as_object()["bakedPath"] = precious.string();
    PhotoCatalogFixture::writeBytesTo(PhotoCatalogFixture::dataDir() / "catalog.json", *json::write(bj::object{{"photos", edited}}));
    run = runDispatch({msg("z", "deletePhotos", {{"photoIds", bj::array{edited.at(2).at("id")}}})}, work);
    EXPECT_EQ(run.replies["z"], (bj::object{{"deleted", 1}}));
    // The file named as bakedPath lies outside baked/, and it survives the delete.
    EXPECT_TRUE(fs::exists(precious));
    // Eight photos less the three deleted leave five.
    EXPECT_EQ(savedPhotos().size(), 5u);
}

// The pixels of an inline JPEG preview. Its bytes differ between launches
// (the embedded colour profile carries its creation time), its pixels not.
std::vector<float> previewPixels(const bj::value& dataURL, const fs::path& scratch) {
    std::string_view text = dataURL.as_string();
    // Drops the data URL's header, up to and including its comma.
    text.remove_prefix(text.find(',') + 1);
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    // Base64 decoding: each character adds six bits to buffer, and once eight or more are held,
    // the top eight leave as one byte. Four characters give 24 bits, so three bytes. Decoding
    // stops at the first '=' pad or at any character outside the alphabet.
    for (char c : text) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(alphabet, c);
        if (c == '=' || !at) break;
        buffer = (buffer << 6) | unsigned(at - alphabet);
        if ((bits += 6) >= 8) bytes.push_back(char((buffer >> (bits -= 8)) & 0xFF));
    }
    // Written to the scratch path so decodeImage can read it from disk.
    PhotoCatalogFixture::writeBytesTo(scratch, bytes);
    auto image = imaging::decodeImage(scratch);
    if (!image) return {};
    // Four floats per pixel, width × height × 4 in all. A file that does not decode gives an empty
    // vector, which the caller asserts against.
    return std::vector<float>(image->data(), image->data() + std::size_t(image->width()) * image->height() * 4);
}

// Relinks a negative whose file moved from old to now. It then checks that a fresh process renders
// it with its saved conversion, and that panels answer from the environment.
TEST(DispatchPhotos, RelinkAnswersPanelsFromTheEnvironmentAndKeepsTheConversion) {
    PhotoCatalogFixture f;
    const fs::path old = f.home.dir("old"), now = f.home.dir("now"), work = f.home.dir("work");
    const auto negative = test::syntheticNegative(120, 80);
    test::writeTiff(now / "neg.tif", negative);
    fs::create_directories(now / "plain");
    test::writeTiff(now / "plain" / "other.tif", negative);
    f.start({bj::object{{"id", "N"}, {"path", (old / "neg.tif").string()}, {"filename", "neg.tif"},
                        {"width", 120}, {"height", 80}, {"isNegative", true}, {"filmStock", "generic"},
                        {"convParams", R"({"exposure":1.2,"warmth":0.6,"contrast":0.4})"}}});

    // In this process: relink, then render the photo at its new place.
    f.host->scriptedPanels.push_back({true, {now.string()}});
    // The scripted panel, confirmed with now, is taken by the relink, which reports one photo
    // reconnected.
    EXPECT_EQ(f.send("reconectarAplicar").at("reconectadas"), 1);
    auto render = [](const fs::path& p) {
        return bj::object{{"path", p.string()}, {"filmStock", "generic"}, {"isNegative", true}};
    };
    const bj::value here = f.send("fastPreview", render(now / "neg.tif")).at("preview");
    // Flushes the pending save, so the file read next and the processes launched below see the new
    // path.
    f.catalog().flushCatalogSave();
    ASSERT_EQ(savedPhotos().at(0).at("path"), bj::string((now / "neg.tif").string()));

    // A relaunch renders it the same; the same picture without settings differs.
    auto relaunched = runDispatch({msg("a", "fastPreview", render(now / "neg.tif")),
                                   msg("b", "fastPreview", render(now / "plain" / "other.tif"))},
                                  work);
    // The in-process preview is the reference both relaunched renders are compared with.
    const auto herePixels = previewPixels(here, work / "here.jpg");
    ASSERT_FALSE(herePixels.empty());
    // Equal pixels from a new process show that the new path and the conversion settings were both
    // saved.
    EXPECT_EQ(previewPixels(relaunched.replies["a"].at("preview"), work / "a.jpg"), herePixels);
    // other.tif is the same negative with no catalog entry, so only the saved settings can make
    // the renders differ.
    EXPECT_NE(previewPixels(relaunched.replies["b"].at("preview"), work / "b.jpg"), herePixels)
        << "the settings change the render";

    // Without ORV_TEST_PANEL_ANSWER the panel is dismissed; with it, confirmed.
    auto dismissed = runDispatch({msg("c", "reconectarAplicar")}, work);
    EXPECT_EQ(dismissed.replies["c"], (bj::object{{"cancelled", true}})) << dismissed.output;
    // Passing now as the third argument confirms the panel. The expected answers hold zero in
    // every count and an empty sitios list.
    auto confirmed = runDispatch({msg("c", "reconectarAplicar"), msg("s", "reconectarBuscar")}, work, now.string());
    EXPECT_EQ(confirmed.replies["c"],
              (bj::object{{"reconectadas", 0}, {"noEncontradas", 0}, {"noCuadran", 0}, {"revisadas", 0}}));
    EXPECT_EQ(confirmed.replies["s"], (bj::object{{"total", 0}, {"sitios", bj::array{}}}));
}

}  // namespace
