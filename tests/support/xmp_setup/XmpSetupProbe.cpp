// Stands in front of exiv2's set-up of its XMP parser, which the library
// itself calls on every packet it reads or writes and which runs only until
// it is first done. Every thread that enters before the first set-up has
// finished is written down, one line each ("<thread id> main" or
// "<thread id> worker") in the file that ORV_XMP_SETUP_REPORT names, and is
// held there 50 ms: a second thread arriving while the first sets the parser
// up is then seen every time, not once in hundreds of runs. Then the
// library's own set-up runs.
//
// Linked into a test executable, its definition is the one exiv2's calls
// reach (they go through the library's PLT); preloaded (LD_PRELOAD) into a
// tool, likewise.
#include "tests/support/xmp_setup/XmpSetupProbe.h"

#include <exiv2/exiv2.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<bool> gSetUpFinished{false};

void noteEntrant() {
    const char* report = std::getenv(orv::test::kXmpSetupReportVariable);
    if (!report || !*report) return;
    const long tid = long(::syscall(SYS_gettid));
    const std::string line = std::to_string(tid) + (tid == long(::getpid()) ? " main\n" : " worker\n");
    const int fd = ::open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const auto n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

bool Exiv2::XmpParser::initialize(XmpLockFct lockFct, void* lockData) {
    using Real = bool (*)(XmpLockFct, void*);
    static const Real real = [] {
        auto f = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "_ZN5Exiv29XmpParser10initializeEPFvPvbES1_"));
        if (!f) {
            std::fprintf(stderr, "xmp set-up probe: exiv2's own set-up not found\n");
            std::abort();
        }
        return f;
    }();
    if (!gSetUpFinished.load()) {
        noteEntrant();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool ok = real(lockFct, lockData);
    if (ok) gSetUpFinished.store(true);
    return ok;
}

bool orv::test::xmpSetUpFinished() { return gSetUpFinished.load(); }
