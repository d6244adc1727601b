// The vision panel in the real page: the colour names and printed text of the
// picked photo, its similar photos nearest first with their distances in the
// titles, the refusal for a photo not indexed yet, tag suggestions for its
// file (a click adds one), the indexing progress and the reload at the end of
// a batch. The records name files that do not exist, so the background
// re-index leaves what the test wrote as it is.
#include "tests/gui/PageRun.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "platform/vision/SceneAnalysis.h"

namespace {

using namespace orv::test::gui;
namespace fs = std::filesystem;
namespace bj = boost::json;

void writePrint(const std::string& id, std::vector<float> v) {
    const fs::path dir = orv::platform::dataDir() / "featureprints";
    fs::create_directories(dir);
    writeFile(dir / (id + ".fp"), std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)));
}

TEST_F(PageRun, VisionPanelShowsSimilarPhotosAndSuggestions) {
    const fs::path pics = work_ / "fotos";
    fs::create_directories(pics);
    orv::test::writeJpeg(pics / "real.jpg", orv::test::gradientImage(200, 150));
    const std::string gone = (work_ / "desenchufado").string();
    const bj::array photos = {
        bj::object{{"id", "a"}, {"filename", "a.jpg"}, {"path", gone + "/a.jpg"}, {"aiV", 4},
                   {"colors", bj::array{"red", "rojo", "blue", "azul"}}, {"ocrText", "Cámara Niño"}},
        bj::object{{"id", "b"}, {"filename", "b.jpg"}, {"path", gone + "/b.jpg"}, {"aiV", 4}},
        bj::object{{"id", "c"}, {"filename", "c.jpg"}, {"path", gone + "/c.jpg"}, {"aiV", 4}},
        bj::object{{"id", "e"}, {"filename", "e.jpg"}, {"path", gone + "/e.jpg"}},
        bj::object{{"id", "real"}, {"filename", "real.jpg"}, {"path", (pics / "real.jpg").string()}, {"tags", bj::array{"mío"}}},
    };
    fs::create_directories(orv::platform::dataDir());
    writeFile(orv::platform::dataDir() / "catalog.json", *orv::json::write(bj::object{{"photos", photos}}));
    writePrint("a", {0, 0});
    // The prints are the running extractor's, so the start-up re-index keeps them.
    writeFile(orv::platform::dataDir() / "featureprints" / "indice.json",
              *orv::json::write(bj::object{{"fp", orv::platform::vision::kFeaturePrintExtractor},
                                           {"clasificador", "ninguno"}}));
    writePrint("b", {3, 4});
    writePrint("c", {1, 0});

    const std::string driver = R"JS(
  const store = await import('./store.js');
  let reloads = 0;
  store.subscribe((what) => { if (what === 'catalog') reloads++; });
  await page.panelsReady;
  await until(() => page.store.get().loaded && page.store.get().photos.length === 5, 'the catalog');
  const thumb = (id) => document.querySelector(`#grid .thumb[data-id="${id}"]`);
  click(thumb('a'));
  await until(() => $('visionText').textContent.includes('Cámara'), 'the text of a');
  await result('found=' + $('visionColors').textContent + '|' + $('visionText').textContent);

  $('visionSimilar').click();
  await until(() => $('visionGrid').children.length === 2, 'the similar photos');
  await result('similar=' + [...$('visionGrid').children].map((b) => b.textContent + ' ' + b.title).join(';'));
  // Picking one from the grid selects it and keeps the grid.
  click($('visionGrid').children[0]);
  await until(() => page.store.selection().join() === 'c', 'c selected');
  await result('picked=' + page.store.selection().join() + ' ' + $('visionGrid').children.length);

  click(thumb('e'));
  await until(() => $('visionGrid').children.length === 0, 'e in the panel');
  $('visionSimilar').click();
  await until(() => $('visionStatus').textContent, 'the refusal');
  await result('unindexed=' + $('visionStatus').textContent + '|' + $('visionColors').textContent);

  click(thumb('real'));
  await until(() => $('visionStatus').textContent === '', 'real in the panel');
  $('visionSuggest').click();
  await until(() => $('visionSuggestions').children.length || $('visionStatus').textContent, 'the suggestions');
  const first = $('visionSuggestions').children[0];
  if (first) {
    const tag = first.textContent;
    click(first);
    await until(() => (page.store.photo('real').tags || []).includes(tag), 'the suggestion added');
    await result('suggested=added ' + JSON.stringify(page.store.photo('real').tags.slice(0, 1)));
  } else {
    await result('suggested=none ' + $('visionStatus').textContent);
  }

  window._orvTagProgress(3, 7);
  await result('progress=' + $('visionProgress').textContent);
  const before = reloads;
  window._orvTagsReady();
  await until(() => reloads > before, 'the reload');
  await result('ready=' + $('visionProgress').textContent);
)JS";
    // The test machine's language is English.
    pid_t app = startPage(driver);
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitForResult("ready")) << log();
    EXPECT_EQ(finish(app), 0);
    EXPECT_EQ(reported("found"), "Colours: red, rojo, blue, azul|Text: Cámara Niño");
    EXPECT_EQ(reported("similar"), "c.jpg d = 1.0000;b.jpg d = 5.0000");
    EXPECT_EQ(reported("picked"), "c 2");
    EXPECT_EQ(reported("unindexed"),
              "Could not complete. Esta foto aun no tiene indice IA — espera al indexado en segundo plano|Colours: —");
    // Without a classifier model nothing is suggested; with one, a click adds.
    const std::string suggested = reported("suggested");
    EXPECT_TRUE(suggested == "none No suggestions." || suggested == "added [\"mío\"]") << suggested;
    EXPECT_EQ(reported("progress"), "Indexing 3 / 7");
    EXPECT_EQ(reported("ready"), "AI index up to date.");
    EXPECT_EQ(pageErrors(), "");
}

}  // namespace
