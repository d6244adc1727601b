// The film-rectangle finder on generated pictures, and re-analysis of frozen
// negatives with both stores kept in agreement.
#include <set>

#include "develop/Reanalysis.h"
#include "engine/preview/PreviewBase.h"
#include "tests/develop/auto_tools_fixtures.h"

using namespace orv;
using namespace orv::develop;

namespace {

// Linear table (0.95) around a film of the given fractions (orange base).
imaging::Image onTable(int w, int h, double x0, double y0, double x1, double y1) {
    // Pixels whose column lies in [x0*w, x1*w) and whose row lies in [y0*h, y1*h) get the orange
    // film colour, and all others get the 0.95 table grey. Equal bounds therefore give a picture
    // with no film at all.
    imaging::Image im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = im.pixel(x, y);
            const bool film = x >= x0 * w && x < x1 * w && y >= y0 * h && y < y1 * h;
            if (film)
                p[0] = 0.3f, p[1] = 0.15f, p[2] = 0.08f;
            else
                p[0] = p[1] = p[2] = 0.95f;
            p[3] = 1;
        }
    return im;
}

// The box comes back as fractions of the picture, and it is the film inset by 4 % of its own size
// on each side. With a film 0.8 wide starting at 0.1, x is 0.1 + 0.032 = 0.132 and w is 0.736. The
// 0.015 tolerance absorbs the rounding of the smaller render.
TEST(FilmRectFinder, FindsTheFilmInsideTheTable) {
    const auto r = liveFilmRect(onTable(1100, 700, 0.1, 0.2, 0.9, 0.8));
    ASSERT_TRUE(r);
    // The box on the 218 x 138 inset render, 4 % cut on each side.
    EXPECT_NEAR(r->x, 0.1 + 0.04 * 0.8, 0.015);
    EXPECT_NEAR(r->y, 0.2 + 0.04 * 0.6, 0.015);
    EXPECT_NEAR(r->w, 0.92 * 0.8, 0.015);
    EXPECT_NEAR(r->h, 0.92 * 0.6, 0.015);
    // The box must lie strictly inside the picture, never touching an edge.
    EXPECT_GT(r->x, 0);
    EXPECT_LT(r->x + r->w, 1);
    EXPECT_LT(r->y + r->h, 1);
}

// Each picture lacks a usable film edge, either because there is no contrast, or because the film
// or the picture is too small once the inset is cut, or because the picture is empty. In each case
// the finder answers nothing.
TEST(FilmRectFinder, DegeneratePicturesGiveNone) {
    struct Case {
        const char* what;
        imaging::Image img;
    } cases[] = {
        {"all table", onTable(300, 200, 0.5, 0.5, 0.5, 0.5)},
        {"film fills the picture", onTable(300, 200, 0, 0, 1, 1)},
        {"box of 8 pixels", onTable(300, 200, 0.5, 0.5, 0.52, 0.52)},
        {"8 pixels high", onTable(300, 8, 0.2, 0, 0.8, 1)},
        {"inset leaves 8 pixels", onTable(10, 100, 0, 0.2, 1, 0.8)},
        {"empty", imaging::Image()},
    };
    for (auto& c : cases) EXPECT_FALSE(liveFilmRect(c.img)) << c.what;
    // A small picture is used as it is, not enlarged.
    const auto small = liveFilmRect(onTable(120, 80, 0.25, 0.25, 0.75, 0.75));
    ASSERT_TRUE(small);
    // 59/118 is exactly one half, so w is 0.46, and the 1e-9 tolerance allows no resampling error.
    EXPECT_NEAR(small->w, 0.92 * (59.0 / 118), 1e-9);
}

// The two negatives differ in one way: table.tif has film inside a visible table border, while
// filling.tif is film edge to edge. The finder succeeds on the first and fails on the second.
class ReanalysisTest : public test::AutoToolTest {
protected:
    std::string tableNeg, fillingNeg;
    ReanalysisTest() {
        test::FramedScan table;
        table.width = 1000, table.height = 700, table.tableX0 = 100, table.tableY0 = 80;
        table.x0 = 160, table.y0 = 140, table.x1 = 840, table.y1 = 560;
        tableNeg = writeNeg("table.tif", test::framedNegative(table));
        fillingNeg = writeNeg("filling.tif", test::syntheticNegative(600, 400));
    }
    // The placeholder analysis text {"viejo":1} lets a test tell whether re-analysis replaced it.
    // roll is set only when given.
    void addFrozen(const std::string& id, const std::string& path, const std::string& roll = "",
                   bool negative = true) {
        boost::json::object r{{"id", id}, {"path", path}, {"densityAnalysis", "{\"viejo\":1}"}, {"isNegative", negative}};
        if (!roll.empty()) r["roll"] = roll;
        add(std::move(r));
    }
};

// t is measured again. f has no table, so its frozen analysis is removed and it is listed in both
// hechas and sueltas. p is not a negative and keeps its old text. classic keeps {}. fallos counts
// three of the five ids that were left alone.
TEST_F(ReanalysisTest, TableNegativeIsMeasuredAgainAndFillingOneUnfrozen) {
    addFrozen("t", tableNeg, "Carrete 1");
    addFrozen("f", fillingNeg, "Carrete 2");
    addFrozen("p", tableNeg, "", /*negative=*/false);
    add({{"id", "free"}, {"path", tableNeg}});
    add({{"id", "classic"}, {"path", tableNeg}, {"densityAnalysis", "{}"}, {"filmStock", "portra"}});
    add({{"id", "nofile"}, {"path", (dir / "missing.tif").string()}, {"densityAnalysis", "{}"}});
    std::vector<std::set<std::string>> recalcs;
    std::vector<std::string> lines;
    const auto reply = volverAAnalizar(
        engine, catalog, {"t", "f", "p", "free", "ghost", "classic", "nofile"},
        [&](const std::set<std::string>& rolls) { recalcs.push_back(rolls); },
        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(json::write(reply).value_or(""), R"({"hechas":["t","f"],"sueltas":["f"],"fallos":3})");
    // New frozen analysis in both stores, and they agree.
    const std::string stored = text("t", "densityAnalysis");
    ASSERT_NE(stored, "{\"viejo\":1}");
    // The engine's frozen analysis for the path, serialized, must equal the catalog text, which
    // shows the two stores agree.
    const auto frozen = engine.cachedDensityAnalysis(tableNeg, std::nullopt);
    ASSERT_TRUE(frozen);
    EXPECT_EQ(frozen->serialize().value_or(""), stored);
    EXPECT_EQ(text("f", "densityAnalysis"), "<none>");
    EXPECT_EQ(text("p", "densityAnalysis"), "{\"viejo\":1}");
    EXPECT_EQ(text("classic", "densityAnalysis"), "{}");
    // Both rolls recomputed once, together.
    ASSERT_EQ(recalcs.size(), 1u);
    // Both rolls arrive in one call after all records are done, not in one call per record.
    EXPECT_EQ(recalcs[0], (std::set<std::string>{"Carrete 1", "Carrete 2"}));
    // One log line per re-analysed record, naming only the file, in the order of the request.
    EXPECT_EQ(lines, (std::vector<std::string>{"REANALIZAR: table.tif", "REANALIZAR: filling.tif"}));
}

// previewBase is run first so that the cache holds one entry. Because the record has no roll,
// re-analysis must not call the callback and must empty the preview cache instead.
TEST_F(ReanalysisTest, WithoutRollsThePreviewCachesAreEmptied) {
    addFrozen("t", tableNeg);
    engine::PreviewRequest rq;
    rq.path = tableNeg;
    rq.filmStock = "generic";
    rq.baseMaxDim = 200;
    ASSERT_TRUE(engine::previewBase(engine, rq));
    auto cached = [&] { return engine.withRenderCaches([](engine::RenderCaches& c) { return c.preview.keys().size(); }); };
    ASSERT_EQ(cached(), 1u);
    bool recalcCalled = false;
    const auto reply = volverAAnalizar(engine, catalog, {"t"}, [&](const std::set<std::string>&) { recalcCalled = true; },
                                       [](const std::string&) {});
    EXPECT_EQ(reply.at("hechas").as_array().size(), 1u);
    EXPECT_FALSE(recalcCalled);
    EXPECT_EQ(cached(), 0u);
}

TEST_F(ReanalysisTest, NothingDoneWritesNothing) {
    addFrozen("p", tableNeg, "", false);
    const std::size_t writes = catalog.writeCount();
    bool recalcCalled = false;
    const auto reply = volverAAnalizar(engine, catalog, {"p", "zz"}, [&](const std::set<std::string>&) { recalcCalled = true; },
                                       [](const std::string&) {});
    EXPECT_EQ(json::write(reply).value_or(""), R"({"hechas":[],"sueltas":[],"fallos":1})");
    // Waiting for any queued save before counting writes ensures that a late write would show up
    // in the count.
    catalog.waitUntilSaved();
    EXPECT_EQ(catalog.writeCount(), writes);
    EXPECT_FALSE(recalcCalled);
    // An empty list gives all zeros. The callbacks may be omitted.
    EXPECT_EQ(json::write(volverAAnalizar(engine, catalog, {})).value_or(""), R"({"hechas":[],"sueltas":[],"fallos":0})");
}

}  // namespace

namespace {

class StoreReanalysisTest : public test::AutoToolTest {
protected:
    // Analyses that differ only in bp can be told apart by the equality checks below.
    engine::DensityAnalysis analysis(float bp) {
        engine::DensityAnalysis a;
        a.base = {0.8f, 0.5f, 0.3f};
        a.bp = bp;
        return a;
    }
};

// storeReanalysis changes the engine first and the catalog second. When the record is missing it
// returns false and the engine goes back to what it held: the old analysis is restored, or nothing
// stays frozen if nothing was. When the record exists, nullopt unfreezes both stores: the engine
// holds nothing and the field is removed.
TEST_F(StoreReanalysisTest, RecordGoneByTheWriteLeavesTheEngineAsItWas) {
    const std::string path = "/film/a.tif";
    engine.storeFrozenDensityAnalysis(analysis(1), path);
    // Freezing a new analysis for a deleted record: the old one comes back.
    EXPECT_FALSE(storeReanalysis(engine, catalog.store(), "gone", path, analysis(2), "{}"));
    EXPECT_EQ(engine.cachedDensityAnalysis(path, std::nullopt), analysis(1));
    // Unfreezing for a deleted record: the frozen analysis stays.
    EXPECT_FALSE(storeReanalysis(engine, catalog.store(), "gone", path, std::nullopt, ""));
    EXPECT_EQ(engine.cachedDensityAnalysis(path, std::nullopt), analysis(1));
    // Nothing held before: nothing held after.
    EXPECT_FALSE(storeReanalysis(engine, catalog.store(), "gone", "/film/b.tif", analysis(2), "{}"));
    EXPECT_FALSE(engine.cachedDensityAnalysis("/film/b.tif", std::nullopt));

    add({{"id", "here"}, {"path", path}, {"densityAnalysis", "old"}});
    EXPECT_TRUE(storeReanalysis(engine, catalog.store(), "here", path, analysis(3), "new"));
    EXPECT_EQ(engine.cachedDensityAnalysis(path, std::nullopt), analysis(3));
    EXPECT_EQ(text("here", "densityAnalysis"), "new");
    EXPECT_TRUE(storeReanalysis(engine, catalog.store(), "here", path, std::nullopt, ""));
    EXPECT_FALSE(engine.cachedDensityAnalysis(path, std::nullopt));
    EXPECT_EQ(text("here", "densityAnalysis"), "<none>");
}

}  // namespace
