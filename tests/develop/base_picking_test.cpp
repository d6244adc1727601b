// Picking the film base by hand on negatives made by the test: the picture,
// the nine-probe rule with stub patches, and the one-entry cache.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <clocale>
#include <map>

#include "develop/BasePicking.h"
#include "imaging/codec/LinearNegative.h"
#include "tests/develop/auto_tools_fixtures.h"
#include "tests/develop/services_fixtures.h"

namespace bj = boost::json;

namespace {

using namespace orv;
using namespace orv::develop;
using test::parsed;
using Rgb = std::array<float, 3>;

// Serves twice: as the reference base colour passed to the rule, and as the "film" patch colour in
// ProbeRule, so a film patch matches the reference exactly.
constexpr Rgb kRef{0.8f, 0.5f, 0.3f};  // orange: red above 1.6 x blue

// Patches by probe index (0 the click, 1..8 the rings), found from the
// offset of each asked point from the click.
PatchMedia probes(double x, double y, std::map<int, Rgb> byIndex, Rgb others) {
    // The lambda captures the click, the map and the fallback colour by value, so each returned
    // PatchMedia holds its own case. The 1e-9 tolerance lets sums such as 0.5 + 0.012 match. For
    // example, an asked point (0.512, 0.5) matches offset 1 and gets byIndex[1], or `others` when
    // index 1 is absent.
    return [=](double px, double py) -> std::optional<Rgb> {
        // Index 0 is the click itself. Indices 1–4 lie 0.012 away along the axes and indices 5–8
        // lie 0.024 away, in the same order of directions.
        static const double off[9][2] = {{0, 0},       {0.012, 0},  {-0.012, 0}, {0, 0.012}, {0, -0.012},
                                         {0.024, 0},   {-0.024, 0}, {0, 0.024},  {0, -0.024}};
        for (int i = 0; i < 9; ++i)
            if (std::abs(px - x - off[i][0]) < 1e-9 && std::abs(py - y - off[i][1]) < 1e-9) {
                auto it = byIndex.find(i);
                return it != byIndex.end() ? it->second : others;
            }
        // Any point off these nine offsets fails the test and yields no patch, so the rule under
        // test may only ask for these points.
        ADD_FAILURE() << "unexpected probe " << px << "," << py;
        return std::nullopt;
    };
}

// Each case feeds clasificarClicBase hand-made patches, then checks the reason it returns and how
// many samples it kept.
TEST(ClasificarClicBase, ProbeRule) {
    const Rgb film = kRef, dark{0.2f, 0.1f, 0.05f}, table{1, 1, 1}, bluish{0.3f, 0.45f, 0.5f};
    struct Case {
        const char* name;
        double x, y;
        // Passed as the rule's fourth argument; the two bluish cases differ only in this flag and
        // flip from "ok" to "oscuro".
        bool bn;
        std::map<int, Rgb> byIndex;
        Rgb others;
        const char* motivo;
        // The expected size of `muestras`; every refused click expects 0.
        std::size_t accepted;
    };
    // In "exactly three accepted", probes 0–2 are film and the other six are dark, and the click
    // is still "ok" with 3 samples.
    const Case cases[] = {
        {"all film", 0.5, 0.5, false, {}, film, "ok", 9},
        {"own patch dark, neighbours film", 0.5, 0.5, false, {{0, dark}}, film, "oscuro", 0},
        {"exactly three accepted", 0.5, 0.5, false, {{0, film}, {1, film}, {2, film}}, dark, "ok", 3},
        {"table outnumbers dark", 0.5, 0.5, false, {{0, film}, {1, film}, {2, dark}}, table, "mesa", 0},
        {"tie gives oscuro", 0.5, 0.5, false,
         {{0, film}, {1, film}, {2, dark}, {3, dark}, {4, dark}, {5, table}, {6, table}, {7, table}}, dark, "oscuro", 0},
        {"bluish with bw", 0.5, 0.5, true, {}, bluish, "ok", 9},
        {"bluish with colour counts dark", 0.5, 0.5, false, {}, bluish, "oscuro", 0},
        // At the corner only the click and the probes going right/down exist.
        {"corner", 0.0, 0.0, false, {}, film, "ok", 5},
    };
    for (const auto& c : cases) {
        // kUmbralOscuro comes from the code under test, so the cases follow whatever dark
        // threshold it uses.
        const auto r = clasificarClicBase(c.x, c.y, kRef, c.bn, kUmbralOscuro, probes(c.x, c.y, c.byIndex, c.others));
        EXPECT_EQ(r.motivo, c.motivo) << c.name;
        EXPECT_EQ(r.muestras.size(), c.accepted) << c.name;
    }
}

// `log` is declared before `picker`, so it exists before the picker's callback can append to it.
// The tests read the last line the picker logged.
class BasePickingTest : public test::AutoToolTest {
protected:
    std::vector<std::string> log;
    BasePicker picker{[this](const std::string& l) { log.push_back(l); }};
};

TEST_F(BasePickingTest, PictureClicksAndTheCache) {
    const std::string file = writeNeg("film.tif", test::filmNegative());
    // The negative is decoded independently, to get the clear film pixel at (45, 300) that the
    // sampled base must match.
    const auto lin = imaging::decodeLinearNegative(file, 1600);
    ASSERT_TRUE(lin);
    const float* clear = lin->pixel(45, 300);

    const auto pic = parsed(picker.baseNegativo(file, 0));
    EXPECT_EQ(pic.at("w"), bj::value(900));
    EXPECT_EQ(pic.at("h"), bj::value(600));
    auto img = test::dataURLImage(pic.at("imagen").as_string(), home.dir("scratch") / "b.jpg");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width(), 900);

    // The current locale name is copied into a std::string because the next setlocale call may
    // overwrite the buffer it points to. Spanish writes a decimal comma, so any locale-dependent
    // number formatting would show up.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "es_ES.UTF-8");
    const auto ok = parsed(picker.muestrearBase(file, 0, 0.05, 0.5, "generic"));
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_EQ(ok.at("ok"), bj::value(true)) << bj::serialize(ok);
    EXPECT_EQ(ok.at("tramos"), bj::value(9));
    const char* keys[] = {"baseR", "baseG", "baseB"};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(ok.at(keys[c]).to_number<double>(), clear[c], 0.03 * clear[c]) << keys[c];
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("9 tramos"), std::string::npos) << log.back();
    // The log line's first comma must be the one in ", mesa". A number printed as "0,8" would put
    // a comma earlier and fail the check.
    EXPECT_EQ(log.back().find(','), log.back().find(", mesa")) << "locale-free numbers: " << log.back();

    // A refused click answers only the two members ok and motivo.
    EXPECT_EQ(parsed(picker.muestrearBase(file, 0, 0.5, 0.5, "generic")),
              (bj::object{{"ok", false}, {"motivo", "oscuro"}}));
    // A click outside [0, 1] on either axis answers "error", not a refusal.
    for (auto [x, y] : {std::pair{-1.0, 0.5}, {0.5, -1.0}, {1.5, 0.5}})
        EXPECT_EQ(parsed(picker.muestrearBase(file, 0, x, y, "generic")),
                  (bj::object{{"ok", false}, {"motivo", "error"}}));
    // The picture request and all five clicks used the same file and rotation, so only one decode
    // was counted.
    EXPECT_EQ(picker.decodes(), 1) << "the picture and every click share one decode";
    picker.muestrearBase(file, 1, 0.5, 0.05, "generic");
    EXPECT_EQ(picker.decodes(), 2) << "another rotation decodes again";

    // A missing file gives the exact error text for the picture request and motivo "error" for a
    // click.
    EXPECT_EQ(picker.baseNegativo((dir / "gone.tif").string(), 0), R"({"error":"no_se_pudo"})");
    EXPECT_EQ(parsed(picker.muestrearBase((dir / "gone.tif").string(), 0, 0.5, 0.5, "generic")).at("motivo"),
              bj::value("error"));
}

TEST_F(BasePickingTest, AClickOnTheLightTableAroundTheFilm) {
    // A bright table with the film lying on it, inset by 8 % of each side.
    imaging::Image canvas = imaging::Image::filled(900, 600, 0.98f, 0.98f, 0.98f);
    // 756 × 504 is 84 % of 900 × 600. It is placed at (72, 48), which leaves an 8 % margin of
    // table on each side.
    const imaging::Image film = test::filmNegative(756, 504);
    for (int y = 0; y < film.height(); ++y)
        std::copy_n(film.row(y), film.width() * 4, canvas.pixel(72, 48 + y));
    const std::string file = writeNeg("table.tif", canvas);
    // x = 0.02 is 18 px from the left, inside the 72 px band of bright table.
    const auto reply = parsed(picker.muestrearBase(file, 0, 0.02, 0.5, "generic"));
    EXPECT_EQ(reply, (bj::object{{"ok", false}, {"motivo", "mesa"}})) << bj::serialize(reply);
}

}  // namespace
