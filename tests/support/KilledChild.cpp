/*
 * Implements both sides of the kill-at-a-moment runs. In the child, KillMoments::pass counts
 * moments and sends SIGKILL to its own process when the count reaches killAt, otherwise writing
 * 'm' on the pipe; FileKillMoments wraps writeFileAtomic and keepAside with moments around them.
 * In the parent, start re-executes the test binary with a gtest filter and the pipe's write end in
 * an environment variable. expect, drain and reap then read the signs and the exit status that
 * expectKilledAt checks.
 */
#include "tests/support/KilledChild.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test {

void KillMoments::pass() {
    // The kill comes before say, so the killing moment never writes its 'm': a run killed at k
    // reports k-1 moments.
    if (++passed == killAt) ::kill(::getpid(), SIGKILL);
    say('m');
}

void KillMoments::say(char what) const {
    if (::write(out, &what, 1) != 1) std::_Exit(2);
}

platform::WriteResult FileKillMoments::write(const std::filesystem::path& target, std::string_view bytes) {
    pass();
    // The next pass kills exactly when passed+1 equals killAt. With killAt 2, the first pass makes
    // passed 1, the half-written temporary is created, and the second pass kills. So the half file
    // exists only on the run killed at the middle moment.
    if (passed + 1 == killAt) {
        // What platform::writeFileAtomic leaves when killed mid-write.
        std::string name = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) platform::writeAll(fd, bytes.substr(0, bytes.size() / 2));
    }
    pass();
    auto r = platform::writeFileAtomic(target, bytes);
    pass();
    return r;
}

std::optional<std::filesystem::path> FileKillMoments::setAside(const std::filesystem::path& file,
                                                               const std::string& suffix) {
    pass();
    auto r = platform::keepAside(file, suffix);
    pass();
    return r;
}

KilledChild KilledChild::start(const char* filter, const char* fdVar,
                               const std::vector<std::pair<const char*, std::string>>& env) {
    int fds[2];
    // When the pipe cannot be made, the result has pid -1 and in -1.
    if (::pipe(fds) != 0) return {};
    KilledChild c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::close(fds[0]);
        for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
        ::setenv(fdVar, std::to_string(fds[1]).c_str(), 1);
        const std::string f = std::string("--gtest_filter=") + filter;
        // /proc/self/exe re-runs the same test binary whatever path started it; execv keeps the
        // environment set above.
        const char* argv[] = {"/proc/self/exe", f.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char**>(argv));
        std::_Exit(127);
    }
    ::close(fds[1]);
    c.in = fds[0];
    return c;
}

KilledChild KilledChild::startKilledAt(const char* filter, const char* fdVar, const char* atVar, int killAt,
                                       std::vector<std::pair<const char*, std::string>> env) {
    env.emplace_back(atVar, std::to_string(killAt));
    KilledChild c = start(filter, fdVar, env);
    // Waiting for 's' means the child is known to be running before the test counts its moments.
    c.expect('s');
    return c;
}

bool KilledChild::expect(char want) {
    char got = 0;
    return ::read(in, &got, 1) == 1 && got == want;
}

std::pair<int, bool> KilledChild::drain() {
    int moments = 0;
    bool ended = false;
    char got = 0;
    // read returns 0 only once every write end is closed: the parent closed its copy in start, so
    // this is the child's exit.
    while (::read(in, &got, 1) == 1) {
        moments += got == 'm';
        ended = ended || got == 'e';
    }
    return {moments, ended};
}

int KilledChild::reap() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in);
    return status;
}

void expectKilledAt(KilledChild& child, int k) {
    const auto [passed, ended] = child.drain();
    const int status = child.reap();
    // The ASSERT stops here unless the child died of SIGKILL, so moment counts are compared only
    // for such runs.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(passed, k - 1);
    EXPECT_FALSE(ended);
}

}  // namespace orv::test
