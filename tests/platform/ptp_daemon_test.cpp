// Pausing and resuming the desktop's camera monitor: only this user's
// processes of that executable are listed, only the ids we recorded whose
// start time still matches are signalled, a crashed run's pause is undone at
// the next launch, and a crash resumes the monitor before the process dies.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/camera/PtpDaemon.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/support/FakeMonitor.h"
#include "tests/support/TempHome.h"

namespace {

using namespace orv;
using platform::camera::gPtpPidBuf;
using platform::camera::gPtpStartBuf;
using platform::camera::kPtpSlots;
using platform::camera::ownProcessStart;
using platform::camera::PtpDaemon;
namespace fs = std::filesystem;
namespace bj = boost::json;

// Longer than the kernel's 15-character process name, and unique to this
// run so a monitor of another test never counts.
std::string monitorName() { return "orv-test-camera-volume-monitor-" + std::to_string(::getpid()); }

PtpDaemon::Options optionsFor(const test::MonitorBinary& bin, const test::TempHome& home) {
    // A folder that does not exist yet: the first pause makes it.
    return {bin.name(), home.root() / "state" / "camara-pausada.json"};
}

bj::object stamp(pid_t pid, std::uint64_t start) { return bj::object{{"pid", pid}, {"start", start}}; }

std::vector<std::int32_t> recordedSlots() {
    std::vector<std::int32_t> ids;
    for (auto& s : gPtpPidBuf) ids.push_back(s.load());
    return ids;
}

}  // namespace

TEST(PtpDaemon, FreezePausesThisUsersMonitorsAndThawResumesThem) {
    test::TempHome home;
    test::MonitorBinary bin(monitorName());
    test::FakeMonitor a(bin), b(bin);
    PtpDaemon daemon(optionsFor(bin, home));

    auto expected = std::vector<std::int32_t>{a.pid(), b.pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(daemon.ptpPids(), expected);

    daemon.freeze();
    EXPECT_TRUE(daemon.ptpFrozen());
    EXPECT_TRUE(a.waitStopped());
    EXPECT_TRUE(b.waitStopped());
    auto slots = recordedSlots();
    EXPECT_EQ(std::vector<std::int32_t>(slots.begin(), slots.begin() + 2), expected);
    EXPECT_TRUE(std::all_of(slots.begin() + 2, slots.end(), [](int v) { return v == 0; }));
    EXPECT_EQ(gPtpStartBuf[0].load(), ownProcessStart(expected[0]));

    // The record on disk names both, with their start times, and its writer.
    const auto file = json::parse(platform::readFile(daemon.stateFile()).value_or(""));
    ASSERT_TRUE(file && file->is_object());
    EXPECT_EQ(file->at("paused").as_array().size(), 2u);
    EXPECT_EQ(file->at("paused").as_array()[0], bj::value(stamp(expected[0], ownProcessStart(expected[0]))));
    EXPECT_EQ(file->at("owner").at("pid").to_number<pid_t>(), ::getpid());

    daemon.thawPtp();
    EXPECT_FALSE(daemon.ptpFrozen());
    EXPECT_TRUE(a.continuedNow());
    EXPECT_TRUE(b.continuedNow());
    EXPECT_EQ(recordedSlots(), std::vector<std::int32_t>(kPtpSlots, 0));
    EXPECT_FALSE(fs::exists(daemon.stateFile()));
}

TEST(PtpDaemon, NoMonitorRunningPausesNothingAndWritesNoRecord) {
    test::TempHome home;
    test::MonitorBinary bin(monitorName());
    PtpDaemon daemon(optionsFor(bin, home));
    EXPECT_TRUE(daemon.ptpPids().empty());
    daemon.freeze();
    EXPECT_TRUE(daemon.ptpFrozen());
    EXPECT_EQ(recordedSlots(), std::vector<std::int32_t>(kPtpSlots, 0));
    EXPECT_FALSE(fs::exists(daemon.stateFile()));
    daemon.thawPtp();
    EXPECT_FALSE(daemon.ptpFrozen());
}

TEST(PtpDaemon, MoreThanEightMonitorsRecordTheFirstEight) {
    test::TempHome home;
    test::MonitorBinary bin(monitorName());
    std::vector<std::unique_ptr<test::FakeMonitor>> monitors;
    for (int i = 0; i < 9; ++i) monitors.push_back(std::make_unique<test::FakeMonitor>(bin));
    PtpDaemon daemon(optionsFor(bin, home));
    const auto ids = daemon.ptpPids();
    ASSERT_EQ(ids.size(), 9u);
    daemon.freeze();
    EXPECT_EQ(recordedSlots(), std::vector<std::int32_t>(ids.begin(), ids.begin() + kPtpSlots));
    for (auto& m : monitors) {
        if (m->pid() == ids.back()) EXPECT_NE(m->state(), 'T') << "the ninth is not recorded, so not paused";
        else EXPECT_TRUE(m->waitStopped());
    }
    daemon.thawPtp();
}

TEST(PtpDaemon, AnIdWhoseStartTimeChangedIsNeverSignalled) {
    test::TempHome home;
    test::MonitorBinary bin(monitorName());
    test::FakeMonitor m(bin);
    PtpDaemon daemon(optionsFor(bin, home));
    daemon.freeze();
    ASSERT_TRUE(m.waitStopped());
    // As if the monitor had ended and the system had given its id to a new process.
    gPtpStartBuf[0].store(gPtpStartBuf[0].load() + 1);
    daemon.thawPtp();
    EXPECT_FALSE(m.continuedNow());
    EXPECT_EQ(m.state(), 'T');
}

TEST(PtpDaemon, AnotherUsersMonitorIsNeverListed) {
    if (::getuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
    test::TempHome home;
    test::MonitorBinary bin(monitorName());
    constexpr uid_t kNobody = 65534;
    test::FakeMonitor theirs(bin, kNobody), ours(bin);
    PtpDaemon daemon(optionsFor(bin, home));
    EXPECT_EQ(daemon.ptpPids(), std::vector<std::int32_t>{ours.pid()});
    EXPECT_EQ(ownProcessStart(theirs.pid()), 0u);
    EXPECT_NE(ownProcessStart(ours.pid()), 0u);
    EXPECT_EQ(ownProcessStart(0), 0u);
    EXPECT_EQ(ownProcessStart(-1), 0u);
}

// At launch the ids of the record left by a crashed run are resumed only
// where the start time still matches, and the record is deleted; a record
// whose writer still runs belongs to it.
TEST(PtpDaemon, ResumeLeftoverHonoursStartTimesAndALiveWriter) {
    test::TempHome home;
    test::MonitorBinary bin(monitorName());
    test::FakeMonitor same(bin), reused(bin), writer(bin);
    PtpDaemon daemon(optionsFor(bin, home));
    fs::create_directories(daemon.stateFile().parent_path());
    for (auto* m : {&same, &reused}) {
        ::kill(m->pid(), SIGSTOP);
        ASSERT_TRUE(m->waitStopped());
    }
    const bj::array paused{stamp(same.pid(), ownProcessStart(same.pid())),
                           stamp(reused.pid(), ownProcessStart(reused.pid()) + 7)};

    // The writer is alive: nothing is touched.
    const bj::object liveRecord{{"owner", stamp(writer.pid(), ownProcessStart(writer.pid()))}, {"paused", paused}};
    ASSERT_TRUE(platform::writeFileAtomic(daemon.stateFile(), *json::write(liveRecord)));
    daemon.resumeLeftover();
    EXPECT_FALSE(same.continuedNow());
    EXPECT_TRUE(fs::exists(daemon.stateFile()));

    // The writer's id now belongs to another start: it crashed.
    const bj::object crashedRecord{{"owner", stamp(writer.pid(), ownProcessStart(writer.pid()) + 1)}, {"paused", paused}};
    ASSERT_TRUE(platform::writeFileAtomic(daemon.stateFile(), *json::write(crashedRecord)));
    daemon.resumeLeftover();
    EXPECT_TRUE(same.continuedNow());
    EXPECT_FALSE(reused.continuedNow());
    EXPECT_EQ(reused.state(), 'T');
    EXPECT_FALSE(fs::exists(daemon.stateFile()));
}

TEST(PtpDaemon, ResumeLeftoverDropsAnUnreadableRecord) {
    test::TempHome home;
    test::MonitorBinary bin(monitorName());
    PtpDaemon daemon(optionsFor(bin, home));
    fs::create_directories(daemon.stateFile().parent_path());
    for (const char* text : {"", "not json", "[1,2]", R"({"paused":[{"pid":-4,"start":1},{"pid":"x"},7]})",
                             R"({"paused":[{"pid":1,"start":0}]})"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(platform::writeFileAtomic(daemon.stateFile(), text));
        daemon.resumeLeftover();
        EXPECT_FALSE(fs::exists(daemon.stateFile()));
    }
    daemon.resumeLeftover();  // no record at all
}

// A child that paused its own child (the monitor) and then aborts: the crash
// handler continues the monitor before the child dies of SIGABRT.
TEST(PtpDaemon, CrashHandlerResumesThePausedMonitorBeforeDying) {
    test::MonitorBinary bin(monitorName());
    const std::string path = bin.path().string();
    // The monitor becomes our child when its parent dies, so we can reap it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: the test process has other threads.
        ::close(fds[0]);
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const pid_t monitor = ::fork();
        if (monitor == 0) {
            char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("600"), nullptr};
            ::execv(path.c_str(), argv);
            ::_exit(127);
        }
        platform::camera::orvInstallCrashThaw();
        gPtpStartBuf[3].store(ownProcessStart(monitor));
        gPtpPidBuf[3].store(monitor);
        ::kill(monitor, SIGSTOP);
        int status = 0;
        ::waitpid(monitor, &status, WUNTRACED);
        if (::write(fds[1], &monitor, sizeof monitor) != ssize_t(sizeof monitor)) ::_exit(1);
        ::abort();
    }
    ::close(fds[1]);
    pid_t monitor = 0;
    ASSERT_EQ(::read(fds[0], &monitor, sizeof monitor), ssize_t(sizeof monitor));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    EXPECT_NE(test::processState(monitor), 'T');
    EXPECT_NE(test::processState(monitor), '?');
    ::kill(monitor, SIGKILL);
    ::waitpid(monitor, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}
