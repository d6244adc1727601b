#include <filesystem>
#include <fstream>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using namespace orv::platform;

namespace {
unsigned modeOf(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}
}  // namespace

TEST(Paths, ApplicationFoldersArePrivate) {
    orv::test::TempHome home;
    struct Case { fs::path (*fn)(); const char* rel; };
    const Case cases[] = {
        {dataDir, "home/.local/share/Orvane"}, {cacheDir, "home/.cache/Orvane"},
        {stateDir, "home/.local/state/Orvane"}, {configDir, "home/.config/Orvane"},
    };
    for (const auto& c : cases) {
        fs::path p = c.fn();
        EXPECT_EQ(p, home.root() / c.rel);
        EXPECT_TRUE(fs::is_directory(p));
        EXPECT_EQ(modeOf(p), 0700u) << p;
    }
}

TEST(Files, AtomicWriteIsPrivateAndReplacesWhole) {
    // The cache form skips only the flushes to the disk: the rest is the same.
    for (auto write : {&writeFileAtomic, &writeCacheFileAtomic}) {
        orv::test::TempHome home;
        fs::path f = home.dir("w") / "catalog.json";
        ASSERT_TRUE(write(f, "first, a longer text"));
        EXPECT_EQ(modeOf(f), 0600u);
        ASSERT_TRUE(write(f, "second"));
        EXPECT_EQ(*readFile(f), "second");
        // No temporary file is left behind.
        int entries = 0;
        for (auto& e : fs::directory_iterator(f.parent_path())) { (void)e; ++entries; }
        EXPECT_EQ(entries, 1);
        WriteResult bad = write(home.root() / "missing-dir" / "x.json", "x");
        EXPECT_FALSE(bad);
        EXPECT_FALSE(bad.error.empty());
        EXPECT_EQ(bad.errnum, ENOENT);  // the errno travels, so callers can tell a full disk
    }
}

TEST(Files, SetAsideNeverReplacesAnEarlierCopy) {
    orv::test::TempHome home;
    fs::path f = home.dir("s") / "store.json";
    { std::ofstream(f) << "bad-1"; }
    auto first = setAside(f, "corrupto-1");
    ASSERT_TRUE(first);
    EXPECT_FALSE(fs::exists(f));
    { std::ofstream(f) << "bad-2"; }
    EXPECT_FALSE(setAside(f, "corrupto-1"));
    EXPECT_EQ(*readFile(*first), "bad-1");
}

TEST(Files, KeepAsideLeavesTheFileInPlaceAndNeverReplacesAnEarlierCopy) {
    orv::test::TempHome home;
    fs::path f = home.dir("k") / "store.json";
    { std::ofstream(f) << "bad-1"; }
    auto kept = keepAside(f, "corrupto-1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*readFile(f), "bad-1");
    EXPECT_EQ(*readFile(*kept), "bad-1");
    // Replacing the file whole leaves the kept bytes as they were.
    ASSERT_TRUE(writeFileAtomic(f, "good"));
    EXPECT_EQ(*readFile(*kept), "bad-1");
    EXPECT_FALSE(keepAside(f, "corrupto-1"));
    EXPECT_EQ(*readFile(*kept), "bad-1");
}

// A whole file is read whatever its size says: empty, small, several
// megabytes (a photograph), and files whose stated size is 0 while they
// have text (kernel files); none for what cannot be read as a file.
TEST(Files, ReadFileReadsEveryByte) {
    orv::test::TempHome home;
    const fs::path dir = home.dir("r");
    std::string big(5'000'003, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 % 251);
    struct Case { const char* name; std::string content; };
    const Case cases[] = {{"empty", ""}, {"small", std::string("a\nb\0c", 5)}, {"photograph", big}};
    for (const Case& c : cases) {
        const fs::path f = dir / c.name;
        { std::ofstream(f, std::ios::binary).write(c.content.data(), std::streamsize(c.content.size())); }
        const auto read = readFile(f);
        ASSERT_TRUE(read) << c.name;
        EXPECT_TRUE(*read == c.content) << c.name;
    }
    const auto status = readFile("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Pid:"), std::string::npos);
    EXPECT_FALSE(readFile(dir / "missing"));
    EXPECT_FALSE(readFile(dir));
}
