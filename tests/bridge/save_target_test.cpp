// Every file the photographer points at a place (an export, a sheet, a
// curtain, a printing map, a batch, copies, a double exposure) keeps off the
// catalogued originals, by whatever name the place reaches one: a save panel
// that answers an original is refused in one rule's words before anything is
// written, and a folder export takes another name.
#include "tests/bridge/PhotoCatalogFixture.h"

#include <gtest/gtest.h>

#include <set>

#include "output/ExportTargets.h"
#include "platform/base64.h"
#include "platform/files.h"
#include "platform/lang.h"
#include "platform/prefs.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::test {
namespace {

struct OriginalsFixture : PhotoCatalogFixture {
    fs::path homeDir = home.root() / "home";
    fs::path photos = homeDir / "photos";
    fs::path c0 = photos / "c0.tiff", c1 = photos / "c1.tiff";
    std::string c0Bytes, c1Bytes;

    OriginalsFixture() {
        fs::create_directories(photos);
        writeTiff(c0, solidImage(300, 200, 0.6f, 0.3f, 0.2f));
        writeTiff(c1, solidImage(300, 200, 0.2f, 0.3f, 0.6f));
        c0Bytes = *platform::readFile(c0);
        c1Bytes = *platform::readFile(c1);
        bj::array records;
        for (const auto& [id, p] : {std::pair{"c0", c0}, std::pair{"c1", c1}})
            records.push_back(bj::object{
                {"id", id}, {"path", p.string()}, {"filename", p.filename().string()}, {"isNegative", false}});
        start(records);
        platform::Prefs::shared().setString("orv_lang", "en");
    }
    bool originalsIntact() const {
        return platform::readFile(c0) == c0Bytes && platform::readFile(c1) == c1Bytes;
    }
    std::set<std::string> photoFolder() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(photos)) names.insert(e.path().filename().string());
        return names;
    }
};

const std::string kMapData =
    "data:image/jpeg;base64," + platform::base64Encode(std::string("\xFF\xD8\xFF\xE0", 4) + "a printing map");

TEST(SaveTarget, PanelAnswersThatReachAnOriginalAreRefusedInTheRulesWords) {
    OriginalsFixture f;
    const std::string words = platform::orvNL(output::kOriginalRule);
    ASSERT_NE(words.find("original"), std::string::npos) << words;
    // The ways a panel's answer can name the original c0.tiff.
    fs::create_hard_link(f.c0, f.photos / "hard-link.tif");
    fs::create_symlink(f.c0, f.photos / "soft-link.tif");
    fs::create_directory_symlink(f.photos, f.homeDir / "alias");
    fs::create_directories(f.photos / "sub");
    const fs::path names[] = {
        f.c0,
        f.photos / "hard-link.tif",
        f.photos / "soft-link.tif",
        f.homeDir / "alias" / "c0.tiff",
        f.photos / "sub" / ".." / "." / "c0.tiff",
    };
    const struct {
        const char* action;
        bj::object params;
    } saves[] = {
        {"exportPhoto", {{"path", f.c0.string()}, {"filmStock", "generic"}, {"format", "jpeg"}}},
        {"hojaContactos", {{"photoIds", bj::array{"c0"}}, {"anchoPx", 600}, {"columnas", 1}}},
        {"hojaTiras", {{"photoIds", bj::array{"c0"}}, {"anchoPx", 600}}},
        {"exportCurtain", {{"photoId", "c0"}}},
        {"guardarMapa", {{"photoId", "c0"}, {"datos", kMapData}}},
    };
    const std::set<std::string> before = f.photoFolder();
    for (const auto& save : saves)
        for (const fs::path& name : names) {
            f.host->scriptedPanels.push_back({.confirmed = true, .paths = {name.string()}});
            EXPECT_EQ(bj::serialize(f.send(save.action, save.params)), bj::serialize(bj::object{{"error", words}}))
                << save.action << " over " << name;
            EXPECT_TRUE(f.originalsIntact()) << save.action << " over " << name;
            EXPECT_EQ(f.photoFolder(), before) << save.action << " over " << name;
        }

    // Beside the originals, a new name is saved as usual by each of them.
    for (const auto& save : saves) {
        const fs::path beside = f.photos / (std::string(save.action) + ".jpg");
        f.host->scriptedPanels.push_back({.confirmed = true, .paths = {beside.string()}});
        const bj::object reply = f.send(save.action, save.params);
        EXPECT_FALSE(reply.contains("error")) << save.action << " " << bj::serialize(reply);
        EXPECT_TRUE(fs::is_regular_file(beside)) << save.action;
    }
    EXPECT_TRUE(f.originalsIntact());
}

// Saves into a folder name their files themselves: a name that falls on an
// original (or on a hard link to one) takes the next free name instead.
TEST(SaveTarget, FolderExportsAndCompositionsNeverReplaceAnOriginal) {
    OriginalsFixture f;
    const fs::path linked = f.homeDir / "linked";
    fs::create_directories(linked);
    fs::create_hard_link(f.c0, linked / "c0.tiff");
    const struct {
        const char* what;
        const char* action;
        bj::object params;
        fs::path written;
    } saves[] = {
        {"single export into the originals' folder", "exportPhoto",
         {{"path", f.c0.string()}, {"format", "tiff"}, {"fileName", "c0.tiff"}, {"targetDir", f.photos.string()}},
         f.photos / "c0_1.tiff"},
        {"batch over the originals", "exportBatch",
         {{"photoIds", bj::array{"c0"}}, {"format", "tiff"}, {"overwriteMode", "overwrite"},
          {"targetDir", f.photos.string()}},
         f.photos / "c0_2.tiff"},
        {"batch over a hard link", "exportBatch",
         {{"photoIds", bj::array{"c0"}}, {"format", "tiff"}, {"overwriteMode", "overwrite"},
          {"targetDir", linked.string()}},
         linked / "c0_1.tiff"},
        {"copies into the originals' folder", "exportRaw",
         {{"photoIds", bj::array{"c0", "c1"}}, {"targetDir", f.photos.string()}}, f.photos / "c1_1.tiff"},
    };
    for (const auto& save : saves) {
        const bj::object reply = f.send(save.action, save.params);
        EXPECT_FALSE(reply.contains("error") && !reply.at("error").as_string().empty())
            << save.what << " " << bj::serialize(reply);
        EXPECT_TRUE(fs::is_regular_file(save.written)) << save.what << " " << bj::serialize(reply);
        EXPECT_TRUE(f.originalsIntact()) << save.what;
    }
    // A double exposure is a new file of its own beside the catalog.
    const bj::object doubled = f.send("doubleExpose", {{"idA", "c0"}, {"idB", "c1"}});
    EXPECT_TRUE(doubled.contains("id")) << bj::serialize(doubled);
    EXPECT_TRUE(f.originalsIntact());
}

}  // namespace
}  // namespace orv::test
