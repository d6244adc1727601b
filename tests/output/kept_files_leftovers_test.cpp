// What a write cut short leaves is cleaned up only where it may be, and
// every name a file may have can be written. A temporary left on a disk
// that is unplugged at the next start keeps its note until the disk is back,
// and is removed then; one whose folder went for good on a disk that is
// there is forgotten. A name as long as a file name may be, in any script,
// gets a temporary that fits beside it, which the start still knows as ours.
// On a disk without safe renames, a write cut short while an empty file of
// its own holds its name is finished by the next start, and nothing else
// is ever taken for that empty file.
// The disks are real mounts, made in a private mount namespace of the
// test's own; the leftovers are those of a process that ended mid-write.
#include "output/BatchExport.h"
#include "output/KeptFiles.h"

#include "platform/files.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

#include <boost/json.hpp>
#include <cstring>
#include <functional>
#include <optional>
#include <map>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;

namespace {

// A process that began writing `target` and ended halfway, as a kill leaves
// it: its temporary and its note stay behind. Gives the temporary.
fs::path leaveUnfinished(const fs::path& target) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        output::UnderWayFile file(target);
        if (file && platform::writeAll(file.fd(), "half a picture"))
            platform::writeAll(fds[1], file.temporary().native());
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string tmp;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) tmp.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return tmp;
}

// A process on a disk without safe renames that ended while an empty file
// of its own held `target`'s name, its whole temporary not yet moved over
// it. Gives the name it held.
fs::path leaveHeldName(const fs::path& target, const std::string& bytes) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        output::setSafeRenamesRefused(true);
        output::setWriteStepHook([&](output::WriteStep s, const fs::path&) {
            if (s != output::WriteStep::held) return;
            // The name is taken with O_EXCL: the first free one holds nothing else.
            for (const auto& e : fs::directory_iterator(target.parent_path()))
                if (!e.path().filename().string().starts_with(".") && fs::file_size(e.path()) == 0)
                    platform::writeAll(fds[1], e.path().native());
            std::_Exit(0);
        });
        output::writeKeptFile(target, bytes, output::Placement::firstFreeName);
        std::_Exit(1);
    }
    ::close(fds[1]);
    std::string held;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) held.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return held;
}

std::vector<std::string> notesLeft() {
    std::error_code ec;
    return fs::is_directory(output::writeNotesFolder(), ec) ? test::filesIn(output::writeNotesFolder())
                                                            : std::vector<std::string>{};
}

std::vector<std::string> hiddenIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& n : test::filesIn(dir))
        if (n.starts_with(".")) names.push_back(n);
    return names;
}

}  // namespace

TEST(KeptFilesLeftovers, ANoteWaitsForItsDiskAndGoesOnceItsFolderAnswers) {
    ORV_TEST_IN_PRIVATE_MOUNTS();
    test::TempHome home;
    const fs::path disk = home.dir("disk"), media = home.root() / "media", point = media / "DISK";
    const fs::path exports = point / "Exports";
    std::string why;
    auto plugIn = [&] {
        ASSERT_TRUE(test::bindMount(disk, point, why)) << why;
    };

    struct Away {
        const char* what;
        bool pointRemoved;  // as the desktop's mounter does under /media
    };
    for (const Away away : {Away{"unplugged, its mount point left empty", false},
                            Away{"unplugged, its mount point removed", true}}) {
        SCOPED_TRACE(away.what);
        plugIn();
        fs::create_directories(exports);
        const fs::path tmp = leaveUnfinished(exports / "n0.jpg");
        ASSERT_FALSE(tmp.empty());
        ASSERT_TRUE(fs::exists(tmp));
        ASSERT_EQ(notesLeft().size(), 1u);

        ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
        if (away.pointRemoved) fs::remove(point);
        // Start after start while the disk is away: the note stays.
        for (int start = 0; start < 2; ++start) {
            output::removeLeftoverWrites();
            EXPECT_EQ(notesLeft().size(), 1u) << "start " << start;
        }

        // The disk is back: its temporary goes, and the note with it.
        plugIn();
        ASSERT_TRUE(fs::exists(tmp));
        output::removeLeftoverWrites();
        EXPECT_FALSE(fs::exists(tmp));
        EXPECT_EQ(hiddenIn(exports), std::vector<std::string>{});
        EXPECT_EQ(notesLeft(), std::vector<std::string>{});
        ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
    }

    // A folder removed for good from a disk that is there: nothing to wait for.
    plugIn();
    fs::create_directories(exports / "Roll");
    ASSERT_FALSE(leaveUnfinished(exports / "Roll" / "n1.jpg").empty());
    ASSERT_EQ(notesLeft().size(), 1u);
    fs::remove_all(exports / "Roll");
    output::removeLeftoverWrites();
    EXPECT_EQ(notesLeft(), std::vector<std::string>{});
}

// Names of 244 to 255 bytes (the most a file name may hold), in one-, two-,
// three- and four-byte characters: each is written whole under exactly that
// name, its temporary fits beside it, hidden and ending as ours, and a
// temporary such a write leaves is removed by the next start.
TEST(KeptFilesLeftovers, EveryNameAFileMayHaveIsWritten) {
    test::TempHome home;
    const fs::path out = home.dir("out");
    auto named = [](const std::string& unit, std::size_t bytes) {
        std::string stem;
        while (stem.size() + unit.size() + 4 <= bytes) stem += unit;
        while (stem.size() + 4 < bytes) stem += "a";
        return stem + ".jpg";
    };
    std::vector<std::string> names;
    for (std::size_t bytes : {244, 250, 254, 255})
        for (const std::string unit : {"a", "\xC3\xA9", "\xE5\x86\x99", "\xF0\x9F\x8E\x9E"})
            names.push_back(named(unit, bytes));

    std::string temporary;
    output::setWriteStepHook([&](output::WriteStep s, const fs::path& tmp) {
        if (s == output::WriteStep::halfWritten) temporary = tmp.filename().string();
    });
    for (const std::string& name : names) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes: " + name);
        ASSERT_LE(name.size(), 255u);
        const output::KeptWrite w = output::writeKeptFile(out / name, "a whole picture", output::Placement::replace);
        ASSERT_TRUE(w) << w.error;
        EXPECT_EQ(w.placed, out / name);
        EXPECT_EQ(platform::readFile(out / name), "a whole picture");
        EXPECT_LE(temporary.size(), 255u);
        EXPECT_TRUE(temporary.starts_with(".")) << temporary;
        EXPECT_EQ(temporary.substr(temporary.size() - 11, 5), ".tmp-") << temporary;
        // The name's own beginning, cut only between characters.
        const std::string stem = temporary.substr(1, temporary.size() - 12);
        EXPECT_TRUE(name.starts_with(stem)) << temporary;
        if (stem.size() < name.size()) EXPECT_NE(static_cast<unsigned char>(name[stem.size()]) & 0xC0, 0x80);
        EXPECT_EQ(hiddenIn(out), std::vector<std::string>{});

        const fs::path left = leaveUnfinished(out / name);
        ASSERT_TRUE(fs::exists(left));
        output::removeLeftoverWrites();
        EXPECT_FALSE(fs::exists(left));
        EXPECT_EQ(notesLeft(), std::vector<std::string>{});
        fs::remove(out / name);
    }
    output::setWriteStepHook({});

    // A batch of originals with names as long as they may be.
    const fs::path originals = home.dir("originals"), batchOut = home.dir("batch");
    std::map<std::string, library::SharedRecord> records;
    output::BatchExportOptions o;
    for (std::size_t i = 0; i < 3; ++i) {
        std::string name = std::to_string(i);
        while (name.size() + 3 + 5 <= 255) name += "\xE5\x86\x99";
        name += ".tiff";
        ASSERT_LE(name.size(), 255u);
        test::writeTiff(originals / name, test::syntheticNegative(64, 48));
        const std::string id = "p" + std::to_string(i);
        records[id] = std::make_shared<const library::PhotoRecord>(
            bj::object{{"id", id}, {"path", (originals / name).string()}, {"filename", name}});
        o.photoIds.push_back(id);
    }
    output::ExportEnvironment env;
    env.record = [&records](const std::string& id) -> library::SharedRecord { return records.at(id); };
    env.systemLog = [](const std::string&) {};
    o.look.format = "jpeg";
    o.overwriteMode = "rename";
    o.folder = batchOut;
    EXPECT_EQ(output::runBatchExport(o, env).exported, 3);
    EXPECT_EQ(test::filesIn(batchOut).size(), 3u);
    EXPECT_EQ(hiddenIn(batchOut), std::vector<std::string>{});
}

// A write cut short while an empty file of its own held its name: the next
// start moves the whole temporary over it. What came to stand at that name
// meanwhile, a picture of the photographer's or nothing, is left as it is,
// and the temporary goes.
TEST(KeptFilesLeftovers, TheStartFinishesAMoveOverAnEmptyNameOfOurs) {
    test::TempHome home;
    const fs::path out = home.dir("out");
    struct Case {
        const char* what;
        std::function<void(const fs::path& held)> meanwhile;
        std::optional<std::string> atTheName;  // nothing there when none
    };
    const Case cases[] = {
        {"nothing changed", [](const fs::path&) {}, "a whole picture"},
        {"the photographer's picture put there",
         [](const fs::path& held) { test::writeBytes(held, {'t', 'h', 'e', 'i', 'r', 's'}); }, "theirs"},
        {"the empty file removed", [](const fs::path& held) { fs::remove(held); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out);
        // A taken name first: the held one is the first free name after it.
        test::writeBytes(out / "n0.jpg", {'o', 'l', 'd'});
        const fs::path held = leaveHeldName(out / "n0.jpg", "a whole picture");
        ASSERT_EQ(held, out / "n0_1.jpg");
        ASSERT_EQ(fs::file_size(held), 0u);
        ASSERT_EQ(hiddenIn(out).size(), 1u);
        ASSERT_EQ(notesLeft().size(), 1u);
        c.meanwhile(held);

        output::removeLeftoverWrites();
        EXPECT_EQ(platform::readFile(held), c.atTheName);
        EXPECT_EQ(platform::readFile(out / "n0.jpg"), "old");
        EXPECT_EQ(hiddenIn(out), std::vector<std::string>{});
        EXPECT_EQ(notesLeft(), std::vector<std::string>{});
    }

    // A note that gives, for the held name, a file anywhere but beside its
    // temporary takes nothing for it: the temporary alone goes.
    const fs::path elsewhere = home.dir("elsewhere") / "empty.jpg", tmp = out / ".n0.jpg.tmp-Ab12Cd";
    test::writeBytes(elsewhere, {});
    test::writeBytes(tmp, {'w', 'h', 'o', 'l', 'e'});
    fs::create_directories(output::writeNotesFolder());
    const std::string note = tmp.native() + '\0' + '\0' + elsewhere.native();
    test::writeBytes(output::writeNotesFolder() / "x1.note", std::vector<std::uint8_t>(note.begin(), note.end()));
    output::removeLeftoverWrites();
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(fs::file_size(elsewhere), 0u);
    EXPECT_EQ(notesLeft(), std::vector<std::string>{});
}
