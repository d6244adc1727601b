// A fresh process whose first action is several imports at once of
// photographs that carry XMP, as camera and scanner files do: exiv2's XMP
// parser, whose set-up is not thread-safe, is set up by one thread only,
// and no other reads a packet before it has finished. The probe linked into
// this suite (tests/support/xmp_setup) holds that set-up open 50 ms, so a
// second thread arriving meanwhile is seen on every run. Exports' stamps
// write XMP on workers too, and are checked the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "library/import/Importer.h"
#include "output/Copyright.h"
#include "tests/library/import_fixtures.h"
#include "tests/support/TempHome.h"
#include "tests/support/xmp_files.h"
#include "tests/support/xmp_setup/XmpSetupProbe.h"

namespace {

using namespace orv;
using namespace orv::test;

TEST(XmpSetUp, FirstImportsAtOnceSetTheParserUpOnce) {
    // ctest runs every test in a process of its own; run by hand after
    // other tests of this suite, the parser may already be set up.
    if (xmpSetUpFinished()) GTEST_SKIP() << "exiv2's XMP parser was set up earlier in this process";
    TempHome home;
    const auto report = home.root() / "xmp-setup.txt";
    ::setenv(kXmpSetupReportVariable, report.c_str(), 1);

    constexpr int kImports = 4, kFilesEach = 3;
    std::vector<std::vector<std::string>> drops(kImports);
    for (int i = 0; i < kImports; ++i) {
        const auto dir = home.dir("roll" + std::to_string(i));
        for (int j = 0; j < kFilesEach; ++j) {
            const int n = i * kFilesEach + j;  // names differ: none is a duplicate of another
            drops[i].push_back(writeJpegWithXmp(dir / ("scan" + std::to_string(n) + ".jpg"), n).string());
        }
    }
    LoadedCatalog lc;
    library::ImporterOptions opt;
    opt.threads = 2;
    opt.systemLog = [](const std::string&) {};
    library::Importer importer(*lc.catalog, lc.engine, opt);

    std::vector<std::thread> imports;
    for (const auto& paths : drops)
        imports.emplace_back([&importer, paths] {
            importer.importFiles(library::ImportRequest{.paths = paths, .modo = "pos"}, {});
        });
    for (auto& t : imports) t.join();
    ::unsetenv(kXmpSetupReportVariable);

    const auto entrants = xmpSetupEntrants(report);
    EXPECT_EQ(entrants.size(), 1u) << "threads that entered exiv2's XMP set-up before it was done: " << entrants.size();
    std::map<std::string, int> photosOf;
    for (const auto& r : lc.catalog->store().snapshot()) ++photosOf[std::string(*library::textOf(*r, "path"))];
    EXPECT_EQ(photosOf.size(), std::size_t(kImports * kFilesEach));
}

// Exports written at once, each stamped with the photographer's copyright
// in an XMP packet, as the first thing the process does.
TEST(XmpSetUp, FirstExportStampsAtOnceSetTheParserUpOnce) {
    if (xmpSetUpFinished()) GTEST_SKIP() << "exiv2's XMP parser was set up earlier in this process";
    TempHome home;
    const auto report = home.root() / "xmp-setup.txt";
    ::setenv(kXmpSetupReportVariable, report.c_str(), 1);
    std::vector<std::string> packets(4);
    std::vector<std::thread> exports;
    for (auto& packet : packets)
        exports.emplace_back([&packet] { packet = output::copyrightXmpPacket("© Ana Ruiz"); });
    for (auto& t : exports) t.join();
    ::unsetenv(kXmpSetupReportVariable);

    EXPECT_EQ(xmpSetupEntrants(report).size(), 1u);
    for (const auto& packet : packets) EXPECT_NE(packet.find("Ana Ruiz"), std::string::npos) << packet;
}

}  // namespace
