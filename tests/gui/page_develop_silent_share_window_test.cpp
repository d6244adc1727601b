// Developing a photo whose share has stopped answering: the develop view says
// in words, beside the picture and in the chosen language, that the photo's
// disk does not answer, instead of "Rendering…" without end under the
// previous photo's picture; once the share answers again, its Try again
// renders the photo as before. The share stops before the next photo is
// asked for, or at the very moment its file is first opened (the probe found
// it there), on a plain share and on one stacked on a stopped share, which
// has taken the read when it stops.
#include "tests/gui/SilentShareRoll.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DevelopSilentShare : public PageRun, public ::testing::WithParamInterface<ShareMoment> {};

TEST_P(DevelopSilentShare, DevelopingAPhotoOfASilentShareSaysItsDiskDoesNotAnswer) {
    const ShareMoment m = GetParam();
    ORV_STALLING_VOLUME(nas, work_ / "nas-disk", fs::path(std::getenv("HOME")) / "nas", m.kind);
    const fs::path roll = englishRollOnShare(nas, {"neg1.tif", "neg2.tif"}, 900, 600);

    std::string driver = R"JS(
  await developFirst(@ROLL@, 2);
  await result('developed=' + page.develop.currentId());
  await fileAppears(@GO1@);  // the share has stopped, or stops at the next photo's first read
  const status = $('devStatus');
  const asked = Date.now();
  key('ArrowRight');  // the next photo of the roll, never rendered yet
  await until(() => $('devDiskSilent'), 'the words');
  await result('waited=' + (Date.now() - asked));
  await result('english=' + status.textContent + '|' + $('devImg').hidden);
  await fileAppears(@GO2@);
  const { setLang } = await import('./i18n.js');
  await setLang('es');
  await until(() => status.textContent.includes('no responde'), 'the Spanish words');
  await result('spanish=' + status.textContent);
  await fileAppears(@GO3@);  // the share answers again
  const before = page.develop.stats().renders;
  click($('devRetry'));
  await settled(before);
  await result('rendered=' + status.textContent + '|' + $('devImg').hidden + '|' + !!$('devDiskSilent'));
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    int held = 0;
    const auto stop = [&] { stopAt(nas, m, "neg2.tif"); };
    const std::string shot = std::string("develop-silent-share-") + m.name;
    const auto exit = runLooking(driver,
                                 {{"developed", "", 240s, stop},
                                  {"english", shot + "-en", 120s, [&] { held = nas.held(); }},
                                  {"spanish", shot + "-es", 120s, [&] { nas.release(); }}},
                                 "rendered");
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    std::cout << m.name << ": words after " << reported("waited") << " ms\n";
    EXPECT_GT(held, 0) << "the share stopped";
    EXPECT_EQ(reported("english"), "This photo's disk does not answer: try again once it answers. Try again|true");
    EXPECT_EQ(reported("spanish"), "El disco de esta foto no responde: vuelve a intentarlo cuando responda. Reintentar");
    EXPECT_EQ(reported("rendered"), "|false|false");
    EXPECT_EQ(pageErrors(), "");
}

INSTANTIATE_TEST_SUITE_P(Moments, DevelopSilentShare, ::testing::ValuesIn(kShareMoments), shareMomentTestName);

}  // namespace
