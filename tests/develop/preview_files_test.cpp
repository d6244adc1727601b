// Preview files and detail files: names, the first-write reset, pruning, and
// the failure log.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>

#include "develop/FailureLog.h"
#include "develop/PreviewFiles.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/develop/develop_fixtures.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;

namespace {

using namespace orv;
using namespace orv::develop;

// A set makes comparisons independent of the order in which the directory is listed; only the top
// level is read.
std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// The temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before the time is set, so a later write cannot overwrite the chosen age.
void touch(const fs::path& p, fs::file_time_type t) {
    std::ofstream(p) << "x";
    fs::last_write_time(p, t);
}

// The token is the seconds in eight lower-case hex digits, and only the low 32 bits survive:
// 0x123456789 gives "23456789", and 1714558830 is 0x6632176e. The file counter is zero-padded to
// seven digits.
TEST(PreviewFiles, NamesAndToken) {
    struct Case { std::int64_t seconds; const char* token; };
    const Case cases[] = {{0, "00000000"}, {1714558830, "6632176e"}, {0x1'2345'6789LL, "23456789"}, {255, "000000ff"}};
    for (const auto& c : cases) EXPECT_EQ(launchToken(c.seconds), c.token);
    EXPECT_EQ(previewFileName("6632176e", 1), "previa-6632176e-0000001.png");
    EXPECT_EQ(previewFileName("6632176e", 1234567), "previa-6632176e-1234567.png");
}

// The first write empties the folder, removing both the file from an earlier launch and the
// unrelated ajeno.txt. After that the store keeps sixteen files, so the seventeenth write removes
// file 1.
TEST(PreviewFiles, FirstWriteEmptiesFolderAndSeventeenthDeletesFirst) {
    test::TempHome home;
    const fs::path dir = home.dir("previas");
    std::ofstream(dir / "previa-00000001-0000001.png") << "earlier launch";
    std::ofstream(dir / "ajeno.txt") << "anything";

    PreviewFileStore store(dir);
    const imaging::Image img = test::gradientImage(8, 6);
    std::vector<std::string> urls;
    for (int i = 0; i < 17; ++i) {
        auto url = store.write(img);
        ASSERT_TRUE(url) << i;
        urls.push_back(*url);
        EXPECT_TRUE(fs::exists(test::pathOfURL(*url))) << *url;
    }
    const auto left = names(dir);
    // 17 written minus file 1 leaves 16, and neither of the two files placed beforehand remains.
    EXPECT_EQ(left.size(), 16u);
    EXPECT_FALSE(left.count(previewFileName(store.token(), 1)));
    EXPECT_TRUE(left.count(previewFileName(store.token(), 2)));
    EXPECT_TRUE(left.count(previewFileName(store.token(), 17)));
    EXPECT_FALSE(left.count("ajeno.txt"));
    EXPECT_EQ(test::pathOfURL(urls.back()), dir / previewFileName(store.token(), 17));
    // A PNG, whatever the name once said.
    const auto bytes = test::readBytes(test::pathOfURL(urls.back()));
    ASSERT_GE(bytes.size(), 8u);
    // Bytes 1 to 3 of the PNG signature read "PNG", so this checks the content of the file, not
    // its extension.
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
}

// A regular file sits where the folder's parent should be, so the folder cannot be created and
// write returns nothing. An empty image also returns nothing.
TEST(PreviewFiles, FailedWriteAnswersNothing) {
    test::TempHome home;
    const fs::path blocked = home.dir("x") / "file";
    std::ofstream(blocked) << "a file where the folder should be";
    PreviewFileStore store(blocked / "previas");
    EXPECT_FALSE(store.write(test::gradientImage(4, 4)));
    EXPECT_FALSE(store.write(imaging::Image()));
}

// podarAltas deletes the oldest alta- files by modification time until the count allowed remains.
// Nine files leaving eight here shows that kDetailFilesKept is 8. Files without the alta- prefix
// and hidden files are neither counted nor deleted.
TEST(PreviewFiles, NinthDetailFileDeletesOldest) {
    test::TempHome home;
    const fs::path dir = home.dir("thumbs");
    const auto now = fs::file_time_type::clock::now();
    // Listing order is not age order: the ages are shuffled against the names.
    const int ageMinutes[] = {5, 9, 1, 7, 3, 8, 2, 6, 4};
    for (int i = 0; i < 9; ++i)
        touch(dir / ("alta-" + std::to_string(i) + ".jpg"), now - std::chrono::minutes(ageMinutes[i]));
    touch(dir / "abc.jpg", now - std::chrono::hours(5));          // a thumbnail: never counted
    touch(dir / ".alta-hidden.jpg", now - std::chrono::hours(5)); // hidden: never counted

    podarAltas(dir, kDetailFilesKept);
    const auto left = names(dir);
    EXPECT_FALSE(left.count("alta-1.jpg"));  // 9 minutes old
    EXPECT_EQ(left.size(), 8u + 2u);
    EXPECT_TRUE(left.count("abc.jpg"));
    EXPECT_TRUE(left.count(".alta-hidden.jpg"));

    // Running it again on eight detail files deletes nothing.
    podarAltas(dir, kDetailFilesKept);  // nothing more to do
    EXPECT_EQ(names(dir).size(), 10u);
    // A folder that does not exist must not throw.
    podarAltas(home.root() / "missing", 8);  // a folder that cannot be listed is left alone
}

// Each call appends one line: an ISO UTC timestamp, two spaces, then the message verbatim,
// including non-ASCII characters and the separators.
TEST(PreviewFiles, FailureLogLines) {
    test::TempHome home;
    apuntarFalloPrevia("BASE: el original no está en disco · base=4096 · /x/y.tif");
    apuntarFalloPrevia("(sin texto)");
    const std::string text = test::fileText(previewLogPath());
    // The capture groups are the timestamp and the message. Anything between matches is skipped,
    // so the size check below catches extra or missing lines.
    const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)  ([^\n]*)\n)");
    std::vector<std::string> messages;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) messages.push_back((*it)[2]);
    ASSERT_EQ(messages.size(), 2u) << text;
    EXPECT_EQ(messages[0], "BASE: el original no está en disco · base=4096 · /x/y.tif");
    EXPECT_EQ(messages[1], "(sin texto)");
    EXPECT_EQ(previewLogPath().parent_path(), platform::stateDir());
    // isoTimestampUTC is checked on the same seconds used for the launch token above.
    EXPECT_EQ(platform::isoTimestampUTC(1714558830), "2024-05-01T10:20:30Z");
}

}  // namespace
