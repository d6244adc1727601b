// The pictures orv-render writes are the user's, readable by others like an
// export, whatever the format and route.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tools/RenderProcess.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;

// Returns only the permission bits, or 0 when `stat` fails, so a file that is missing also fails
// the 0644 check.
unsigned modeOf(const fs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST(RenderOutput, PicturesAreWrittenReadableByOthers) {
    test::TempHome home;
    const fs::path in = home.dir("in") / "neg.png", out = home.dir("out");
    test::writePng(in, test::solidImage(120, 80, 0.7f, 0.45f, 0.25f));
    struct Case { const char* stock; const char* file; };
    // The cases cover three output formats and both stocks, so each writer and each route is
    // checked.
    const Case cases[] = {{"generic", "a.png"}, {"generic", "b.jpg"}, {"portra400", "c.tif"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path to = out / c.file;
        // `--max 64` keeps each render small; the size plays no part in the mode check.
        const auto run = test::render("'" + in.string() + "' --stock " + c.stock + " --max 64 -o '" + to.string() + "'");
        EXPECT_EQ(run.status, 0);
        ASSERT_TRUE(fs::exists(to));
        // 0644 means the owner can read and write, and the group and others can read.
        EXPECT_EQ(modeOf(to), 0644u);
    }
}

}  // namespace
