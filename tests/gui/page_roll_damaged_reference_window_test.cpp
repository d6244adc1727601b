// A roll whose stored reference is damaged (a film base of zeros, or one
// that does not even decode) in the real page: the Roll panel says so in the interface language, with the two
// ways out beside the words, and the photos show all the same; an emulsion
// profile damaged the same way is listed marked as such, says why when
// chosen, and applying it is refused in words. Looked at in English, then
// in Spanish; then the reference is removed from the panel. A references
// file that cannot be read at all is said there too.
#include "tests/gui/PageRun.h"
#include "tests/support/fixtures.h"
#include "platform/json.h"
#include "platform/paths.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

// The driver's common steps: photo n2 still converts, then the panel is
// looked at in English and in Spanish (its driver's `shown(lang)`).
constexpr const char* kConvertsThenLooks = R"JS(
  const n2 = page.store.photo('n2');
  const shot = await orvAction('fastPreview', { path: n2.path, filmStock: 'generic', isNegative: true, previewMaxDim: 300 });
  await result('preview=' + (typeof shot.preview === 'string' || typeof shot.url === 'string'));
  await result('en=' + await shown('en'));
  await fileAppears(@GO1@);
  await result('es=' + await shown('es'));
  await fileAppears(@GO2@);
)JS";

// A catalog of `count` negatives of one roll, "n1" … in a folder named
// after the roll.
void writeRollCatalog(const fs::path& work, const std::string& rollName, int count) {
    const fs::path roll = work / rollName;
    fs::create_directories(roll);
    bj::array photos;
    for (int i = 1; i <= count; ++i) {
        const std::string name = "neg" + std::to_string(i) + ".png";
        const fs::path file = orv::test::writePng(roll / name, orv::test::syntheticNegative(600, 400));
        photos.push_back(bj::object{{"id", "n" + std::to_string(i)}, {"path", file.string()}, {"filename", name},
                                    {"width", 600}, {"height", 400}, {"filmStock", "generic"},
                                    {"isNegative", true}, {"roll", rollName}});
    }
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(bj::object{{"photos", photos}}));
}

// The Roll panel of "Carrete 7", whose stored reference and the profile
// "Portra roto" have the film bases given, looked at in both languages,
// the reference then removed. `looks` names the screenshots.
class DamagedRollPanel : public PageRun {
protected:
    void saysItDamagedAndRemovesIt(const bj::value& refBase, const bj::value& profileBase, const std::string& looks);
};

void DamagedRollPanel::saysItDamagedAndRemovesIt(const bj::value& refBase, const bj::value& profileBase,
                                                 const std::string& looks) {
    writeRollCatalog(work_, "Carrete 7", 3);
    bj::object analysis{{"base", refBase},
                        {"ctrlX", bj::array{bj::array{0, 1}, bj::array{0, 1}, bj::array{0, 1}}},
                        {"ctrlY", bj::array{bj::array{0, 1}, bj::array{0, 1}, bj::array{0, 1}}},
                        {"bp", 0.1},
                        {"wp", 1.2}};
    const bj::object refs{{"Carrete 7", bj::object{{"analysis", analysis}, {"syncExposure", true},
                                                   {"refPhotoId", "n1"}, {"refName", "neg1.png"}}}};
    writeFile(orv::platform::dataDir() / "roll-refs.json", *orv::json::write(refs));
    analysis["base"] = profileBase;
    writeFile(orv::platform::dataDir() / "emulsion-profiles.json",
              *orv::json::write(bj::array{bj::object{{"name", "Portra roto"}, {"analysis", analysis},
                                                     {"syncExposure", false}}}));

    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 3, 'the catalog');
  const panel = panelBody('rolls');
  panel.closest('details').open = true;
  const note = () => panel.querySelector('.orv-rolls-ref-damaged');
  const box = () => panel.querySelector('.orv-rolls-damaged');
  const info = () => panel.querySelector('.orv-rolls-ref');
  const profileOption = () => panel.querySelector('option[value="Portra roto"]');
  const profileNote = () => panel.querySelector('.orv-rolls-profile-damaged');
  const status = () => panel.querySelector('.orv-rolls-status');
  click(document.querySelector('.thumb[data-id="n2"]'));
  async function shown(lang) {
    if (document.documentElement.lang !== lang) $('lang').click();
    await until(() => document.documentElement.lang === lang, 'the language');
    await until(() => box() && !box().hidden && note().textContent, 'the damaged reference', 60000);
    const buttons = [...box().querySelectorAll('button')].map((b) => b.textContent).join(',');
    // The damaged profile, chosen, then applied.
    await until(() => profileOption(), 'the damaged profile listed', 60000);
    const list = profileOption().parentElement;
    list.value = 'Portra roto';
    list.dispatchEvent(new Event('change'));
    await until(() => !profileNote().hidden, 'the damaged profile said');
    const apply = list.closest('.orv-panel-rolls').querySelectorAll('button');
    click([...apply].find((b) => b.textContent === (lang === 'en' ? 'Apply' : 'Aplicar')));
    await until(() => status().textContent, 'the refusal');
    box().scrollIntoView({ block: 'start' });
    return note().textContent + '|' + info().textContent + '|' + buttons + '|' + profileOption().textContent + '|' +
      profileNote().textContent + '|' + status().textContent;
  }
)JS" + std::string(kConvertsThenLooks) + R"JS(
  click(box().querySelector('.orv-rolls-ref-remove'));
  await until(() => box().hidden && info().textContent === 'Sin referencia', 'the removed reference', 60000);
  const after = await orvAction('rollReferenceInfo', { photoId: 'n3' });
  await result('removed=' + JSON.stringify(after));
)JS";
    const auto exit =
        runLooking(driver, {{"en", looks + "-en"}, {"es", looks + "-es"}}, "removed");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    EXPECT_EQ(reported("en"),
              "This roll's stored reference is damaged and is not used: its photos convert as a roll without a "
              "reference. Set it again, or remove it, in the Roll panel.|Reference (Carrete 7): neg1.png|"
              "Set this photo as the reference,Remove the reference|Portra roto — damaged|This profile is damaged "
              "and cannot be applied: delete it and save it again from a photo of the roll.|This profile is damaged "
              "and cannot be applied");
    EXPECT_EQ(reported("es"),
              "La referencia guardada de este carrete está dañada y no se usa: sus fotos se convierten como un "
              "carrete sin referencia. Vuelve a fijarla, o quítala, en el panel Carrete.|Referencia (Carrete 7): "
              "neg1.png|Fijar esta foto como referencia,Quitar la referencia|Portra roto — dañado|Este perfil está "
              "dañado y no se puede aplicar: bórralo y vuelve a guardarlo desde una foto del carrete.|Este perfil "
              "está dañado y no se puede aplicar");
    EXPECT_EQ(reported("preview"), "true");
    EXPECT_EQ(reported("removed"), R"({"active":false,"roll":"Carrete 7"})");
    EXPECT_EQ(pageErrors(), "");
}

TEST_F(DamagedRollPanel, ADamagedRollReferenceIsSaidInTheRollPanelAndCanBeRemoved) {
    saysItDamagedAndRemovesIt(bj::array{0, 0, 0}, bj::array{0, 0, 0}, "roll-damaged-reference");
}

// A stored reference and a profile that do not even decode (a film base
// of text, a number no float holds) are said in the same words, with the
// same ways out.
TEST_F(DamagedRollPanel, AReferenceAndAProfileThatDoNotDecodeAreSaidDamagedAlike) {
    saysItDamagedAndRemovesIt("x", bj::array{1e39, 0.5, 0.3}, "roll-undecodable-reference");
}

// The references file cut short (a full disk, a copy that stopped): every
// roll's reference is gone with it, so the panel of a roll without one says
// the file could not be read and where its bytes were kept, in the
// interface language; the photo still converts.
TEST_F(PageRun, AnUnreadableRollReferencesFileIsSaidInTheRollPanel) {
    writeRollCatalog(work_, "Carrete 9", 2);
    const std::string cut = R"({"Carrete 9":{"analysis":{"base":[0.41,0.33,0.2)";
    writeFile(orv::platform::dataDir() / "roll-refs.json", cut);

    std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 2, 'the catalog');
  const panel = panelBody('rolls');
  panel.closest('details').open = true;
  const note = () => panel.querySelector('.orv-rolls-refs-unreadable');
  click(document.querySelector('.thumb[data-id="n2"]'));
  async function shown(lang) {
    if (document.documentElement.lang !== lang) $('lang').click();
    await until(() => document.documentElement.lang === lang, 'the language');
    await until(() => note() && !note().hidden && note().textContent.includes(lang === 'en' ? 'could not' : 'no se'),
                'the unreadable file', 60000);
    note().scrollIntoView({ block: 'center' });
    return note().textContent;
  }
)JS" + std::string(kConvertsThenLooks) + R"JS(
  const info = await orvAction('rollReferenceInfo', { photoId: 'n1' });
  await result('file=' + info.file);
)JS";
    const auto exit =
        runLooking(driver, {{"en", "roll-refs-unreadable-en"}, {"es", "roll-refs-unreadable-es"}}, "file");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);

    const std::string kept = reported("file");
    EXPECT_EQ(kept.rfind("roll-refs.json.corrupto-", 0), 0u) << kept;
    EXPECT_EQ(readFile(orv::platform::dataDir() / kept), cut) << "the cut file's bytes were not kept whole";
    EXPECT_EQ(reported("en"), "The stored roll references could not be read (the file is kept as " + kept +
                                  "): if this roll had one, it is no longer used. Set it again from one of its photos.");
    EXPECT_EQ(reported("es"), "Las referencias de carrete guardadas no se pudieron leer (el archivo queda como " + kept +
                                  "): si este carrete tenía una, ya no se usa. Vuelve a fijarla con una de sus fotos.");
    EXPECT_EQ(reported("preview"), "true");
    EXPECT_EQ(pageErrors(), "");
}

// A damaged profile kept beside a whole one of the same name: the Roll
// panel lists both, the damaged one marked; deleting the one chosen as
// damaged leaves the whole one, which then applies to the roll.
TEST_F(PageRun, ADamagedProfileIsDeletedApartFromAWholeOneOfItsName) {
    writeRollCatalog(work_, "Carrete 8", 3);
    bj::object analysis{{"base", bj::array{0, 0, 0}},
                        {"ctrlX", bj::array{bj::array{0, 1}, bj::array{0, 1}, bj::array{0, 1}}},
                        {"ctrlY", bj::array{bj::array{0, 1}, bj::array{0, 1}, bj::array{0, 1}}},
                        {"bp", 0.1},
                        {"wp", 1.2}};
    bj::array profiles{bj::object{{"name", "Portra"}, {"analysis", analysis}, {"syncExposure", false}}};
    analysis["base"] = bj::array{0.8, 0.5, 0.3};
    profiles.push_back(bj::object{{"name", "Portra"}, {"analysis", analysis}, {"syncExposure", true}});
    writeFile(orv::platform::dataDir() / "emulsion-profiles.json", *orv::json::write(profiles));

    const std::string driver = R"JS(
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 3, 'the catalog');
  if (document.documentElement.lang !== 'en') $('lang').click();
  await until(() => document.documentElement.lang === 'en', 'the language');
  const panel = panelBody('rolls');
  panel.closest('details').open = true;
  click(document.querySelector('.thumb[data-id="n2"]'));
  const options = () => [...panel.querySelectorAll('option[value="Portra"]')];
  const button = (text) => [...panel.querySelectorAll('button')].find((b) => b.textContent === text);
  await until(() => options().length === 2, 'both profiles listed', 60000);
  const list = options()[0].parentElement;
  list.selectedIndex = options().find((o) => o.dataset.damaged === '1').index;
  list.dispatchEvent(new Event('change'));
  panel.querySelector('.orv-rolls-profile-damaged').scrollIntoView({ block: 'center' });
  await result('listed=' + options().map((o) => o.textContent).join('|'));
  await fileAppears(@GO1@);
  click(button('Delete'));
  await until(() => options().length === 1, 'the damaged one deleted', 60000);
  await result('left=' + JSON.stringify(await orvAction('listEmulsionProfiles', {})));
  list.value = 'Portra';
  list.dispatchEvent(new Event('change'));
  click(button('Apply'));
  await until(() => panel.querySelector('.orv-rolls-status').textContent.includes('→'), 'applied', 60000);
  const info = await orvAction('rollReferenceInfo', { photoId: 'n3' });
  await result('applied=' + info.active + ',' + info.refName + ',' + info.syncExposure);
)JS";
    const auto exit = runLooking(driver, {{"listed", "roll-profile-damaged-beside-whole"}}, "applied");
    ASSERT_TRUE(exit) << log();
    EXPECT_EQ(*exit, 0);
    EXPECT_EQ(reported("listed"), "Portra — damaged|Portra");
    EXPECT_EQ(reported("left"), R"({"profiles":[{"name":"Portra","syncExposure":true}]})");
    EXPECT_EQ(reported("applied"), "true,Portra,true");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
