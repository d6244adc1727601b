// An edit made while the photo's share does not answer: the develop view
// keeps showing the photo from its preview and says, in words and in the
// chosen language, that its thumbnail waits for its disk; once the share
// answers, the library's thumbnail follows without the photographer asking.
#include "tests/gui/SilentShareRoll.h"

namespace {

using namespace orv::test::gui;
using orv::test::ShareKind;
using orv::test::StallingVolume;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DevelopThumbnailSilentShare : public PageRun, public ::testing::WithParamInterface<ShareKind> {};

TEST_P(DevelopThumbnailSilentShare, AnEditWhileTheShareIsSilentSaysItsThumbnailWaitsForTheDisk) {
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", fs::path(std::getenv("HOME")) / "nas", GetParam());
    const fs::path roll = englishRollOnShare(nas, {"neg1.tif"}, 900, 600);

    std::string driver = R"JS(
  await developFirst(@ROLL@, 1);
  const id = page.develop.currentId();
  await result('developed=' + id);
  await fileAppears(@GO1@);  // the share has stopped
  const told = [];
  window._orvThumbRegenerated = ((before) => (i, ...rest) => { told.push(i); if (before) before(i, ...rest); })(window._orvThumbRegenerated);
  page.develop.setPanelEdits({ exposure: 1.5 });
  await page.develop.flush();
  const status = $('devStatus');
  await until(() => $('devThumbWaits'), 'the words');
  await result('english=' + $('devThumbWaits').textContent + '|' + $('devImg').hidden);
  await fileAppears(@GO2@);
  const { setLang } = await import('./i18n.js');
  await setLang('es');
  await until(() => $('devThumbWaits').textContent.includes('miniatura'), 'the Spanish words');
  await result('spanish=' + $('devThumbWaits').textContent);
  await fileAppears(@GO3@);  // the share answers again
  await until(() => told.includes(id), 'the thumbnail made again');
  await result('remade=' + told.includes(id));
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    const std::string shot = std::string("develop-thumbnail-silent-share-") + orv::test::shareKindName(GetParam());
    const auto exit = runLooking(driver,
                                 {{"developed", "", 240s, [&] { nas.stall(StallingVolume::Stall::files); }},
                                  {"english", shot + "-en", 120s, {}},
                                  {"spanish", shot + "-es", 120s, [&] { nas.release(); }}},
                                 "remade");
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);
    // Beside the words that the photo's disk does not answer when the
    // render of the edit said them, else on their own.
    const std::string english = reported("english"), spanish = reported("spanish");
    EXPECT_TRUE(english == "Its thumbnail will be made once it answers.|false" ||
                english == "This photo's disk does not answer: its thumbnail will be made once it answers.|false")
        << english;
    EXPECT_TRUE(spanish == "Su miniatura se hará cuando responda." ||
                spanish == "El disco de esta foto no responde: su miniatura se hará cuando responda.")
        << spanish;
    EXPECT_EQ(reported("remade"), "true");
    EXPECT_EQ(pageErrors(), "");
}

INSTANTIATE_TEST_SUITE_P(Shares, DevelopThumbnailSilentShare, ::testing::ValuesIn(orv::test::kShareKinds),
                         orv::test::shareKindTestName);

}  // namespace
