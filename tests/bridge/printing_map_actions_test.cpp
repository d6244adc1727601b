// guardarMapa through the bridge: the data checks before any panel, the
// proposed name, and where a confirmed path may be written.
#include "tests/bridge/PhotoCatalogFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "output/ExportTargets.h"
#include "platform/base64.h"
#include "platform/files.h"
#include "platform/lang.h"
#include "platform/sanitize.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::test {
namespace {

// A few bytes that start like a JPEG; the action checks no more than that.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "map bytes";
const std::string kPrefix = "data:image/jpeg;base64,";

std::string dataUrl(const std::string& bytes) { return kPrefix + platform::base64Encode(bytes); }

struct MapFixture : PhotoCatalogFixture {
    fs::path homeDir = home.root() / "home";
    fs::path maps = homeDir / "Mapas";
    fs::path original = homeDir / "fotos" / "IMG_7.tif";

    MapFixture() {
        fs::create_directories(maps);
        writeBytesTo(original, "original scan");
        start(bj::array{
            bj::object{{"id", "p1"}, {"path", original.string()}, {"filename", "IMG_7.tif"}},
            bj::object{{"id", "p2"}, {"path", original.string()}},
            bj::object{{"id", "p3"}, {"path", original.string()}, {"filename", "../../scan.v2.tif"}},
            bj::object{{"id", "p4"}, {"path", original.string()}, {"filename", ".."}},
        });
    }
    // guardarMapa with the panel answering `chosen` (dismissed when empty).
    bj::object save(const std::string& datos, const std::string& chosen, const std::string& photoId = "p1") {
        if (!chosen.empty()) host->scriptedPanels.push_back({true, {chosen}});
        return send("guardarMapa", {{"photoId", photoId}, {"datos", datos}});
    }
    // Every file under the maps folder, by name.
    std::set<std::string> filesInMaps() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(maps)) names.insert(e.path().lexically_relative(maps).string());
        return names;
    }
};

TEST(GuardarMapa, DataThatIsNotAJpegDataUrlIsRefusedBeforeAnyPanel) {
    MapFixture f;
    const std::string png = "data:image/png;base64," + platform::base64Encode("\x89PNG\r\n\x1a\n");
    const std::string b64 = platform::base64Encode(kJpeg);
    struct Case { const char* what; std::string datos; };
    const Case cases[] = {
        {"empty", ""},
        {"png data url", png},
        {"prefix in capitals", "data:image/JPEG;base64," + b64},
        {"prefix alone", kPrefix},
        {"not base64", kPrefix + "/9j/4A@@"},
        {"line break", kPrefix + b64.substr(0, 8) + "\n" + b64.substr(8)},
        {"missing padding", kPrefix + platform::base64Encode(kJpeg + "x").substr(0, 18)},
        {"not a jpeg", dataUrl("GIF89a and more")},
        {"too short", dataUrl("\xFF\xD8\xFF\xE0")},
        {"second byte wrong", dataUrl("\xFF\xD9\xFF\xE0 map")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bj::serialize(f.save(c.datos, "")), R"({"error":"datos"})") << c.what;
    // A text in place of the data reads as missing.
    EXPECT_EQ(bj::serialize(f.send("guardarMapa", {{"photoId", "p1"}, {"datos", 7}})), R"({"error":"datos"})");
    EXPECT_TRUE(f.host->shownPanels.empty());
}

TEST(GuardarMapa, DataUrlLengthLimit) {
    MapFixture f;
    constexpr std::size_t kLimit = 79'999'999;  // bytes of the whole data URL
    // Base64 of FF D8 FF (a JPEG's start) and then zero bytes, cut to `n` characters.
    auto urlOfLength = [&](std::size_t n) {
        std::string url = kPrefix + "/9j/";
        url.resize(n, 'A');
        return url;
    };
    static_assert((kLimit - 23) % 4 == 0);
    EXPECT_EQ(bj::serialize(f.save(urlOfLength(kLimit), "")), R"({"cancelled":true})");
    EXPECT_EQ(bj::serialize(f.save(urlOfLength(kLimit + 4), "")), R"({"error":"datos"})");
    EXPECT_EQ(f.host->shownPanels.size(), 1u);
}

TEST(GuardarMapa, PanelProposesThePhotosNameAndOnlyJpeg) {
    MapFixture f;
    struct Case { std::string photoId, proposed; };
    const Case cases[] = {
        {"p1", "IMG_7_mapa.jpg"},
        {"p2", "foto_mapa.jpg"},        // no filename in the record
        {"nope", "foto_mapa.jpg"},      // no record
        {"", "foto_mapa.jpg"},
        {"p3", "scan.v2_mapa.jpg"},     // folders in a stored name never reach the panel
        {"p4", "foto_mapa.jpg"},        // nothing usable left
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bj::serialize(f.save(dataUrl(kJpeg), "", c.photoId)), R"({"cancelled":true})") << c.photoId;
        ASSERT_FALSE(f.host->shownPanels.empty());
        const auto& panel = f.host->shownPanels.back();
        EXPECT_EQ(panel.proposedName, c.proposed) << c.photoId;
        EXPECT_EQ(panel.kind, bridge::PanelRequest::Kind::save);
        EXPECT_EQ(panel.title, platform::orvNL("Guardar el mapa de positivado"));
        EXPECT_EQ(panel.allowedExtensions, (std::vector<std::string>{"jpg", "jpeg"}));
        EXPECT_TRUE(panel.freeStanding);
    }
    EXPECT_TRUE(f.filesInMaps().empty());
}

TEST(GuardarMapa, SavesTheBytesWholeWhereTheUserChose) {
    MapFixture f;
    struct Case { std::string chosen, saved; };
    const Case cases[] = {
        {(f.maps / "IMG_7_mapa.jpg").string(), (f.maps / "IMG_7_mapa.jpg").string()},
        // A name with quotes comes back as written (escaped in the reply).
        {(f.maps / "m \"1\".jpg").string(), (f.maps / "m \"1\".jpg").string()},
        // Through the safe-file-name rule: no "\" or ":" and no runs of dots.
        {(f.maps / "a:b\\c..jpg").string(), (f.maps / "a-b-c.jpg").string()},
        // The folder is written as its real path.
        {(f.homeDir / "." / "Mapas" / "dot.jpg").string(), (f.maps / "dot.jpg").string()},
    };
    for (const Case& c : cases) {
        const bj::object reply = f.save(dataUrl(kJpeg), c.chosen);
        EXPECT_EQ(bj::serialize(reply), bj::serialize(bj::object{{"ok", true}, {"path", c.saved}})) << c.chosen;
        EXPECT_EQ(platform::readFile(c.saved).value_or(""), kJpeg) << c.saved;
        // A map the user keeps is readable by others, as every exported picture.
        EXPECT_EQ(std::filesystem::status(c.saved).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0644)) << c.saved;
    }
    // Saving again over the same name replaces the file whole.
    const std::string second = std::string("\xFF\xD8\xFF\xE1", 4) + "a second map";
    EXPECT_TRUE(f.save(dataUrl(second), (f.maps / "IMG_7_mapa.jpg").string()).contains("ok"));
    EXPECT_EQ(platform::readFile(f.maps / "IMG_7_mapa.jpg").value_or(""), second);
    EXPECT_EQ(f.filesInMaps(), (std::set<std::string>{"IMG_7_mapa.jpg", "m \"1\".jpg", "a-b-c.jpg", "dot.jpg"}));
}

TEST(GuardarMapa, PlacesItMayNotWriteAnswerAnErrorAndLeaveNothing) {
    MapFixture f;
    const fs::path outside = f.home.root() / "elsewhere";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, f.homeDir / "link-out");
    fs::create_directories(f.maps / "taken.jpg" / "inside");
    fs::create_hard_link(f.original, f.maps / "same-file.tif");
    // Refused places are said in the words of the rule every save keeps;
    // a write that fails is "escribir".
    const std::string folderRule = bj::serialize(bj::object{{"error", platform::orvNL(platform::kExportFolderRule)}});
    const std::string originalRule = bj::serialize(bj::object{{"error", platform::orvNL(output::kOriginalRule)}});
    const std::string failed = R"({"error":"escribir"})";
    struct Case { const char* what; fs::path chosen; std::string reply; };
    const Case cases[] = {
        {"folder outside home", outside / "m.jpg", folderRule},
        {"link out of home", f.homeDir / "link-out" / "m.jpg", folderRule},
        {"missing folder", f.maps / "none" / "m.jpg", folderRule},
        {"relative path", fs::path("Mapas/m.jpg"), folderRule},
        {"catalogued original", f.original, originalRule},
        {"hard link to an original", f.maps / "same-file.tif", originalRule},
        {"name of a folder", f.maps / "taken.jpg", failed},
        {"name of dots", f.maps / "..", failed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bj::serialize(f.save(dataUrl(kJpeg), c.chosen.string())), c.reply) << c.what;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(platform::readFile(f.original).value_or(""), "original scan");
    // No temporary file is left behind by a write that failed.
    EXPECT_EQ(f.filesInMaps(), (std::set<std::string>{"same-file.tif", "taken.jpg", "taken.jpg/inside"}));
}

TEST(GuardarMapa, NothingIsShownOrAnsweredOnceTheBridgeIsGone) {
    MapFixture f;
    f.bridge->receiveText(*json::write(
        bj::object{{"action", "guardarMapa"}, {"callbackId", "gone"}, {"datos", dataUrl(kJpeg)}}));
    std::weak_ptr<bridge::AppBridge> gone = f.bridge;
    f.bridge.reset();
    ASSERT_TRUE(gone.expired());
    platform::mainqueue::runPending();
    EXPECT_TRUE(f.host->shownPanels.empty());
    EXPECT_TRUE(f.sink->repliesFor("gone").empty());
}

}  // namespace
}  // namespace orv::test
