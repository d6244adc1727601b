// The import and thumbnail actions through the bridge, with the real action
// groups and a data folder of the test's own: what reaches the page, in what
// order, and the panels' roads in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/AppBridge.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "platform/queues.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;

struct Recorded : bridge::PageSink {
    std::mutex m;
    std::vector<std::string> lines;  // "reply <id> <json>" or "call <function> <args>"
    void deliverReply(const std::string& id, const std::string& json) override {
        std::lock_guard g(m);
        lines.push_back("reply " + id + " " + json);
    }
    void callPage(const std::string& f, const std::string& args) override {
        std::lock_guard g(m);
        lines.push_back("call " + f + " " + args);
    }
};

struct Fixture {
    test::TempHome home;
    std::shared_ptr<Recorded> sink = std::make_shared<Recorded>();
    std::shared_ptr<bridge::StubHost> host = std::make_shared<bridge::StubHost>();
    std::shared_ptr<bridge::AppBridge> bridge;

    Fixture() {
        bridge = bridge::AppBridge::create(sink, {.host = host});
        bridge->runStartup();
    }
    ~Fixture() { bridge->runQuit(); }
    // Sends one message and runs the main context until it has answered.
    std::string send(const std::string& json, const std::string& id) {
        bridge->receiveText(json);
        platform::mainqueue::runUntil([&] { return replyOf(id).has_value(); });
        return *replyOf(id);
    }
    std::optional<std::string> replyOf(const std::string& id) {
        std::lock_guard g(sink->m);
        for (const auto& l : sink->lines)
            if (l.rfind("reply " + id + " ", 0) == 0) return l.substr(7 + id.size());
        return std::nullopt;
    }
};

std::string message(const std::string& id, const std::string& action, boost::json::object params = {}) {
    params["callbackId"] = id;
    params["action"] = action;
    return *json::write(params);
}

}  // namespace

TEST(ImportActions, ForcedPathsReportProgressBeforeTheReply) {
    Fixture f;
    const fs::path dir = f.home.dir("roll");
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(test::writePng(dir / ("p" + std::to_string(i) + ".png"), test::solidImage(60, 40, 0.4f, 0.4f, 0.4f)).string());
    boost::json::array jp(paths.begin(), paths.end());
    auto reply = json::parse(f.send(message("c1", "importForcePaths", {{"paths", jp}, {"modo", "pos"}}), "c1"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("files").as_array().size(), 3u);

    std::vector<std::string> seen;
    for (const auto& l : f.sink->lines)
        if (l.rfind("call _orvProgress", 0) == 0) seen.push_back(l);
        else if (l.rfind("reply c1 ", 0) == 0) seen.push_back("reply c1");
    EXPECT_EQ(seen, (std::vector<std::string>{"call _orvProgress [1,3]", "call _orvProgress [2,3]",
                                              "call _orvProgress [3,3]", "reply c1"}));

    // The listing knows the new photos as the last import.
    auto listing = json::parse(f.send(message("c2", "getCatalog"), "c2"));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->at("lastImportIds").as_array().size(), 3u);
    const std::string thumb(listing->at("photos").as_array()[0].at("thumbnail").as_string());

    // The thumbnail is served from its folder; anything else is not.
    auto served = json::parse(f.send(message("c3", "getThumbnailBase64", {{"path", thumb}}), "c3"));
    EXPECT_EQ(served->at("data").as_string().subview().substr(0, 23), "data:image/jpeg;base64,");
    EXPECT_EQ(f.send(message("c4", "getThumbnailBase64", {{"path", paths[0]}}), "c4"), R"({"data":""})");
}

TEST(ImportActions, DroppedFoldersAreWalkedAndDismissedPanelsAnswerEmpty) {
    Fixture f;
    const fs::path dir = f.home.dir("drop/sub/deeper");
    test::writePng(dir / "x.png", test::solidImage(60, 40, 0.4f, 0.4f, 0.4f));
    auto reply = json::parse(f.send(
        message("d1", "importDroppedPaths", {{"paths", boost::json::array{f.home.dir("drop").string()}}}), "d1"));
    EXPECT_EQ(reply->at("files").as_array().size(), 1u);
    // A list holding a number counts as no list at all.
    auto none = json::parse(f.send(message("d2", "importDroppedPaths", {{"paths", boost::json::array{"a.jpg", 1}}}), "d2"));
    EXPECT_TRUE(none->at("files").as_array().empty());

    EXPECT_EQ(f.send(message("d3", "importPhotos"), "d3"), R"({"files":[]})");
    EXPECT_EQ(f.send(message("d4", "importFolder"), "d4"), R"({"files":[]})");
    ASSERT_EQ(f.host->shownPanels.size(), 2u);
    EXPECT_EQ(f.host->shownPanels[0].title, platform::orvNL("Importar fotos o carpetas"));
    EXPECT_EQ(f.host->shownPanels[1].title, platform::orvNL("Importar carpeta"));
    EXPECT_TRUE(f.host->shownPanels[0].allowsMultiple);
    EXPECT_FALSE(f.host->shownPanels[1].chooseFiles);

    // A confirmed folder panel imports what lies below the folder.
    f.host->scriptedPanels.push_back({true, {f.home.dir("drop").string()}});
    auto viaPanel = json::parse(f.send(message("d5", "importFolder", {{"modo", "pos"}}), "d5"));
    EXPECT_EQ(viaPanel->at("duplicates").as_array().size(), 1u);  // x.png is already in the catalog
}

// The import panels open on a real folder, where a typed path is taken: the
// pictures folder (the home folder without one) until an import was chosen,
// then where that choice lay, for as long as that folder exists.
TEST(ImportActions, PanelsOpenOnARealFolderThenWhereTheLastChoiceLay) {
    Fixture f;
    const fs::path rolls = f.home.dir("rolls");
    test::writePng(f.home.dir("rolls/r1") / "x.png", test::solidImage(60, 40, 0.4f, 0.4f, 0.4f));
    const std::string first = fs::is_directory(platform::picturesDir()) ? platform::picturesDir().string()
                                                                         : platform::homeDir().string();
    f.send(message("p1", "importFolder"), "p1");
    f.host->scriptedPanels.push_back({true, {(rolls / "r1").string()}});
    f.send(message("p2", "importFolder"), "p2");
    f.send(message("p3", "importPhotos"), "p3");
    fs::remove_all(rolls);
    f.send(message("p4", "importPhotos"), "p4");
    ASSERT_EQ(f.host->shownPanels.size(), 4u);
    const std::vector<std::string> opened = {f.host->shownPanels[0].startFolder, f.host->shownPanels[1].startFolder,
                                             f.host->shownPanels[2].startFolder, f.host->shownPanels[3].startFolder};
    EXPECT_EQ(opened, (std::vector<std::string>{first, first, rolls.string(), first}));
    EXPECT_TRUE(fs::is_directory(first));
}

// A dropped file whose name is not UTF-8 comes back from the page as escapes
// (its text as JSON.stringify writes it); the import finds that very file and
// lists it as refused, beside the files it imports.
TEST(ImportActions, DroppedNameThatIsNotUtf8IsRefusedByName) {
    Fixture f;
    const fs::path dir = f.home.dir("drop-bytes");
    const fs::path odd = dir / "raro\xFF.png";
    test::writePng(odd, test::solidImage(60, 40, 0.4f, 0.4f, 0.4f));
    test::writePng(dir / "ok.png", test::solidImage(60, 40, 0.5f, 0.5f, 0.5f));
    const std::string text = *json::writeKeepingBytes(boost::json::object{
        {"callbackId", "b1"}, {"action", "importDroppedPaths"},
        {"paths", boost::json::array{odd.string(), (dir / "ok.png").string()}}, {"modo", "pos"}});
    ASSERT_NE(text.find("raro\\udcff.png"), std::string::npos);
    auto reply = json::parse(f.send(text, "b1"));
    ASSERT_TRUE(reply && reply->is_object());
    EXPECT_FALSE(reply->as_object().contains("error"));
    EXPECT_EQ(reply->at("files").as_array().size(), 1u);
    const auto& refused = reply->at("rechazados").as_array();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(std::string(refused[0].at("path").as_string()), json::sanitizeUtf8(odd.string()));
}

TEST(ImportActions, ReviewBatchRefreshAndCheck) {
    Fixture f;
    EXPECT_EQ(f.send(message("a1", "auditarClasificacion"), "a1"), R"({"sospechosas":[]})");
    EXPECT_EQ(f.send(message("a2", "setNegativeBatch", {{"photoIds", boost::json::array{"nope"}}}), "a2"),
              R"({"hechas":0})");
    EXPECT_EQ(f.send(message("a3", "refreshThumbnail", {{"photoId", "nope"}}), "a3"), R"({"error":"not_found"})");
    auto listing = json::parse(f.send(message("a4", "ensureThumbnails"), "a4"));
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->at("photos").as_array().empty());
}
