// The host's window-free decisions: navigation verdicts, dropped URI lists,
// crash back-off, the splash size and how the page is painted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/HostRules.h"
#include "tests/support/TempHome.h"

namespace {

using namespace orv::app;

// Each case pairs an address with the verdict the host must give. From the cases: only file and
// about addresses are allowed, http and https go out to another program, and everything else is
// cancelled, including an empty or schemeless string. Schemes are matched case-sensitively, so
// "HTTPS:" and "FILE:" are cancelled.
TEST(HostRules, NavigationGoesByExactScheme) {
    orv::test::TempHome home;
    struct Case { const char* url; NavVerdict verdict; };
    const Case cases[] = {
        {"file:///home/a/web/app.html", NavVerdict::allow},
        {"about:blank", NavVerdict::allow},
        {"http://example.org/", NavVerdict::openExternally},
        {"https://example.org/a?b#c", NavVerdict::openExternally},
        {"data:text/html,<p>x</p>", NavVerdict::cancel},
        {"blob:file:///1234", NavVerdict::cancel},
        {"mailto:a@b.c", NavVerdict::cancel},
        {"javascript:alert(1)", NavVerdict::cancel},
        {"ftp://example.org/", NavVerdict::cancel},
        {"HTTPS://example.org/", NavVerdict::cancel},  // compared exactly
        {"FILE:///etc/passwd", NavVerdict::cancel},
        {"/no/scheme", NavVerdict::cancel},
        {"", NavVerdict::cancel},
    };
    for (const Case& c : cases) EXPECT_EQ(navigationVerdict(c.url), c.verdict) << c.url;
}

// The first crash reloads at once, and each later one doubles from 1000 ms. For example, n=2 gives
// 1000, n=4 gives 4000 and n=7 gives 32000. From n=8, where doubling would give 64000, the delay
// stays at 60000.
TEST(HostRules, CrashReloadsBackOff) {
    orv::test::TempHome home;
    const std::pair<int, unsigned> cases[] = {{1, 0}, {2, 1000}, {3, 2000}, {4, 4000}, {7, 32000},
                                              {8, 60000}, {50, 60000}};
    for (auto [n, ms] : cases) EXPECT_EQ(crashReloadDelayMs(n), ms) << n;
}

// The width is 0.36 of the screen, kept within 560 and 780. For example, 1600 gives 576 and 2000
// gives 720, while 1440 would give 518.4 and so is raised to 560, and 3000 would give 1080 and so
// is held at 780. The height is always 0.625 of the width, so 780 gives 487.5, which is why the
// comparison is done on doubles.
TEST(HostRules, SplashFollowsTheScreenWithinItsLimits) {
    orv::test::TempHome home;
    struct Case { double screen, w, h; };
    const Case cases[] = {{1000, 560, 350}, {1440, 560, 350}, {2000, 720, 450}, {3000, 780, 487.5},
                          {1600, 576, 360}};
    for (const Case& c : cases) {
        Size s = splashSize(c.screen);
        EXPECT_DOUBLE_EQ(s.width, c.w) << c.screen;
        EXPECT_DOUBLE_EQ(s.height, c.h) << c.screen;
    }
}

TEST(HostRules, PageAddressComparesWithoutFragment) {
    orv::test::TempHome home;
    // The space in the folder name is escaped as %20 while the slashes stay.
    EXPECT_EQ(fileUri("/opt/o r/web/app.html"), "file:///opt/o%20r/web/app.html");
    EXPECT_EQ(withoutFragment("file:///w/app.html#grid"), "file:///w/app.html");
    // The query is dropped along with the fragment, so addresses that differ only there compare
    // equal.
    EXPECT_EQ(withoutFragment("file:///w/app.html?x=1"), "file:///w/app.html");
    EXPECT_EQ(withoutFragment("file:///w/app.html"), "file:///w/app.html");
}

// Painting falls to the processor only when neither user variable is set and the device folder
// lacks a render node. A display card alone, an empty folder or a missing folder all count as
// having no GPU.
TEST(HostRules, PaintsOnTheProcessorOnlyWithoutAGpuOrAChoice) {
    orv::test::TempHome home;
    namespace fs = std::filesystem;
    const fs::path gpu = home.root() / "gpu", cardOnly = home.root() / "card", empty = home.root() / "empty";
    fs::create_directories(gpu);
    fs::create_directories(cardOnly);
    fs::create_directories(empty);
    std::ofstream(gpu / "card0");
    std::ofstream(gpu / "renderD128");
    std::ofstream(cardOnly / "card0");  // a display controller without a render node
    // The user's painting and compositing choices (null: unset).
    struct Case { const char* choice; const char* compositing; fs::path dri; bool processor; };
    const Case cases[] = {
        {nullptr, nullptr, gpu, false},
        {nullptr, nullptr, cardOnly, true},
        {nullptr, nullptr, empty, true},
        {nullptr, nullptr, home.root() / "missing", true},
        {"0", nullptr, empty, false},  // the user's own choice is kept, whatever it is
        {"1", nullptr, gpu, false},
        // Either variable set by the user leaves both to the user.
        {nullptr, "0", empty, false},
        {nullptr, "1", empty, false},
        {"0", "0", empty, false},
    };
    // Unset variables are printed as "-" so a failing case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(paintsOnProcessor(c.choice, c.compositing, c.dri.string()), c.processor)
            << c.dri << " " << (c.choice ? c.choice : "-") << " " << (c.compositing ? c.compositing : "-");
}

}  // namespace
