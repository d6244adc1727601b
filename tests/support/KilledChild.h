#pragma once
// A run of the program killed at each moment it passes: the test binary runs
// itself again as a child, with only a child test selected. The child says
// on a pipe when it begins ('s'), each moment it passes ('m') and when it has
// ended ('e'), and kills itself at the moment it was given. The moments are
// the program's own steps, so a kill strikes at the same place on every run,
// however loaded the machine.
#include "platform/files.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::test {

// The child's side: says each moment passed on the pipe `out`; at moment
// `killAt` (0: never) the process kills itself.
struct KillMoments {
    int out = -1, killAt = 0, passed = 0;
    void pass();
    // Says `what` on the pipe ('s' as the run begins, 'e' at its end).
    void say(char what) const;
};

// The moments of a run that writes and sets files aside through these two,
// in order: before, halfway through (a temporary half written, as a kill
// during platform::writeFileAtomic leaves it) and after every write; before
// and after every second name a file is given.
class FileKillMoments : public KillMoments {
public:
    FileKillMoments(int out, int killAt) : KillMoments{out, killAt} {}
    platform::WriteResult write(const std::filesystem::path& target, std::string_view bytes);
    std::optional<std::filesystem::path> setAside(const std::filesystem::path& file, const std::string& suffix);
};

// The parent's side: one child run.
struct KilledChild {
    pid_t pid = -1;
    int in = -1;  // the read end of the child's pipe

    // Runs this test binary again with only the test `filter`, with each of
    // `env` set and the pipe's write end in the variable `fdVar`.
    static KilledChild start(const char* filter, const char* fdVar,
                             const std::vector<std::pair<const char*, std::string>>& env);
    // start, with the moment to be killed at (0: never) in the variable
    // `atVar`; returns once the child said it begins.
    static KilledChild startKilledAt(const char* filter, const char* fdVar, const char* atVar, int killAt,
                                     std::vector<std::pair<const char*, std::string>> env);
    // Reads one sign from the pipe: true when it is `want`.
    bool expect(char want);
    // Reads the pipe to its end (the child's exit): the moments passed, and
    // whether the child said it ended.
    std::pair<int, bool> drain();
    // The exit status.
    int reap();
};

// Drains and reaps a child started to be killed at moment `k`: it died of
// SIGKILL having passed the moments before it, and never said it ended.
void expectKilledAt(KilledChild& child, int k);

}  // namespace orv::test
