// A fresh orv-dispatch whose first action is four drops at once of folders
// of photographs that carry XMP (camera and scanner files, most edited
// photos): exiv2's XMP parser, whose set-up is not thread-safe, is set up by
// the program's main thread before any worker exists, and by no worker. The
// probe preloaded into each process (tests/support/xmp_setup) holds the
// set-up open 50 ms, so a worker entering it meanwhile is seen on every run.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/TempHome.h"
#include "tests/support/TreePaths.h"
#include "tests/support/xmp_files.h"
#include "tests/support/xmp_setup/XmpSetupProbe.h"
#include "tests/tools/DispatchProcess.h"

namespace {

using namespace orv;
namespace bj = boost::json;
using namespace std::chrono_literals;

// What orv-dispatch preloads: the probe, after AddressSanitizer's runtime in
// a build with it (that runtime must be the first library a process loads).
std::string preloadList() {
    std::string list;
#if defined(__SANITIZE_ADDRESS__)
    Dl_info info{};
    if (void* asan = ::dlsym(RTLD_DEFAULT, "__asan_init"); asan && ::dladdr(asan, &info) && info.dli_fname)
        list = std::string(info.dli_fname) + ":";
#endif
    return list + test::inBuildTree(ORV_XMP_SETUP_PROBE_LIBRARY);
}

TEST(XmpSetUpDispatch, FirstDropsAtOnceFindTheParserSetUp) {
    test::TempHome home;
    constexpr int kRuns = 3, kDrops = 4, kFilesEach = 3;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("fresh process " + std::to_string(run));
        std::vector<std::string> folders;
        for (int i = 0; i < kDrops; ++i) {
            // Names new to the catalog in every run: none is a duplicate.
            const auto dir = home.dir("run" + std::to_string(run) + "-roll" + std::to_string(i));
            for (int j = 0; j < kFilesEach; ++j)
                test::writeJpegWithXmp(dir / ("r" + std::to_string(run) + "-" + std::to_string(i) + "-" + std::to_string(j) + ".jpg"),
                                       (run * kDrops + i) * kFilesEach + j);
            folders.push_back(dir.string());
        }
        const auto report = home.root() / ("xmp-setup-" + std::to_string(run) + ".txt");
        ::setenv("LD_PRELOAD", preloadList().c_str(), 1);
        ::setenv(test::kXmpSetupReportVariable, report.c_str(), 1);
        test::Dispatch d;
        ::unsetenv("LD_PRELOAD");
        ::unsetenv(test::kXmpSetupReportVariable);

        for (int i = 0; i < kDrops; ++i)
            d.send(test::dispatchMessage("drop" + std::to_string(i), "importDroppedPaths",
                                         {{"paths", bj::array{bj::string(folders[std::size_t(i)])}}, {"modo", "pos"}}));
        std::set<std::string> answered;
        while (answered.size() < std::size_t(kDrops)) {
            // A guard against a lost reply (the process ended), not a measure of speed.
            auto line = d.nextLine(120s);
            ASSERT_TRUE(line) << "replies heard: " << answered.size() << " of " << kDrops;
            if (!line->contains("callbackId")) continue;
            const std::string id(line->at("callbackId").as_string());
            const auto& reply = line->at("reply").as_object();
            EXPECT_EQ(reply.at("files").as_array().size(), std::size_t(kFilesEach)) << id;
            EXPECT_TRUE(reply.at("failed").as_array().empty()) << id;
            answered.insert(id);
        }
        d.closeInput();
        EXPECT_EQ(d.waitExit(120s), std::optional<int>(0));

        const auto entrants = test::xmpSetupEntrants(report);
        ASSERT_EQ(entrants.size(), 1u) << "threads that entered exiv2's XMP set-up before it was done: "
                                       << entrants.size();
        EXPECT_TRUE(entrants.begin()->ends_with(" main")) << *entrants.begin();
    }
}

}  // namespace
