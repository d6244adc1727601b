#pragma once
// orv-render run as a reviewer runs it: its exit status and standard output.
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include "tests/support/TreePaths.h"

namespace orv::test {

struct RenderRun {
    int status = -1;
    std::string out;
};

// `args` are pasted into a shell command line, quoted by the caller.
inline RenderRun render(const std::string& args) {
    RenderRun r;
    const std::string command = std::string("'") + orv::test::inBuildTree(ORV_RENDER_BINARY) + "' " + args + " 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace orv::test
