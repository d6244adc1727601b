// Paths that name no regular file — a FIFO, a terminal, a folder — handed to
// every action that reads an original. Each answers at once, exactly as for
// a file with the same name that cannot be decoded, and the workers it ran
// on stay free: the global queue keeps answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/queues.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/not_files.h"

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace orv::test {
namespace {

enum class Kind { fifo, terminal, folder };

const char* nameOf(Kind k) {
    switch (k) {
        case Kind::fifo: return "a FIFO";
        case Kind::terminal: return "a terminal";
        case Kind::folder: return "a folder";
    }
    return "?";
}

struct NotAFile : PhotoCatalogFixture {
    fs::path odd, broken, out;
    std::vector<fs::path> fifos;
    std::vector<std::unique_ptr<Terminal>> terminals;
    int made = 0;

    NotAFile() {
        odd = home.dir("odd");
        broken = home.dir("broken");
        out = home.root() / "home" / "exports";
        fs::create_directories(out);
        start({bj::object{{"id", "V"}, {"path", (odd / "viewer.jpg").string()}, {"filename", "viewer.jpg"}}});
    }
    // A reader still waiting (the fault guarded against) is let go before
    // the bridge quits, so that a failing test ends.
    ~NotAFile() { releaseAll(); }
    void releaseAll() {
        for (const auto& f : fifos) releaseFifo(f);
        fifos.clear();
        for (auto& t : terminals) t->hangUp();
    }

    // A path of that kind with a file name of its own, and the same name in
    // another folder holding bytes no decoder reads; none when this machine
    // cannot make that kind.
    struct Pair {
        fs::path oddPath, brokenPath;
    };
    std::optional<Pair> make(Kind k, const std::string& ext) {
        const std::string name = "x" + std::to_string(++made) + ext;
        const fs::path p = odd / name;
        switch (k) {
            case Kind::fifo:
                if (!makeFifo(p)) return std::nullopt;
                fifos.push_back(p);
                break;
            case Kind::terminal:
                terminals.push_back(std::make_unique<Terminal>(p));
                if (!*terminals.back()) return std::nullopt;
                break;
            case Kind::folder: fs::create_directory(p); break;
        }
        writeBytesTo(broken / name, std::string(4096, '\x5a'));
        return Pair{p, broken / name};
    }

    // Sends without waiting; the callback id to wait on.
    std::string post(bj::object params) {
        const std::string id = "n" + std::to_string(++next);
        params["callbackId"] = id;
        bridge->receiveText(*json::write(params));
        return id;
    }
    // The answer within `seconds`, or none.
    std::optional<std::string> answer(const std::string& id, int seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The main context sleeps while idle: a tick wakes it to read the clock.
        std::atomic<bool> waiting{true};
        std::thread ticker([&] {
            while (waiting) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                platform::mainqueue::post([] {});
            }
        });
        platform::mainqueue::runUntil(
            [&] { return !sink->repliesFor(id).empty() || std::chrono::steady_clock::now() > deadline; });
        waiting = false;
        ticker.join();
        const auto replies = sink->repliesFor(id);
        if (replies.empty()) return std::nullopt;
        return replies.front().json;
    }
    std::optional<std::string> ask(bj::object params) { return answer(post(std::move(params))); }
};

// One request per action and route that reads an original, for `path`.
struct Action {
    const char* what;
    std::string ext;
    bool takesFolders;  // imports walk a folder instead of reading it
    std::function<bj::object(const NotAFile&, const fs::path&)> params;
};

std::vector<Action> actions() {
    auto exportOf = [](bool negative) {
        return [negative](const NotAFile& f, const fs::path& p) {
            return bj::object{{"action", "exportPhoto"}, {"path", p.string()}, {"filmStock", "generic"},
                              {"isNegative", negative}, {"format", "jpg"}, {"targetDir", f.out.string()}};
        };
    };
    auto previewOf = [](bool negative) {
        return [negative](const NotAFile&, const fs::path& p) {
            return bj::object{{"action", "fastPreview"}, {"path", p.string()}, {"filmStock", "generic"},
                              {"isNegative", negative}, {"previewMaxDim", 400}};
        };
    };
    return {
        {"importDroppedPaths", ".jpg", false,
         [](const NotAFile&, const fs::path& p) {
             return bj::object{{"action", "importDroppedPaths"}, {"paths", bj::array{bj::string(p.string())}}};
         }},
        {"importForcePaths", ".tif", false,
         [](const NotAFile&, const fs::path& p) {
             return bj::object{{"action", "importForcePaths"}, {"paths", bj::array{bj::string(p.string())}}};
         }},
        {"fastPreview of a positive", ".jpg", true, previewOf(false)},
        {"fastPreview of a negative", ".tif", true, previewOf(true)},
        {"the viewer, a catalogued photo", ".jpg", true,
         [](const NotAFile&, const fs::path& p) {
             return bj::object{{"action", "tetherPreviewLarge"}, {"path", p.string()}, {"id", "V"}};
         }},
        {"tetherPreviewLarge, a classic stock", ".heic", true,
         [](const NotAFile&, const fs::path& p) {
             return bj::object{{"action", "tetherPreviewLarge"}, {"path", p.string()}, {"filmStock", "portra400"}};
         }},
        {"exportPhoto of a positive", ".png", true, exportOf(false)},
        {"exportPhoto of a negative", ".dng", true, exportOf(true)},
    };
}

TEST(NotAFile, EveryReaderAnswersAsForAFileItCannotRead) {
    NotAFile f;
    for (const Action& a : actions()) {
        for (Kind k : {Kind::fifo, Kind::terminal, Kind::folder}) {
            if (k == Kind::folder && !a.takesFolders) continue;
            const auto pair = f.make(k, a.ext);
            if (!pair) continue;
            const auto got = f.ask(a.params(f, pair->oddPath));
            if (!got) {
                ADD_FAILURE() << a.what << ", " << nameOf(k) << ": no answer";
                f.releaseAll();  // frees the worker for the cases after this one
                continue;
            }
            const auto expected = f.ask(a.params(f, pair->brokenPath));
            ASSERT_TRUE(expected) << a.what << ": no answer for a damaged file";
            EXPECT_EQ(*got, *expected) << a.what << ", " << nameOf(k);
        }
    }
    EXPECT_TRUE(fs::is_empty(f.out)) << "nothing exported";
    EXPECT_EQ(f.ids(), (bj::array{"V"})) << "nothing imported";
}

// More refused FIFOs at once than the global queue has workers: every one
// is answered, and so is the catalog asked for after them.
TEST(NotAFile, RefusedFifosLeaveTheGlobalQueueAnswering) {
    NotAFile f;
    const std::size_t n = std::max<std::size_t>(8, platform::GlobalQueue::shared().threadCount() + 2);
    const auto all = actions();
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) {
        const Action& a = all[i % all.size()];
        const auto pair = f.make(Kind::fifo, a.ext);
        ASSERT_TRUE(pair);
        ids.push_back(f.post(a.params(f, pair->oddPath)));
    }
    const auto catalog = f.ask({{"action", "getCatalog"}});
    ASSERT_TRUE(catalog) << "getCatalog gets no worker";
    EXPECT_NE(catalog->find("\"V\""), std::string::npos);
    for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(f.answer(ids[i])) << all[i % all.size()].what;
}

}  // namespace
}  // namespace orv::test
