/*
 * Exercises Prefs, which keeps typed values in one JSON file. The shared instance writes under the
 * home redirected by TempHome, and a fresh Prefs on the same path reads back what it wrote. A
 * value of another kind than asked reads as missing. A file that does not hold a JSON object is
 * renamed aside, not overwritten, before the new value is saved.
 */
#include "platform/prefs.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using orv::platform::Prefs;

TEST(Prefs, StoresTypedValuesInOnePrivateFile) {
    orv::test::TempHome home;
    Prefs& p = Prefs::shared();
    EXPECT_EQ(p.file(), home.root() / "home/.config/Orvane/preferences.json");
    ASSERT_TRUE(p.setString("orv_lang", "en"));
    ASSERT_TRUE(p.set("orvThumbEngineV", 5));
    ASSERT_TRUE(p.set("orv_frame_level_bias", 0.25));
    ASSERT_TRUE(p.set("flag", true));

    struct stat st{};
    ASSERT_EQ(::stat(p.file().c_str(), &st), 0);
    // Only the permission bits are compared, so the file must be readable and writable by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Prefs again(p.file());  // a fresh reader sees what was written
    EXPECT_EQ(again.getString("orv_lang"), "en");
    EXPECT_EQ(again.getInt("orvThumbEngineV"), 5);
    EXPECT_EQ(again.getDouble("orv_frame_level_bias"), 0.25);
    EXPECT_EQ(again.getBool("flag"), true);
    // Another kind than asked reads as missing.
    EXPECT_FALSE(again.getString("orvThumbEngineV"));
    EXPECT_FALSE(again.getInt("orv_frame_level_bias"));
    EXPECT_FALSE(again.getString("absent"));

    ASSERT_TRUE(p.remove("orv_lang"));
    EXPECT_FALSE(Prefs(p.file()).getString("orv_lang"));
}

TEST(Prefs, UnreadableFileIsSetAsideNotOverwritten) {
    orv::test::TempHome home;
    fs::path dir = home.dir("cfg");
    struct Case { const char* content; };
    // The first text is invalid JSON, while the other two are valid JSON but not objects, and all
    // three must be set aside.
    const Case cases[] = {{"{broken"}, {"[1,2]"}, {"\"text\""}};
    int n = 0;
    for (const auto& c : cases) {
        fs::path file = dir / ("p" + std::to_string(n++) + ".json");
        { std::ofstream(file) << c.content; }
        Prefs p(file);
        EXPECT_FALSE(p.getString("x"));
        ASSERT_TRUE(p.setString("x", "y"));
        int setAside = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            // rfind at position 0 is a prefix test, so a name like "p0.json.corrupto-…" matches
            // this case's file only.
            if (name.rfind(file.filename().string() + ".corrupto-", 0) == 0) {
                ++setAside;
                EXPECT_EQ(*orv::platform::readFile(e.path()), c.content);
            }
        }
        // Each case uses its own file name, so exactly one set-aside copy belongs to it.
        EXPECT_EQ(setAside, 1) << c.content;
        EXPECT_EQ(Prefs(file).getString("x"), "y");
    }
}
