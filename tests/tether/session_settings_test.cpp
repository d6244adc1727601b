// The tether session settings: the page's session parameters as they are
// stored, and snapshots that a capture reads while the page writes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/json.h"
#include "tether/SessionSettings.h"

namespace bj = boost::json;
using namespace orv;
using tether::TetherSettings;

namespace {

// Dereferences the parse result and takes it as an object, so each text passed in must be a JSON
// object, as every case's text is.
bj::object parse(const char* text) { return json::parse(text)->as_object(); }

}  // namespace

// Each case starts from default settings, applies `before` when it is not empty and then
// `message`, and checks only the fields the case is about.
TEST(SessionParams, StoredAsThePageSentThem) {
    struct Case {
        const char* name;
        const char* before;  // applied first (empty: defaults)
        const char* message;
        std::function<void(const TetherSettings&)> check;
    };
    const std::vector<Case> cases = {
        {"no conv gives the neutral settings", R"({"conv":{"exposure":1.5}})", R"({})",
         [](const TetherSettings& s) { EXPECT_TRUE(s.conv.isNeutral()); }},
        {"a number as text counts as 0", "", R"({"conv":{"exposure":"5","red":0.25,"profile":3.9,"bnFiltro":-2.5,"baseR":9}})",
         [](const TetherSettings& s) {
             // The expectations show how numbers are stored: "5" as text becomes 0, and profile
             // 3.9 and bnFiltro -2.5 are cut toward zero, giving 3 and -2.
             EXPECT_EQ(s.conv.exposure, 0);
             EXPECT_EQ(s.conv.red, 0.25);
             EXPECT_EQ(s.conv.profile, 3);
             EXPECT_EQ(s.conv.bnFiltro, -2);
             // baseR stays 0 even though the message sends 9.
             EXPECT_EQ(s.conv.baseR, 0);  // never taken from the page
         }},
        {"no crop keeps the previous one", R"({"crop":[0.1,0.1,0.5,0.5]})", R"({})",
         [](const TetherSettings& s) { EXPECT_EQ(s.crop, (std::vector<double>{0.1, 0.1, 0.5, 0.5})); }},
        {"two numbers clear the crop", R"({"crop":[0.1,0.1,0.5,0.5]})", R"({"crop":[0.1,0.1]})",
         [](const TetherSettings& s) { EXPECT_FALSE(s.crop); }},
        {"a crop out of range is kept unchanged", "", R"({"crop":[0,0,2,2]})",
         [](const TetherSettings& s) { EXPECT_EQ(s.crop, (std::vector<double>{0, 0, 2, 2})); }},
        {"five numbers keep the angle", "", R"({"crop":[0.1,0.1,0.8,0.8,3.5]})",
         [](const TetherSettings& s) { EXPECT_EQ(s.crop->size(), 5u); }},
        {"a crop with a text member is cleared", R"({"crop":[0,0,1,1]})", R"({"crop":[0,0,1,"1"]})",
         [](const TetherSettings& s) { EXPECT_FALSE(s.crop); }},
        {"rotate90 5 stores 1", "", R"({"rotate90":5})", [](const TetherSettings& s) { EXPECT_EQ(s.rotate, 1); }},
        {"rotate90 -1 stores 3", "", R"({"rotate90":-1})", [](const TetherSettings& s) { EXPECT_EQ(s.rotate, 3); }},
        {"no rotate90 keeps the value", R"({"rotate90":2})", R"({})",
         [](const TetherSettings& s) { EXPECT_EQ(s.rotate, 2); }},
        {"rotate90 as text keeps the value", R"({"rotate90":2})", R"({"rotate90":"1"})",
         [](const TetherSettings& s) { EXPECT_EQ(s.rotate, 2); }},
        {"edits that are not JSON: text kept, no parameters", "", R"({"edits":"{not json"})",
         [](const TetherSettings& s) {
             EXPECT_EQ(s.edits, "{not json");
             EXPECT_TRUE(s.editParams.empty());
         }},
        {"edits: numbers only", "", R"({"edits":"{\"exposure\":0.5,\"tint\":3,\"frameStyle\":\"x\"}"})",
         [](const TetherSettings& s) {
             // Only numeric members become parameters: tint 3 is kept as 3.0, and the text
             // frameStyle is dropped.
             EXPECT_EQ(s.editParams, (adjust::EditParams{{"exposure", 0.5}, {"tint", 3.0}}));
         }},
        {"edits replaced whole", R"({"edits":"{\"tint\":3}"})", R"({})",
         [](const TetherSettings& s) {
             // A message without edits empties the edits text and its parameters, unlike crop and
             // rotate90, which keep their earlier values when they are left out.
             EXPECT_EQ(s.edits, "");
             EXPECT_TRUE(s.editParams.empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TetherSettings s;
        // Tests the first character, so an empty `before` skips this step and the message is
        // applied to default settings.
        if (*c.before) tether::applySessionParams(s, parse(c.before));
        tether::applySessionParams(s, parse(c.message));
        c.check(s);
    }
}

TEST(SessionParams, RollNamesAreTrimmedAndNeverEmpty) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Tether"}, {" \t\n ", "Tether"}, {"  Roll 12 \n", "Roll 12"}, {"Kodak\u2028", "Kodak"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(tether::rollName(in), out) << in;
}

// A reader never sees half of a change: every set the writer publishes has
// the same mark in its stock, roll and edits.
TEST(SessionSettingsSnapshot, NeverTorn) {
    tether::SessionSettings settings;
    // Gives all three fields the same mark before the reader starts, so its first snapshot can
    // only be torn if the snapshot itself is.
    settings.update([](TetherSettings& s) { s.stock = s.roll = s.edits = "0"; });
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            auto s = settings.snapshot();
            // Each writer update sets all three fields to one mark, so any disagreement means the
            // reader saw part of an update.
            if (s->stock != s->roll || s->roll != s->edits) ++torn;
        }
    });
    for (int i = 1; i < 20000; ++i) {
        const std::string mark = std::to_string(i);
        settings.update([&](TetherSettings& s) {
            s.stock = mark;
            s.roll = mark;
            s.edits = mark;
        });
    }
    // Set only after the last update, so the reader checks snapshots for as long as the writer
    // runs.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // The loop's last mark is 19999, so this proves the final update was published.
    EXPECT_EQ(settings.snapshot()->stock, "19999");
}
