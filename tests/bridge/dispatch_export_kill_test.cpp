// orv-dispatch killed in the middle of an export, as a crash or a killed
// window ends it: nothing empty or partial stands under any name, the next
// start removes the temporaries the kill left beside the exports, and the
// export asked again (a batch with "skip") writes the photo that was cut.
// The kills strike at moments the program itself shows (a write has begun;
// a batch's first file is written), waited for, never timed.
#include "DispatchRun.h"
#include "PhotoCatalogFixture.h"

#include "imaging/codec/Decode.h"
#include "output/KeptFiles.h"
#include "platform/files.h"
#include "tests/support/TempHome.h"
#include "tests/support/TreePaths.h"
#include "tests/support/fixtures.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using test::msg;
using test::runDispatch;

namespace {

constexpr int kPhotos = 3;
// Generous: a loaded machine renders slowly; the moments themselves are the
// program's.
constexpr auto kMomentLimit = std::chrono::seconds(120);

// orv-dispatch with its input left open, so it keeps working until killed.
struct RunningDispatch {
    pid_t pid = -1;
    int input = -1;
    fs::path output;

    static RunningDispatch start(const fs::path& work, const bj::object& message) {
        RunningDispatch d;
        d.output = work / "killed-out.jsonl";
        int fds[2];
        if (::pipe(fds) != 0) return d;
        d.pid = ::fork();
        if (d.pid == 0) {
            ::dup2(fds[0], 0);
            const int out = ::open(d.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::close(fds[1]);
            ::unsetenv("ORV_TEST_PANEL_ANSWER");
            const std::string exe = test::inBuildTree(ORV_DISPATCH_PATH);
            ::execl(exe.c_str(), exe.c_str(), nullptr);
            std::_Exit(127);
        }
        ::close(fds[0]);
        d.input = fds[1];
        const std::string line = *json::write(message) + "\n";
        if (::write(d.input, line.data(), line.size()) != ssize_t(line.size())) d.kill();
        return d;
    }
    // Waits for `moment`, then kills; false when the moment never came.
    bool killWhen(const std::function<bool()>& moment) {
        const auto end = std::chrono::steady_clock::now() + kMomentLimit;
        bool reached = false;
        while (!(reached = moment()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kill();
        return reached;
    }
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(input);
        pid = -1;
    }
};

// A write has begun once its note is given its name. The note lives only
// as long as the write, which a loaded machine may let pass between two
// looks at the folder: the kernel keeps the naming for us until read, so
// the moment is never missed (on a loaded machine the kill may then come
// after the write, which the checks below hold for as well).
class WriteBegun {
public:
    WriteBegun() {
        std::error_code ec;
        fs::create_directories(output::writeNotesFolder(), ec);
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, output::writeNotesFolder().c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~WriteBegun() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteBegun(const WriteBegun&) = delete;
    WriteBegun& operator=(const WriteBegun&) = delete;

    bool operator()() {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while (!seen_ && (n = ::read(fd_, buf, sizeof buf)) > 0)
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0 && fs::path(e->name).extension() == ".note") seen_ = true;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        return seen_;
    }

private:
    int fd_ = -1;
    bool seen_ = false;
};

bool aFileIsWritten(const fs::path& output) {
    const auto text = platform::readFile(output);
    return text && text->find(R"("call":"_orvExportProgress","args":[1,)") != std::string::npos;
}

std::vector<std::string> visibleIn(const fs::path& dir, bool hidden = false) {
    std::vector<std::string> names;
    for (const auto& n : test::filesIn(dir))
        if (n.starts_with(".") == hidden) names.push_back(n);
    return names;
}

}  // namespace

TEST(DispatchExportKill, KilledMidExportLeavesNoNameAndTheNextStartCleansUp) {
    test::TempHome home;
    const fs::path roll = home.dir("roll"), work = home.dir("work"), out = home.root() / "home" / "out";
    bj::array paths;
    for (int i = 0; i < kPhotos; ++i)
        paths.push_back(bj::string(
            test::writePng(roll / ("p" + std::to_string(i) + ".png"), test::gradientImage(1200, 800), 16).string()));
    auto imported = runDispatch({msg("i", "importForcePaths", {{"paths", paths}, {"modo", "pos"}})}, work);
    ASSERT_EQ(imported.replies["i"].at("files").as_array().size(), std::size_t(kPhotos)) << imported.output;
    bj::array ids;
    const auto catalog = json::parse(*platform::readFile(test::PhotoCatalogFixture::dataDir() / "catalog.json"));
    ASSERT_TRUE(catalog);
    for (const auto& p : catalog->at("photos").as_array()) ids.push_back(p.at("id"));

    const bj::object single{{"path", (roll / "p0.png").string()}, {"format", "tiff"}, {"targetDir", out.string()}};
    const bj::object batch{{"photoIds", ids}, {"format", "tiff"}, {"targetDir", out.string()}};
    struct Case {
        const char* what;
        bool isBatch;
        bool afterFirstFile;  // else: as soon as a write has begun
    };
    const Case cases[] = {
        {"single export, a write begun", false, false},
        {"batch, a write begun", true, false},
        {"batch, its first file written", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out);
        WriteBegun aWriteHasBegun;  // watching before the export is asked
        RunningDispatch d = RunningDispatch::start(
            work, c.isBatch ? msg("x", "exportBatch", batch) : msg("x", "exportPhoto", single));
        ASSERT_GT(d.pid, 0);
        const fs::path said = d.output;
        ASSERT_TRUE(d.killWhen([&] { return c.afterFirstFile ? aFileIsWritten(said) : aWriteHasBegun(); }))
            << platform::readFile(said).value_or("(no output)");

        // Only whole pictures stand under a name.
        for (const auto& name : visibleIn(out)) {
            EXPECT_GT(fs::file_size(out / name), 0u) << name;
            EXPECT_TRUE(imaging::decodeImage(out / name)) << name;
        }
        const std::vector<std::string> kept = visibleIn(out);

        // The next start removes what the kill left beside the exports.
        auto next = runDispatch({msg("d", "diag", {{"msg", "next start"}})}, work);
        EXPECT_EQ(visibleIn(out, true), std::vector<std::string>{}) << next.output;
        EXPECT_EQ(visibleIn(output::writeNotesFolder()), std::vector<std::string>{});
        EXPECT_EQ(visibleIn(out), kept);

        // Asked again, every cut photo is written under its own name.
        if (c.isBatch) {
            bj::object skip = batch;
            skip["overwriteMode"] = "skip";
            auto again = runDispatch({msg("b", "exportBatch", skip)}, work);
            const bj::object& r = again.replies["b"].as_object();
            EXPECT_EQ(r.at("exported").as_int64(), kPhotos - std::int64_t(kept.size())) << again.output;
            EXPECT_EQ(r.at("skipped").as_int64(), std::int64_t(kept.size())) << again.output;
            EXPECT_EQ(visibleIn(out), (std::vector<std::string>{"p0.tiff", "p1.tiff", "p2.tiff"}));
        } else {
            auto again = runDispatch({msg("e", "exportPhoto", single)}, work);
            EXPECT_EQ(again.replies["e"].at("exported").as_string(),
                      (out / (kept.empty() ? "p0.tiff" : "p0_1.tiff")).string())
                << again.output;
        }
        for (const auto& name : visibleIn(out)) EXPECT_TRUE(imaging::decodeImage(out / name)) << name;
        EXPECT_EQ(visibleIn(out, true), std::vector<std::string>{});
    }
}
