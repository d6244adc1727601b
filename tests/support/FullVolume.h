#pragma once
// A volume of 8 KB mounted over a folder: too small for any picture, so a
// write there runs out of space the way a full disk does. Given a larger
// size, it is simply another file system (a second disk, a card) with room.
// Unmounted when the object goes; a test that cannot mount it (no rights
// here) skips, saying why.
#include <filesystem>
#include <string>

namespace orv::test {

class FullVolume {
public:
    // Creates the folder `at` when missing and mounts the small volume on it.
    explicit FullVolume(std::filesystem::path at, const std::string& size = "8k");
    ~FullVolume();
    FullVolume(const FullVolume&) = delete;
    FullVolume& operator=(const FullVolume&) = delete;

    bool mounted() const { return mounted_; }
    // Why it could not be mounted, for the test's skip.
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return at_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace orv::test

// Mounts a FullVolume named `name` at `at`, or skips the test when the
// machine will not let it.
#define ORV_FULL_VOLUME(name, ...)                                                                \
    const ::orv::test::FullVolume name{__VA_ARGS__};                                              \
    if (!name.mounted()) GTEST_SKIP() << "a small volume cannot be mounted here: " << name.why()
