// JSON coding of the engine records: strict reading, complete writing, and
// the round trip of every record.
#include "engine/records.h"

#include <boost/json.hpp>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

#include "platform/json.h"
#include "tests/support/TempHome.h"

using namespace orv::engine;
namespace bj = boost::json;

namespace {

// Each test gets its own orv::test::TempHome, built before the test body and destroyed after it;
// no test in this file reads it directly.
class RecordsJson : public ::testing::Test {
protected:
    orv::test::TempHome home;
};

// Each channel has two control points, and values such as 0.51 and 0.33 are not round, so the
// written text can be checked for the shortest decimal form of each float. labPcts and medChroma
// stay unset, which the round-trip test relies on when it expects neither key in the text.
DensityAnalysis sampleAnalysis() {
    DensityAnalysis a;
    a.base = {0.8f, 0.51f, 0.33f};
    a.ctrlX = {{0.1f, 0.9f}, {0.2f, 1.1f}, {0.3f, 1.3f}};
    a.ctrlY = {{0.12f, 0.95f}, {0.2f, 1.1f}, {0.28f, 1.25f}};
    a.bp = 0.07f;
    a.wp = 1.62f;
    return a;
}

// The closing brace is left off so each case can append optional keys before closing; base + "}"
// is the smallest record that reads as valid.
const char* kAnalysisText = R"({"base":[0.8,0.5,0.3],"ctrlX":[[0],[0],[0]],"ctrlY":[[0],[0],[0]],"bp":0.1,"wp":1.2)";

}  // namespace

// The table pins down the strict reader. null counts as absent, and a number with no fractional
// part, such as 2.0 or 12.0, fills its field. 2.5, 1e300, the largest unsigned 64-bit value, a
// string, a boolean, an overflowing literal and a top-level array are all refused. Unknown keys
// are ignored.
TEST_F(RecordsJson, ConvParamsReadingTable) {
    struct Case { const char* text; bool valid; DensityConvParams expect; };
    DensityConvParams e12;
    e12.exposure = 12;
    DensityConvParams prof2;
    prof2.profile = 2;
    const Case cases[] = {
        {"{}", true, {}},
        {R"({"exposure":null})", true, {}},
        {R"({"exposure":"12"})", false, {}},
        {R"({"profile":2.5})", false, {}},
        {R"({"profile":2.0})", true, prof2},
        {R"({"profile":2})", true, prof2},
        {R"({"profile":1e300})", false, {}},
        {R"({"profile":18446744073709551615})", false, {}},
        {R"({"exposure":12,"notAField":[1,2]})", true, e12},
        {R"({"exposure":12.0})", true, e12},
        {R"({"exposure":true})", false, {}},
        {R"([1,2])", false, {}},
        {R"({"exposure":1e999})", false, {}},
    };
    for (const auto& c : cases) {
        auto p = DensityConvParams::parse(c.text);
        EXPECT_EQ(p.has_value(), c.valid) << c.text;
        // Values are compared only when both sides accept, so a wrongly accepted case is reported
        // once, by the has_value check above.
        if (p && c.valid) {
            EXPECT_EQ(*p, c.expect) << c.text;
        }
    }
}

// The expected text fixes the key order and the number style: doubles always carry a fractional
// part ("0.0"), while the integer fields profile and bnFiltro are written bare.
TEST_F(RecordsJson, ConvParamsWritesAllEighteenKeysInOrder) {
    auto text = DensityConvParams::neutral.serialize();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"exposure":0.0,"red":0.0,"blue":0.0,"warmth":0.0,"profile":0,"lab":0.0,"vib":0.0,"sky":0.0,)"
              R"("contrast":0.0,"shadows":0.0,"highlights":0.0,"rangoAltas":0.0,"baseR":0.0,"baseG":0.0,)"
              R"("baseB":0.0,"bn":0.0,"bnFiltro":0,"sombrasMagenta":0.0})");
    // The round trip below must be exact under EXPECT_EQ, so the values include a binary-exact
    // fraction, a negative integer and 1e-300, which lies near the low end of normal doubles.
    DensityConvParams p;
    p.exposure = 10.25;
    p.profile = 3;
    p.baseR = 0.82;
    p.bnFiltro = -4;
    p.sombrasMagenta = 1e-300;
    auto back = DensityConvParams::parse(*p.serialize());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
    // A record holding a non-finite number cannot be written.
    p.red = NAN;
    EXPECT_FALSE(p.serialize());
    p.red = INFINITY;
    EXPECT_FALSE(p.serialize());
}

TEST_F(RecordsJson, AnalysisRequiredAndOptionalKeys) {
    struct Case { std::string text; bool valid; };
    const std::string base = kAnalysisText;
    const Case cases[] = {
        {base + "}", true},
        {base + R"(,"labPcts":null,"medChroma":null})", true},
        {base + R"(,"medChroma":0.2,"labPcts":[[1,2,3]]})", true},
        {base + R"(,"medChroma":"0.2"})", false},
        {base + R"(,"labPcts":[[1,"x"]]})", false},
        {base + R"(,"labPcts":[1,2]})", false},
        {R"({"base":[0.8,0.5,0.3],"ctrlX":[[0]],"ctrlY":[[0]],"bp":0.1})", false},             // no wp
        {R"({"base":[0.8,0.5,0.3],"ctrlX":[[0]],"ctrlY":[[0]],"bp":0.1,"wp":null})", false},   // null wp
        {R"({"base":[0.8,0.5,0.3],"ctrlX":[[0]],"ctrlY":[[0]],"bp":0.1,"wp":1e39})", false},   // beyond float
        {R"({"base":[0.8,0.5,0.3],"ctrlX":[[0]],"ctrlY":[[0]],"bp":0.1,"wp":3.4028236e38})", false},
        {R"({"base":[0.8,0.5,0.3],"ctrlX":[[0]],"ctrlY":[[0]],"bp":0.1,"wp":-3.4028235e38})", true},
        {R"({"base":[0.8,0.5,0.3],"ctrlX":[[0]],"ctrlY":[[0]],"bp":1,"wp":3})", true},        // whole numbers
        {R"({"base":[],"ctrlX":[],"ctrlY":[],"bp":0,"wp":0})", true},  // shapes are checked where used
    };
    for (const auto& c : cases) EXPECT_EQ(DensityAnalysis::parse(c.text).has_value(), c.valid) << c.text;
}

TEST_F(RecordsJson, AnalysisRoundTripsAtFloatWidth) {
    DensityAnalysis a = sampleAnalysis();
    // Without the optional keys: not written, and equal after reading.
    auto text = a.serialize();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("labPcts"), std::string::npos);
    EXPECT_EQ(text->find("medChroma"), std::string::npos);
    EXPECT_EQ(text->find("null"), std::string::npos);
    // 0.51f written as "0.51" shows the writer uses the shortest text for the float value, not the
    // longer text of its double widening.
    EXPECT_NE(text->find("\"base\":[0.8,0.51,0.33]"), std::string::npos) << *text;
    EXPECT_EQ(DensityAnalysis::parse(*text), a);

    // Awkward floats survive: the smallest subnormal, the largest float,
    // and values whose shortest text is long.
    a.labPcts = FloatRows{{FLT_MIN, FLT_MAX, -FLT_MAX, 1.17549435e-38f, 1.0f / 3.0f, 16777217.0f, 1e-45f}};
    // The float sum 0.1f + 0.2f has no short decimal form of its own, so this checks that
    // medChroma also round-trips bit for bit.
    a.medChroma = 0.1f + 0.2f;
    auto back = DensityAnalysis::parse(*a.serialize());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);

    // A non-finite field makes serialize return an empty result instead of text.
    a.wp = NAN;
    EXPECT_FALSE(a.serialize());
}

// Validity is checked through nesting: a reference whose analysis lacks bp is refused, just like
// one missing refName. syncExposure must be a boolean and refPhotoId a non-null string.
// PooledColor.n must be a whole number, so 5.0 is taken and 5.5 refused.
TEST_F(RecordsJson, RollRecordsRequiredKeysAndNestedValidity) {
    const std::string an = std::string(kAnalysisText) + "}";
    const std::string anNoBp = R"({"base":[1,1,1],"ctrlX":[],"ctrlY":[],"wp":1})";
    struct Case { std::string text; bool valid; };
    const Case refs[] = {
        {R"({"analysis":)" + an + R"(,"syncExposure":true,"refPhotoId":"id1","refName":"a.tif"})", true},
        {R"({"analysis":)" + anNoBp + R"(,"syncExposure":true,"refPhotoId":"id1","refName":"a.tif"})", false},
        {R"({"analysis":)" + an + R"(,"syncExposure":true,"refPhotoId":"id1"})", false},
        {R"({"analysis":)" + an + R"(,"syncExposure":1,"refPhotoId":"id1","refName":"a"})", false},
        {R"({"analysis":)" + an + R"(,"syncExposure":false,"refPhotoId":null,"refName":"a"})", false},
    };
    for (const auto& c : refs) {
        // The case text is first checked to be well-formed JSON, so any failure below comes from
        // fromJson alone.
        auto v = orv::json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(RollReference::fromJson(*v).has_value(), c.valid) << c.text;
    }
    const Case colors[] = {
        {R"({"ratioR":2,"ratioB":0.5,"devN":[[0],[0],[0]],"n":5})", true},
        {R"({"ratioR":2,"ratioB":0.5,"devN":[[0],[0],[0]],"n":5.0})", true},
        {R"({"ratioR":2,"ratioB":0.5,"devN":[[0],[0],[0]],"n":5.5})", false},
        {R"({"ratioR":2,"ratioB":0.5,"devN":[[0],[0],[0]]})", false},
        {R"({"ratioR":2,"devN":[],"n":5})", false},
    };
    for (const auto& c : colors) {
        auto v = orv::json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(PooledColor::fromJson(*v).has_value(), c.valid) << c.text;
    }
    const Case profiles[] = {
        {R"({"name":"Portra","analysis":)" + an + R"(,"syncExposure":false})", true},
        {R"({"name":"Portra","analysis":)" + anNoBp + R"(,"syncExposure":false})", false},
        {R"({"analysis":)" + an + R"(,"syncExposure":false})", false},
    };
    for (const auto& c : profiles) {
        auto v = orv::json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(EmulsionProfile::fromJson(*v).has_value(), c.valid) << c.text;
    }
}

// Each round trip chains toJson, write, parse and fromJson. The maps are keyed by roll name, and
// the profile list holds a duplicate that must come back as two entries.
TEST_F(RecordsJson, RollFilesReadWholeOrNotAtAll) {
    RollReference ref{sampleAnalysis(), true, "profile:Portra", "Portra"};
    PooledColor pc{2.0f, 0.5f, FloatRows(3, std::vector<float>(12, 0.01f)), 7};
    EmulsionProfile prof{"Portra", sampleAnalysis(), true};

    RollRefMap refs{{"roll A", ref}, {"roll B", ref}};
    auto refsBack = rollRefsFromJson(*orv::json::parse(*orv::json::write(rollRefsToJson(refs))));
    ASSERT_TRUE(refsBack);
    EXPECT_EQ(*refsBack, refs);

    RollColorMap colors{{"roll A", pc}};
    auto colorsBack = rollColorsFromJson(*orv::json::parse(*orv::json::write(rollColorsToJson(colors))));
    ASSERT_TRUE(colorsBack);
    EXPECT_EQ(*colorsBack, colors);

    std::vector<EmulsionProfile> profiles{prof, prof};
    auto profilesBack = emulsionProfilesFromJson(*orv::json::parse(*orv::json::write(emulsionProfilesToJson(profiles))));
    ASSERT_TRUE(profilesBack);
    EXPECT_EQ(*profilesBack, profiles);

    // One bad entry leaves the whole file unread.
    bj::value broken = rollRefsToJson(refs);
    // The added entry's analysis is a number, so the two valid entries beside it are not returned
    // either.
    broken.as_object()["roll C"] = bj::object{{"analysis", 1}};
    EXPECT_FALSE(rollRefsFromJson(broken));
    bj::value brokenProfiles = emulsionProfilesToJson(profiles);
    // This entry lacks analysis and syncExposure, both of which EmulsionProfile requires.
    brokenProfiles.as_array().push_back(bj::object{{"name", "x"}});
    EXPECT_FALSE(emulsionProfilesFromJson(brokenProfiles));
    // Roll colors are read from an object keyed by roll, so an array is refused outright.
    EXPECT_FALSE(rollColorsFromJson(bj::array{}));
}

// The direct writer gives the very bytes of the writer of the built value,
// whatever the reference holds; a number that cannot be written fails both.
TEST_F(RecordsJson, DirectWriterMatchesTheWriterOfTheValue) {
    // 0x1.5c87fap-84 is written "7.038531e-26", which reads back as a double
    // that narrows to the next float: written from its exact double instead.
    auto withLab = [] {
        // The first percentile row mixes extremes, minus zero and the awkward value described
        // above; the second row is empty, so empty rows are covered too.
        DensityAnalysis a = sampleAnalysis();
        a.labPcts = FloatRows{{FLT_MIN, FLT_MAX, -FLT_MAX, 1e-45f, -0.0f, 1.0f / 3.0f, 16777217.0f, 1.0f, 1e10f,
                               0x1.5c87fap-84f, -0x1.5c87fap-84f},
                              {}};
        a.medChroma = 0.1f + 0.2f;
        return a;
    };
    // Every bit pattern class, from a fixed seed: subnormals, huge values,
    // and floats whose shortest text does not read back as the same double.
    DensityAnalysis swept = sampleAnalysis();
    std::vector<float> many;
    // Each step derives the next 32-bit pattern from the previous one, so the same 20000 values
    // are tried on every run. NaN and infinity patterns are skipped because they cannot be
    // written.
    std::uint32_t bits = 12345;
    while (many.size() < 20000) {
        bits = bits * 1664525u + 1013904223u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f)) many.push_back(f);
    }
    swept.labPcts = FloatRows{many};
    // A default analysis has empty rows and no optional keys.
    DensityAnalysis empty;
    DensityAnalysis noChroma = withLab();
    noChroma.medChroma.reset();
    DensityAnalysis noLab = withLab();
    noLab.labPcts.reset();
    struct Case {
        const char* what;
        RollReference ref;
    };
    // The cases cover each combination of the two optional keys, empty strings, characters that
    // need escaping, bytes that are not valid UTF-8, and the swept floats.
    const std::vector<Case> cases = {
        {"plain", {sampleAnalysis(), true, "f0", "a.tif"}},
        {"both optional keys", {withLab(), false, "profile:Portra", "Portra"}},
        {"only the chroma", {noLab, false, "x", "y"}},
        {"only the percentiles", {noChroma, true, "x", "y"}},
        {"empty rows and strings", {empty, false, "", ""}},
        {"strings to escape", {sampleAnalysis(), true, "comillas \" barra \\ \n\t\x01", "línea\xE2\x80\xA8 roto \xFF\xC3"}},
        {"swept floats", {swept, false, "s", "s.tif"}},
    };
    for (const auto& c : cases) {
        // Starting from "prefix" checks that appendJson appends to the string rather than
        // replacing it.
        std::string direct = "prefix";
        ASSERT_TRUE(c.ref.appendJson(direct)) << c.what;
        // Bytes that are not UTF-8 are kept: the roll file names the same frame.
        EXPECT_EQ(direct, "prefix" + *orv::json::write(c.ref.toJson(), orv::json::Bytes::keep)) << c.what;
    }

    // broken applies one spoiling edit to a valid reference and is true only when both the direct
    // writer and the writer of the built value refuse the result.
    auto broken = [&](auto spoil) {
        RollReference ref{withLab(), true, "x", "y"};
        spoil(ref.analysis);
        std::string out;
        return !ref.appendJson(out) && !orv::json::write(ref.toJson());
    };
    // Each edit puts a non-finite number in a different place (a base entry, a curve point, wp, a
    // percentile, the optional chroma), so each writer must catch every one on its own.
    EXPECT_TRUE(broken([](DensityAnalysis& a) { a.base[1] = NAN; }));
    EXPECT_TRUE(broken([](DensityAnalysis& a) { a.ctrlY[2][1] = INFINITY; }));
    EXPECT_TRUE(broken([](DensityAnalysis& a) { a.wp = -INFINITY; }));
    EXPECT_TRUE(broken([](DensityAnalysis& a) { (*a.labPcts)[0][3] = NAN; }));
    EXPECT_TRUE(broken([](DensityAnalysis& a) { a.medChroma = NAN; }));
}
