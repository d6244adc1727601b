// Imports of the same files that run at once: each file ends as one photo,
// in memory and in the catalog file, the later import lists it among its
// duplicates, and nothing is left of the thumbnails that lost.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "library/import/Importer.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/json.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/library/import_fixtures.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using namespace orv::test;

namespace {

// Holds each import as it starts its file workers (once it has taken its
// look at the catalog) until the other import has too, so neither has made
// a photo before both looked: the imports overlap for sure.
class StartTogether {
public:
    explicit StartTogether(int imports) : expected_(imports) {}
    std::thread start(std::function<void()> fn) {
        std::unique_lock lk(m_);
        ++started_;
        cv_.notify_all();
        // Generous: the other only has to finish its look at the catalog.
        cv_.wait_for(lk, std::chrono::seconds(60), [&] { return started_ >= expected_; });
        return std::thread(std::move(fn));
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int started_ = 0;
    const int expected_;
};

std::set<std::string> stringsAt(const bj::object& reply, const char* member, const char* key) {
    std::set<std::string> out;
    for (const auto& e : reply.at(member).as_array()) out.emplace(e.at(key).as_string());
    return out;
}

}  // namespace

TEST(ImportAtOnce, TwoImportsOfOneFolderMakeOnePhotoPerFile) {
    struct Case {
        const char* what;
        bool firstForced, secondForced;
    };
    const Case cases[] = {
        {"two drops", false, false},
        {"a drop beside a forced import", false, true},
        {"two forced imports", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        LoadedCatalog lc;
        const fs::path folder = home.dir("roll");
        std::vector<std::string> paths;
        for (int i = 0; i < 60; ++i)
            paths.push_back(
                writePicture(folder, "f" + std::to_string(i), Kind::jpeg, Polarity::positive, 48, 32).string());

        constexpr int kWorkers = 2;
        StartTogether together(2);
        library::ImporterOptions opt;
        opt.threads = kWorkers;
        opt.systemLog = [](const std::string&) {};
        opt.startThread = [&](std::function<void()> fn) { return together.start(std::move(fn)); };
        library::Importer importer(*lc.catalog, lc.engine, opt);

        std::string replies[2];
        auto run = [&](int which, bool forced) {
            library::ImportEvents ev;
            ev.reply = [&replies, which](std::string text) { replies[which] = std::move(text); };
            importer.importFiles(library::ImportRequest{.paths = paths, .force = forced, .modo = "pos"}, ev);
        };
        std::thread a(run, 0, c.firstForced), b(run, 1, c.secondForced);
        a.join();
        b.join();

        // Every file once in the catalog, in memory and on disk.
        std::map<std::string, int> photosOf;
        for (const auto& r : lc.catalog->store().snapshot()) ++photosOf[std::string(*library::textOf(*r, "path"))];
        EXPECT_EQ(photosOf.size(), paths.size());
        for (const auto& [path, n] : photosOf) EXPECT_EQ(n, 1) << path;
        const auto onDisk = idsOfCatalogText(fileText(lc.catalog->foldersFilePath("catalog.json")));
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(onDisk->size(), paths.size());

        // Each file is one import's new photo and the other's duplicate,
        // named by the photo that stayed.
        const bj::object first = json::parse(replies[0])->as_object(), second = json::parse(replies[1])->as_object();
        std::set<std::string> taken, listed;
        std::map<std::string, std::string> idOf;
        for (const auto* reply : {&first, &second})
            for (const auto& f : reply->at("files").as_array()) {
                EXPECT_TRUE(taken.insert(std::string(f.at("path").as_string())).second) << f.at("path");
                idOf[std::string(f.at("path").as_string())] = std::string(f.at("id").as_string());
            }
        EXPECT_EQ(taken, std::set<std::string>(paths.begin(), paths.end()));
        for (const auto* reply : {&first, &second})
            for (const auto& d : reply->at("duplicates").as_array()) {
                const std::string path(d.at("path").as_string());
                EXPECT_TRUE(listed.insert(path).second) << path;
                EXPECT_EQ(d.at("existingId").as_string(), idOf[path]) << path;
            }
        EXPECT_EQ(listed, taken);

        // Only the photos' thumbnails are left.
        std::size_t thumbnails = 0;
        for (const auto& e : fs::directory_iterator(library::thumbnailDir()))
            if (e.path().extension() == ".jpg") ++thumbnails;
        EXPECT_EQ(thumbnails, paths.size());
    }
}

// Two files of one name in one import are both imported, as before, and a
// photo that another writer made meanwhile (the ingest's of the same path)
// makes the file a duplicate.
TEST(ImportAtOnce, AFileMadeAPhotoMeanwhileIsADuplicateButNotOneOfTheImportsOwn) {
    TempHome home;
    LoadedCatalog lc;
    const std::string a = writePicture(home.dir("a"), "same", Kind::jpeg, Polarity::positive, 48, 32).string();
    const std::string b = writePicture(home.dir("b"), "same", Kind::jpeg, Polarity::positive, 48, 32).string();
    const std::string c = writePicture(home.dir("c"), "other", Kind::jpeg, Polarity::positive, 48, 32).string();
    library::ImporterOptions opt;
    opt.threads = 1;
    opt.systemLog = [](const std::string&) {};
    library::Importer importer(*lc.catalog, lc.engine, opt);

    struct Case {
        const char* what;
        bool force;
    };
    for (const Case k : {Case{"by name", false}, Case{"forced", true}}) {
        SCOPED_TRACE(k.what);
        lc.catalog->store().replace({});
        std::string reply;
        library::ImportEvents ev;
        ev.reply = [&](std::string text) { reply = std::move(text); };
        // After the import's look at the catalog, another writer makes the
        // third file's photo.
        ev.progress = [&](int position, int) {
            if (position == 1)
                lc.catalog->store().append(
                    library::PhotoRecord{{"id", "INGESTED"}, {"path", c}, {"filename", "other.jpg"}});
        };
        importer.importFiles(library::ImportRequest{.paths = {a, b, c}, .force = k.force, .modo = "pos"}, ev);
        const bj::object r = json::parse(reply)->as_object();
        EXPECT_EQ(stringsAt(r, "files", "path"), (std::set<std::string>{a, b}));
        EXPECT_EQ(stringsAt(r, "duplicates", "existingId"), std::set<std::string>{"INGESTED"});
        EXPECT_EQ(lc.catalog->store().size(), 3u);
    }
}
