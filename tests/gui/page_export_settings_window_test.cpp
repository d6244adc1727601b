// Every setting the single and the batch export read, set through its own
// control in the real window: the message carries the member the control
// sets, and the written file shows it (pixel size for each way of resizing,
// the colour profile, the frame, the size limit, the copyright, the
// subfolder made and used, the file name). Names that try to leave the
// folder stay inside it. Controls that mean nothing for the present choice
// are hidden, and the choices are kept across a language switch.
#include "tests/gui/PageRun.h"

#include "imaging/codec/Decode.h"
#include "imaging/color/ColorSpaces.h"
#include "imaging/color/Icc.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::imaging::ColorSpace;

// The checkered negative is made at this size, and every case's expected size and probe position
// is worked out from it.
constexpr int kW = 600, kH = 400;  // the photo, upright, uncropped

// A pixel of the written file compared with a colour or with the same pixel
// of the unframed full-size export.
struct Probe {
    // Near and Far compare with r, g, b: within 14 and beyond 40 on the worst channel. LikeFull
    // and UnlikeFull compare with the same pixel of the 'full' export: within 14 and beyond 30.
    enum Kind { Near, Far, LikeFull, UnlikeFull } kind;
    int x, y;
    int r = 0, g = 0, b = 0;
};

struct Case {
    const char* name;
    // `controls` is JavaScript array text pasted as it stands into CASES. `members` is compared
    // exactly with the JSON the driver picks from the sent message, key order included.
    const char* controls;  // [control name, value] in the order a hand sets them
    const char* members;   // what the message carries for them, as JSON
    int w, h;              // the written file's pixel size
    // Left empty, the file's colour profile is not checked.
    std::optional<ColorSpace> space = std::nullopt;
    std::vector<Probe> probes = {};
    const char* copyright = nullptr;  // found in the file's bytes
    // Null means the file lies in the chosen folder itself.
    const char* folder = nullptr;     // the folder inside the chosen one the file is written in
    const char* file = nullptr;       // the written file's name (single export)
    // Skipped by the batch driver and by the batch checks.
    bool sheetOnly = false;           // a setting of the single export only
};

// `full` is the reference the size limit, the quality, the film frame and
// sharpening are measured against.
const std::vector<Case>& cases() {
    // Sizes follow from 600 by 400. For 'box', 200 by 200 is fitted keeping the shape: 600/200 =
    // 3, so the height is 400/3 = 133. For 'percent', 40 gives 240 by 160. For 'cm', the long edge
    // of 196.85 is written as 196 and the short as 131. Quality 100 travels as 1 and 30 as 0.3.
    // 'adobe' sets no format, so its message carries BASE's TIFF.
    static const std::vector<Case> all = {
        {"full", "[['format','jpeg'],['quality',100],['colorSpace','srgb']]",
         R"({"format":"jpeg","quality":1,"colorSpace":"srgb"})", kW, kH, ColorSpace::SRGB},
        {"quality", "[['format','jpeg'],['quality',30]]", R"({"quality":0.3})", kW, kH},
        {"limit", "[['format','jpeg'],['quality',100],['fileSizeLimitKB',30]]", R"({"fileSizeLimitKB":30})", kW, kH},
        {"longedge", "[['resizeMode','longedge'],['longEdge',300]]", R"({"resizeMode":"longedge","longEdge":300})",
         300, 200},
        {"box", "[['resizeMode','pixels'],['width',200],['height',200]]",
         R"({"resizeMode":"pixels","width":200,"height":200})", 200, 133},
        {"percent", "[['resizeMode','percent'],['percent',40]]", R"({"resizeMode":"percent","percent":40})", 240, 160},
        // 5 cm at 100 ppi: a long edge of 196.85 pixels.
        {"cm", "[['resizeMode','cm'],['resizeCm',5],['resizeDpi',100]]",
         R"({"resizeMode":"cm","resizeCm":5,"resizeDpi":100})", 196, 131},
        {"sharpen", "[['resizeMode','longedge'],['longEdge',300],['sharpen','high']]", R"({"sharpen":"high"})", 300,
         200},
        {"adobe", "[['colorSpace','adobergb']]", R"({"format":"tiff","colorSpace":"adobergb"})", kW, kH,
         ColorSpace::AdobeRGB},
        {"p3", "[['format','png'],['colorSpace','p3']]", R"({"format":"png","colorSpace":"p3"})", kW, kH,
         ColorSpace::DisplayP3},
        // 10 % of the long edge: 60 pixels on every side.
        {"frame", "[['frameColor','vinotinto'],['frameW',10]]",
         R"({"frameColor":"vinotinto","frameW":10,"frameRound":false})", kW + 120, kH + 120, ColorSpace::SRGB,
         {{Probe::Near, 3, 3, 0x72, 0x2f, 0x37}, {Probe::Near, 360, 2, 0x72, 0x2f, 0x37},
          {Probe::Far, 62, 62, 0x72, 0x2f, 0x37}}},
        {"rounded", "[['frameColor','custom'],['frameHex','#336699'],['frameW',10],['frameRound',true]]",
         R"({"frameColor":"#336699","frameW":10,"frameRound":true})", kW + 120, kH + 120, ColorSpace::SRGB,
         {{Probe::Near, 3, 3, 0x33, 0x66, 0x99}, {Probe::Near, 62, 62, 0x33, 0x66, 0x99}}},
        // Film rebate inside the photo: 30 pixels at the sides, 60 above and below.
        {"film",
         "[['format','jpeg'],['quality',100],['frameColor','carrete'],['frameW',5],['frameWV',10]]",
         R"({"frameColor":"carrete","frameW":5,"frameRound":false,"frameWV":10})", kW, kH, ColorSpace::SRGB,
         {{Probe::UnlikeFull, 300, 45}, {Probe::UnlikeFull, 590, 200}, {Probe::LikeFull, 45, 200},
          {Probe::LikeFull, 300, 200}}},
        // Where the file goes: a subfolder made in the chosen folder, a name
        // of the photographer's; what would lead out of the folder is a name
        // inside it.
        {"subfolder", "[['subfolder','Rollo 12']]", R"({"subfolder":"Rollo 12"})", kW, kH, std::nullopt, {}, nullptr,
         "Rollo 12"},
        {"outside", "[['subfolder','../fuera']]", R"({"subfolder":"../fuera"})", kW, kH, std::nullopt, {}, nullptr,
         "-fuera"},
        {"rooted", "[['subfolder','/tmp/raiz']]", R"({"subfolder":"/tmp/raiz"})", kW, kH, std::nullopt, {}, nullptr,
         "-tmp-raiz"},
        {"named", "[['format','png'],['fileName','Portada marzo']]", R"({"fileName":"Portada marzo"})", kW, kH,
         std::nullopt, {}, nullptr, nullptr, "Portada marzo.png", true},
        {"slashed", "[['fileName','../etc:passwd'],['subfolder','..']]",
         R"({"fileName":"../etc:passwd","subfolder":".."})", kW, kH, std::nullopt, {}, nullptr, nullptr,
         "-etc-passwd.tiff", true},
        {"copyright", "[['copyright','Ana Ruiz 2026']]", R"({"copyright":"Ana Ruiz 2026"})", kW, kH, std::nullopt, {},
         "Ana Ruiz 2026"},
    };
    // Built once on first call; both drivers and both checks read this same list.
    return all;
}

// Every case starts from TIFF in sRGB at full size, no frame, no limit.
constexpr const char* kBase = R"JS(
const BASE = [['format','jpeg'], ['fileSizeLimitKB',''], ['quality',95], ['frameColor','carrete'], ['frameWV',''],
  ['frameColor','blanco'], ['frameRound',false], ['frameW',3], ['frameColor',''], ['format','tiff'],
  ['colorSpace','srgb'], ['resizeMode',''], ['sharpen','none'], ['copyright',''], ['subfolder',''], ['fileName','']];
// The batch names its files by its own rule.
const BATCH_BASE = BASE.filter(([name]) => name !== 'fileName');
// Sets the control named `name` inside `root` as a hand would; answers why
// it could not (none, or out of sight) or ''.
function setControl(root, name, value) {
  const c = root.querySelector('[name="' + name + '"]');
  if (!c) return 'nocontrol:' + name;
  if (c.closest('[hidden]')) return 'hidden:' + name;
  if (c.type === 'checkbox') c.checked = !!value;
  else c.value = String(value);
  if (c.tagName === 'INPUT' && c.type !== 'checkbox') c.dispatchEvent(new Event('input', { bubbles: true }));
  c.dispatchEvent(new Event('change', { bubbles: true }));
  return '';
}
const setAll = (root, list) => list.map(([k, v]) => setControl(root, k, v)).filter(Boolean).join(',');
// The export messages the page sends, as they reach the host.
const sent = [];
const handler = window.webkit.messageHandlers.orv;
const post = handler.postMessage.bind(handler);
handler.postMessage = (msg) => {
  if (msg && (msg.action === 'exportPhoto' || msg.action === 'exportBatch')) sent.push(JSON.parse(JSON.stringify(msg)));
  return post(msg);
};
const pick = (msg, members) => JSON.stringify(Object.fromEntries(Object.keys(JSON.parse(members))
  .filter((k) => msg && k in msg).map((k) => [k, msg[k]])));
const extOf = (format) => (format === 'jpeg' ? 'jpg' : format);
// Which of the dependent controls can be seen.
const DEPENDENT = ['quality', 'fileSizeLimitKB', 'longEdge', 'width', 'percent', 'resizeCm', 'resizeDpi', 'frameHex',
  'frameW', 'frameWV', 'frameRound'];
const seen = (root) => DEPENDENT.filter((n) => { const c = root.querySelector('[name="' + n + '"]');
  return c && !c.closest('[hidden]'); }).join(',');
)JS";

// Each case becomes ['name', controls, 'members', sheetOnly]; the members JSON sits in single
// quotes, so it may hold no single quote. The drivers set BASE before a case's controls. BASE
// shows JPEG, the film frame and the white frame in turn, so that quality, the size limit,
// frameWV, frameRound and frameW can each be cleared while visible, since setControl refuses a
// hidden control. It then ends on TIFF without a frame.
std::string casesScript() {
    std::string js = "const CASES = [\n";
    for (const auto& c : cases())
        js += "  ['" + std::string(c.name) + "', " + c.controls + ", '" + c.members + "', " +
              (c.sheetOnly ? "true" : "false") + "],\n";
    return js + "];\n";
}

// A negative with sharp-edged squares over the usual gradient, so that
// sharpening and compression have edges to act on.
fs::path checkeredRoll(const fs::path& work) {
    // 40-pixel squares on 600 by 400 make a board of 15 by 10; a square is darkened when its
    // column plus row index is even.
    const fs::path roll = work / "ajustes";
    fs::create_directories(roll);
    auto im = orv::test::syntheticNegative(kW, kH);
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            if (((x / 40) + (y / 40)) % 2 == 0)
                for (int c = 0; c < 3; ++c) im.pixel(x, y)[c] *= 0.55f;
    orv::test::writeTiff(roll / "neg1.tif", im);
    return roll;
}

std::optional<orv::imaging::Decoded> readBack(const fs::path& p) {
    orv::imaging::DecodeOptions o;
    // Pixels and profile are read as stored, not converted and not turned, so the sizes, colours
    // and ICC checked are those of the file.
    o.color = orv::imaging::DecodeOptions::Color::AsStored;
    o.applyOrientation = false;
    return orv::imaging::decodeFile(p, o);
}

std::array<int, 3> at(const orv::imaging::Image& im, int x, int y) {
    // Channels from 0 to 1 are scaled to 0 to 255 and rounded: 0.5 gives 127.5, which lround makes
    // 128.
    const float* p = im.pixel(x, y);
    return {int(std::lround(p[0] * 255)), int(std::lround(p[1] * 255)), int(std::lround(p[2] * 255))};
}

int apart(std::array<int, 3> a, std::array<int, 3> b) {
    // The largest difference over the three channels, not their mean.
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

class ExportSettings : public PageRun {
protected:
    // Each case's "written file | members [| status]" as the driver
    // reported it: checks the members, then the file against the case's row
    // (its place in `out`, the chosen folder).
    void checkCases(const std::string& where, const fs::path& out, bool batch) {
        std::map<std::string, fs::path> files;
        for (const auto& c : cases()) {
            if (batch && c.sheetOnly) continue;
            const std::string row = reported("case_" + std::string(c.name));
            // A row reads 'file | members', followed in the batch by ' | status'; the members run
            // to the next bar or to the end.
            const auto bar = row.find(" | ");
            ASSERT_NE(bar, std::string::npos) << where << " " << c.name << ": " << row;
            const std::string rest = row.substr(bar + 3);
            EXPECT_EQ(rest.substr(0, rest.find(" | ")), c.members) << where << " " << c.name;
            files[c.name] = row.substr(0, bar);
        }
        // The LikeFull and UnlikeFull probes compare with this file, so the checks stop if it
        // cannot be read.
        const auto full = readBack(files["full"]);
        ASSERT_TRUE(full) << where << " " << files["full"];
        for (const auto& c : cases()) {
            if (batch && c.sheetOnly) continue;
            SCOPED_TRACE(where + " " + c.name);
            const fs::path file = files[c.name];
            std::error_code ec;
            // With the error code, a missing file makes `equivalent` false instead of throwing.
            // Names that would lead out come back flat: subfolder '../fuera' is written as
            // '-fuera' and '/tmp/raiz' as '-tmp-raiz'. A file name with '..' and a colon becomes a
            // dash-joined name, and the subfolder '..' leaves the file in the chosen folder.
            EXPECT_TRUE(fs::equivalent(file.parent_path(), c.folder ? out / c.folder : out, ec)) << file;
            // The batch names files by its own rule, so only sheet exports are checked by name.
            if (c.file && !batch) {
                EXPECT_EQ(file.filename().string(), c.file);
            }
            const auto d = readBack(file);
            ASSERT_TRUE(d) << file;
            EXPECT_EQ(d->image.width(), c.w);
            EXPECT_EQ(d->image.height(), c.h);
            if (c.space) {
                // A file with no profile passes only a case that wants sRGB.
                if (d->icc.empty()) EXPECT_EQ(*c.space, ColorSpace::SRGB) << "no profile in " << file;
                else EXPECT_EQ(orv::imaging::recognizeIcc(d->icc), c.space) << file;
            }
            // For 'frame' the border is 60 pixels, so (3, 3) and (360, 2) lie in it and (62, 62)
            // lies just inside the photo. For 'rounded', (62, 62) is still frame colour where the
            // round corner cuts the photo. For 'film' the rebate takes 30 pixels at the sides and
            // 60 above and below, so (300, 45) and (590, 200) fall in it and (45, 200) and (300,
            // 200) do not.
            for (const auto& p : c.probes) {
                const auto got = at(d->image, p.x, p.y);
                const auto ref = at(full->image, p.x, p.y);
                switch (p.kind) {
                case Probe::Near: EXPECT_LE(apart(got, {p.r, p.g, p.b}), 14) << p.x << "," << p.y; break;
                case Probe::Far: EXPECT_GT(apart(got, {p.r, p.g, p.b}), 40) << p.x << "," << p.y; break;
                case Probe::LikeFull: EXPECT_LE(apart(got, ref), 14) << p.x << "," << p.y; break;
                case Probe::UnlikeFull: EXPECT_GT(apart(got, ref), 30) << p.x << "," << p.y; break;
                }
            }
            if (c.copyright) {
                const auto bytes = orv::test::readBytes(file);
                const std::string text(c.copyright);
                EXPECT_NE(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()), bytes.end())
                    << "no copyright in " << file;
            }
        }
        // The limit holds where the same export without it does not; a low
        // quality gives a smaller file.
        const auto size = [&](const char* name) { return fs::file_size(files[name]); };
        // 30 KB is the 'limit' case's setting; the full export must exceed it, or that case would
        // pass without the limit acting.
        EXPECT_GT(size("full"), 30u * 1024) << "the limit case would prove nothing";
        EXPECT_LE(size("limit"), 30u * 1024);
        // Quality 30 must give less than 70 per cent of the full size: size × 10 < full × 7.
        EXPECT_LT(size("quality") * 10, size("full") * 7);
        // Sharpening changed the pixels of the same resized photo.
        const auto plain = readBack(files["longedge"]), sharp = readBack(files["sharpen"]);
        ASSERT_TRUE(plain && sharp);
        double diff = 0;
        // 300 by 200 is the size both resized cases are written at. The mean of the largest
        // channel differences over those pixels must exceed 0.5.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) diff += apart(at(plain->image, x, y), at(sharp->image, x, y));
        EXPECT_GT(diff / (300 * 200), 0.5);
    }
};

// The export folder is typed once. For each choice, the driver reports which dependent controls
// can be seen. It then runs every case through the sheet: BASE plus the case's controls, a wait
// for Export, and a catch of the 'orv-exported' detail. Each case reports the first file written,
// or the failures, together with the members picked from the first message sent. A control that is
// missing or hidden reports why, and that case is not exported.
TEST_F(ExportSettings, EverySheetSettingReachesTheWrittenFile) {
    const fs::path roll = checkeredRoll(work_);
    // Inside the home, where the folder rule admits exports.
    const fs::path out = fs::path(std::getenv("HOME")) / "Ajustes";
    fs::create_directories(out);
    std::string driver = std::string(kBase) + casesScript() + R"JS(
  const { setLang } = await import('./i18n.js');
  await importRoll(@ROLL@, 1);
  click(document.querySelector('#grid .thumb'));
  $('export').click();
  await until(() => !$('exportSheet').hidden, 'the export sheet');
  const form = $('exportForm');
  const field = $('exportDir');
  field.value = @OUT@;
  field.dispatchEvent(new Event('input', { bubbles: true }));

  // What shows with each choice.
  const shown = [];
  for (const [name, list] of [['base', []], ['jpeg', [['format', 'jpeg']]], ['heic', [['format', 'heic']]],
                              ['cm', [['resizeMode', 'cm']]], ['box', [['resizeMode', 'pixels']]],
                              ['film', [['frameColor', 'carrete']]], ['custom', [['frameColor', 'custom']]]]) {
    const why = setAll(form, [...BASE, ...list]);
    shown.push(name + ':' + (why || seen(form)));
  }
  await result('shown=' + shown.join(' '));

  for (const [name, controls, members] of CASES) {
    const why = setAll(form, [...BASE, ...controls]);
    if (why) { await result('case_' + name + '=' + why); continue; }
    await until(() => !$('exportGo').disabled, 'Export to be offered');
    sent.length = 0;
    const exported = new Promise((r) => $('exportResult').addEventListener('orv-exported', (e) => r(e.detail), { once: true }));
    $('exportGo').click();
    const d = await exported;
    await result('case_' + name + '=' + (d.done[0] || 'failed ' + d.failed.join(';')) + ' | ' + pick(sent[0], members));
  }

  // Kept through a language switch, which builds the rows again.
  await setLang('es', { tellHost: false });
  const f = form.elements;
  await result('kept=' + [f.copyright.value, f.format.value, f.frameColor.value, $('exportForm').querySelector('.row-label').textContent,
               JSON.parse(localStorage.getItem('orvExportSheet') || '{}').copyright].join('|'));
  // Where the files go is kept with the rest.
  setAll(form, [['subfolder', 'Rollo 12'], ['fileName', 'Portada']]);
  await setLang('en', { tellHost: false });
  const kept = JSON.parse(localStorage.getItem('orvExportSheet') || '{}');
  await result('keptPlace=' + [f.subfolder.value, f.fileName.value, kept.subfolder, kept.fileName].join('|'));
)JS";
    replaceAll(driver, "@OUT@", "'" + out.string() + "'");
    ASSERT_TRUE(drive(driver, roll, "keptPlace", 290s)) << log();

    // Base shows none of the dependent controls, and HEIC shows quality but not the size limit.
    // 'box' shows only width, height not being in the watched list. The film frame adds frameWV to
    // the custom frame's width and rounding.
    EXPECT_EQ(reported("shown"),
              "base: jpeg:quality,fileSizeLimitKB heic:quality cm:resizeCm,resizeDpi box:width "
              "film:frameW,frameWV,frameRound custom:frameHex,frameW,frameRound");
    checkCases("sheet", out, false);
    EXPECT_EQ(reported("kept"), "Ana Ruiz 2026|tiff||Formato|Ana Ruiz 2026");
    // Subfolder and file name stay in the fields and in the stored sheet settings across the
    // switch back to English.
    EXPECT_EQ(reported("keptPlace"), "Rollo 12|Portada|Rollo 12|Portada");
    EXPECT_EQ(pageErrors(), "");
}

// The batch writes each case as neg1 plus '_' and the case name, by the suffix rule. The driver
// builds that path from the folder after '→' in the status text and from the format sent, jpeg
// giving jpg. It waits for a status holding '/1' or 'export'.
TEST_F(ExportSettings, EveryBatchSettingReachesTheWrittenFiles) {
    const fs::path roll = checkeredRoll(work_);
    const fs::path out = home_.root() / "home" / "lote";
    fs::create_directories(out);
    std::string driver = std::string(kBase) + casesScript() + R"JS(
  const { setLang } = await import('./i18n.js');
  await importRoll(@ROLL@, 1);
  click(document.querySelector('#grid .thumb'));
  const panel = await until(() => document.querySelector('details.panel[data-panel="batch-export"]'), 'the panel');
  panel.open = true;
  const status = panel.querySelector('[role="status"]');
  const why0 = setAll(panel, [['targetDir', @OUT@], ['nameMode', 'suffix']]);
  if (why0) await result('setup=' + why0);

  for (const [name, controls, members, sheetOnly] of CASES) {
    if (sheetOnly) continue;
    const why = setAll(panel, [...BATCH_BASE, ...controls, ['nameSuffix', '_' + name]]);
    if (why) { await result('case_' + name + '=' + why); continue; }
    const go = panel.querySelector('[name="export"]');
    await until(() => !go.disabled, 'Export to be offered');
    sent.length = 0;
    status.textContent = '';
    go.click();
    await until(() => status.textContent.includes('/1') || status.textContent.includes('export'), 'the export');
    const msg = sent[0] || {};
    const folder = status.textContent.split(' → ')[1];
    await result('case_' + name + '=' + folder + '/neg1_' + name + '.' + extOf(msg.format) + ' | ' + pick(msg, members) +
                 ' | ' + status.textContent);
  }

  // The panel is mounted again in a new language with the last choices.
  await setLang('es', { tellHost: false });
  const current = () => document.querySelector('details.panel[data-panel="batch-export"]');
  const again = await until(() => { const h = current().querySelector('.panel-heading');
    return h && h.textContent === 'Archivo' ? current() : null; }, 'the panel in Spanish', 8000).catch(() => current());
  const v = (n) => { const c = again.querySelector('[name="' + n + '"]'); return c ? c.value : 'none'; };
  await result('kept=' + [v('copyright'), v('format'), v('frameColor'), again.querySelector('.panel-heading').textContent].join('|'));
  // The subfolder is kept with the rest; a batch names its files by its
  // own rule, so it has no file name field.
  setAll(again, [['subfolder', 'Rollo 12']]);
  await setLang('en', { tellHost: false });
  const third = await until(() => { const h = current().querySelector('.panel-heading');
    return h && h.textContent === 'File' ? current() : null; }, 'the panel in English', 8000).catch(() => current());
  const w = (n) => { const c = third.querySelector('[name="' + n + '"]'); return c ? c.value : 'none'; };
  await result('keptPlace=' + [w('subfolder'), w('fileName'), JSON.parse(localStorage.getItem('orvExportBatch') || '{}').subfolder].join('|'));
)JS";
    replaceAll(driver, "@OUT@", "'" + out.string() + "'");
    ASSERT_TRUE(drive(driver, roll, "keptPlace", 290s)) << log();

    // One file written for each case, named after the photo and the case.
    for (const auto& c : cases()) {
        if (c.sheetOnly) continue;
        const std::string row = reported("case_" + std::string(c.name));
        // Each status must say that one of one photo was exported.
        EXPECT_NE(row.find("| Exported: 1/1 →"), std::string::npos) << c.name << ": " << row;
    }
    checkCases("batch", out, true);
    // The panel heading reads 'Archivo' after the rebuild; the stored batch settings are not
    // checked for these members.
    EXPECT_EQ(reported("kept"), "Ana Ruiz 2026|tiff||Archivo");
    // 'none' is what the driver reports for a field the panel lacks.
    EXPECT_EQ(reported("keptPlace"), "Rollo 12|none|Rollo 12");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
