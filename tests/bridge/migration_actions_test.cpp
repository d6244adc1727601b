// The pending list between the two migration actions, in-process with
// scripted panels: a dismissed panel or a refused catalog keeps it, a second
// reading replaces it, the import empties it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "bridge/AppBridge.h"
#include "platform/json.h"
#include "platform/queues.h"
#include "tests/support/LrcatFixture.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/not_files.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;

struct Replies : bridge::PageSink {
    std::mutex m;
    std::map<std::string, std::string> byId;
    void deliverReply(const std::string& id, const std::string& json) override {
        std::lock_guard g(m);
        byId[id] = json;
    }
    void callPage(const std::string&, const std::string&) override {}
};

struct Fixture {
    test::TempHome home;
    std::shared_ptr<Replies> sink = std::make_shared<Replies>();
    std::shared_ptr<bridge::StubHost> host = std::make_shared<bridge::StubHost>();
    std::shared_ptr<bridge::AppBridge> bridge;
    int next = 0;

    Fixture() {
        bridge = bridge::AppBridge::create(sink, {.host = host});
        bridge->runStartup();
    }
    ~Fixture() { bridge->runQuit(); }
    bj::value send(const std::string& action, bj::object params = {}) {
        const std::string id = "m" + std::to_string(++next);
        params["callbackId"] = id;
        params["action"] = action;
        bridge->receiveText(*json::write(params));
        platform::mainqueue::runUntil([&] {
            std::lock_guard g(sink->m);
            return sink->byId.count(id) > 0;
        });
        std::lock_guard g(sink->m);
        return *json::parse(sink->byId.at(id));
    }
    void panelAnswers(const fs::path& p) { host->scriptedPanels.push_back({true, {p.string()}}); }
};

std::set<std::string> filenames(const bj::value& importReply) {
    std::set<std::string> names;
    for (const auto& f : importReply.at("files").as_array()) names.insert(std::string(f.at("filename").as_string()));
    return names;
}

TEST(MigrationActions, PendingListSurvivesDismissalAndRefusalAndIsReplacedByANewReading) {
    Fixture f;
    const fs::path photos = f.home.dir("fotos");
    const auto img = test::solidImage(40, 30, 0.5f, 0.5f, 0.5f);
    const fs::path dir = f.home.dir("catalogs");
    auto catalogOf = [&](const std::string& name, const std::vector<std::string>& files) {
        test::LrcatBuilder lr(dir / name);
        for (const auto& file : files) lr.photo(test::writePng(photos / file, img));
        return dir / name;
    };
    const fs::path first = catalogOf("first.lrcat", {"a.png", "b.png"});
    const fs::path second = catalogOf("second.lrcat", {"c.png"});
    const fs::path third = catalogOf("third.lrcat", {"e.png"});
    const fs::path open = catalogOf("open.lrcat", {"d.png"});
    std::ofstream(dir / "open.lrcat-wal") << "unwritten frames";

    f.panelAnswers(first);
    EXPECT_EQ(f.send("lrElegirCatalogo").at("nuevas"), 2);
    EXPECT_EQ(*json::write(f.send("lrElegirCatalogo")), R"({"cancelado":true})");  // dismissed
    f.panelAnswers(open);
    EXPECT_EQ(f.send("lrElegirCatalogo").at("error"),
              "El catálogo está abierto en Lightroom o no se cerró bien: ciérralo y vuelve a intentarlo.");
    EXPECT_EQ(f.host->shownPanels.back().allowedExtensions, std::vector<std::string>{"lrcat"});
    EXPECT_FALSE(f.host->shownPanels.back().allowsMultiple);
    EXPECT_EQ(filenames(f.send("lrImportar", {{"modo", "pos"}})), (std::set<std::string>{"a.png", "b.png"}));

    // Already imported: nothing new, nothing pending.
    f.panelAnswers(first);
    auto again = f.send("lrElegirCatalogo");
    EXPECT_EQ(again.at("nuevas"), 0);
    EXPECT_EQ(again.at("yaEstaba"), 2);
    EXPECT_EQ(*json::write(f.send("lrImportar")), R"({"files":[]})");

    // Two readings before an import: only the second one's photos come in.
    f.panelAnswers(third);
    EXPECT_EQ(f.send("lrElegirCatalogo").at("nuevas"), 1);
    f.panelAnswers(second);
    f.send("lrElegirCatalogo");
    EXPECT_EQ(filenames(f.send("lrImportar")), std::set<std::string>{"c.png"});
    EXPECT_EQ(*json::write(f.send("lrImportar")), R"({"files":[]})");
}

}  // namespace

namespace {

// Paths the file system would read differently from the catalog: one with a
// NUL (cut short it names a file that exists) counts as missing; one that is
// not UTF-8 is summarised in readable JSON and refused by the import.
TEST(MigrationActions, PathsWithNulOrBadUtf8AreNeverImportedAsSomethingElse) {
    Fixture f;
    const fs::path photos = f.home.dir("fotos");
    const auto img = test::solidImage(40, 30, 0.5f, 0.5f, 0.5f);
    test::writePng(photos / "a.png", img);
    test::writePng(photos / "bad\xff.png", img);
    const fs::path catalog = f.home.dir("catalogs") / "odd.lrcat";
    {
        test::LrcatBuilder lr(catalog);
        auto folder = lr.folder(lr.root(photos.string() + "/"), "");
        lr.image(lr.file(folder, std::string("a.png\0.hidden", 13), ""), {});
        lr.image(lr.file(folder, "bad\xff", "png"), {});
    }
    f.panelAnswers(catalog);
    auto summary = f.send("lrElegirCatalogo");
    EXPECT_EQ(summary.at("faltan"), 1);
    EXPECT_EQ(summary.at("nuevas"), 1);
    EXPECT_EQ(summary.at("faltanDonde"), (bj::array{photos.string() + " (1)"}));
    auto imported = f.send("lrImportar");
    EXPECT_TRUE(imported.at("files").as_array().empty());
    ASSERT_TRUE(imported.as_object().contains("rechazados")) << *json::write(imported);
    EXPECT_EQ(imported.at("rechazados").as_array().size(), 1u);
}

}  // namespace

namespace {

// Catalogs chosen in the panel that are FIFOs, or whose journal is one, each
// answer the opening error at once; eight of them at a time never take the
// workers the other actions need.
TEST(MigrationActions, CatalogsThatAreNotFilesAnswerAtOnceAndLeaveTheQueueFree) {
    Fixture f;
    const fs::path dir = f.home.dir("catalogs");
    std::vector<fs::path> fifos;
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        fs::path catalog = dir / ("c" + std::to_string(i) + ".lrcat");
        fs::path fifo = catalog;
        if (i % 2) {
            test::LrcatBuilder(catalog).photo("/p/r/a.dng");
            fifo += "-journal";
        }
        ASSERT_TRUE(test::makeFifo(fifo));
        fifos.push_back(fifo);
        f.panelAnswers(catalog);
        ids.push_back("lr" + std::to_string(i));
        f.bridge->receiveText(*json::write(bj::object{{"action", "lrElegirCatalogo"}, {"callbackId", ids.back()}}));
    }
    ids.push_back("search");
    f.bridge->receiveText(*json::write(bj::object{{"action", "reconectarBuscar"}, {"callbackId", "search"}}));
    auto answered = [&] {
        std::lock_guard g(f.sink->m);
        for (const auto& id : ids)
            if (!f.sink->byId.count(id)) return false;
        return true;
    };
    // A watch that lets every held reader go after a generous wait (every
    // answer comes in milliseconds when nothing is held), so a regression
    // fails instead of hanging.
    std::promise<void> finished;
    std::atomic<bool> held{false};
    std::thread watch([&, done = finished.get_future()] {
        if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
        held = true;
        for (const auto& fifo : fifos) test::releaseFifo(fifo);
        platform::mainqueue::post([] {});
    });
    platform::mainqueue::runUntil(answered);
    finished.set_value();
    watch.join();
    ASSERT_FALSE(held) << "actions stayed unanswered until the FIFOs were let go";
    std::lock_guard g(f.sink->m);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f.sink->byId.at(ids[std::size_t(i)]), R"({"error":"No se pudo abrir el catálogo."})") << i;
    EXPECT_EQ(json::parse(f.sink->byId.at("search"))->at("total"), 0);
}

}  // namespace
