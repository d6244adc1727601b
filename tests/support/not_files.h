#pragma once
// Paths that name no regular file, for tests of readers that must refuse
// them at once: a FIFO no one writes to, a terminal no one types into.
#include <filesystem>

namespace orv::test {

// A FIFO at `path`; false when it cannot be made.
bool makeFifo(const std::filesystem::path& path);

// A terminal reached through a link at `path`, open while this lives.
class Terminal {
public:
    explicit Terminal(const std::filesystem::path& link);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    explicit operator bool() const { return master_ >= 0; }
    // Hangs up: a reader waiting on it gets an error at once.
    void hangUp();

private:
    int master_ = -1;
};

// Lets every reader waiting on the FIFO at `path` go (the fault such tests
// guard against), now and later: a writer comes, a regular file takes the
// FIFO's name, and the writer leaves. So a failing test ends instead of
// leaving threads blocked for good.
void releaseFifo(const std::filesystem::path& path);

}  // namespace orv::test
