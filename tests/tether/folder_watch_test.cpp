// The watched folder, pass by pass: what is offered, what is never offered,
// and the rule for a file whose ingest failed (often one still being
// written): offered again when it changes, reported once when it is final
// (closed by its writer, or rested long past a writer's pause).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tether/FolderWatch.h"
#include "tether/WriterCloses.h"

namespace fs = std::filesystem;
using namespace orv;
using tether::IngestOutcome;

namespace {

// Offers are answered at once with the outcome the test chose per name
// (added by default); passes are run by hand, and the watch's clock moves
// only when the test moves it.
struct Watch {
    test::TempHome home;
    fs::path dir = home.dir("capturas");
    std::map<std::string, IngestOutcome> outcomes;
    std::vector<std::string> offered, reported;
    std::chrono::steady_clock::time_point clock;
    // Files that already are capture photos, with the state their record
    // was read from.
    std::map<std::string, tether::CaptureState> records;
    // Files an earlier watch offered that never settled.
    std::set<std::string> owed;
    static constexpr std::chrono::milliseconds kRest{30000};
    tether::FolderWatch watch{
        [this](const std::string& path, std::function<void(IngestOutcome)> done) {
            const std::string name = fs::path(path).filename().string();
            offered.push_back(name);
            auto it = outcomes.find(name);
            done(it == outcomes.end() ? IngestOutcome::added : it->second);
        },
        [this](const std::string& name) { reported.push_back(name); },
        {std::chrono::hours(1), std::chrono::milliseconds(1), kRest, [this] { return clock; }},
        {},
        [this](const std::string& folder) {
            EXPECT_EQ(folder, dir.string());
            return records;
        },
        [this](const std::string& folder) {
            EXPECT_EQ(folder, dir.string());
            return owed;
        },
        [this](const std::vector<std::string>& paths) {
            for (const auto& p : paths) noted.push_back(fs::path(p).filename().string());
        }};
    // Files the watch said it owes, as it saw them.
    std::vector<std::string> noted;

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

// A capture program's hold on one file: it writes and keeps the file open
// until it closes it or goes away.
class OpenWriter {
public:
    explicit OpenWriter(const fs::path& p) : fd_(::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
    ~OpenWriter() { close(); }
    bool ok() const { return fd_ >= 0; }
    void write(std::size_t bytes) {
        const std::vector<char> b(bytes, 7);
        ASSERT_EQ(::write(fd_, b.data(), b.size()), ssize_t(b.size()));
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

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

// When a failed file's failure is said depends on what its writer did. A
// file closed (or moved in whole) and left as it is is final: said two
// passes later. One its writer holds open may be a capture program pausing
// mid-file, however long the pause: said only once it has rested for the
// rest bound, on the watch's clock. A program that closed between parts and
// writes on holds the file open again.
TEST(FolderWatch, AFailedFileIsReportedOnlyOnceItIsFinal) {
    struct Case {
        const char* what;
        std::function<void(Watch&, std::optional<OpenWriter>&)> write;
        bool closed;
    };
    const fs::path name = "x.jpg";
    const Case cases[] = {
        {"closed by its writer", [&](Watch& w, auto&) { w.write("x.jpg", 100); }, true},
        {"moved in whole",
         [&](Watch& w, auto&) {
             const fs::path aside = w.home.dir("aparte") / name;
             test::writeBytes(aside, std::vector<std::uint8_t>(100, 7));
             fs::rename(aside, w.dir / name);
         },
         true},
        {"held open by its writer",
         [&](Watch& w, std::optional<OpenWriter>& writer) {
             writer.emplace(w.dir / name);
             writer->write(100);
         },
         false},
        {"closed between parts, then held open to write on",
         [&](Watch& w, std::optional<OpenWriter>& writer) {
             w.write("x.jpg", 100);
             EXPECT_EQ(w.pass(), Names{"x.jpg"});
             writer.emplace(w.dir / name);
             writer->write(50);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Watch w;
        w.watch.start(w.dir.string());
        w.outcomes["x.jpg"] = IngestOutcome::failed;
        std::optional<OpenWriter> writer;
        c.write(w, writer);
        ASSERT_TRUE(!writer || writer->ok());
        EXPECT_EQ(w.pass(), Names{"x.jpg"});
        for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(w.pass(), Names{});
        const Names saidWhenClosed = c.closed ? Names{"x.jpg"} : Names{};
        EXPECT_EQ(w.reported, saidWhenClosed);
        w.clock += Watch::kRest - std::chrono::milliseconds(1);
        w.pass();
        EXPECT_EQ(w.reported, saidWhenClosed);
        w.clock += std::chrono::milliseconds(1);
        w.pass();
        w.pass();
        EXPECT_EQ(w.reported, Names{"x.jpg"});  // rested: final either way, said once
    }
}

// What the kernel tells of each file's writer, and nothing where it cannot
// tell (a folder it does not watch): no file is then known closed.
TEST(WriterCloses, KnowsWhichFilesTheirWritersClosed) {
    test::TempHome home;
    const fs::path dir = home.dir("capturas");
    tether::WriterCloses closes(dir.string());
    ASSERT_TRUE(closes.listening());
    test::writeBytes(dir / "closed.jpg", {1, 2, 3});
    OpenWriter open(dir / "open.jpg");
    open.write(10);
    test::writeBytes(dir / "reopened.jpg", {1, 2, 3});
    OpenWriter reopened(dir / "reopened.jpg");
    reopened.write(10);
    test::writeBytes(home.dir("aparte") / "moved.jpg", {1, 2, 3});
    fs::rename(home.dir("aparte") / "moved.jpg", dir / "moved.jpg");
    test::writeBytes(dir / "gone.jpg", {1, 2, 3});
    fs::remove(dir / "gone.jpg");
    closes.update();
    struct Case { const char* name; bool closed; } cases[] = {
        {"closed.jpg", true}, {"moved.jpg", true}, {"open.jpg", false}, {"reopened.jpg", false}, {"gone.jpg", false},
    };
    for (const Case& c : cases) EXPECT_EQ(closes.closed(c.name), c.closed) << c.name;
    // The writer finishes: now closed.
    open.close();
    closes.update();
    EXPECT_TRUE(closes.closed("open.jpg"));

    tether::WriterCloses nowhere((dir / "missing").string());
    EXPECT_FALSE(nowhere.listening());
    nowhere.update();
    EXPECT_FALSE(nowhere.closed("closed.jpg"));
}

// Files present when the watch starts are not taken in, but for photos of
// captures whose file is no longer the state their record was read from (the
// program was quit or killed after the thumbnail and before the record, or
// while the file changed): those are offered at the first pass, to be read
// again into their photo. A photo as its record says is watched on like a
// file taken in: offered once it changes. A file that is no photo, or a photo
// that keeps no state (an import of it), never.
TEST(FolderWatch, PhotosPresentAtTheStartAreReadAgainWhenTheirFileIsNotTheirRecords) {
    enum class Record { none, same, otherSize, otherTime };
    struct Case {
        const char* name;
        Record record;
        bool offeredAtStart;
        bool offeredOnceChanged;
    };
    const std::vector<Case> cases = {
        {"ninguna.jpg", Record::none, false, false},
        {"igual.jpg", Record::same, false, true},
        {"otro-largo.jpg", Record::otherSize, true, true},
        {"tocado.jpg", Record::otherTime, true, true},
    };
    Watch w;
    for (const auto& c : cases) {
        w.write(c.name, 10);
        const auto now = tether::captureStateOf(*library::identityOf(w.dir / c.name));
        switch (c.record) {
            case Record::none: break;
            case Record::same: w.records[c.name] = now; break;
            case Record::otherSize: w.records[c.name] = {now.size - 4, now.modifiedNs}; break;
            case Record::otherTime: w.records[c.name] = {now.size, now.modifiedNs - 1}; break;
        }
    }
    ASSERT_TRUE(w.watch.start(w.dir.string()));
    auto offered = [&](bool Case::*when) {
        Names names;
        for (const auto& c : cases)
            if (c.*when) names.push_back(c.name);
        std::sort(names.begin(), names.end());
        return names;
    };
    auto sorted = [](Names n) {
        std::sort(n.begin(), n.end());
        return n;
    };
    EXPECT_EQ(sorted(w.pass()), offered(&Case::offeredAtStart));
    EXPECT_EQ(w.pass(), Names{});  // once
    for (const auto& c : cases) w.write(c.name, 20);
    EXPECT_EQ(sorted(w.pass()), offered(&Case::offeredOnceChanged));
}

// A quit that could not wait for what the watch offered leaves those files
// owed: the next start takes them though they are present, once; a file
// never offered stays untaken, and one owed that is a photo already is not
// taken again.
TEST(FolderWatch, FilesOwedByAnEarlierWatchAreTakenAtTheStart) {
    Watch w;
    for (const char* name : {"nunca.jpg", "debida.jpg", "foto.jpg"}) w.write(name, 10);
    w.owed = {"debida.jpg", "foto.jpg", "ida.jpg"};
    w.records["foto.jpg"] = tether::captureStateOf(*library::identityOf(w.dir / "foto.jpg"));
    ASSERT_TRUE(w.watch.start(w.dir.string()));
    EXPECT_EQ(w.pass(), Names{"debida.jpg"});
    EXPECT_EQ(w.pass(), Names{});
    EXPECT_TRUE(w.watch.seen("debida.jpg"));
}

// A file is owed from the moment a pass sees it, before its size settles
// (an empty one is seen, not yet offered); a read its disk never answered
// leaves it owed and offered again at the next pass; only files with
// content keep a quit waiting.
TEST(FolderWatch, AFileIsOwedFromTheMomentItIsSeenUntilItsOutcome) {
    Watch w;
    ASSERT_TRUE(w.watch.start(w.dir.string()));
    w.write("vacia.jpg", 0);
    w.write("lenta.jpg", 10);
    w.outcomes["lenta.jpg"] = IngestOutcome::unanswered;
    EXPECT_EQ(w.pass(), Names{"lenta.jpg"});
    EXPECT_EQ(w.noted, (Names{"lenta.jpg", "vacia.jpg"}));
    EXPECT_EQ(w.watch.owedHere(), 1) << "the file given up is owed; the empty one keeps no quit waiting";
    w.outcomes["lenta.jpg"] = IngestOutcome::added;
    EXPECT_EQ(w.pass(), Names{"lenta.jpg"}) << "offered again once its disk answers";
    EXPECT_EQ(w.watch.owedHere(), 0);
    w.write("vacia.jpg", 10);
    EXPECT_EQ(w.pass(), Names{"vacia.jpg"});
    EXPECT_EQ(w.noted, (Names{"lenta.jpg", "vacia.jpg"})) << "each noted once";
    EXPECT_EQ(w.watch.owedHere(), 0);
    w.watch.stop();
    EXPECT_EQ(w.watch.owedHere(), 0);
}
