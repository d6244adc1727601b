// The page's language at start comes from the host: a preference edited by
// hand wins over what the page's own storage remembers, and so does the
// page's own switch, through a reload of the page, when the storage is then
// set back to the other language.
#include "tests/gui/PageRun.h"

#include "platform/json.h"
#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, ThePageStartsInTheHostsLanguageWhateverItsStorageSays) {
    // The system speaks Spanish and the preference, written by hand, English.
    const char* oldLanguage = std::getenv("LANGUAGE");
    const std::string savedLanguage = oldLanguage ? oldLanguage : "";
    ::setenv("LANGUAGE", "es", 1);
    const fs::path prefs = orv::platform::configDir() / "preferences.json";
    fs::create_directories(prefs.parent_path());
    writeFile(prefs, R"({"orv_lang":"en"})");

    // Each load of the page runs the driver again; the step it is at survives
    // the reloads in the session's storage.
    const std::string driver = R"JS(
  await until(() => page.store.get().loaded, 'the first listing');
  const step = Number(sessionStorage.getItem('step') || '1');
  const shown = document.documentElement.lang + ' ' + document.querySelector('.view-btn[data-view="library"]').textContent.trim();
  const reload = async (next, stored) => {
    localStorage.setItem('orvLang', stored);   // the storage now says otherwise
    sessionStorage.setItem('step', String(next));
    location.reload();
    await new Promise(() => {});               // this load ends here
  };
  if (step === 1) {
    await result('first=' + shown + ' ' + localStorage.getItem('orvLang'));
    await reload(2, 'es');
  }
  if (step === 2) {
    await result('second=' + shown);
    $('lang').click();                         // the photographer's switch tells the host
    await until(() => document.documentElement.lang === 'es', 'the switch');
    await sleep(500);                          // the host takes it on its next turn
    await reload(3, 'en');
  }
  await result('third=' + shown);
)JS";
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    const bool done = waitForResult("third", 120s);
    if (oldLanguage) ::setenv("LANGUAGE", savedLanguage.c_str(), 1);
    else ::unsetenv("LANGUAGE");
    ASSERT_TRUE(done) << log();
    EXPECT_EQ(finish(app), 0);

    EXPECT_EQ(reported("first"), "en Library en");   // over the system's Spanish, and stored
    EXPECT_EQ(reported("second"), "en Library");     // over the storage's Spanish
    EXPECT_EQ(reported("third"), "es Archivo");      // the switch, over the storage's English
    const auto saved = orv::json::parse(readFile(prefs));
    ASSERT_TRUE(saved && saved->is_object());
    EXPECT_EQ(saved->at("orv_lang"), "es");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
