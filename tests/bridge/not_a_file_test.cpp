// Paths that name no regular file — a FIFO, a terminal, a folder — handed to
// every action that reads an original. Each answers at once, exactly as for
// a file with the same name that cannot be decoded, and the workers it ran
// on stay free: the global queue keeps answering.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/queues.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/support/fixtures.h"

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
    int terminalMaster = -1;
    int made = 0;

    NotAFile() {
        odd = home.dir("odd");
        broken = home.dir("broken");
        out = home.root() / "home" / "exports";
        fs::create_directories(out);
        terminalMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
        start({bj::object{{"id", "V"}, {"path", (odd / "viewer.jpg").string()}, {"filename", "viewer.jpg"}}});
    }
    ~NotAFile() {
        releaseReaders();
        if (terminalMaster >= 0) ::close(terminalMaster);
    }

    // A path of that kind, with a file name of its own, and the same name
    // in another folder holding bytes no decoder reads.
    struct Pair {
        fs::path oddPath, brokenPath;
    };
    Pair make(Kind k, const std::string& ext) {
        const std::string name = "x" + std::to_string(++made) + ext;
        const fs::path p = odd / name;
        switch (k) {
            case Kind::fifo:
                EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
                fifos.push_back(p);
                break;
            case Kind::terminal:
                // A terminal waits for input; it is reached through a link named like a picture.
                EXPECT_GE(terminalMaster, 0);
                EXPECT_EQ(::grantpt(terminalMaster), 0);
                EXPECT_EQ(::unlockpt(terminalMaster), 0);
                fs::create_symlink(::ptsname(terminalMaster), p);
                break;
            case Kind::folder: fs::create_directory(p); break;
        }
        writeBytesTo(broken / name, std::string(4096, '\x5a'));
        return {p, broken / name};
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
        platform::mainqueue::runUntil(
            [&] { return !sink->repliesFor(id).empty() || std::chrono::steady_clock::now() > deadline; });
        const auto replies = sink->repliesFor(id);
        if (replies.empty()) return std::nullopt;
        return replies.front().json;
    }
    std::optional<std::string> ask(bj::object params) { return answer(post(std::move(params))); }

    // A reader still blocked on a FIFO (the fault guarded against) is let go,
    // so that a failing test ends instead of leaving workers waiting for good.
    void releaseReaders() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& f : fifos) {
                const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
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
            if (k == Kind::terminal && f.terminalMaster < 0) continue;
            const auto pair = f.make(k, a.ext);
            const auto got = f.ask(a.params(f, pair.oddPath));
            ASSERT_TRUE(got) << a.what << ", " << nameOf(k) << ": no answer";
            const auto expected = f.ask(a.params(f, pair.brokenPath));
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
        ids.push_back(f.post(a.params(f, f.make(Kind::fifo, a.ext).oddPath)));
    }
    const auto catalog = f.ask({{"action", "getCatalog"}});
    ASSERT_TRUE(catalog) << "getCatalog gets no worker";
    EXPECT_NE(catalog->find("\"V\""), std::string::npos);
    for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(f.answer(ids[i])) << all[i % all.size()].what;
}

}  // namespace
}  // namespace orv::test
