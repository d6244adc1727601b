// The film edge's numbers: the random draws, the DX code and bars, the batch
// number, and the leak shapes chosen from them.
#include "adjust/frames/Canto.h"
#include "adjust/frames/FilmFrame.h"
#include "adjust/frames/Velado.h"

#include <gtest/gtest.h>

namespace orv::adjust {
namespace {

using canto::Tipo;

// The expected draws are fixed to nine places, so any change to the seeding or to azar shows up
// here as a changed value rather than only a changed picture.
TEST(FilmEdge, RandomDrawsAreFixed) {
    const std::uint64_t seed = semillaMarco(10, 1);
    EXPECT_EQ(seed, 10u * 104729u + 7919u);
    EXPECT_NEAR(canto::azar(0, 0), 0.013753, 1e-9);
    EXPECT_NEAR(canto::azar(seed, 1), 0.18742, 1e-9);
    EXPECT_NEAR(canto::azar(seed, 2), 0.835681, 1e-9);
    // Seeds wrap instead of overflowing, and a negative frame seeds as 0.
    EXPECT_EQ(semillaMarco(10, -3), semillaMarco(10, 0));
    // Both arguments are far beyond ordinary frame numbers, so the seed arithmetic wraps; the draw
    // must still fall in [0, 1).
    const double huge = canto::azar(semillaMarco(std::numeric_limits<long long>::max(), 1LL << 62), 7);
    EXPECT_GE(huge, 0.0);
    EXPECT_LT(huge, 1.0);
}

TEST(FilmEdge, DxCodesAndBatchNumbers) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {{"", 3525}, {"COLOR NEGATIVE 400", 3595}, {"PANCHROMATIC 400", 2234}, {"COLOR REVERSAL 100", 1405}};
    for (const auto& c : cases) EXPECT_EQ(canto::dxCodigo(c.text), c.code) << c.text;
    EXPECT_EQ(canto::lote(Tipo::color), "5 9 5 3");
    EXPECT_EQ(canto::lote(Tipo::bn), "4 3 2 9");
    EXPECT_EQ(canto::lote(Tipo::diapositiva), "5 0 4 0");
    EXPECT_EQ(canto::producto(Tipo::bn), "PANCHROMATIC 400");
    // tipo maps a frame style to a film type; style 9 has none, so the optional comes back empty.
    EXPECT_FALSE(canto::tipo(9));
    EXPECT_EQ(canto::tipo(12), Tipo::diapositiva);
}

TEST(FilmEdge, DxBitGroupsAndBars) {
    // For index 12 the fot group holds 0,0,1,1,0,0, which is 12 in six bits, in its second to
    // seventh places; index 0 leaves those places zero.
    const auto g = canto::dxGrupos(3595, 12);
    EXPECT_EQ(g.prod, (std::vector<int>{1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(g.fot, (std::vector<int>{0, 0, 0, 1, 1, 0, 0, 1}));
    // Index 64 and up keeps its low six bits.
    EXPECT_EQ(canto::dxGrupos(3595, 64 + 12).fot, g.fot);
    EXPECT_EQ(canto::dxGrupos(3595, 0).fot, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1}));
    // A set bit gives a bar 4 tall at the given corner; the next bar sits 1.9 further right, and a
    // clear bit's bar is 1.8 tall and starts 2.2 lower.
    const auto bars = canto::dxPinta({1, 0}, 2.0, 10.0, 4.0);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0], (canto::RectU{2.0, 10.0, 1.05, 4.0}));
    EXPECT_NEAR(bars[1].x, 3.9, 1e-12);
    EXPECT_NEAR(bars[1].y, 12.2, 1e-12);
    EXPECT_NEAR(bars[1].h, 1.8, 1e-12);
}

TEST(FilmEdge, LeakShapes) {
    const std::uint64_t s10 = semillaMarco(10, 1);
    // The draw at index 100 from the frame seed plus a multiple of 7777 picks the shape: 0.959844
    // gives rojo for colour film, 0.611774 gives naranja.
    EXPECT_NEAR(canto::azar(s10 + 7777, 100), 0.959844, 1e-9);
    EXPECT_EQ(velado::forma(Tipo::color, s10 + 7777), velado::Forma::rojo);
    EXPECT_EQ(velado::cuenta(velado::Forma::rojo, s10 + 7777), 5);
    EXPECT_NEAR(canto::azar(s10 + 2 * 7777, 100), 0.611774, 1e-9);
    EXPECT_EQ(velado::forma(Tipo::color, s10 + 2 * 7777), velado::Forma::naranja);
    EXPECT_EQ(velado::cuenta(velado::Forma::naranja, s10 + 2 * 7777), 2);
    EXPECT_EQ(velado::forma(Tipo::bn, semillaMarco(11, 1) + 7777), velado::Forma::lavado);
    // Each film type keeps to its own shapes.
    for (std::uint64_t seed = 0; seed < 3000; seed += 7) {
        EXPECT_NE(velado::forma(Tipo::color, seed), velado::Forma::lavado);
        const auto bn = velado::forma(Tipo::bn, seed);
        EXPECT_TRUE(bn == velado::Forma::lavado || bn == velado::Forma::quemado);
        const auto dia = velado::forma(Tipo::diapositiva, seed);
        EXPECT_TRUE(dia == velado::Forma::naranja || dia == velado::Forma::quemado);
    }
}

// The cases give a third of the width percentage, held between 0.4 and 20: 3 gives 1, 0 gives
// 0.4/3, 80 gives 20/3.
TEST(FilmEdge, ScaleFromWidth) {
    struct Case {
        double pct, escala;
    } cases[] = {{3, 1}, {0, 0.4 / 3}, {19.9, 19.9 / 3}, {20, 20.0 / 3}, {80, 20.0 / 3}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(escalaDeAncho(c.pct), c.escala) << c.pct;
}

}  // namespace
}  // namespace orv::adjust
