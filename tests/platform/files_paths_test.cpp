#include <filesystem>
#include <fstream>
#include <cerrno>
#include <functional>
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

// Where something made at a path would land, judged by the folders'
// identity: a name not made yet inside a program folder is inside it, by
// whatever spelling or link reaches it; the folders that merely hold them,
// and names beside them, are not.
TEST(Paths, ProgramFoldersAreKnownWhereverANameLands) {
    orv::test::TempHome home;
    const fs::path data = dataDir(), cache = cacheDir();
    fs::create_directory_symlink(data, home.root() / "home" / "data-link");
    fs::create_directory_symlink(home.root() / "home" / ".cache", home.root() / "home" / "caches");
    const struct {
        fs::path path;
        bool inside;
    } cases[] = {
        {data, true},
        {cache / "previas", true},
        {data / "baked" / "new.tiff", true},
        {data / "not" / "made" / "yet", true},
        {home.root() / "home" / "data-link" / "catalog.json", true},
        {home.root() / "home" / "caches" / "Orvane" / "new", true},
        {configDir() / ".." / "Orvane" / "preferences.json", true},
        {stateDir() / "x" / ".." / "y.jpg", true},
        {home.root() / "home", false},
        {data.parent_path(), false},
        {data.parent_path() / "Orvane2" / "x.jpg", false},
        {home.root() / "home" / "photos" / "new.jpg", false},
        {home.root() / "home" / "caches", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isProgramFolder(c.path), c.inside) << c.path;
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

// A gate that declines leaves the target as it was and nothing beside it;
// one that renames puts the whole file in place, as the plain write does.
TEST(Files, AGatedWriteRenamesOnlyWhenItsGateDoes) {
    orv::test::TempHome home;
    fs::path f = home.dir("g") / "thumb.jpg";
    ASSERT_TRUE(writeFileAtomic(f, "kept"));
    WriteResult declined = writeFileAtomicThrough(f, "other", [](const std::function<bool()>&) {});
    EXPECT_FALSE(declined);
    EXPECT_TRUE(declined.declined);
    EXPECT_EQ(*readFile(f), "kept");
    WriteResult placed = writeFileAtomicThrough(f, "new", [](const std::function<bool()>& rename) {
        EXPECT_TRUE(rename());
    });
    EXPECT_TRUE(placed);
    EXPECT_FALSE(placed.declined);
    EXPECT_EQ(*readFile(f), "new");
    EXPECT_EQ(modeOf(f), 0600u);
    int entries = 0;
    for (auto& e : fs::directory_iterator(f.parent_path())) { (void)e; ++entries; }
    EXPECT_EQ(entries, 1);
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
