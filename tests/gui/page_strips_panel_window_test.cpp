// The strip sheet from the layouts panel in the real page: the selection is
// saved where the panel answers and the size of the sheet is shown; marks
// ticked for one photo reach the sheet over that photo's frame only; whether
// portraits lie on their side and the gap between strips are set by their
// own controls, reach the message and the written sheet, and are kept.
#include "tests/gui/PageRun.h"

#include "imaging/codec/Decode.h"

#include <cmath>

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page on a generated roll of three with the save panel answering
// `target`: `body` runs with the roll imported and `q` finding the layouts
// panel's controls, then the strip sheet is saved and its size reported.
class StripPanelRun : public PageRun {
protected:
    void saveStripSheet(const std::string& rollName, const fs::path& target, const std::string& body) {
        const fs::path roll = negativeRoll(rollName, 3, 300, 200);
        ::setenv("ORV_TEST_PANEL_ANSWER", target.c_str(), 1);
        std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 3);
  const panel = document.querySelector('#libraryPanels details[data-panel="sheets"] .panel-body');
  const q = (sel) => panel.querySelector(sel);
  const status = q('.sheets-strips-status');
  const photos = page.store.get().photos;
  const ids = photos.map((p) => p.id);
@BODY@
  q('.strips-anchoPx').value = '1200';
  click(q('.sheets-strips-save'));
  await until(() => status.textContent.includes('×'), 'the saved strip sheet', 120000);
  await result('saved=' + status.textContent.split('(')[1]);
)JS";
        replaceAll(driver, "@BODY@", body);
        replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
        pid_t app = startPage(driver);
        ASSERT_GT(app, 0);
        ASSERT_TRUE(waitForResult("saved", 240s)) << log();
        EXPECT_EQ(finish(app), 0);
        ::unsetenv("ORV_TEST_PANEL_ANSWER");
        EXPECT_EQ(reported("saved"), "1200 \u00d7 1292)");
        EXPECT_EQ(pageErrors(), "");
    }
};

TEST_F(StripPanelRun, SheetsPanelStripSheet) {
    const fs::path target = fs::path(std::getenv("HOME")) / "tiras.jpg";  // where exports may write
    saveStripSheet("Carrete 6", target, R"JS(
  page.store.setSelection(ids);
  q('.strips-titulo').value = 'Carrete seis';
  q('.strips-papelClaro').checked = true;
)JS");
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(StripPanelRun, SheetsPanelStripSheetMarks) {
    const fs::path target = fs::path(std::getenv("HOME")) / "marcas.jpg";  // where exports may write
    saveStripSheet("Carrete 7", target, R"JS(
  // The panel works on the photo the selection started from: the second.
  page.store.setSelection(ids, ids[1]);
  await until(() => q('.strips-marks-photo').textContent.includes(photos[1].filename), 'the second photo');
  click(q('.strips-mark-dot'));
  const dotColour = q('.strips-mark-dot-colour');
  dotColour.value = 'a';
  dotColour.dispatchEvent(new Event('change'));
  click(q('.strips-mark-ring'));
  click(q('.strips-mark-cross'));  // the cross takes the ring's place
  await result('ring=' + q('.strips-mark-ring').checked + ' cross=' + q('.strips-mark-cross').checked);
  await result('count=' + q('.strips-marks-count').textContent);
)JS");
    EXPECT_EQ(reported("ring"), "false cross=true");
    EXPECT_EQ(reported("count"), "1 photo(s) marked");

    orv::imaging::DecodeOptions o;
    o.color = orv::imaging::DecodeOptions::Color::AsStored;
    const auto sheet = orv::imaging::decodeFile(target, o);
    ASSERT_TRUE(sheet);
    // Six frames a strip at 1200 px: 1026.33 units wide; frame k's window
    // starts 42.33 + 158.33 k units from the left, 118.92 from the top.
    const double s = 1200 / (6 * 150 + 7 * 8.333333333333332 + 68);
    auto amberInDotBox = [&](int k) {
        const double fx = 34 + 8.333333333333332 + k * (150 + 8.333333333333332), fy = 96 + 22.916666666666664;
        int n = 0;
        for (double ux = fx + 0.80 * 150; ux < fx + 0.88 * 150; ux += 0.5)
            for (double uy = fy + 0.12 * 100; uy < fy + 0.20 * 100; uy += 0.5) {
                const float* p = sheet->image.row(int(uy * s)) + 4 * int(ux * s);
                n += p[0] > 0.6f && p[1] > 0.4f && p[2] < 0.4f;
            }
        return n;
    };
    EXPECT_GT(amberInDotBox(1), 40);
    EXPECT_LT(amberInDotBox(0), 5);
    EXPECT_LT(amberInDotBox(2), 5);
}

// Each row: what the photographer sets, what the message then carries, and
// the sheet it gives (a portrait photo on its side or upright, the gap
// between the strips in sheet units).
struct StripCase {
    const char* name;
    const char* controls;  // [control class, value] as a hand sets them
    const char* sent;      // girarVerticales,espacioFilas of the message
    bool onItsSide;
    double gap;
};

const std::vector<StripCase> kStripCases = {
    {"untouched", "[]", "1,20", true, 20},
    {"touching", "[['strips-espacioFilas', 0]]", "1,0", true, 0},
    {"upright", "[['strips-girarVerticales', false], ['strips-espacioFilas', 45]]", "0,45", false, 45},
};

TEST_F(StripPanelRun, PortraitsAndTheGapBetweenStripsReachTheSheet) {
    const fs::path roll = negativeRoll("Verticales", 3, 200, 300);
    const fs::path target = fs::path(std::getenv("HOME")) / "verticales.jpg";  // where exports may write
    ::setenv("ORV_TEST_PANEL_ANSWER", target.c_str(), 1);
    std::string cases = "const CASES = [\n";
    for (const auto& c : kStripCases)
        cases += "  ['" + std::string(c.name) + "', " + c.controls + ", '" + (work_ / c.name).string() + ".go'],\n";
    std::string driver = cases + R"JS(];
  const { setLang } = await import('./i18n.js');
  await page.panelsReady;
  await importRoll(@ROLL@, 3);
  const panel = () => panelBody('sheets');
  panel().parentElement.open = true;
  const q = (sel) => panel().querySelector(sel);
  page.store.setSelection(page.store.get().photos.map((p) => p.id));
  const sent = [];
  const handler = window.webkit.messageHandlers.orv;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (msg) => {
    if (msg && msg.action === 'hojaTiras') sent.push(JSON.parse(JSON.stringify(msg)));
    return post(msg);
  };
  const set = (cls, value) => {
    const c = q('.' + cls);
    if (c.type === 'checkbox') c.checked = value; else c.value = String(value);
    c.dispatchEvent(new Event('input', { bubbles: true }));
    c.dispatchEvent(new Event('change', { bubbles: true }));
  };
  await result('shown=' + q('.strips-girarVerticales').checked + ' ' + q('.strips-espacioFilas').value);
  // Two frames a strip on light paper, so the strips stand out from it.
  set('strips-porTira', 2);
  set('strips-anchoPx', 1200);
  set('strips-papelClaro', true);
  for (const [name, controls, go] of CASES) {
    for (const [cls, value] of controls) set(cls, value);
    sent.length = 0;
    const status = q('.sheets-strips-status');
    status.textContent = '';
    click(q('.sheets-strips-save'));
    await until(() => status.textContent.includes('×'), 'the saved strip sheet', 120000);
    const m = sent[0] || {};
    await result('case_' + name + '=' + m.girarVerticales + ',' + m.espacioFilas + '|' + status.textContent.split('(')[1]);
    await fileAppears(go);
  }
  // Kept when the panel is mounted again in another language.
  const old = q('.strips-girarVerticales');
  await setLang('es', { tellHost: false });
  await until(() => q('.strips-girarVerticales') && q('.strips-girarVerticales') !== old, 'the panel again');
  await result('kept=' + q('.strips-girarVerticales').checked + ' ' + q('.strips-espacioFilas').value + ' ' +
               q('.strips-girarVerticales').closest('.panel-row').textContent);
)JS";
    replaceAll(driver, "@ROLL@", "'" + roll.string() + "'");
    const pid_t app = startPage(driver);
    ASSERT_GT(app, 0);

    // Six frames at most in a strip of two: 3 c + 300 units long, 68 of margins.
    const double c = 8.333333333333332, S = 145.83333333333331, s = 1200 / (3 * c + 300 + 68);
    for (const auto& k : kStripCases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(waitForResult("case_" + std::string(k.name), 240s)) << log();
        const fs::path sheetFile = work_ / (std::string(k.name) + ".jpg");
        fs::rename(target, sheetFile);
        answer(fs::path(work_ / k.name).string() + ".go");
        const auto rows = 18;  // room for 36 frames at two a strip
        const int h = int(std::lround((34 + 62 + rows * S + (rows - 1) * k.gap + 34) * s));
        EXPECT_EQ(reported("case_" + std::string(k.name)), std::string(k.sent) + "|1200 \u00d7 " + std::to_string(h) + ")");

        orv::imaging::DecodeOptions o;
        o.color = orv::imaging::DecodeOptions::Color::AsStored;
        const auto sheet = orv::imaging::decodeFile(sheetFile, o);
        ASSERT_TRUE(sheet) << sheetFile;
        auto grey = [&](double ux, double uy) {
            double sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const float* p = sheet->image.pixel(int(ux * s) + dx, int(uy * s) + dy);
                    sum += (p[0] + p[1] + p[2]) / 3;
                }
            return sum / 25;
        };
        // Down the film before the first frame of each strip: runs of film
        // (dark) between the paper (light), in pixels.
        std::vector<std::pair<int, int>> film;
        const int x = int(38 * s);
        bool inFilm = false;
        for (int y = int(92 * s); y < int((96 + 2 * S + 80) * s); ++y) {
            const float* p = sheet->image.pixel(x, y);
            const bool dark = (p[0] + p[1] + p[2]) / 3 < 0.4f;
            if (dark && !inFilm) film.push_back({y, y});
            if (dark) film.back().second = y + 1;
            inFilm = dark;
        }
        ASSERT_FALSE(film.empty());
        EXPECT_NEAR(film[0].first, 96 * s, 2);
        if (k.gap > 0) {
            ASSERT_GE(film.size(), 2u);
            EXPECT_NEAR(film[1].first - film[0].second, k.gap * s, 2);
            EXPECT_NEAR(film[0].second - film[0].first, S * s, 2);
        } else {
            EXPECT_NEAR(film[0].second - film[0].first, 2 * S * s, 2);  // the strips touch
        }
        // The first frame's window, a fifth in from its left: the photo's
        // light lower part when it lies on its side, the film beside an
        // upright one.
        const double wy = 96 + 22.916666666666664 + 50;
        const double photo = grey(34 + c + 30, wy), rebate = grey(38, wy);
        if (k.onItsSide) EXPECT_GT(photo - rebate, 0.15) << photo << " " << rebate;
        else EXPECT_LT(std::abs(photo - rebate), 0.05) << photo << " " << rebate;
    }
    ASSERT_TRUE(waitForResult("kept", 120s)) << log();
    EXPECT_EQ(finish(app), 0);
    ::unsetenv("ORV_TEST_PANEL_ANSWER");
    EXPECT_EQ(reported("shown"), "true 20");
    EXPECT_EQ(reported("kept"), "false 45 Girar verticales");
    EXPECT_EQ(pageErrors(), "");
}

// The strip sheet's choices, the gap between strips with them, are there
// again after a relaunch on the same data.
TEST_F(PageRun, StripChoicesAreKeptBetweenStarts) {
    const std::string first = R"JS(
  await page.panelsReady;
  const q = (sel) => panelBody('sheets').querySelector(sel);
  const set = (cls, value) => {
    const c = q('.' + cls);
    if (c.type === 'checkbox') c.checked = value; else c.value = String(value);
    c.dispatchEvent(new Event('input', { bubbles: true }));
    c.dispatchEvent(new Event('change', { bubbles: true }));
  };
  set('strips-espacioFilas', 37);
  set('strips-porTira', 4);
  set('strips-girarVerticales', false);
  set('strips-titulo', 'Rollo 9');
  await result('first=' + q('.strips-espacioFilas').value);
)JS";
    ASSERT_TRUE(drive(first, work_, "first")) << log();
    EXPECT_EQ(reported("first"), "37");

    // The same data folders, a new start.
    const std::string second = R"JS(
  await page.panelsReady;
  const q = (sel) => panelBody('sheets').querySelector(sel);
  await result('again=' + q('.strips-espacioFilas').value + ' ' + q('.strips-porTira').value + ' ' +
               q('.strips-girarVerticales').checked + ' ' + q('.strips-titulo').value + ' ' +
               q('.strips-espacioFilas').closest('.panel-row').querySelector('input:not([type="range"])')?.value);
)JS";
    ASSERT_TRUE(drive(second, work_, "again")) << log();
    EXPECT_EQ(reported("again"), "37 4 false Rollo 9 37");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
