// The host's side of the page's language and keys, read from outside the
// program: the window's menu bar (through the accessibility tree, as an
// assistive program reads it) follows a language switch without a relaunch,
// and Ctrl+A typed by hand in a text field of the page selects its text.
#include "tests/gui/PageRun.h"

#include <optional>
#include "tests/support/TreePaths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test's language environment for the program it starts; restored after.
class SystemLanguage {
public:
    explicit SystemLanguage(const char* language) {
        if (const char* old = std::getenv("LANGUAGE")) saved_ = old;
        ::setenv("LANGUAGE", language, 1);
    }
    ~SystemLanguage() {
        if (saved_) ::setenv("LANGUAGE", saved_->c_str(), 1);
        else ::unsetenv("LANGUAGE");
    }

private:
    std::optional<std::string> saved_;
};

#ifdef ORV_MENU_TITLES
// The menu bar's titles as the program's window shows them now, read by a
// fresh reader each time; empty when there is none or the reading hung.
std::vector<std::string> menuBarTitles(const fs::path& out) {
    const pid_t reader = spawn({"/bin/sh", "-c", std::string("exec '") + orv::test::inBuildTree(ORV_MENU_TITLES) + "' orvane > '" + out.string() + "'"});
    if (reader <= 0) return {};
    if (waitExit(reader, 10s) != 0) {
        kill(reader, SIGKILL);
        waitpid(reader, nullptr, 0);
        return {};
    }
    std::vector<std::string> titles;
    std::istringstream in(readFile(out));
    for (std::string line; std::getline(in, line);) titles.push_back(line);
    return titles;
}

// Waits until the menu bar's titles are `want` (bounded, so a bar that never
// changes fails instead of hanging); answers what was read last.
std::vector<std::string> waitForTitles(const fs::path& out, const std::vector<std::string>& want) {
    std::vector<std::string> seen;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        seen = menuBarTitles(out);
        if (seen == want) break;
        std::this_thread::sleep_for(200ms);
    }
    return seen;
}

TEST_F(PageRun, MenuBarFollowsTheLanguageSwitchWithoutARelaunch) {
    ASSERT_GT(startSessionBus(), 0);
    const fs::path titles = work_ / "titles.txt";
    SystemLanguage language("en");
    const fs::path go1 = work_ / "go1.png", go2 = work_ / "go2.png", go3 = work_ / "go3.png";
    std::string driver = R"JS(
  await until(() => page.store.get().loaded, 'the first listing');
  await result('start=' + document.documentElement.lang);
  await fileAppears(@GO1@);
  $('lang').click();
  await result('switched=' + document.documentElement.lang);
  await fileAppears(@GO2@);
  $('lang').click();
  await result('back=' + document.documentElement.lang);
  await fileAppears(@GO3@);
)JS";
    replaceAll(driver, "@GO1@", "'" + go1.string() + "'");
    replaceAll(driver, "@GO2@", "'" + go2.string() + "'");
    replaceAll(driver, "@GO3@", "'" + go3.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);

    const std::vector<std::string> english = {"Orvane", "File", "Edit", "Photo", "View", "Window", "Help"};
    const std::vector<std::string> spanish = {"Orvane", "Archivo", "Editar", "Foto", "Vista", "Ventana", "Ayuda"};
    ASSERT_TRUE(waitForResult("start")) << log();
    EXPECT_EQ(reported("start"), "en");
    EXPECT_EQ(waitForTitles(titles, english), english);
    screenshot("menu-english");
    answer(go1);
    ASSERT_TRUE(waitForResult("switched")) << log();
    EXPECT_EQ(reported("switched"), "es");
    EXPECT_EQ(waitForTitles(titles, spanish), spanish);
    screenshot("menu-spanish");
    answer(go2);
    ASSERT_TRUE(waitForResult("back")) << log();
    EXPECT_EQ(waitForTitles(titles, english), english);
    answer(go3);
    EXPECT_EQ(finish(app), 0);
    EXPECT_EQ(pageErrors(), "");
}
#endif

#ifdef ORV_KEY_INPUT
// Keys pressed by hand: the menu's accelerator takes Ctrl+A before the page
// sees it, so the field's text is selected only through the host.
TEST_F(PageRun, CtrlAThenTypingReplacesTheTextOfAField) {
    const fs::path go = work_ / "go.png";
    std::string driver = R"JS(
  await until(() => page.store.get().loaded, 'the first listing');
  const field = $('search');
  field.value = 'rollo viejo';
  // On a busy machine the page may still be moving from the splash into the
  // main window: focus again until the field and the window both have it.
  await until(() => { field.focus(); return document.activeElement === field; }, 'the field focused', 30000).catch(() => {});
  await until(() => { field.focus(); return document.hasFocus(); }, 'the window focused', 10000).catch(() => {});
  field.setSelectionRange(3, 3);
  await result('focused=' + (document.activeElement === field));
  await fileAppears(@GO@);
  await until(() => field.value.endsWith('o') && field.value !== 'rollo viejo', 'the typed text', 20000).catch(() => {});
  await sleep(300);
  await result('value=' + field.value);
)JS";
    replaceAll(driver, "@GO@", "'" + go.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("focused")) << log();
    EXPECT_EQ(reported("focused"), "true");
    const pid_t keys = spawn({orv::test::inBuildTree(ORV_KEY_INPUT), "800", "500", "ctrl+a", "n", "u", "e", "v", "o"});
    ASSERT_GT(keys, 0);
    EXPECT_EQ(waitExit(keys, 60s), 0);
    answer(go);
    ASSERT_TRUE(waitForResult("value")) << log();
    EXPECT_EQ(reported("value"), "nuevo");
    EXPECT_EQ(finish(app), 0);
    EXPECT_EQ(pageErrors(), "");
}
#endif

}  // namespace
