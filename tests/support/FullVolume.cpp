#include "tests/support/FullVolume.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace orv::test {

FullVolume::FullVolume(std::filesystem::path at, const std::string& size) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    if (::mount("orv-test-full", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0)
        mounted_ = true;
    else
        why_ = std::strerror(errno);
}

FullVolume::~FullVolume() {
    // Detached, so a file the program under test still holds open there does
    // not keep the volume mounted over the test's folder.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace orv::test
