// The "Exportar selección" panel of the real page exporting a local photo and
// one of a share stacked on a stopped share, which stops at the very moment
// the export first opens the share's photo (after the probe found it there):
// the panel answers within the bound, says in words that a photo's disk does
// not answer, exports the local photo, and gives its buttons back; once the
// share answers, the same export writes both. (A second photo on the same
// share would stop with it whenever its read had not ended yet.)
#include "tests/bridge/StallingVolume.h"
#include "tests/gui/PageRun.h"

#include "tests/support/fixtures.h"

namespace {

using namespace orv::test::gui;
using orv::test::ShareKind;
using orv::test::StallingVolume;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(PageRun, ABatchExportWhoseShareStopsAtAPhotoSaysSoAndGivesItsButtonsBack) {
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", fs::path(std::getenv("HOME")) / "nas", ShareKind::stacked);
    const fs::path roll = nas.mountPoint() / "rollo";
    fs::create_directories(nas.backing() / "rollo");
    orv::test::writeTiff(nas.backing() / "rollo" / "b.tif", orv::test::gradientImage(96, 64));
    const fs::path local = home_.root() / "home" / "fotos";
    fs::create_directories(local);
    orv::test::writeTiff(local / "a.tif", orv::test::gradientImage(96, 64));
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"en"})");
    ::setenv("LANGUAGE", "en", 1);
    // Exports may only go inside the home folder.
    const fs::path out = home_.root() / "home" / "salida";
    fs::create_directories(out);

    std::string driver = "const ROLL = '" + roll.string() + "', LOCAL = '" + local.string() + "', OUT = '" +
                         out.string() + "';\n" + R"JS(
  await page.panelsReady;
  await importRoll(LOCAL, 1);
  await importRoll(ROLL, 2);
  const cells = () => [...document.querySelectorAll('#grid .thumb')];
  await until(() => cells().length === 2, 'two cells');
  click(cells()[0]);
  click(cells()[1], { shiftKey: true });
  const panel = await until(() => document.querySelector('details.panel[data-panel="batch-export"]'), 'the panel');
  panel.open = true;
  const field = (name) => panel.querySelector('[name="' + name + '"]');
  const status = panel.querySelector('[role="status"]');
  field('targetDir').value = OUT;
  field('targetDir').dispatchEvent(new Event('input'));
  await until(() => !field('export').disabled, 'the folder allowed');
  await result('ready=1');
  await fileAppears(@GO1@);  // the share stops at the second photo's first read
  const asked = Date.now();
  field('export').click();
  await until(() => field('check').disabled, 'the export under way');
  await until(() => status.textContent.includes('/2'), 'the answer');
  await result('waited=' + (Date.now() - asked));
  await until(() => !field('export').disabled && !field('check').disabled, 'the buttons back');
  status.scrollIntoView({ block: 'center' });
  await result('english=' + status.textContent + '|' + field('export').disabled + ' ' + field('copy').disabled +
               ' ' + field('check').disabled);
  await fileAppears(@GO2@);  // the share answers again
  status.textContent = '';
  field('overwriteMode').value = 'overwrite';
  field('export').click();
  await until(() => status.textContent.includes('/2'), 'the second answer');
  await result('again=' + status.textContent);
)JS";
    int held = 0;
    const auto exit = runLooking(driver,
                                 {{"ready", "", 240s, [&] { nas.stallWhenOpened("b.tif", StallingVolume::Stall::files); }},
                                  {"english", "batch-export-silent-share", 120s,
                                   [&] {
                                       held = nas.held();
                                       nas.release();
                                   }}},
                                 "again");
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    std::cout << "answered after " << reported("waited") << " ms\n";
    EXPECT_GT(held, 0) << "the share stopped at the photo";
    EXPECT_EQ(reported("english"), "Exported: 1/2 · 1 failed · A photo's disk does not answer: try again once it "
                                   "answers → " + out.string() + "|false false false");
    EXPECT_EQ(reported("again"), "Exported: 2/2 → " + out.string());
    EXPECT_TRUE(fs::exists(out / "a.jpg"));
    EXPECT_TRUE(fs::exists(out / "b.jpg"));
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace

// The same panel exporting a local photo into a folder on a share stacked on
// a stopped share, which stops as the export makes its file there: the panel
// says in words, within the bound, that the folder's disk does not answer and
// gives its buttons back; nothing is left under the name once the share
// answers, and the same export then writes it.
TEST_F(PageRun, ABatchIntoAFolderWhoseShareStopsAsItWritesSaysSoAndLeavesNothing) {
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", fs::path(std::getenv("HOME")) / "nas", ShareKind::stacked);
    fs::create_directories(nas.backing() / "salida");
    const fs::path out = nas.mountPoint() / "salida";
    const fs::path local = home_.root() / "home" / "fotos";
    fs::create_directories(local);
    orv::test::writeTiff(local / "a.tif", orv::test::gradientImage(96, 64));
    writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orvane" / "preferences.json",
              R"({"orvThumbEngineV":5,"orv_lang":"en"})");
    ::setenv("LANGUAGE", "en", 1);

    std::string driver = "const LOCAL = '" + local.string() + "', OUT = '" + out.string() + "';\n" + R"JS(
  await page.panelsReady;
  await importRoll(LOCAL, 1);
  click(await until(() => document.querySelector('#grid .thumb'), 'the cell'));
  const panel = await until(() => document.querySelector('details.panel[data-panel="batch-export"]'), 'the panel');
  panel.open = true;
  const field = (name) => panel.querySelector('[name="' + name + '"]');
  const status = panel.querySelector('[role="status"]');
  field('targetDir').value = OUT;
  field('targetDir').dispatchEvent(new Event('input'));
  await until(() => !field('export').disabled, 'the folder allowed');
  await result('ready=1');
  await fileAppears(@GO1@);  // the share stops as the export makes its file
  const asked = Date.now();
  field('export').click();
  await until(() => field('check').disabled, 'the export under way');
  await until(() => status.textContent.includes('/1'), 'the answer');
  await result('waited=' + (Date.now() - asked));
  await until(() => !field('export').disabled && !field('check').disabled, 'the buttons back');
  status.scrollIntoView({ block: 'center' });
  await result('english=' + status.textContent + '|' + field('export').disabled + ' ' + field('check').disabled);
  await fileAppears(@GO2@);  // the share answers again
  status.textContent = '';
  for (let tries = 0; !status.textContent.includes('1/1') && tries < 20; tries++) {
    if (tries) await sleep(500);
    field('export').click();
    await until(() => status.textContent.includes('/1'), 'the second answer');
  }
  await result('again=' + status.textContent);
)JS";
    int held = 0;
    std::vector<std::string> leftAfterRelease;
    const auto exit = runLooking(
        driver,
        {{"ready", "", 240s, [&] { nas.stallWhenAsked(".tmp-", StallingVolume::Stall::files); }},
         {"english", "batch-export-silent-folder", 120s,
          [&] {
              held = nas.held();
              nas.release();
              // The late write ends once the share answers, and withdraws itself.
              const auto until = std::chrono::steady_clock::now() + 60s;
              do {
                  leftAfterRelease = orv::test::filesIn(nas.backing() / "salida");
                  if (leftAfterRelease.empty()) break;
                  std::this_thread::sleep_for(100ms);
              } while (std::chrono::steady_clock::now() < until);
          }}},
        "again");
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    std::cout << "answered after " << reported("waited") << " ms\n";
    EXPECT_GT(held, 0) << "the share stopped at the write";
    EXPECT_EQ(reported("english"), "Exported: 0/1 · 1 failed · The folder's disk does not answer: try again once it "
                                   "answers → " + out.string() + "|false false");
    EXPECT_TRUE(leftAfterRelease.empty()) << leftAfterRelease.front();
    EXPECT_EQ(reported("again"), "Exported: 1/1 → " + out.string());
    EXPECT_TRUE(fs::exists(nas.backing() / "salida" / "a.jpg"));
    EXPECT_EQ(pageErrors(), "");
}
