// The rules of relinking moved originals: the size tolerance, the shared
// path components and the index of file names below a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library/photos/Relink.h"
#include "tests/support/TempHome.h"

namespace {

using namespace orv::library;
namespace fs = std::filesystem;

TEST(RelinkRules, SizeTolerance) {
    struct Case { std::int64_t expected, found; bool fits; };
    // The cases fix the bounds. At 6000 a difference of 181 either way fits and 182 does not. At
    // 60 and 66 a difference of 2 fits and 3 does not. At 99, 3 fits and 4 does not. For 0 and 1 a
    // difference of 2 still fits.
    const Case cases[] = {
        {6000, 5900, true},  {4000, 3950, true},  {6000, 5819, true},  {6000, 5818, false},
        {6000, 6181, true},  {6000, 6182, false}, {6000, 5800, false}, {60, 58, true},
        {60, 57, false},     {60, 62, true},      {60, 63, false},     {65, 63, true},
        {66, 64, true},      {66, 63, false},     {99, 96, true},      {99, 95, false},
        {1, 3, true},        {0, 2, true},        {40, 40, true},
    };
    for (const auto& c : cases) EXPECT_EQ(sizeFits(c.expected, c.found), c.fits) << c.expected << " vs " << c.found;
}

TEST(RelinkRules, SharedComponentsCountDistinctNames) {
    struct Case { const char* a; const char* b; std::size_t shared; };
    // Both argument orders are checked. Empty components from repeated slashes are ignored, so
    // //x///y/ and /y/x share x and y.
    const Case cases[] = {
        {"/new/rollA/a1.tif", "/old/rollA/a1.tif", 2},
        {"/new/rollB/a1.tif", "/old/rollA/a1.tif", 1},
        {"/x/x/x/a.tif", "/x/a.tif", 2},  // a name counts once however often it repeats
        {"//x///y/", "/y/x", 2},
        {"", "/a", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sharedComponents(c.a, c.b), c.shared) << c.a << " ~ " << c.b;
        EXPECT_EQ(sharedComponents(c.b, c.a), c.shared) << c.b << " ~ " << c.a;
    }
}

// Creates the parent folders first, then a one-byte file.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(RelinkRules, IndexSkipsHiddenEntriesLinksAndLoops) {
    orv::test::TempHome home;
    const fs::path root = home.dir("photos");
    touch(root / "IMG_1.TIF");
    touch(root / "sub" / "img_1.tif");
    touch(root / "sub" / "deeper" / "Ñandú.JPG");
    touch(root / ".hidden" / "secret.tif");
    touch(root / "sub" / ".dot.tif");
    fs::create_symlink(root, root / "sub" / "loop");             // a folder link is never entered
    fs::create_symlink(root / "IMG_1.TIF", root / "alias.tif");  // a link is not a regular file

    // Keys are lower-cased names, Ñandú included, so IMG_1.TIF and sub/img_1.tif share a key.
    // Hidden folders and files, the folder link and the file link add nothing, which leaves two
    // keys. The root is given with a trailing slash, yet the stored paths have no doubled slash.
    FileNameIndex index = indexFileNames(root.string() + "/");
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index["img_1.tif"], (std::vector<std::string>{(root / "IMG_1.TIF").string(), (root / "sub" / "img_1.tif").string()}));
    EXPECT_EQ(index["ñandú.jpg"], (std::vector<std::string>{(root / "sub" / "deeper" / "Ñandú.JPG").string()}));
    // A root that does not exist gives an empty index.
    EXPECT_TRUE(indexFileNames(root / "missing").empty());
}

}  // namespace
