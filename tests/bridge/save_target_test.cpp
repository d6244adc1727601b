// Every file the photographer points at a place (an export, a sheet, a
// curtain, a printing map, a batch, copies, a double exposure) keeps off the
// catalogued originals, by whatever name the place reaches one: a save panel
// that answers an original is refused in one rule's words before anything is
// written, and a folder export takes another name.
#include "tests/bridge/SaveTargetFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "output/ExportTargets.h"
#include "platform/base64.h"
#include "platform/files.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "platform/sanitize.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::test {
namespace {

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

// The program's own folders hold the catalog, the bakes, the caches and the
// settings it rewrites itself: a save there would replace one of them (a
// curtain over a photo's bake) or be replaced by it (a sheet named
// catalog.json, rewritten at quit). Every save panel refuses them in one
// rule's words, by whatever name reaches them, and the panel's own check
// says the same before it closes.
TEST(SaveTarget, PanelAnswersInsideTheProgramsFoldersAreRefusedInTheRulesWords) {
    OriginalsFixture f;
    const std::string words = platform::orvNL(output::kProgramFolderRule);
    ASSERT_EQ(words, "Nothing is ever saved inside Orvane's own folders (catalog, caches, settings): choose another folder.");
    const fs::path data = platform::dataDir(), cache = platform::cacheDir(), config = platform::configDir(),
                   logs = platform::stateDir();
    const fs::path bake = data / "baked" / "c0.tiff", thumb = cache / "thumbnails" / "c0.jpg";
    PhotoCatalogFixture::writeBytesTo(bake, "the bake of c0");
    PhotoCatalogFixture::writeBytesTo(thumb, "the thumbnail of c0");
    fs::create_directory_symlink(data, f.homeDir / "data-alias");
    fs::create_symlink(bake, f.homeDir / "bake-link.jpg");
    fs::create_symlink(data / "baked" / "fresh.jpg", f.homeDir / "dangling-link.jpg");
    // Every file now in the program's folders, byte for byte.
    auto programFiles = [&] {
        std::map<std::string, std::string> files;
        for (const fs::path& own : {data, cache, config, logs})
            for (const auto& e : fs::recursive_directory_iterator(own))
                if (e.is_regular_file() && e.path().filename() != "ORV-diagnostico.log")
                    files[e.path().string()] = *platform::readFile(e.path());
        return files;
    };
    const struct {
        const char* what;
        fs::path name;
    } targets[] = {
        {"a photo's bake", bake},
        {"the catalog", data / "catalog.json"},
        {"a new name in the data folder", data / "baked" / "new.jpg"},
        {"a thumbnail in the cache", thumb},
        {"a new name in the cache", cache / "sheet.jpg"},
        {"the settings", config / "preferences.json"},
        {"the log folder", logs / "sheet.jpg"},
        {"the catalog through a linked folder", f.homeDir / "data-alias" / "catalog.json"},
        {"a link to a bake", f.homeDir / "bake-link.jpg"},
        {"a link to a new name in the data folder", f.homeDir / "dangling-link.jpg"},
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
    const auto before = programFiles();
    ASSERT_EQ(before.count(bake.string()), 1u);
    ASSERT_EQ(before.count((config / "preferences.json").string()), 1u);
    for (const auto& save : saves)
        for (const auto& target : targets) {
            f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.name.string()}});
            EXPECT_EQ(bj::serialize(f.send(save.action, save.params)), bj::serialize(bj::object{{"error", words}}))
                << save.action << " into " << target.what;
            // The panel itself asked the same rule, in the same words.
            const bridge::PanelRequest& panel = f.host->shownPanels.back();
            ASSERT_TRUE(panel.nameRule) << save.action;
            EXPECT_EQ(panel.nameRule(target.name.string()), words) << save.action << " into " << target.what;
            EXPECT_EQ(programFiles(), before) << save.action << " into " << target.what;
            EXPECT_TRUE(f.originalsIntact());
        }
    // The panel's check lets an ordinary name through, and speaks the other
    // refusals in their own words.
    const bridge::PanelRequest panel = f.host->shownPanels.back();
    EXPECT_EQ(panel.nameRule((f.photos / "map.jpg").string()), "");
    EXPECT_EQ(panel.nameRule(f.c0.string()), platform::orvNL(output::kOriginalRule));
    EXPECT_EQ(panel.nameRule("/etc/map.jpg"), platform::orvNL(platform::kExportFolderRule));
}

// Folder exports name their own files: a folder of the program's is refused
// as a folder outside the rule is, so nothing is written there.
TEST(SaveTarget, FolderExportsNeverGoIntoTheProgramsFolders) {
    OriginalsFixture f;
    const fs::path data = platform::dataDir(), baked = data / "baked";
    PhotoCatalogFixture::writeBytesTo(baked / "c0.tiff", "the bake of c0");
    fs::create_directory_symlink(baked, f.homeDir / "baked-alias");
    auto bakedFolder = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(baked)) files[e.path().string()] = *platform::readFile(e.path());
        return files;
    };
    const auto before = bakedFolder();
    for (const fs::path& folder : {baked, f.homeDir / "baked-alias", data}) {
        const std::string dir = folder.string();
        EXPECT_EQ(f.send("checkExportConflicts", {{"dir", dir}, {"photoIds", bj::array{"c0"}}}).at("allowed"), false)
            << dir;
        // An export into a refused folder asks where instead (dismissed here).
        EXPECT_EQ(f.send("exportPhoto", {{"path", f.c0.string()}, {"format", "tiff"}, {"fileName", "c0.tiff"},
                                         {"targetDir", dir}}),
                  (bj::object{{"cancelled", true}}))
            << dir;
        for (const char* action : {"exportBatch", "exportRaw"}) {
            const bj::object reply = f.send(action, {{"photoIds", bj::array{"c0"}}, {"format", "tiff"},
                                                     {"overwriteMode", "overwrite"}, {"targetDir", dir}});
            EXPECT_EQ(reply, (bj::object{{"cancelled", true}})) << action << " into " << dir;
            // The destination panel answering that folder is refused too.
            f.host->scriptedPanels.push_back({.confirmed = true, .paths = {dir}});
            const bj::object chosen = f.send(action, {{"photoIds", bj::array{"c0"}}, {"format", "tiff"},
                                                      {"overwriteMode", "overwrite"}});
            EXPECT_EQ(chosen.at("error"), "carpeta no permitida") << action << " " << bj::serialize(chosen);
            EXPECT_EQ(chosen.at("exported"), 0) << action;
        }
        f.host->scriptedPanels.push_back({.confirmed = true, .paths = {dir}});
        EXPECT_EQ(f.send("chooseExportFolder").at("allowed"), false) << dir;
        EXPECT_EQ(bakedFolder(), before) << dir;
    }
    EXPECT_NE(platform::Prefs::shared().getString("orv_export_dir").value_or(""), baked.string());
    EXPECT_TRUE(f.originalsIntact());
}

// A folder export lands in its folder with the Subfolder row appended, and
// through a link standing at the subfolder's name: that final folder is
// judged, not the one typed. The program's folders are reached as the
// subfolder "Orvane" of their ordinary parents; a link leads out of the
// chosen folder to one the export-folder rule refuses, or into the cache.
// Each is refused in the rule's words, by every folder export and by the
// page's check while the folder is typed, and nothing is written there.
TEST(SaveTarget, FolderExportsAreJudgedWhereTheirSubfolderLands) {
    OriginalsFixture f;
    const fs::path outside = f.home.dir("outside");  // beside the home folder, not in it
    const fs::path exports = f.homeDir / "exports", prints = f.homeDir / "prints";
    fs::create_directories(exports);
    fs::create_directories(prints);
    fs::create_directory_symlink(outside, exports / "outside");
    fs::create_directory_symlink(platform::cacheDir(), exports / "cache");
    fs::create_directory_symlink(prints, exports / "prints");
    auto listing = [](const fs::path& dir) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename() != "ORV-diagnostico.log")
                files[e.path().string()] = *platform::readFile(e.path());
        return files;
    };
    auto untouched = [&] {
        std::map<std::string, std::string> files = listing(outside);
        for (const fs::path& own : {platform::dataDir(), platform::cacheDir(), platform::configDir()})
            files.merge(listing(own));
        return files;
    };
    const std::string programWords = platform::orvNL(output::kProgramFolderRule),
                      folderWords = platform::orvNL(platform::kExportFolderRule);
    const struct {
        const char* what;
        fs::path folder;
        const char* subfolder;
        std::string words;
    } refused[] = {
        {"the data folder as a subfolder", platform::dataDir().parent_path(), "Orvane", programWords},
        {"the settings folder as a subfolder", platform::configDir().parent_path(), "Orvane", programWords},
        {"the cache folder as a subfolder", platform::cacheDir().parent_path(), "Orvane", programWords},
        {"a link out of the home folder", exports, "outside", folderWords},
        {"a link into the cache", exports, "cache", programWords},
    };
    const auto before = untouched();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string dir = c.folder.string();
        const bj::object check =
            f.send("checkExportConflicts", {{"dir", dir}, {"subfolder", c.subfolder}, {"photoIds", bj::array{"c0"}}});
        EXPECT_EQ(check.at("allowed"), false);
        EXPECT_EQ(f.send("exportPhoto", {{"path", f.c0.string()}, {"format", "tiff"}, {"fileName", "c0.tiff"},
                                         {"targetDir", dir}, {"subfolder", c.subfolder}}),
                  (bj::object{{"error", c.words}}));
        for (const char* action : {"exportBatch", "exportRaw"}) {
            bj::object params{{"photoIds", bj::array{"c0"}}, {"format", "tiff"}, {"subfolder", c.subfolder}};
            params["targetDir"] = dir;
            const bj::object given = f.send(action, params);
            EXPECT_EQ(given.at("error"), "carpeta no permitida") << action << " " << bj::serialize(given);
            EXPECT_EQ(given.at("exported"), 0) << action;
            params.erase("targetDir");
            f.host->scriptedPanels.push_back({.confirmed = true, .paths = {dir}});
            const bj::object chosen = f.send(action, params);
            EXPECT_EQ(chosen.at("error"), "carpeta no permitida") << action << " " << bj::serialize(chosen);
        }
        EXPECT_EQ(untouched(), before);
    }
    EXPECT_TRUE(f.originalsIntact());

    // A link to a folder the rule allows is followed, and the files and the
    // answers name the folder itself; a new subfolder is made as always.
    const bj::object batch = f.send("exportBatch", {{"photoIds", bj::array{"c0"}}, {"format", "tiff"},
                                                    {"targetDir", exports.string()}, {"subfolder", "prints"}});
    EXPECT_EQ(batch.at("exported"), 1) << bj::serialize(batch);
    EXPECT_EQ(batch.at("folder").as_string(), prints.string());
    EXPECT_TRUE(fs::is_regular_file(prints / "c0.tiff"));
    const bj::object single = f.send("exportPhoto", {{"path", f.c0.string()}, {"format", "tiff"},
                                                     {"targetDir", exports.string()}, {"subfolder", "new"}});
    EXPECT_EQ(single.at("exported").as_string(), (exports / "new" / "c0.tiff").string()) << bj::serialize(single);
    EXPECT_TRUE(f.originalsIntact());
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// Every name a save panel may answer, up to the most bytes a file name may
// hold and in characters of one to four bytes, is saved by each of the five
// save panels, under exactly that name (the printing map's under the name
// its safe-file-name rule makes of it, at most 120 characters), and nothing
// else is left beside it.
TEST(SaveTarget, EveryNameAPanelMayAnswerIsSaved) {
    OriginalsFixture f;
    const fs::path out = f.homeDir / "saved";
    fs::create_directories(out);
    std::vector<std::string> names;
    for (std::size_t bytes : {244, 255})
        for (const std::string unit : {"a", "\xC3\xA9", "\xF0\x9F\x8E\x9E"}) {
            std::string stem;
            while (stem.size() + unit.size() + 4 <= bytes) stem += unit;
            while (stem.size() + 4 < bytes) stem += "b";
            names.push_back(stem + ".jpg");
        }
    for (const PanelSave& save : f.panelSaves())
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(save.action) + ", " + std::to_string(name.size()) + " bytes: " + name);
            f.host->scriptedPanels.push_back({.confirmed = true, .paths = {(out / name).string()}});
            const bj::object reply = f.send(save.action, save.params);
            EXPECT_FALSE(reply.contains("error")) << bj::serialize(reply);
            const std::string saved =
                std::string(save.action) == "guardarMapa" ? platform::nombreSeguro(name) : name;
            EXPECT_EQ(filesIn(out), std::vector<std::string>{saved});
            for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
        }
    EXPECT_TRUE(f.originalsIntact());
}

}  // namespace
}  // namespace orv::test
