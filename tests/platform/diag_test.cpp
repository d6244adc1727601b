/*
 * Exercises the diagnostic log: the on/off decision from an environment value and a marker file,
 * the marker and log paths, and the writer itself. A Diag built off creates nothing. One built on
 * makes the log's folder, gives the file mode 0600, and starts each line with a millisecond
 * timestamp and two spaces. It appends across instances and keeps one thread's line order once
 * flush returns.
 */
#include "platform/diag.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using orv::platform::Diag;

namespace {
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

// Without the marker, only the exact value "1" switches the log on; " 1", "true" and "" do not.
// With the marker present, every listed value gives on, including "0" and unset.
TEST(Diag, SwitchMatrix) {
    struct Case { const char* env; bool marker; bool on; };
    const Case cases[] = {
        {"1", false, true}, {"1", true, true},
        {"0", true, true}, {"yes", true, true}, {"true", false, false}, {"0", false, false},
        {nullptr, true, true}, {nullptr, false, false}, {"", false, false}, {" 1", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Diag::decide(c.env, c.marker), c.on) << (c.env ? c.env : "(unset)") << " marker=" << c.marker;
}

TEST(Diag, PathsFollowTheDataAndStateFolders) {
    orv::test::TempHome home;
    EXPECT_EQ(Diag::markerPath(), home.root() / "home/.local/share/Orvane/diagnostico.txt");
    EXPECT_EQ(Diag::defaultLogPath(), home.root() / "home/.local/state/Orvane/ORV-diagnostico.log");
}

TEST(Diag, OffWritesNothing) {
    orv::test::TempHome home;
    fs::path log = home.dir("logs") / "ORV-diagnostico.log";
    Diag d(false, log);
    d.log("nada");
    d.flush();
    EXPECT_FALSE(fs::exists(log));
}

TEST(Diag, AppendsPrivateLinesAcrossRuns) {
    orv::test::TempHome home;
    fs::path log = home.root() / "new-folder" / "ORV-diagnostico.log";  // folder made on first line
    {
        Diag d(true, log);
        d.log("primera");
        d.flush();
        std::string first = slurp(log);
        // regex_match anchors the whole file, so no header or extra line is allowed.
        EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d  primera\n)"))) << first;
        struct stat st{};
        ASSERT_EQ(::stat(log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        d.log("dos\nlíneas");
        d.flush();
    }
    Diag next(true, log);  // a later launch appends
    next.log("tercera");
    next.flush();
    std::string all = slurp(log);
    // The embedded newline is written as is, so "líneas" gets no timestamp of its own.
    EXPECT_TRUE(std::regex_match(all, std::regex(R"(\S+  primera\n\S+  dos\nlíneas\n\S+  tercera\n)"))) << all;
}

TEST(Diag, KeepsSubmissionOrderFromOneThread) {
    orv::test::TempHome home;
    fs::path log = home.dir("l") / "x.log";
    Diag d(true, log);
    for (int i = 0; i < 200; ++i) d.log(std::to_string(i));
    d.flush();
    std::istringstream in(slurp(log));
    std::string line;
    int expect = 0;
    while (std::getline(in, line)) EXPECT_EQ(line.substr(14), std::to_string(expect++));
    EXPECT_EQ(expect, 200);
}
