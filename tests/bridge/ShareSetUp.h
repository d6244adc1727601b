#pragma once
// What the bridge's tests of a share that stops answering start from: small
// pictures laid out on the share (or beside it), and the start of a set-up
// built around a StallingVolume. A test of the silent share runs on both
// kinds (kShareKinds): the plain one, and the one stacked on a stopped share
// that has taken the program's request; a table test runs its cases in a
// loop over them, a parametrised one takes them as its values:
//   INSTANTIATE_TEST_SUITE_P(Shares, T, ::testing::ValuesIn(kShareKinds), shareKindTestName);
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/bridge/StallingVolume.h"
#include "tests/support/fixtures.h"

namespace orv::test {

// A small TIFF at `path`, its folder made first.
inline std::filesystem::path smallPicture(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    return writeTiff(path, solidImage(60, 40, 0.5f, 0.4f, 0.3f));
}

// A parametrised test's name by its share: …/plain, …/stacked.
inline std::string shareKindTestName(const ::testing::TestParamInfo<ShareKind>& info) {
    return shareKindName(info.param);
}

}  // namespace orv::test

// Starts `s`, a set-up whose start() mounts its StallingVolume `nas` and lays
// out its files (false when the mount failed), or skips the test when FUSE
// cannot be used here.
#define ORV_START_SHARE(s)                                                                           \
    if (!::orv::test::StallingVolume::usable()) GTEST_SKIP() << "/dev/fuse cannot be opened here"; \
    ASSERT_TRUE((s).start()) << "a FUSE file system could not be mounted: " << (s).nas->whyNot()
