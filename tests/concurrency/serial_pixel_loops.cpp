// Every test of this suite runs its pixel loops on the calling thread: the
// threads under test are ours, and oneTBB's own hand-offs between its workers
// are not instrumented for ThreadSanitizer, which reports them as races.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <memory>

namespace {

class SerialPixelLoops : public ::testing::Environment {
public:
    void SetUp() override {
        control_ = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
    }
    void TearDown() override { control_.reset(); }

private:
    std::unique_ptr<tbb::global_control> control_;
};

[[maybe_unused]] const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new SerialPixelLoops);

}  // namespace
