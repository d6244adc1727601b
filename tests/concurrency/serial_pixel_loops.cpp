// Every test of this suite runs its pixel loops on the calling thread unless
// it asks for all cores: the threads under test are ours, and oneTBB's own
// hand-offs between its workers are not instrumented for ThreadSanitizer,
// which reports them as races. A test that must run as the program does
// (oneTBB's arena over every core) lifts the limit while it runs; under
// ThreadSanitizer it cannot, since every hand-off inside oneTBB's recycled
// task memory would then read as a race, so there its loops stay on the
// calling thread and the plain build's pass checks them over every core.
#include "tests/concurrency/SerialPixelLoops.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <memory>

namespace {

std::unique_ptr<tbb::global_control>& control() {
    static std::unique_ptr<tbb::global_control> c;
    return c;
}

void limitToOneThread() {
    control() = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
}

class SerialPixelLoops : public ::testing::Environment {
public:
    void SetUp() override { limitToOneThread(); }
    void TearDown() override { control().reset(); }
};

[[maybe_unused]] const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new SerialPixelLoops);

}  // namespace

namespace orv::test {

#if defined(__SANITIZE_THREAD__)
AllCores::AllCores() = default;
AllCores::~AllCores() = default;
#else
AllCores::AllCores() { control().reset(); }
AllCores::~AllCores() { limitToOneThread(); }
#endif

}  // namespace orv::test
