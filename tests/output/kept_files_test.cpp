// Exports cut short leave nothing under their names. A child process runs a
// single export, a batch or copies of originals and kills itself at one
// moment of them (before anything, at each step of each write: noted,
// created, half written, written, placed), one kill per moment, the same
// moments on every run however loaded the machine. After each kill no empty
// or partial file stands under any name, the next start removes the
// temporaries the kill left, and the export done again (a batch with
// "skip") writes every photo whose file was cut. The same on a disk that
// can neither rename without replacing nor give a second name, where a
// name is held by an empty file while the whole temporary is moved over
// it: after the next start no name holds an empty file. A quit withdraws
// the write under way at once.
#include "output/BatchExport.h"
#include "output/KeptFiles.h"
#include "output/RawExport.h"
#include "output/SinglePhotoExport.h"

#include "imaging/codec/Decode.h"
#include "platform/files.h"
#include "tests/support/KilledChild.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <boost/json.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;

namespace {

constexpr const char* kDirVar = "ORV_KEPT_KILL_DIR";
constexpr const char* kRoadVar = "ORV_KEPT_KILL_ROAD";
constexpr const char* kFdVar = "ORV_KEPT_KILL_FD";
constexpr const char* kAtVar = "ORV_KEPT_KILL_AT";
constexpr const char* kNoSafeRenamesVar = "ORV_KEPT_KILL_NO_SAFE_RENAMES";
constexpr int kPhotos = 3;

// The originals and the export folder of one run, under `root`.
struct Roll {
    fs::path root, originals = root / "originals", out = root / "out";

    void make() const {
        fs::create_directories(originals);
        fs::create_directories(out);
        for (int i = 0; i < kPhotos; ++i)
            test::writeTiff(originals / name(i, "tiff"), test::syntheticNegative(160, 120));
    }
    static std::string name(int i, const char* ext) { return "n" + std::to_string(i) + "." + ext; }

    output::ExportPhotoOptions single() const {
        output::ExportPhotoOptions o;
        o.path = (originals / name(0, "tiff")).string();
        o.filmStock = "generic";
        o.isNegative = true;
        o.format = "jpeg";
        return o;
    }
    std::map<std::string, library::SharedRecord> records() const {
        std::map<std::string, library::SharedRecord> out;
        for (int i = 0; i < kPhotos; ++i)
            out["p" + std::to_string(i)] = std::make_shared<const library::PhotoRecord>(
                bj::object{{"id", "p" + std::to_string(i)},
                           {"path", (originals / name(i, "tiff")).string()},
                           {"filename", name(i, "tiff")}});
        return out;
    }
    output::BatchExportResult batch(const std::string& overwriteMode) const {
        auto recs = records();
        output::ExportEnvironment env;
        env.record = [recs](const std::string& id) -> library::SharedRecord {
            auto it = recs.find(id);
            return it == recs.end() ? nullptr : it->second;
        };
        env.systemLog = [](const std::string&) {};
        output::BatchExportOptions o;
        for (int i = 0; i < kPhotos; ++i) o.photoIds.push_back("p" + std::to_string(i));
        o.look.format = "jpeg";
        o.overwriteMode = overwriteMode;
        o.folder = out;
        return output::runBatchExport(o, env);
    }
    output::RawExportResult copies() const {
        auto recs = records();
        output::ExportEnvironment env;
        env.record = [recs](const std::string& id) -> library::SharedRecord { return recs.at(id); };
        env.systemLog = [](const std::string&) {};
        output::RawExportOptions o;
        for (int i = 0; i < kPhotos; ++i) o.photoIds.push_back("p" + std::to_string(i));
        o.folder = out;
        return output::runRawExport(o, env);
    }
};

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> hiddenIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& n : test::filesIn(dir))
        if (n.starts_with(".")) names.push_back(n);
    return names;
}

std::vector<std::string> notesLeft() {
    std::error_code ec;
    return fs::is_directory(output::writeNotesFolder(), ec) ? test::filesIn(output::writeNotesFolder())
                                                            : std::vector<std::string>{};
}

// Every file under a name in `out` is whole: a picture that decodes, or a
// copy with every byte of its original.
void expectOnlyWholeFiles(const Roll& roll, bool copies) {
    for (const auto& name : test::filesIn(roll.out)) {
        if (name.starts_with(".")) continue;
        const fs::path p = roll.out / name;
        EXPECT_GT(fs::file_size(p), 0u) << name << " is empty";
        if (copies) {
            const std::string original = fs::path(name).stem().string().substr(0, 2) + ".tiff";
            EXPECT_EQ(test::readBytes(p), test::readBytes(roll.originals / original)) << name;
        } else {
            EXPECT_TRUE(imaging::decodeImage(p)) << name << " is not a whole picture";
        }
    }
}

}  // namespace

// Run as a child by the tests below: one export of `road`, killed at one
// moment (0: runs to its end). Says 's' when it begins, 'm' per moment, 'e'
// at its end.
TEST(KeptFilesKill, ChildRun) {
    const char* dir = std::getenv(kDirVar);
    const char* road = std::getenv(kRoadVar);
    const char* fd = std::getenv(kFdVar);
    const char* at = std::getenv(kAtVar);
    if (!dir || !road || !fd || !at) GTEST_SKIP() << "started by KilledAtEveryMoment";
    test::KillMoments moments{std::atoi(fd), std::atoi(at)};
    const Roll roll{dir};
    output::setSafeRenamesRefused(std::getenv(kNoSafeRenamesVar) != nullptr);
    output::setWriteStepHook([&](output::WriteStep, const fs::path&) { moments.pass(); });
    moments.say('s');
    moments.pass();
    const std::string r(road);
    if (r == "single") output::runPhotoExport(roll.single(), roll.out / "n0.jpg", true);
    else if (r == "batch") roll.batch("rename");
    else roll.copies();
    moments.pass();
    moments.say('e');
    std::_Exit(0);
}

namespace {

// A child run of `road` in `dir`, killed at moment `killAt` (0: never), on
// a disk without safe renames when `noSafeRenames`.
test::KilledChild startChild(const fs::path& dir, const std::string& road, int killAt, bool noSafeRenames) {
    std::vector<std::pair<const char*, std::string>> env{
        {kDirVar, dir.string()}, {kRoadVar, road}, {kAtVar, std::to_string(killAt)}};
    if (noSafeRenames) env.emplace_back(kNoSafeRenamesVar, "1");
    return test::KilledChild::start("KeptFilesKill.ChildRun", kFdVar, env);
}

}  // namespace

TEST(KeptFilesKill, KilledAtEveryMoment) {
    test::TempHome home;
    struct Road {
        const char* name;
        int writes;          // files one whole run writes
        bool noSafeRenames;  // on a disk whose names are held by empty files while a file is moved
    };
    for (const Road road : {Road{"single", 1, false}, Road{"batch", kPhotos, false}, Road{"copies", kPhotos, false},
                            Road{"single", 1, true}, Road{"batch", kPhotos, true}, Road{"copies", kPhotos, true}}) {
        SCOPED_TRACE(std::string(road.name) + (road.noSafeRenames ? " without safe renames" : ""));
        const bool copies = std::string(road.name) == "copies";
        const Roll roll{home.dir(std::string(road.name) + (road.noSafeRenames ? "-held" : ""))};
        auto prepare = [&] {
            fs::remove_all(roll.root);
            roll.make();
        };
        prepare();
        test::KilledChild first = startChild(roll.root, road.name, 0, road.noSafeRenames);
        const auto [moments, ended] = first.drain();
        ASSERT_EQ(first.reap(), 0);
        ASSERT_TRUE(ended);
        // The beginning and the end, and noted, created, written and placed
        // for every file (pictures are also half written), and held where
        // the name is held by an empty file first.
        ASSERT_GE(moments, 2 + road.writes * (road.noSafeRenames ? 5 : 4));
        EXPECT_EQ(test::filesIn(roll.out).size(), std::size_t(road.writes));
        EXPECT_TRUE(notesLeft().empty());

        for (int k = 1; k <= moments; ++k) {
            SCOPED_TRACE("killed at moment " + std::to_string(k) + " of " + std::to_string(moments));
            prepare();
            test::KilledChild child = startChild(roll.root, road.name, k, road.noSafeRenames);
            const auto [passed, childEnded] = child.drain();
            const int status = child.reap();
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_EQ(passed, k - 1);
            EXPECT_FALSE(childEnded);
            // Where names are held by empty files, the kill may leave one:
            // the next start is what must leave none.
            if (!road.noSafeRenames) expectOnlyWholeFiles(roll, copies);

            // The next start.
            output::removeLeftoverWrites();
            expectOnlyWholeFiles(roll, copies);
            EXPECT_EQ(hiddenIn(roll.out), std::vector<std::string>{});
            EXPECT_EQ(notesLeft(), std::vector<std::string>{});

            // Done again: every photo the kill cut is written under its own name.
            const std::vector<std::string> before = test::filesIn(roll.out);
            if (copies) {
                EXPECT_EQ(roll.copies().exported, kPhotos);
            } else if (road.writes == 1) {
                const bj::object reply = output::runPhotoExport(roll.single(), roll.out / "n0.jpg", true);
                const bool wasThere = !before.empty();
                EXPECT_EQ(reply.at("exported").as_string(), (roll.out / (wasThere ? "n0_1.jpg" : "n0.jpg")).string());
            } else {
                const auto r = roll.batch("skip");
                EXPECT_EQ(r.exported + r.skipped, kPhotos);
                EXPECT_EQ(r.skipped, int(before.size()));
                EXPECT_EQ(test::filesIn(roll.out), (std::vector<std::string>{"n0.jpg", "n1.jpg", "n2.jpg"}));
            }
            expectOnlyWholeFiles(roll, copies);
            EXPECT_EQ(hiddenIn(roll.out), std::vector<std::string>{});
        }
    }
}

// A quit while a photo's file is halfway written: the temporary goes with
// its note at once, the export answers that it was cancelled, and no name
// holds anything.
TEST(KeptFiles, AQuitWithdrawsTheWriteUnderWay) {
    test::TempHome home;
    const Roll roll{home.dir("quit")};
    roll.make();
    std::mutex m;
    std::condition_variable cv;
    bool halfway = false, quitDone = false;
    output::setWriteStepHook([&](output::WriteStep s, const fs::path&) {
        if (s != output::WriteStep::halfWritten) return;
        std::unique_lock lock(m);
        halfway = true;
        cv.notify_all();
        cv.wait(lock, [&] { return quitDone; });
    });
    auto reply = std::async(std::launch::async,
                            [&] { return output::runPhotoExport(roll.single(), roll.out / "n0.jpg", true); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return halfway; });
    }
    EXPECT_EQ(hiddenIn(roll.out).size(), 1u);  // the temporary being written
    output::withdrawUnfinishedWrites();
    EXPECT_EQ(test::filesIn(roll.out), std::vector<std::string>{});
    EXPECT_EQ(notesLeft(), std::vector<std::string>{});
    {
        std::lock_guard lock(m);
        quitDone = true;
        cv.notify_all();
    }
    EXPECT_EQ(bj::serialize(reply.get()), R"({"error":"Export failed: cancelado"})");
    output::setWriteStepHook({});
    EXPECT_EQ(test::filesIn(roll.out), std::vector<std::string>{});
    EXPECT_EQ(notesLeft(), std::vector<std::string>{});
    // A write that begins after the quit is its own and is placed.
    const output::KeptWrite late = output::writeKeptFile(roll.out / "late.jpg", "bytes", output::Placement::replace);
    EXPECT_TRUE(late) << late.error;
    EXPECT_EQ(test::filesIn(roll.out), std::vector<std::string>{"late.jpg"});
}

// The start's cleanup removes only what it may: a temporary whose writer is
// still at work stays (its note is locked), and a note that names anything
// but a temporary of ours removes nothing.
TEST(KeptFiles, TheStartRemovesOnlyTemporariesOfEndedWrites) {
    test::TempHome home;
    const fs::path out = home.dir("out");
    struct Case {
        const char* what;
        std::string file;  // made, then named by a note no process holds
        bool removed;
    };
    const Case cases[] = {
        {"a temporary of an ended write", ".a.jpg.tmp-Ab12Cd", true},
        {"a photographer's picture", "a.jpg", false},
        {"a temporary of another program", ".a.jpg.part", false},
        {"a name that only looks alike", "a.jpg.tmp-Ab12Cd", false},
    };
    fs::create_directories(output::writeNotesFolder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(out / c.file, "picture");
        put(output::writeNotesFolder() / "x1.note", (out / c.file).string());
        output::removeLeftoverWrites();
        EXPECT_EQ(fs::exists(out / c.file), !c.removed);
        EXPECT_EQ(notesLeft(), std::vector<std::string>{});
        std::error_code ec;
        fs::remove(out / c.file, ec);
    }

    // A write under way in this very process.
    output::UnderWayFile live(out / "live.jpg");
    ASSERT_TRUE(live);
    ASSERT_TRUE(platform::writeAll(live.fd(), "picture"));
    output::removeLeftoverWrites();
    EXPECT_TRUE(fs::exists(live.temporary()));
    EXPECT_EQ(notesLeft().size(), 1u);
    const output::KeptWrite placed = live.place(output::Placement::firstFreeName);
    ASSERT_TRUE(placed) << placed.error;
    EXPECT_EQ(placed.placed, out / "live.jpg");
    EXPECT_EQ(test::filesIn(out), std::vector<std::string>{"live.jpg"});
}

// Where a finished file goes: over the name, or at the first free name
// from it, never over another file.
TEST(KeptFiles, PlacedOverTheNameOrAtTheFirstFreeOne) {
    test::TempHome home;
    const fs::path out = home.dir("out");
    struct Case {
        output::Placement placement;
        std::vector<std::string> existing;
        std::string placedAt;
    };
    const Case cases[] = {
        {output::Placement::firstFreeName, {}, "a.jpg"},
        {output::Placement::firstFreeName, {"a.jpg"}, "a_1.jpg"},
        {output::Placement::firstFreeName, {"a.jpg", "a_1.jpg"}, "a_2.jpg"},
        {output::Placement::replace, {"a.jpg"}, "a.jpg"},
        {output::Placement::replace, {}, "a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placedAt + (c.placement == output::Placement::replace ? " replace" : " first free"));
        fs::remove_all(out);
        fs::create_directories(out);
        for (const auto& name : c.existing) put(out / name, "theirs");
        const output::KeptWrite w = output::writeKeptFile(out / "a.jpg", "ours", c.placement);
        ASSERT_TRUE(w) << w.error;
        EXPECT_EQ(w.placed, out / c.placedAt);
        EXPECT_EQ(*platform::readFile(out / c.placedAt), "ours");
        for (const auto& name : c.existing) {
            if (name == c.placedAt) continue;
            EXPECT_EQ(*platform::readFile(out / name), "theirs") << name;
        }
        EXPECT_EQ(hiddenIn(out), std::vector<std::string>{});
        EXPECT_EQ(notesLeft(), std::vector<std::string>{});
        EXPECT_EQ(fs::status(w.placed).permissions() & fs::perms::others_read, fs::perms::others_read);
    }
}
