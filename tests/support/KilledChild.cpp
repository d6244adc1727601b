#include "tests/support/KilledChild.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test {

void KillMoments::pass() {
    if (++passed == killAt) ::kill(::getpid(), SIGKILL);
    say('m');
}

void KillMoments::say(char what) const {
    if (::write(out, &what, 1) != 1) std::_Exit(2);
}

KilledChild KilledChild::start(const char* filter, const char* fdVar,
                               const std::vector<std::pair<const char*, std::string>>& env) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    KilledChild c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::close(fds[0]);
        for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
        ::setenv(fdVar, std::to_string(fds[1]).c_str(), 1);
        const std::string f = std::string("--gtest_filter=") + filter;
        const char* argv[] = {"/proc/self/exe", f.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char**>(argv));
        std::_Exit(127);
    }
    ::close(fds[1]);
    c.in = fds[0];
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

}  // namespace orv::test
