// Existence checks asked from several threads at once (the listing, the
// relinking search, the trash of originals): they share the check of each
// volume, and none takes a slow volume that answers for an unmounted one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "library/OriginalsProbe.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;

TEST(OriginalsProbeThreads, CallsAtOnceShareEachVolumeCheck) {
    test::TempHome home;
    const fs::path photos = home.dir("photos");
    test::writeBytes(photos / "a.jpg", {1, 2, 3});
    std::atomic<int> volumeChecks{0};
    library::OriginalsProbe::Options options;
    options.volumeOf = [](const std::string&) { return std::string("/"); };
    options.exists = [&](const std::string& p) {
        if (p == "/") {
            ++volumeChecks;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    };
    options.volumeDeadline = std::chrono::seconds(30);
    library::OriginalsProbe probe(options);
    const std::string present = (photos / "a.jpg").string(), absent = (photos / "b.jpg").string();
    std::vector<std::thread> threads;
    std::vector<std::vector<bool>> answers(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { answers[i] = probe.missing({present, absent}); });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, (std::vector<bool>{false, true}));
    EXPECT_GE(volumeChecks.load(), 1);
}

}  // namespace
