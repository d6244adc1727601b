// The catalog held by another copy at work when this session starts: every
// page action that changes the catalog answers as it always does, and says
// beside it that the change is kept but not written (never an "error",
// which the page takes as a failure); once the other copy lets go, all of
// it is in catalog.json and folders.json, and replies say nothing more.
#include <gtest/gtest.h>

#include "library/tags/Tags.h"
#include "platform/files.h"
#include "tests/bridge/DispatchRun.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/support/CatalogLockHolderChild.h"
#include "tests/support/pump_until.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace orv;
using test::PhotoCatalogFixture;
namespace bj = boost::json;
namespace fs = std::filesystem;

bj::object photo(const char* id) {
    return bj::object{{"id", id}, {"path", std::string("/nowhere/") + id + ".tif"}, {"filename", std::string(id) + ".tif"}};
}

std::optional<std::string> fileText(const fs::path& p) { return platform::readFile(p); }

std::optional<bj::object> catalogFile() {
    auto text = fileText(PhotoCatalogFixture::dataDir() / "catalog.json");
    auto v = json::parse(text.value_or(""));
    if (!v || !v->is_object()) return std::nullopt;
    return v->as_object();
}

const bj::object* recordIn(const bj::object& catalog, std::string_view id) {
    for (const auto& p : catalog.at("photos").as_array())
        if (p.at("id") == bj::string(id)) return &p.as_object();
    return nullptr;
}

TEST(CatalogLockHolder, EveryActionThatChangesTheCatalogSaysItIsKeptNotWrittenUntilTheLockIsOurs) {
    PhotoCatalogFixture f;
    fs::create_directories(PhotoCatalogFixture::dataDir());
    test::LockHolder holder(PhotoCatalogFixture::dataDir(), false);
    f.start(bj::array{photo("A"), photo("B"), photo("C"), photo("D"), photo("E")});
    ASSERT_TRUE(f.catalog().writesRefused());
    // Nothing kept yet: an action that changed nothing (a relink whose panel
    // was dismissed) says nothing of saving.
    EXPECT_EQ(f.send("reconectarAplicar"), (bj::object{{"cancelled", true}}));

    const bj::object folder = f.send("createFolder", {{"name", "Verano"}});
    ASSERT_TRUE(folder.contains("id")) << bj::serialize(folder);
    const std::string folderId(folder.at("id").as_string());
    struct Row {
        const char* action;
        bj::object params;
        const char* member;  // of the action's own reply, kept beside the note
    } rows[] = {
        {"updatePhotoMeta", {{"photoId", "A"}, {"field", "rating"}, {"value", "4"}}, "updated"},
        {"setPhotoTags", {{"photoId", "B"}, {"tags", bj::array{"mar"}}}, "ok"},
        {"etiquetarFotos", {{"ids", bj::array{"C"}}, {"poner", bj::array{"sol"}}}, nullptr},
        {"asignarCarrete", {{"ids", bj::array{"C"}}, {"roll", "R7"}}, "n"},
        {"setConvParams", {{"photoId", "B"}, {"exposure", 0.5}}, "ok"},
        {"assignFolder", {{"photoId", "A"}, {"folderId", folderId}}, nullptr},
        {"renameFolder", {{"folderId", folderId}, {"name", "Invierno"}}, "renamed"},
        {"duplicatePhoto", {{"photoId", "A"}}, "id"},
        {"deletePhoto", {{"photoId", "D"}}, "deleted"},
        {"deletePhotos", {{"photoIds", bj::array{"E"}}}, "deleted"},
    };
    std::string duplicateId;
    for (const Row& row : rows) {
        const bj::object reply = f.send(row.action, row.params);
        ASSERT_TRUE(reply.contains("saved")) << row.action << " " << bj::serialize(reply);
        EXPECT_EQ(reply.at("saved"), bj::value(false)) << row.action;
        EXPECT_FALSE(reply.contains("error")) << row.action << " " << bj::serialize(reply);
        EXPECT_NE(reply.at("notSaved").as_string().find("Kept, not yet written: another copy (pid " +
                                                         std::to_string(holder.pid()) + ")"),
                  bj::string::npos)
            << row.action << " " << bj::serialize(reply);
        if (row.member) {
            EXPECT_TRUE(reply.contains(row.member)) << row.action << " " << bj::serialize(reply);
        }
        if (std::string_view(row.action) == "duplicatePhoto") duplicateId = reply.at("id").as_string();
    }
    EXPECT_TRUE(folder.contains("saved")) << "createFolder says it too: " << bj::serialize(folder);
    // A failure changed nothing and reads as it always did; an action that
    // only reads says nothing of saving.
    EXPECT_EQ(f.send("updatePhotoMeta", {{"photoId", "ghost"}, {"field", "rating"}, {"value", "1"}}),
              (bj::object{{"error", "Photo not found"}}));
    EXPECT_FALSE(f.send("rollReferenceInfo", {{"photoId", "A"}}).contains("saved"));
    // Nothing of it is on disk yet.
    EXPECT_EQ(recordIn(*catalogFile(), "A")->if_contains("rating"), nullptr);

    holder.letGo();
    ASSERT_TRUE(test::pumpUntil([&] {
        auto c = catalogFile();
        return c && recordIn(*c, "A") && recordIn(*c, "A")->contains("rating");
    })) << "what the session made is written once the lock is ours";
    const bj::object written = *catalogFile();
    EXPECT_EQ(recordIn(written, "A")->at("rating"), bj::value(4));
    EXPECT_EQ(library::tags::tagListOf(*recordIn(written, "B"), "tags"), std::vector<std::string>{"mar"});
    EXPECT_EQ(recordIn(written, "C")->at("roll"), bj::value("R7"));
    EXPECT_TRUE(recordIn(written, "B")->contains("convParams"));
    EXPECT_EQ(recordIn(written, "A")->at("folder"), bj::value(folderId));
    EXPECT_NE(recordIn(written, duplicateId), nullptr);
    EXPECT_EQ(recordIn(written, "D"), nullptr);
    EXPECT_EQ(recordIn(written, "E"), nullptr);
    const auto folders = [] { return fileText(PhotoCatalogFixture::dataDir() / "folders.json").value_or(""); };
    EXPECT_TRUE(test::pumpUntil([&] { return folders().find("Invierno") != std::string::npos; })) << folders();

    EXPECT_EQ(f.send("updatePhotoMeta", {{"photoId", "A"}, {"field", "rating"}, {"value", "5"}}),
              (bj::object{{"updated", true}}));
    EXPECT_EQ(f.send("setPhotoTags", {{"photoId", "B"}, {"tags", bj::array{"rio"}}}), (bj::object{{"ok", true}}));
}

// A launch that finds the catalog held by a copy whose quit has ended (a
// share keeps its process) tells the page while it waits, in both
// languages, and takes the words back once the catalog is its own.
TEST(CatalogLockHolder, ALaunchWaitingForTheClosingCopySaysSoUntilItHoldsTheCatalog) {
    test::TempHome home;
    const fs::path dir = platform::dataDir();
    fs::create_directories(dir);
    PhotoCatalogFixture::writeBytesTo(dir / "catalog.json", R"({"photos":[{"id":"A","path":"/a.tif"}]})");
    test::LockHolder holder(dir, true);
    std::thread answers([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        holder.letGo();
    });
    const auto result = test::runDispatch({test::msg("s", "saveCatalog")}, home.dir("work"));
    answers.join();
    ASSERT_EQ(result.replies.count("s"), 1u) << result.output;
    EXPECT_EQ(result.replies.at("s"), (bj::value(bj::object{{"saved", true}}))) << result.output;
    std::vector<bj::value> said;
    for (std::istringstream lines(result.output); !lines.eof();) {
        std::string line;
        std::getline(lines, line);
        auto v = json::parse(line);
        if (v && v->is_object() && v->as_object().if_contains("call") &&
            v->at("call") == bj::string("_orvEsperandoCatalogo"))
            said.push_back(v->at("args"));
    }
    ASSERT_EQ(said.size(), 2u) << result.output;
    const bj::object& words = said[0].as_array().at(1).as_object();
    EXPECT_EQ(words.at("en"), bj::value("Waiting for the copy of Orvane that is closing to let go of the catalog…"));
    EXPECT_EQ(words.at("es"), bj::value("Esperando a que la copia de Orvane que se está cerrando suelte el catálogo…"));
    EXPECT_EQ(said[1], (bj::value(bj::array{nullptr}))) << "the words are taken back once the catalog is held";
}


// A catalog.lock that is a folder refuses the catalog for a reason of its
// own: every reply of a change says that reason, never another copy, and
// promises no later save; saving says it as its error.
TEST(CatalogLockHolder, ALockThatIsAFolderSaysItsOwnReasonInEveryReply) {
    PhotoCatalogFixture f;
    const fs::path lock = PhotoCatalogFixture::dataDir() / "catalog.lock";
    fs::create_directories(lock);
    f.start(bj::array{photo("A"), photo("B")});
    ASSERT_TRUE(f.catalog().writesRefused());
    const std::string reason = lock.string() + ": it is a folder";
    const std::pair<const char*, bj::object> changes[] = {
        {"updatePhotoMeta", {{"photoId", "A"}, {"field", "rating"}, {"value", "4"}}},
        {"setPhotoTags", {{"photoId", "B"}, {"tags", bj::array{"mar"}}}},
        {"createFolder", {{"name", "Verano"}}},
        {"deletePhoto", {{"photoId", "B"}}},
        // Its listing too, as it may have changed records.
        {"ensureThumbnails", {}},
    };
    for (const auto& [action, params] : changes) {
        const bj::object reply = f.send(action, params);
        SCOPED_TRACE(std::string(action) + " " + bj::serialize(reply));
        ASSERT_TRUE(reply.contains("notSaved"));
        const std::string said(reply.at("notSaved").as_string());
        EXPECT_NE(said.find(reason), std::string::npos);
        EXPECT_EQ(said.find("another copy"), std::string::npos);
        EXPECT_EQ(said.find("as soon as"), std::string::npos);
        EXPECT_EQ(reply.at("savedLater"), bj::value(false));
        EXPECT_NE(std::string(reply.at("notSavedWhy").at("es").as_string()).find(lock.string() + ": es una carpeta"),
                  std::string::npos);
        if (std::string_view(action) == "ensureThumbnails") EXPECT_TRUE(reply.contains("photos"));
    }
    const bj::object saved = f.send("saveCatalog");
    EXPECT_EQ(saved.at("saved"), bj::value(false)) << bj::serialize(saved);
    EXPECT_NE(std::string(saved.at("error").as_string()).find(reason), std::string::npos) << bj::serialize(saved);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(lock)));
}

// Quitting with a change kept while another copy holds the catalog: the
// quit waits for it within its bound, said to the page; a copy that lets
// go meanwhile gets the change written, one that does not leaves words, in
// both languages, of what was not written.
TEST(CatalogLockHolder, AQuitWithAChangeKeptWaitsForTheCatalogAndSaysWhatWasNotWritten) {
    for (const bool letsGo : {true, false}) {
        SCOPED_TRACE(letsGo ? "the other copy lets go while the quit waits" : "the other copy holds on");
        test::TempHome home;
        const fs::path dir = platform::dataDir();
        fs::create_directories(dir);
        PhotoCatalogFixture::writeBytesTo(dir / "catalog.json", R"({"photos":[{"id":"A","path":"/a.tif"}]})");
        test::LockHolder holder(dir, false);
        const fs::path work = home.dir("work");
        std::atomic<bool> done{false};
        // Let go only once the change was answered, so the quit is what waits.
        std::thread other([&] {
            while (letsGo && !done.load()) {
                std::ifstream out(work / "dispatch-out.jsonl");
                std::stringstream text;
                text << out.rdbuf();
                if (text.str().find("\"callbackId\":\"t\"") != std::string::npos) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    holder.letGo();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const auto result =
            test::runDispatch({test::msg("t", "setPhotoTags", {{"photoId", "A"}, {"tags", bj::array{"mar"}}})}, work);
        done = true;
        other.join();
        ASSERT_EQ(result.replies.count("t"), 1u) << result.output;
        EXPECT_EQ(result.replies.at("t").at("saved"), bj::value(false)) << result.output;
        std::vector<bj::object> said;
        for (std::istringstream lines(result.output); !lines.eof();) {
            std::string line;
            std::getline(lines, line);
            auto v = json::parse(line);
            if (v && v->is_object() && v->as_object().if_contains("call") &&
                v->at("call") == bj::string("_orvQuitWaiting"))
                said.push_back(v->at("args").at(0).as_object());
        }
        ASSERT_FALSE(said.empty()) << result.output;
        EXPECT_EQ(said[0].at("catalog"), bj::value(true)) << result.output;
        EXPECT_EQ(said[0].at("seconds"), bj::value(10)) << result.output;
        const auto text = fileText(dir / "catalog.json").value_or("");
        if (letsGo) {
            EXPECT_NE(text.find("\"mar\""), std::string::npos) << "the change is written once the lock is ours: " << text;
            EXPECT_EQ(said.size(), 1u) << result.output;
            continue;
        }
        EXPECT_EQ(text.find("\"mar\""), std::string::npos) << text;
        ASSERT_EQ(said.size(), 2u) << result.output;
        const bj::object& unwritten = said[1].at("unwritten").as_object();
        const std::string pid = "(pid " + std::to_string(holder.pid()) + ")";
        EXPECT_NE(std::string(unwritten.at("en").as_string()).find("were not written: another copy " + pid),
                  std::string::npos)
            << result.output;
        EXPECT_NE(std::string(unwritten.at("es").as_string()).find("no se han escrito: otra instancia " + pid),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(std::string(unwritten.at("en").as_string()).find("as soon as"), std::string::npos)
            << "no save is promised after the quit: " << result.output;
    }
}

}  // namespace
