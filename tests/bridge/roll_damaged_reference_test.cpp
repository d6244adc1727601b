// A roll whose stored reference was damaged on disk (a film base of zeros),
// tried the way a reviewer does: orv-dispatch run once per step, so every
// step is a relaunch on the same data. The roll's photos convert as a roll
// without a reference, the reference is reported damaged in words, the file
// keeps it as it was until the photographer acts, and setting or removing
// it mends the roll.
#include <gtest/gtest.h>

#include "imaging/codec/Decode.h"
#include "library/rolls/Rolls.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/paths.h"
#include "tests/bridge/DispatchPictures.h"
#include "tests/bridge/DispatchRun.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/roll_fixtures.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using test::msg;

// Each run in a work folder of its own, so no run reads another's output.
test::DispatchResult run(const test::TempHome& home, const std::vector<bj::object>& messages) {
    static int runs = 0;
    const fs::path work = home.dir("run" + std::to_string(runs++));
    test::DispatchResult r = test::runDispatch(messages, work);
    EXPECT_FALSE(r.replies.empty()) << *json::write(messages.front());
    return r;
}

using test::meanAbsDifference;
using test::previewOf;

}  // namespace

TEST(RollDamagedReference, ConvertsWithoutItIsSaidInWordsAndIsMendedFromThePanel) {
    test::TempHome home;
    const fs::path dir = home.dir("carrete6");
    bj::array paths;
    for (int i = 0; i < 6; ++i) {
        // Frame 0, the reference, is exposed much more than the others: used,
        // it would clearly change how they come out.
        fs::path p = dir / ("f" + std::to_string(i) + ".png");
        test::writePng(p, test::colourNegative(300, 200, test::RollFrame{i, i == 0 ? 0.6f : 0.0f}), 16);
        paths.emplace_back(p.string());
    }
    auto imported = run(home, {msg("imp", "importForcePaths", {{"paths", paths}, {"modo", "neg"}})});
    std::vector<std::string> ids;
    for (const auto& r : imported.replies["imp"].at("files").as_array()) ids.emplace_back(r.at("id").as_string());
    ASSERT_EQ(ids.size(), 6u);

    const bj::object preview{{"path", paths[5]}, {"filmStock", "generic"}, {"isNegative", true}, {"previewMaxDim", 300}};
    const imaging::Image own = previewOf(home, run(home, {msg("p0", "fastPreview", preview)}).replies["p0"]);

    auto set = run(home, {msg("set", "setRollReference", {{"photoId", ids[0]}, {"syncExposure", 1}})});
    ASSERT_FALSE(set.replies["set"].as_object().contains("error")) << json::write(set.replies["set"]).value();

    // The damage: the reference's film base becomes zeros, the file stays
    // well-formed JSON (so nothing sets it aside at start).
    const fs::path refs = platform::dataDir() / "roll-refs.json";
    auto file = json::parse(test::fileText(refs).value_or(""));
    ASSERT_TRUE(file && file->is_object());
    file->as_object().at("carrete6").as_object().at("analysis").as_object()["base"] = bj::array{0, 0, 0};
    const std::string damaged = *json::write(*file);
    test::putFile(refs, damaged);

    // Inside the home folder, where exports may go.
    const fs::path out = home.root() / "home" / "exportadas";
    fs::create_directories(out);
    bj::object exportMsg{{"path", paths[5]}, {"filmStock", "generic"}, {"isNegative", true},
                         {"targetDir", out.string()}, {"format", "jpeg"}, {"fileName", "f5.jpg"}};
    bj::object refPreview = preview;
    refPreview["path"] = paths[0];
    auto relaunched = run(home, {msg("info", "rollReferenceInfo", {{"photoId", ids[5]}}),
                                 msg("p1", "fastPreview", preview), msg("exp", "exportPhoto", exportMsg),
                                 msg("ref", "fastPreview", refPreview)});
    const bj::object& info = relaunched.replies["info"].as_object();
    EXPECT_EQ(info.at("active"), bj::value(false));
    EXPECT_EQ(info.at("damaged"), bj::value(true));
    EXPECT_EQ(info.at("roll").as_string(), "carrete6");
    EXPECT_EQ(info.at("refName").as_string(), "f0.png");
    EXPECT_EQ(std::string(info.at("message").as_string()), platform::orvNL(library::kDamagedReferenceText));
    // As a roll without a reference: the photo's own conversion, within the
    // rounding of an 8-bit preview file.
    EXPECT_LT(meanAbsDifference(own, previewOf(home, relaunched.replies["p1"])), 1.0 / 255);
    // The reference's own photo converts as well.
    EXPECT_GT(previewOf(home, relaunched.replies["ref"]).width(), 1);
    const bj::object& exported = relaunched.replies["exp"].as_object();
    ASSERT_TRUE(exported.contains("exported")) << json::write(exported).value();
    EXPECT_TRUE(imaging::decodeImage(std::string(exported.at("exported").as_string())));
    // Nothing rewrote the damaged reference behind the photographer's back.
    EXPECT_EQ(test::fileText(refs).value_or(""), damaged);

    // Set again from the Roll panel: the roll has a whole reference again.
    auto again = run(home, {msg("set2", "setRollReference", {{"photoId", ids[0]}, {"syncExposure", 1}})});
    EXPECT_FALSE(again.replies["set2"].as_object().contains("error")) << json::write(again.replies["set2"]).value();
    auto checked = run(home, {msg("info2", "rollReferenceInfo", {{"photoId", ids[5]}})});
    const bj::object& info2 = checked.replies["info2"].as_object();
    EXPECT_EQ(info2.at("active"), bj::value(true));
    EXPECT_FALSE(info2.contains("damaged"));

    // Damaged once more, then removed from the panel: no reference at all.
    test::putFile(refs, damaged);
    auto removed = run(home, {msg("clr", "clearRollReference", {{"photoId", ids[5]}}),
                              msg("info3", "rollReferenceInfo", {{"photoId", ids[5]}})});
    EXPECT_EQ(removed.replies["clr"].at("cleared"), bj::value(true));
    EXPECT_EQ(json::write(removed.replies["info3"]).value(), R"({"active":false,"roll":"carrete6"})");
}

namespace {

// Six frames of one roll, imported, the first made the roll's reference.
struct ReferencedRoll {
    std::vector<std::string> ids;
};
ReferencedRoll referencedRoll(const test::TempHome& home, const std::string& roll) {
    const fs::path dir = home.dir(roll);
    bj::array paths;
    for (int i = 0; i < 6; ++i) {
        fs::path p = dir / ("f" + std::to_string(i) + ".png");
        test::writePng(p, test::colourNegative(200, 140, test::RollFrame{i, 0.0f}), 16);
        paths.emplace_back(p.string());
    }
    auto imported = run(home, {msg("imp", "importForcePaths", {{"paths", paths}, {"modo", "neg"}})});
    ReferencedRoll r;
    for (const auto& f : imported.replies["imp"].at("files").as_array()) r.ids.emplace_back(f.at("id").as_string());
    auto set = run(home, {msg("set", "setRollReference", {{"photoId", r.ids[0]}, {"syncExposure", 1}})});
    EXPECT_FALSE(set.replies["set"].as_object().contains("error")) << json::write(set.replies["set"]).value();
    return r;
}

}  // namespace

// A references file that cannot be read at all (a number no JSON holds, a
// file cut short by a full disk): at the next launch the Roll panel's answer
// for a roll left without its reference says so in words, naming where the
// file's bytes were kept; those bytes are never overwritten, and a reference
// set again holds across the next relaunch, where nothing more is said.
TEST(RollDamagedReference, AnUnreadableReferencesFileIsSaidAndItsBytesKept) {
    struct Case { const char* name; std::function<std::string(const std::string&)> damage; };
    const Case cases[] = {
        {"a NaN", [](const std::string& text) {
             const auto at = text.find("\"bp\":");
             return at == std::string::npos ? text : text.substr(0, at + 5) + "NaN" + text.substr(text.find_first_of(",}", at + 5));
         }},
        {"a cut file", [](const std::string& text) { return text.substr(0, text.size() / 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const ReferencedRoll roll = referencedRoll(home, "carrete6");
        const fs::path refs = platform::dataDir() / "roll-refs.json";
        const std::string whole = test::fileText(refs).value_or("");
        const std::string damaged = c.damage(whole);
        ASSERT_NE(damaged, whole);
        ASSERT_FALSE(json::parse(damaged)) << "the damage must make the whole file unreadable";
        test::putFile(refs, damaged);

        auto relaunched = run(home, {msg("info", "rollReferenceInfo", {{"photoId", roll.ids[3]}})});
        const bj::object& info = relaunched.replies["info"].as_object();
        EXPECT_EQ(info.at("active"), bj::value(false));
        EXPECT_EQ(info.at("roll").as_string(), "carrete6");
        EXPECT_EQ(info.at("unreadableFile"), bj::value(true)) << json::write(info).value();
        ASSERT_TRUE(info.contains("file") && info.at("file").is_string()) << json::write(info).value();
        const std::string kept(info.at("file").as_string());
        EXPECT_EQ(kept.rfind("roll-refs.json.corrupto-", 0), 0u) << kept;
        std::string words = platform::orvNL(library::kUnreadableReferencesText);
        words.replace(words.find("{file}"), 6, kept);
        EXPECT_EQ(std::string(info.at("message").as_string()), words);
        // The damaged bytes live on under that name, whole.
        EXPECT_EQ(test::fileText(platform::dataDir() / kept).value_or(""), damaged);

        // Set again from the panel: it holds across the next relaunch, and
        // nothing is said about a file already dealt with.
        auto again = run(home, {msg("set2", "setRollReference", {{"photoId", roll.ids[0]}, {"syncExposure", 1}})});
        EXPECT_FALSE(again.replies["set2"].as_object().contains("error")) << json::write(again.replies["set2"]).value();
        auto checked = run(home, {msg("info2", "rollReferenceInfo", {{"photoId", roll.ids[3]}})});
        const bj::object& info2 = checked.replies["info2"].as_object();
        EXPECT_EQ(info2.at("active"), bj::value(true)) << json::write(info2).value();
        EXPECT_FALSE(info2.contains("unreadableFile")) << json::write(info2).value();
        EXPECT_EQ(test::fileText(platform::dataDir() / kept).value_or(""), damaged);
    }
}

// An emulsion profile whose stored film base no conversion can use (zeros,
// the file still well-formed): listed, marked damaged, so it can be seen and
// deleted; applying it is refused in words and changes nothing; a whole
// profile beside it applies as before.
TEST(RollDamagedReference, ADamagedEmulsionProfileIsListedAsSuchAndNeverApplied) {
    test::TempHome home;
    const ReferencedRoll roll = referencedRoll(home, "carrete6");
    auto cleared = run(home, {msg("clr", "clearRollReference", {{"photoId", roll.ids[0]}}),
                              msg("s1", "saveEmulsionProfile", {{"photoId", roll.ids[0]}, {"name", "Dañado"}}),
                              msg("s2", "saveEmulsionProfile", {{"photoId", roll.ids[0]}, {"name", "Entero"}})});
    ASSERT_EQ(cleared.replies["clr"].at("cleared"), bj::value(true));
    const fs::path profiles = platform::dataDir() / "emulsion-profiles.json";
    auto file = json::parse(test::fileText(profiles).value_or(""));
    ASSERT_TRUE(file && file->is_array());
    for (auto& p : file->as_array())
        if (p.at("name").as_string() == "Dañado") p.as_object().at("analysis").as_object()["base"] = bj::array{0, 0, 0};
    const std::string damaged = *json::write(*file);
    test::putFile(profiles, damaged);

    auto relaunched = run(home, {msg("list", "listEmulsionProfiles"),
                                 msg("bad", "applyEmulsionProfile", {{"photoId", roll.ids[2]}, {"name", "Dañado"}}),
                                 msg("info", "rollReferenceInfo", {{"photoId", roll.ids[2]}})});
    EXPECT_EQ(json::write(relaunched.replies["list"]).value(),
              R"({"profiles":[{"name":"Dañado","syncExposure":false,"damaged":true},)"
              R"({"name":"Entero","syncExposure":false}]})");
    EXPECT_EQ(json::write(relaunched.replies["bad"]).value(), R"({"error":"profile_damaged"})");
    EXPECT_EQ(json::write(relaunched.replies["info"]).value(), R"({"active":false,"roll":"carrete6"})");
    EXPECT_EQ(test::fileText(profiles).value_or(""), damaged) << "the refusal rewrote the profiles";

    auto good = run(home, {msg("ok", "applyEmulsionProfile", {{"photoId", roll.ids[2]}, {"name", "Entero"}}),
                           msg("info2", "rollReferenceInfo", {{"photoId", roll.ids[2]}})});
    EXPECT_EQ(good.replies["ok"].at("profile").as_string(), "Entero") << json::write(good.replies["ok"]).value();
    EXPECT_EQ(good.replies["info2"].at("active"), bj::value(true));
}

// A stored reference and a profile that do not decode at all (a film base
// that is text, a number no float holds) beside whole ones: the first
// relaunch keeps the whole ones, writes them back at once and says the bad
// ones damaged, as a damaged base is said; the next relaunches find the
// same, and the file's first bytes stay kept whole under their second name.
TEST(RollDamagedReference, EntriesThatDoNotDecodeAreSaidDamagedAndTheWholeOnesOutlastRelaunches) {
    test::TempHome home;
    const ReferencedRoll roll = referencedRoll(home, "carrete6");
    auto prepared = run(home, {msg("asg", "asignarCarrete", {{"ids", bj::array{roll.ids[5].c_str()}}, {"roll", "otro"}}),
                               msg("s", "saveEmulsionProfile", {{"photoId", roll.ids[0]}, {"name", "Entero"}})});
    ASSERT_FALSE(prepared.replies["s"].as_object().contains("error")) << json::write(prepared.replies["s"]).value();

    const fs::path refs = platform::dataDir() / "roll-refs.json";
    const fs::path profiles = platform::dataDir() / "emulsion-profiles.json";
    auto refFile = json::parse(test::fileText(refs).value_or(""));
    auto profileFile = json::parse(test::fileText(profiles).value_or(""));
    ASSERT_TRUE(refFile && refFile->is_object() && profileFile && profileFile->is_array());
    bj::object otro = refFile->as_object().at("carrete6").as_object();
    otro["analysis"].as_object()["base"] = "x";
    refFile->as_object()["otro"] = otro;
    bj::object roto = profileFile->as_array().at(0).as_object();
    roto["name"] = "Roto";
    roto["analysis"].as_object()["base"] = bj::array{1e39, 0.5, 0.3};
    profileFile->as_array().push_back(roto);
    const std::string refsText = *json::write(*refFile), profilesText = *json::write(*profileFile);
    test::putFile(refs, refsText);
    test::putFile(profiles, profilesText);

    for (int launch = 0; launch < 3; ++launch) {
        SCOPED_TRACE("relaunch " + std::to_string(launch));
        auto r = run(home, {msg("good", "rollReferenceInfo", {{"photoId", roll.ids[3]}}),
                            msg("bad", "rollReferenceInfo", {{"photoId", roll.ids[5]}}),
                            msg("list", "listEmulsionProfiles")});
        const bj::object& good = r.replies["good"].as_object();
        EXPECT_EQ(good.at("active"), bj::value(true)) << json::write(good).value();
        EXPECT_EQ(good.at("refName").as_string(), "f0.png");
        const bj::object& bad = r.replies["bad"].as_object();
        EXPECT_EQ(bad.at("active"), bj::value(false)) << json::write(bad).value();
        EXPECT_EQ(bad.at("damaged"), bj::value(true)) << json::write(bad).value();
        EXPECT_EQ(bad.at("roll").as_string(), "otro");
        EXPECT_EQ(std::string(bad.at("message").as_string()), platform::orvNL(library::kDamagedReferenceText));
        EXPECT_EQ(json::write(r.replies["list"]).value(),
                  R"({"profiles":[{"name":"Entero","syncExposure":false},)"
                  R"({"name":"Roto","syncExposure":false,"damaged":true}]})");
        std::vector<std::string> aside;
        for (const auto& e : fs::directory_iterator(platform::dataDir()))
            if (e.path().filename().string().find(".corrupto-") != std::string::npos)
                aside.push_back(e.path().filename().string());
        std::sort(aside.begin(), aside.end());
        ASSERT_EQ(aside.size(), 2u);
        EXPECT_EQ(test::fileText(platform::dataDir() / aside[0]).value_or(""), profilesText);
        EXPECT_EQ(test::fileText(platform::dataDir() / aside[1]).value_or(""), refsText);
    }
}
