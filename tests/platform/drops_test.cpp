// What the window does with a drag from another program, decided without a
// display: files are the host's, anything else is the web view's.
#include "platform/drops.h"

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using namespace orv::platform;

namespace {
using State = DragFiles::State;
}  // namespace

TEST(Drops, UriListKeepsFilesInOrder) {
    orv::test::TempHome home;
    struct Case { const char* payload; std::vector<std::string> paths; };
    const Case cases[] = {
        {"file:///a/one.tif\r\nfile:///b/two%20words.ARW\r\nfile:///c/%C3%B1.jpg\r\n",
         {"/a/one.tif", "/b/two words.ARW", "/c/ñ.jpg"}},
        {"# comment\r\nhttps://example.org/x.jpg\r\n\r\nfile:///kept.png", {"/kept.png"}},
        {"https://example.org/only-web.jpg\r\n", {}},
        {"file://remotehost/x.jpg\r\nfile:///%ZZ\r\n", {}},  // not local, or not decodable
        {"", {}},
        {"file:///fotos/a%FF.jpg\nFILE:///upper.jpg\n", {"/fotos/a\xFF.jpg"}},  // bytes as named; scheme exact
    };
    for (const Case& c : cases) EXPECT_EQ(filePathsFromUriList(c.payload), c.paths) << c.payload;
}

// The first motion asks for the list, later ones wait; the verdict holds for
// that drag only, and a drag of a link is never taken.
TEST(Drops, OneVerdictPerDrag) {
    int first = 0, second = 0;
    DragFiles d;
    EXPECT_EQ(d.state(&first), State::unknown);
    d.asked(&first);
    EXPECT_EQ(d.state(&first), State::asked);
    d.asked(&first);  // asking again changes nothing
    EXPECT_EQ(d.state(&first), State::asked);
    d.learn(&first, "https://example.org/page\r\n");
    EXPECT_EQ(d.state(&first), State::noFiles);
    EXPECT_TRUE(d.files().empty());

    // Another drag starts over and learns its own list.
    EXPECT_EQ(d.state(&second), State::unknown);
    d.learn(&second, "file:///a.jpg\r\nhttps://example.org/x\r\nfile:///b.tif\r\n");
    EXPECT_EQ(d.state(&second), State::files);
    EXPECT_EQ(d.files(), (std::vector<std::string>{"/a.jpg", "/b.tif"}));
    d.forget();
    EXPECT_EQ(d.state(&second), State::unknown);
    EXPECT_TRUE(d.files().empty());

    // An empty list (the source sent nothing) is no file drag either.
    d.learn(&first, "");
    EXPECT_EQ(d.state(&first), State::noFiles);
}
