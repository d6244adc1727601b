// The watched folder, pass by pass: what is offered, what is never offered,
// and the rule for a file whose ingest failed (often one still being
// written): offered again when it changes, reported once when it does not.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tether/FolderWatch.h"

namespace fs = std::filesystem;
using namespace orv;
using tether::IngestOutcome;

namespace {

// Offers are answered at once with the outcome the test chose per name
// (added by default); passes are run by hand.
struct Watch {
    test::TempHome home;
    fs::path dir = home.dir("capturas");
    std::map<std::string, IngestOutcome> outcomes;
    std::vector<std::string> offered, reported;
    tether::FolderWatch watch{
        [this](const std::string& path, std::function<void(IngestOutcome)> done) {
            const std::string name = fs::path(path).filename().string();
            offered.push_back(name);
            auto it = outcomes.find(name);
            done(it == outcomes.end() ? IngestOutcome::added : it->second);
        },
        [this](const std::string& name) { reported.push_back(name); },
        {std::chrono::hours(1), std::chrono::milliseconds(1)}};

    void write(const std::string& name, std::size_t bytes) {
        test::writeBytes(dir / name, std::vector<std::uint8_t>(bytes, 7));
    }
    std::vector<std::string> pass() {
        offered.clear();
        watch.scanOnce();
        return offered;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(FolderWatch, OffersNewCaptureFilesByNameOnce) {
    Watch w;
    w.write("old.jpg", 10);
    w.watch.start(w.dir.string());
    EXPECT_TRUE(w.watch.seen("old.jpg"));
    w.write("old.jpg", 20);  // present at start: never offered, even changed
    w.write("b.NEF", 10);
    w.write("a.jpeg", 10);
    w.write("notes.txt", 10);
    w.write("empty.png", 0);
    EXPECT_EQ(w.pass(), (Names{"a.jpeg", "b.NEF"}));
    EXPECT_EQ(w.pass(), Names{});
    w.write("empty.png", 5);  // a file of 0 bytes waits for content
    EXPECT_EQ(w.pass(), Names{"empty.png"});

    // A second start on the same folder takes everything then present as seen.
    w.write("c.tif", 10);
    w.watch.start(w.dir.string());
    EXPECT_EQ(w.pass(), Names{});
    // Stopped: nothing written afterwards is offered by the watch's passes,
    // and the folder and seen names stay.
    w.watch.stop();
    EXPECT_FALSE(w.watch.running());
    EXPECT_EQ(w.watch.folder(), w.dir.string());
    EXPECT_TRUE(w.watch.seen("c.tif"));
}

TEST(FolderWatch, EmptyOrUnreadableFolderPassesDoNothing) {
    Watch w;
    w.watch.start("");
    EXPECT_TRUE(w.watch.running());
    EXPECT_EQ(w.pass(), Names{});
    w.watch.start((w.dir / "missing").string());
    EXPECT_EQ(w.pass(), Names{});
    fs::create_directories(w.dir / "missing");
    test::writeBytes(w.dir / "missing" / "late.jpg", {1});
    EXPECT_EQ(w.pass(), Names{"late.jpg"});  // listing works again: new files are taken
}

TEST(FolderWatch, FailedFileIsRetakenWhenItChangesAndReportedOnceWhenItDoesNot) {
    Watch w;
    w.watch.start(w.dir.string());
    w.outcomes["half.jpg"] = IngestOutcome::failed;
    w.write("half.jpg", 100);
    EXPECT_EQ(w.pass(), Names{"half.jpg"});
    EXPECT_EQ(w.pass(), Names{});  // unchanged once: skipped, not reported
    EXPECT_EQ(w.reported, Names{});
    w.write("half.jpg", 200);  // the writer went on: retaken
    EXPECT_EQ(w.pass(), Names{"half.jpg"});
    w.outcomes.erase("half.jpg");
    w.write("half.jpg", 300);
    EXPECT_EQ(w.pass(), Names{"half.jpg"});  // now complete: added and seen
    EXPECT_EQ(w.pass(), Names{});
    EXPECT_EQ(w.reported, Names{});

    w.outcomes["broken.jpg"] = IngestOutcome::failed;
    w.write("broken.jpg", 50);
    EXPECT_EQ(w.pass(), Names{"broken.jpg"});
    w.pass();
    EXPECT_EQ(w.reported, Names{});
    w.pass();
    EXPECT_EQ(w.reported, Names{"broken.jpg"});
    w.pass();
    w.pass();
    EXPECT_EQ(w.reported, Names{"broken.jpg"});  // once
}

TEST(FolderWatch, RefusedNamesAreNotOfferedAgain) {
    Watch w;
    w.watch.start(w.dir.string());
    w.outcomes["x.jpg"] = IngestOutcome::refused;
    w.write("x.jpg", 10);
    EXPECT_EQ(w.pass(), Names{"x.jpg"});
    EXPECT_EQ(w.pass(), Names{});
}

TEST(FolderWatch, RunsPassesOnItsOwnThreadUntilStopped) {
    test::TempHome home;
    const fs::path dir = home.dir("capturas");
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> offered;
    tether::FolderWatch watch(
        [&](const std::string& path, std::function<void(IngestOutcome)> done) {
            done(IngestOutcome::added);
            std::lock_guard lk(mu);
            offered.push_back(fs::path(path).filename().string());
            cv.notify_all();
        },
        {}, {std::chrono::milliseconds(20), std::chrono::milliseconds(5)});
    watch.start(dir.string());
    test::writeBytes(dir / "one.jpg", {1, 2, 3});
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return !offered.empty(); }));
    }
    watch.stop();
    test::writeBytes(dir / "two.jpg", {1, 2, 3});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lk(mu);
    EXPECT_EQ(offered, Names{"one.jpg"});
}
