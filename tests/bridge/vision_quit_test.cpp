// The vision worker inside a read of a share that stopped answering never
// holds the end of the program: the quit says work is left, and letting go
// of the bridge returns at once; the index ends on its own worker once the
// share answers. The share is the tests' own FUSE file system.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library/vision/VisionIndex.h"
#include "platform/queues.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/bridge/StallingVolume.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;
using test::StallingVolume;

void quitWhileTheIndexReadsASilentShare(StallingVolume::Stall stall) {
    test::PhotoCatalogFixture f;
    ORV_STALLING_VOLUME(nas, f.home.dir("nas-disk"), f.home.root() / "nas");
    fs::create_directories(nas.backing() / "roll");
    test::writeTiff(nas.backing() / "roll" / "t1.tif", test::solidImage(60, 40, 0.5f, 0.4f, 0.3f));
    const fs::path t1 = nas.mountPoint() / "roll" / "t1.tif";
    f.start({bj::object{{"id", "T1"}, {"path", t1.string()}, {"filename", "t1.tif"}, {"width", 60},
                        {"height", 40}, {"isNegative", false}}});
    nas.stallWhenOpened("t1.tif", stall);
    auto index = f.bridge->service<library::vision::VisionIndex>();
    ASSERT_TRUE(index);
    index->tagPhotosSequentially({t1.string()});
    std::weak_ptr<library::vision::VisionIndex> watched = index;
    index.reset();

    EXPECT_TRUE(nas.returnsWhileStalled([&] {
        const auto patience = Clock::now() + std::chrono::seconds(60);
        while (nas.held() == 0 && Clock::now() < patience) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GT(nas.held(), 0) << "the worker reads the photo";
        const auto quitting = Clock::now();
        EXPECT_FALSE(f.bridge->runQuit()) << "the worker's read is work left";
        f.bridge.reset();
        EXPECT_LT(Clock::now() - quitting, std::chrono::seconds(15));
        EXPECT_FALSE(watched.expired()) << "held by its worker until the read returns";
    }));
    nas.release();
    // Once the read returns, the worker starts no further photo and lets the index go.
    const auto patience = Clock::now() + std::chrono::seconds(60);
    while (!watched.expired() && Clock::now() < patience) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(watched.expired());
}

TEST(VisionQuit, LettingGoOfTheBridgeWhileTheIndexReadsAShareWhoseFilesHangReturns) {
    quitWhileTheIndexReadsASilentShare(StallingVolume::Stall::files);
}

TEST(VisionQuit, LettingGoOfTheBridgeWhileTheIndexReadsAShareThatHangsWholeReturns) {
    quitWhileTheIndexReadsASilentShare(StallingVolume::Stall::everything);
}

}  // namespace
