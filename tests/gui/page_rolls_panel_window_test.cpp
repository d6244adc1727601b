// The roll panel in the real page: a roll name given to the selection, a
// frame made the roll's reference (and taken back), an emulsion profile
// saved from it, listed, applied to the roll and deleted; a refused request
// shows in words, never as a page error.
#include "tests/gui/PageRun.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One page script runs five stages in order, and each reports a labelled result: assigned,
// reference, saved, applied and deleted. Each stage builds on the one before: the roll name comes
// first, then the reference, then the profile saved while that reference is set, which is then
// applied and deleted.
TEST_F(PageRun, RollsPanelSetsTheReferenceAndKeepsEmulsionProfiles) {
    // Three frames of 400×300 make the roll. The script's importRoll waits for that count, and the
    // "(3)" in the roll status echoes it.
    const fs::path roll = negativeRoll("escaneos", 3, 400, 300);

    // The padded name with angle brackets checks trimming and that markup stays text. The 60000 ms
    // waits give the reference and the saved profile more time than the other steps.
    const std::string driver = R"JS(
  await page.panelsReady;
  await importRoll(@ROLL@, 3);
  const panel = document.querySelector('#libraryPanels details[data-panel="rolls"] .panel-body');
  const q = (sel) => panel.querySelector(sel);
  const status = q('.orv-rolls-status'), info = q('.orv-rolls-ref');
  const [nameBox, filmBox, profileBox] = panel.querySelectorAll('input[type="text"]');
  const button = (text) => [...panel.querySelectorAll('button')].find((b) => b.textContent === text);
  const ids = page.store.get().photos.map((p) => p.id);

  // A roll name and film for every photo selected.
  window._orvCmdA();
  nameBox.value = '  Rollo <A>  ';
  filmBox.value = 'Kodak 200';
  click(button('Assign'));
  await until(() => page.store.get().photos.every((p) => p.roll === 'Rollo <A>'), 'the roll name');
  await result('assigned=' + status.textContent + ' ' + page.store.photo(ids[0]).pelicula);

  // The first frame as the reference: the panel and the action agree.
  click(document.querySelector(`.thumb[data-id="${ids[0]}"]`));
  await until(() => info.textContent === 'No reference', 'the roll without a reference');
  const ref = q('#orv-rolls-ref');
  ref.checked = true;
  ref.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => info.textContent.startsWith('Reference'), 'the reference', 60000);
  const other = await orvAction('rollReferenceInfo', { photoId: ids[2] });
  await result('reference=' + info.textContent + '|' + other.active + ' ' + (other.refPhotoId === ids[0]) + ' ' + other.roll);
  // Another frame of the roll shows the reference is not itself.
  click(document.querySelector(`.thumb[data-id="${ids[1]}"]`));
  await until(() => !ref.checked && info.textContent.startsWith('Reference'), 'the second frame');
  click(document.querySelector(`.thumb[data-id="${ids[0]}"]`));
  await until(() => ref.checked, 'the reference frame again');

  // A profile with no name is refused in words.
  click(button('Save profile'));
  await until(() => status.textContent === 'The name is missing', 'the refusal');
  profileBox.value = 'Portra <i>400</i>';
  click(button('Save profile'));
  await until(() => q('select').options.length === 1, 'the saved profile', 60000);
  await result('saved=' + status.textContent + '|' + [...q('select').options].map((o) => o.textContent).join(','));

  // Taken back, then made again from the profile for the whole roll.
  ref.checked = false;
  ref.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => info.textContent === 'No reference', 'the cleared reference');
  const cleared = (await orvAction('rollReferenceInfo', { photoId: ids[2] })).active;
  click(button('Apply'));
  await until(() => status.textContent.includes('→'), 'the applied profile');
  const applied = await orvAction('rollReferenceInfo', { photoId: ids[2] });
  await result('applied=' + cleared + '|' + status.textContent + '|' + applied.active);

  click(button('Delete'));
  await until(() => q('select').options.length === 0, 'the deleted profile');
  const listed = await orvAction('listEmulsionProfiles', {});
  await result('deleted=' + listed.profiles.length);
)JS";
    // drive stops once the page reports "deleted", the last stage, within 240 s. On failure the
    // page log is printed.
    ASSERT_TRUE(drive(driver, roll, "deleted", 240s)) << log();

    // The name is kept trimmed, as text.
    EXPECT_EQ(reported("assigned"), "Roll: Rollo <A> (3) Kodak 200");
    // The reference is neg1.tif, the first frame. Asked from the third frame (ids[2]), the action
    // still reports it as active with the first frame's id, so the reference belongs to the roll.
    EXPECT_EQ(reported("reference"), "Reference (Rollo <A>): neg1.tif|true true Rollo <A>") << log();
    // The profile name keeps its tags as plain text, both in the status and in the option of the
    // list.
    EXPECT_EQ(reported("saved"), "Portra <i>400</i> (1)|Portra <i>400</i>");
    // false is the roll's state after the reference was cleared. Applying the profile to the roll
    // makes the reference active again, and the status names profile → roll.
    EXPECT_EQ(reported("applied"), "false|Portra <i>400</i> → Rollo <A> (3)|true");
    // The host's own listing is asked, so the profile is gone from it and not only from the
    // select.
    EXPECT_EQ(reported("deleted"), "0");
    // The refused unnamed profile must show only in the status, never as a page error.
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
