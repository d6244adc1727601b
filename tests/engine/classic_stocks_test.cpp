/*
 * Checks the film-stock table and the black-and-white decision: filmCharacterForStock maps a name,
 * matched whole and regardless of case, to one row of film character values or falls back to a
 * default row, and characterFor takes that row and sets isBW from the stock name or the channel
 * analysis. Rows are compared whole through FilmCharacter's equality, so every column is checked
 * at once.
 */
#include "engine/classic/ClassicInversion.h"
#include "engine/classic/ClassicTypes.h"

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

using namespace orv::engine::classic;

TEST(ClassicStocks, LooksUpTheLowerCasedWholeName) {
    orv::test::TempHome home;
    const FilmCharacter portra = filmCharacterForStock("portra400");
    EXPECT_EQ(portra.toneProfile, ToneProfile::linear);
    EXPECT_EQ(portra.warmth, 200);
    EXPECT_EQ(portra.highlightWarmth, 4);
    EXPECT_EQ(portra.darksAdjust, -16);
    const FilmCharacter byDefault = filmCharacterForStock("generic");
    EXPECT_EQ(byDefault.toneProfile, ToneProfile::linearGamma);
    EXPECT_EQ(byDefault.saturationBoost, 0.03);
    EXPECT_EQ(byDefault, (FilmCharacter{ToneProfile::linearGamma, 0, 0, 0.03}));

    struct Case { const char* name; const char* row; };
    // Stray spaces, a prefix of a known name, an empty name and an unknown name all get the
    // default row.
    const Case cases[] = {
        {"Portra400", "portra400"}, {"PORTRA400", "portra400"}, {"CineStill800T", "cinestill800t"},
        {"Vision3_250D", "vision3_250d"}, {"portra400 ", nullptr}, {" portra400", nullptr},
        {"portra", nullptr}, {"generic", nullptr}, {"", nullptr}, {"densidad", nullptr},
    };
    for (const auto& c : cases) {
        const FilmCharacter got = filmCharacterForStock(c.name);
        EXPECT_EQ(got, c.row ? filmCharacterForStock(c.row) : byDefault) << c.name;
    }
    // Spot checks of rows that differ in every kind of column.
    EXPECT_EQ(filmCharacterForStock("cinestill800t").tintShift, 8);
    EXPECT_EQ(filmCharacterForStock("cinestill800t").warmth, -200);
    EXPECT_EQ(filmCharacterForStock("frontier").labGlow, 12);
    EXPECT_EQ(filmCharacterForStock("noritsu").whitesAdjust, 15);
    EXPECT_EQ(filmCharacterForStock("portra800").labFade, -14);
    EXPECT_EQ(filmCharacterForStock("fomapan400").toneProfile, ToneProfile::standard);
}

TEST(ClassicStocks, DecidesBlackAndWhite) {
    ChannelAnalysis colour = defaultChannelAnalysis();
    ChannelAnalysis grey = colour;
    grey.detectedBW = true;
    struct Case { const char* stock; const ChannelAnalysis* analysis; bool bw; };
    // With a colour analysis the name decides: upper-case FOMAPAN400 still counts as
    // black-and-white but BWcustom does not, so the name rules treat case differently; an analysis
    // that detected black and white makes any stock black-and-white.
    const Case cases[] = {
        {"hp5", &colour, true},        {"fomapan200", &colour, true}, {"FOMAPAN400", &colour, true},
        {"bwcustom", &colour, true},   {"bw", &colour, true},         {"BWcustom", &colour, false},
        {"BWcustom", &grey, true},     {"portra400", &grey, true},    {"portra400", &colour, false},
        {"generic", &colour, false},
    };
    for (const auto& c : cases) EXPECT_EQ(characterFor(c.stock, *c.analysis).isBW, c.bw) << c.stock;
    // Only the flag changes; the rest of the row is the stock's.
    EXPECT_EQ(characterFor("portra400", grey).warmth, 200);
}
