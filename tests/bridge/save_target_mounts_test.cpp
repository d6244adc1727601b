// The program's own folders reached by a name of another place: a bind
// mount shows the very same folder at a second path, which neither the
// path's spelling nor its links tell apart. Every save the photographer
// points there (the five save panels, the folder exports with and without a
// subfolder, the camera's save folder, the watched folder) is refused by
// the folder's identity, and nothing of the program's changes. The mounts
// are real, made in a private mount namespace of the test's own.
#include "tests/bridge/SaveTargetFixture.h"

#include <gtest/gtest.h>

#include <map>

#include "output/ExportTargets.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "tests/support/PrivateMounts.h"
#include "tether/SaveFolder.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::test {
namespace {

TEST(SaveTargetMounts, EverySaveThroughABindMountOfTheProgramsFoldersIsRefused) {
    ORV_TEST_IN_PRIVATE_MOUNTS();
    OriginalsFixture f;
    const fs::path data = platform::dataDir(), cache = platform::cacheDir(), config = platform::configDir();
    PhotoCatalogFixture::writeBytesTo(data / "baked" / "c0.tiff", "the bake of c0");
    PhotoCatalogFixture::writeBytesTo(cache / "previas" / "c0.png", "the preview of c0");
    // The data and settings folders under names of the photographer's own;
    // the cache as a folder "Orvane" in an ordinary folder, for the
    // Subfolder row to reach.
    const fs::path dataMirror = f.homeDir / "mirror", configMirror = f.homeDir / "settings",
                   shared = f.homeDir / "shared", cacheMirror = shared / "Orvane";
    std::string why;
    ASSERT_TRUE(bindMount(data, dataMirror, why)) << why;
    ASSERT_TRUE(bindMount(config, configMirror, why)) << why;
    ASSERT_TRUE(bindMount(cache, cacheMirror, why)) << why;
    ASSERT_TRUE(fs::is_regular_file(dataMirror / "baked" / "c0.tiff"));
    ASSERT_TRUE(fs::is_regular_file(configMirror / "preferences.json"));

    auto programFiles = [&] {
        std::map<std::string, std::string> files;
        for (const fs::path& own : {data, cache, config})
            for (const auto& e : fs::recursive_directory_iterator(own))
                if (e.is_regular_file() && e.path().filename() != "ORV-diagnostico.log")
                    files[e.path().string()] = *platform::readFile(e.path());
        return files;
    };
    const auto before = programFiles();
    const std::string words = platform::orvNL(output::kProgramFolderRule);

    // The five save panels, over files of the program's and beside them.
    const struct {
        const char* what;
        fs::path name;
    } targets[] = {
        {"a photo's bake", dataMirror / "baked" / "c0.tiff"},
        {"the catalog", dataMirror / "catalog.json"},
        {"a new name beside the bakes", dataMirror / "baked" / "new.jpg"},
        {"the settings", configMirror / "preferences.json"},
        {"a preview in the cache", cacheMirror / "previas" / "c0.png"},
    };
    for (const PanelSave& save : f.panelSaves())
        for (const auto& target : targets) {
            SCOPED_TRACE(std::string(save.action) + " over " + target.what);
            f.host->scriptedPanels.push_back({.confirmed = true, .paths = {target.name.string()}});
            EXPECT_EQ(f.send(save.action, save.params), (bj::object{{"error", words}}));
            const bridge::PanelRequest& panel = f.host->shownPanels.back();
            ASSERT_TRUE(panel.nameRule);
            EXPECT_EQ(panel.nameRule(target.name.string()), words);
            EXPECT_EQ(programFiles(), before);
        }

    // Folder exports: into a mirror, and into a folder whose subfolder is one.
    const bj::object batch{{"photoIds", bj::array{"c0"}}, {"format", "tiff"}, {"overwriteMode", "overwrite"}};
    const struct {
        fs::path folder;
        std::string subfolder;
    } folders[] = {{dataMirror / "baked", ""}, {configMirror, ""}, {shared, "Orvane"}, {dataMirror, "baked"}};
    for (const auto& into : folders) {
        SCOPED_TRACE(into.folder.string() + " + " + into.subfolder);
        const std::string dir = into.folder.string();
        EXPECT_EQ(f.send("checkExportConflicts",
                         {{"dir", dir}, {"subfolder", into.subfolder}, {"photoIds", bj::array{"c0"}}})
                      .at("allowed"),
                  false);
        const bj::object single = f.send("exportPhoto", {{"path", f.c0.string()}, {"format", "tiff"},
                                                         {"fileName", "c0.tiff"}, {"targetDir", dir},
                                                         {"subfolder", into.subfolder}});
        EXPECT_FALSE(single.contains("exported")) << bj::serialize(single);
        for (const char* action : {"exportBatch", "exportRaw"}) {
            bj::object params = batch;
            params["targetDir"] = dir;
            params["subfolder"] = into.subfolder;
            const bj::object reply = f.send(action, params);
            EXPECT_EQ(reply.if_contains("exported") ? reply.at("exported").as_int64() : 0, 0)
                << action << " " << bj::serialize(reply);
            // The destination panel answering the folder is judged the same.
            f.host->scriptedPanels.push_back({.confirmed = true, .paths = {dir}});
            params.erase("targetDir");
            const bj::object chosen = f.send(action, params);
            EXPECT_EQ(chosen.at("error"), "carpeta no permitida") << action << " " << bj::serialize(chosen);
        }
        EXPECT_EQ(programFiles(), before);
    }

    // The camera's save folder and the watched folder.
    for (const fs::path& folder : {cacheMirror / "previas", dataMirror}) {
        SCOPED_TRACE(folder.string());
        f.host->scriptedPanels.push_back({.confirmed = true, .paths = {folder.string()}});
        EXPECT_EQ(f.send("tetherSonyPickSaveDir"), (bj::object{{"error", words}}));
        EXPECT_FALSE(platform::Prefs::shared().getString(tether::kSaveDirPref));
        EXPECT_EQ(f.send("tetherStart", {{"folder", folder.string()}}).at("error"), "carpeta_del_programa");
    }
    EXPECT_EQ(programFiles(), before);
    EXPECT_TRUE(f.originalsIntact());
}

}  // namespace
}  // namespace orv::test
