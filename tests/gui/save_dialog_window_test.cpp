// The save panel in the real window decides a name by the program's save
// rule itself, before it closes and before GTK asks to replace a file: names
// typed into it (by another program's hand, as the photographer types)
// inside the program's data folder keep it open with the reason shown in it,
// in the interface language, and the next, ordinary name saves the curtain.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef ORV_KEY_INPUT
// The key chords that type `text` on a US keyboard (the Xvfb default).
std::vector<std::string> chordsFor(const std::string& text) {
    std::vector<std::string> out;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') out.emplace_back(1, c);
        else if (c >= 'A' && c <= 'Z') out.push_back(std::string("shift+") + char(c - 'A' + 'a'));
        else if (c >= '0' && c <= '9') out.emplace_back(1, c);
        else if (c == '/') out.push_back("slash");
        else if (c == '.') out.push_back("period");
        else if (c == '-') out.push_back("minus");
        else if (c == '_') out.push_back("shift+minus");
        else ADD_FAILURE() << "no chord for " << c << " in " << text;
    }
    return out;
}

// How many times the log holds `text`.
std::size_t countOf(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

struct Language {
    const char* code;
    const char* title;    // the curtain's save panel
    const char* refusal;  // the rule for the program's own folders
};

class SaveDialogRun : public PageRun, public ::testing::WithParamInterface<Language> {
protected:
    // Types `path` into the panel's name field over whatever it holds, drops
    // an inline completion the field may have added, and presses Enter.
    void typeName(const std::string& path) {
        std::vector<std::string> argv = {orv::test::inBuildTree(ORV_KEY_INPUT), "--window", GetParam().title, "ctrl+a"};
        for (auto& chord : chordsFor(path)) argv.push_back(chord);
        argv.push_back("Delete");
        argv.push_back("Return");
        const pid_t keys = spawn(argv);
        ASSERT_GT(keys, 0);
        EXPECT_EQ(waitExit(keys, 120s), 0) << path;
    }
    bool waitForCount(const std::string& text, std::size_t n, std::chrono::seconds limit = 60s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (countOf(log(), text) >= n) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

TEST_P(SaveDialogRun, NamesInTheProgramsFoldersKeepThePanelOpenWithTheReason) {
    const Language lang = GetParam();
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              std::string(R"({"orv_lang":")") + lang.code + R"("})");
    const fs::path roll = negativeRoll("Carrete 1", 1, 300, 200);
    const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane";
    const fs::path good = fs::path(std::getenv("HOME")) / "curtain.jpg";
    std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 1);
  const panel = document.querySelector('#libraryPanels details[data-panel="sheets"] .panel-body');
  page.store.setSelection([page.store.get().photos[0].id]);
  click(panel.querySelector('.sheets-curtain-save'));
  const status = panel.querySelector('.sheets-curtain-status');
  await until(() => status.textContent.includes('curtain.jpg'), 'the saved curtain', 240000);
  await result('saved=' + status.textContent);
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);

    const std::string opened = std::string("PANEL abierto: ") + lang.title;
    const std::string refused = std::string("PANEL sigue abierto: \u00ab") + lang.refusal + "\u00bb";
    ASSERT_TRUE(waitForLog(opened, 180s)) << log();
    const std::string catalogBefore = readFile(data / "catalog.json");
    ASSERT_EQ(catalogBefore.rfind("{", 0), 0u) << catalogBefore;

    // The catalog exists: GTK would ask to replace it, the rule answers first.
    // Keys typed while a loaded machine is still mapping the new panel can
    // be lost: the name is typed again (over itself) until it is answered.
    bool answered = false;
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
        typeName((data / "catalog.json").string());
        answered = waitForCount(refused, 1, 40s);
    }
    ASSERT_TRUE(answered) << log();
    screenshot(std::string("save-dialog-refused-") + lang.code);
    // A new name in the data folder is refused as the panel confirms it.
    const std::size_t refusedSoFar = countOf(log(), refused);
    typeName((data / "curtain.jpg").string());
    ASSERT_TRUE(waitForCount(refused, refusedSoFar + 1)) << log();
    EXPECT_FALSE(logHas("RESULT saved=")) << "the panel closed on a refused name\n" << log();

    // The same panel, still open, takes an ordinary name and saves.
    typeName(good.string());
    ASSERT_TRUE(waitForResult("saved", 240s)) << log();
    EXPECT_NE(reported("saved").find(good.string()), std::string::npos) << reported("saved");
    EXPECT_EQ(countOf(log(), opened), 1u) << log();
    EXPECT_EQ(finish(app), 0);

    EXPECT_FALSE(fs::exists(data / "curtain.jpg"));
    const std::string catalogAfter = readFile(data / "catalog.json");
    EXPECT_EQ(catalogAfter.rfind("{", 0), 0u) << "the catalog was replaced";
    EXPECT_EQ(readFile(good).substr(0, 2), std::string("\xFF\xD8"));
    EXPECT_EQ(pageErrors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    BothLanguages, SaveDialogRun,
    ::testing::Values(
        Language{"en", "Export before/after",
                 "Nothing is ever saved inside Orvane's own folders (catalog, caches, settings): choose another folder."},
        Language{"es", "Exportar antes/despu\u00e9s",
                 "Nunca se guarda dentro de las carpetas de Orvane (cat\u00e1logo, cach\u00e9s, ajustes): elige otra "
                 "carpeta."}),
    [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.code); });
#endif

}  // namespace
