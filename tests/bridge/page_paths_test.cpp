// Every action that takes a folder or a file from the page refuses a relative
// path in words, before anything is done with it, whatever the working
// folder holds: orv-dispatch is started in a folder where each relative name
// leads to something real (a folder of pictures, a picture), so a path
// followed from there would be acted on, and recorded as it stands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/json.h"
#include "platform/lang.h"
#include "platform/sanitize.h"
#include "tests/bridge/DispatchRun.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/TreePaths.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using test::msg;

// orv-dispatch run with `cwd` as its working folder.
test::DispatchResult runIn(const fs::path& cwd, const std::vector<bj::object>& messages) {
    const fs::path in = cwd.parent_path() / "in.jsonl", out = cwd.parent_path() / "out.jsonl";
    {
        std::ofstream f(in);
        for (const auto& m : messages) f << *json::write(m) << "\n";
    }
    const std::string command = "cd '" + cwd.string() + "' && env -u ORV_TEST_PANEL_ANSWER '" +
                                fs::absolute(test::inBuildTree(ORV_DISPATCH_PATH)).string() + "' < '" + in.string() +
                                "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return test::readDispatchOutput(out);
}

}  // namespace

TEST(PagePaths, EveryActionRefusesARelativePathInWordsAndKeepsNothing) {
    test::TempHome home;
    // The working folder, inside the home folder (where exports may go): a
    // picture folder "fotos" with a picture in it, and a picture of its own,
    // all of them reachable by a relative name.
    const fs::path cwd = home.root() / "home" / "trabajo" / "dentro";
    fs::create_directories(cwd / "fotos");
    fs::create_directories(cwd.parent_path() / "x");
    const imaging::Image picture = test::gradientImage(64, 48);
    test::writePng(cwd / "fotos" / "a.png", picture);
    test::writePng(cwd / "cap.png", picture);

    // Each action with its path member; the other members as the page sends them.
    struct Case {
        const char* action;
        const char* member;
        bool list = false;
        bj::object others = {};
    };
    const fs::path exports = home.root() / "home" / "salida";  // where exports may go
    fs::create_directories(exports);
    const bj::object negative{{"filmStock", "generic"}, {"isNegative", true}};
    const Case cases[] = {
        {"tetherStart", "folder", false, {{"filmStock", "generic"}}},
        {"importDroppedPaths", "paths", true, {{"modo", "auto"}}},
        {"importForcePaths", "paths", true, {{"modo", "pos"}}},
        {"exportPhoto", "targetDir", false, {{"path", (cwd / "cap.png").string()}, {"format", "jpeg"}}},
        {"exportPhoto", "path", false, {{"targetDir", exports.string()}, {"format", "jpeg"}}},
        {"exportBatch", "targetDir", false, {{"photoIds", bj::array{"x"}}}},
        {"exportRaw", "targetDir", false, {{"photoIds", bj::array{"x"}}}},
        {"checkExportConflicts", "dir", false, {{"photoIds", bj::array{"x"}}}},
        {"reconectarAplicar", "carpeta"},
        {"fastPreview", "path", false, negative},
        {"tetherPreviewLarge", "path", false, {{"id", "x"}}},
        {"previewFile", "path"},
        {"previewPolaridades", "path"},
        {"sampleColor", "path", false, negative},
        {"bakeEdits", "path", false, negative},
        {"baseNegativo", "path"},
        {"muestrearBase", "path", false, {{"x", 0.5}, {"y", 0.5}}},
        {"setConvFrame", "path", false, {{"frame", bj::array{0.1, 0.1, 0.8, 0.8}}}},
        {"tagPhoto", "path"},
        {"getThumbnailBase64", "path"},
    };
    // Folders and files alike: each names something real from the working folder.
    const char* relatives[] = {".", "fotos", "fotos/a.png", "cap.png", "../x", "./cap.png"};

    std::vector<bj::object> messages;
    std::vector<std::string> asked;
    for (const Case& c : cases) {
        for (const char* path : relatives) {
            bj::object m = c.others;
            if (c.list) m[c.member] = bj::array{path};
            else m[c.member] = path;
            const std::string id = std::string(c.action) + "/" + c.member + "=" + path;
            messages.push_back(msg(id, c.action, m));
            asked.push_back(id);
        }
    }
    // A list with one relative path among full ones is refused whole.
    messages.push_back(msg("mixed", "importForcePaths",
                           {{"paths", bj::array{(cwd / "cap.png").string(), "fotos/a.png"}}, {"modo", "pos"}}));
    asked.push_back("mixed");
    messages.push_back(msg("catalog", "getCatalog"));
    const test::DispatchResult r = runIn(cwd, messages);

    const std::string words = *json::write(bj::object{{"error", platform::orvNL(platform::kFullPathRule)}});
    for (const std::string& id : asked) {
        ASSERT_TRUE(r.replies.contains(id)) << id << "\n" << r.output;
        EXPECT_EQ(*json::write(r.replies.at(id)), words) << id;
    }
    // Nothing was taken in or written.
    const bj::value& catalog = r.replies.at("catalog");
    ASSERT_TRUE(catalog.is_object()) << r.output;
    EXPECT_TRUE(catalog.at("photos").as_array().empty()) << *json::write(catalog);
    EXPECT_TRUE(fs::is_empty(cwd.parent_path() / "x"));
    EXPECT_TRUE(fs::is_empty(exports));

    // The same picture by its full path is taken in, and kept by that path.
    const test::DispatchResult full =
        runIn(cwd, {msg("imp", "importForcePaths", {{"paths", bj::array{(cwd / "cap.png").string()}}, {"modo", "pos"}})});
    const bj::array& files = full.replies.at("imp").at("files").as_array();
    ASSERT_EQ(files.size(), 1u) << full.output;
    EXPECT_EQ(files[0].at("path").as_string(), (cwd / "cap.png").string());
}
