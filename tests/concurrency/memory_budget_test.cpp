// The byte budget that admits thumbnail decodes, and the import that runs
// its files through it, from many threads at once.
#include "platform/memory.h"
#include "tests/library/import_fixtures.h"
#include "library/import/Importer.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace orv {
namespace {

// The test keeps its own count of jobs and bytes inside the admitted section on atomics, apart
// from the budget. It raises them only after `admit` returns and lowers them before the ticket
// goes at the iteration's end, so its count never runs ahead of what the budget holds. An overrun
// is more than 100 bytes while another job is inside. A lone 150-byte job is let through.
TEST(MemoryBudgetConcurrency, HeldBytesNeverPassTheBudgetUnlessOneJobIsAlone) {
    constexpr std::uint64_t kCapacity = 100;
    platform::ByteBudget budget(kCapacity);
    std::atomic<std::uint64_t> inside{0};
    std::atomic<int> jobs{0}, overruns{0};
    // All six threads wait here and start their 200 admissions together, so the budget is
    // contended from the first one.
    std::latch start(6);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int k = 0; k < 200; ++k) {
                // Now and then one larger than the whole budget.
                const std::uint64_t bytes = (k + t) % 37 == 0 ? 150 : std::uint64_t(10 + (k * 7 + t * 13) % 50);
                auto ticket = budget.admit(bytes);
                const int alongside = ++jobs;
                // Jobs are counted before bytes. A 150-byte job alone gives held 150 but alongside
                // 1, so it counts as no overrun.
                const std::uint64_t held = inside += bytes;
                if (held > kCapacity && alongside > 1) ++overruns;
                inside -= bytes;
                --jobs;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(overruns.load(), 0);
    // With every thread joined and every ticket gone, the budget holds nothing and has no one
    // queued.
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(budget.waiting(), 0u);
}

// Two imports of 1500×1000 files run at once through one importer: 16-bit TIFF negatives in one
// and PNG positives in the other. Both must report an empty failed list, and the catalog must end
// with all 6 + 6 records.
TEST(MemoryBudgetConcurrency, TwoImportsAtOnceCommitEveryFile) {
    test::TempHome home;
    test::LoadedCatalog lc;
    std::vector<std::string> a, b;
    for (int i = 0; i < 6; ++i) {
        a.push_back(test::writePicture(home.dir("A"), "a" + std::to_string(i), test::Kind::tiff16,
                                       test::Polarity::negative, 1500, 1000).string());
        b.push_back(test::writePicture(home.dir("B"), "b" + std::to_string(i), test::Kind::png,
                                       test::Polarity::positive, 1500, 1000).string());
    }
    library::Importer importer(*lc.catalog, lc.engine, {.threads = 3, .systemLog = [](const std::string&) {}});
    std::string replyA, replyB;
    // The second import runs on its own thread while the main thread runs the first. Each reply is
    // kept for the checks below.
    std::thread other([&] { importer.importFiles({.paths = b, .modo = "auto"}, {.reply = [&](std::string r) { replyB = r; }}); });
    importer.importFiles({.paths = a, .modo = "auto"}, {.reply = [&](std::string r) { replyA = r; }});
    other.join();
    EXPECT_NE(replyA.find("\"failed\":[]"), std::string::npos) << replyA;
    EXPECT_NE(replyB.find("\"failed\":[]"), std::string::npos) << replyB;
    EXPECT_EQ(lc.catalog->store().snapshot().size(), 12u);
}

}  // namespace
}  // namespace orv
