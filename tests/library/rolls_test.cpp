// The roll room on its own: which frames a roll's pooled colour is made of,
// how references are keyed, and how the three files load and write when they
// are missing, damaged, written from many threads or cannot be written.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/ImageProcessor.h"
#include "library/CatalogFile.h"
#include "library/rolls/Rolls.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"
#include "tests/support/roll_fixtures.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using test::rollAnalysis;

struct Frame {
    std::string roll = "r";
    std::string file;                       // "" : the record has no path
    bool exists = true;
    std::optional<float> medChroma = 0.2f;  // of the file's analysis
    bj::value filmStock = nullptr;          // null: key left out
    bool positive = false;
    bool damaged = false;                   // its stored analysis has a zero film base
};

// A catalog in a data folder of its own, an engine of its own and the rolls.
struct Room {
    test::TempHome home;
    fs::path data = home.dir("data");
    fs::path photos = home.dir("photos");
    test::PageLog page;
    test::LogLines syslog;
    engine::ImageProcessor engine;
    std::shared_ptr<library::Catalog> catalog;
    std::shared_ptr<library::Rolls> rolls;
    library::RollsOptions options;

    explicit Room(std::function<void(library::RollsOptions&)> tune = {}) {
        options.systemLog = syslog.sink();
        if (tune) tune(options);
    }
    // Writes catalog.json from `records`, then loads as the program starts.
    void start(const std::vector<library::PhotoRecord>& records = {}) {
        if (!records.empty()) test::putFile(data / "catalog.json", library::serializeRecords(records));
        library::CatalogOptions o;
        o.dataDir = data;
        o.callPage = page.caller();
        o.systemLog = syslog.sink();
        o.engine = &engine;
        catalog = std::make_shared<library::Catalog>(o);
        rolls = std::make_shared<library::Rolls>(catalog, engine, options);
        catalog->loadCatalogFromDisk();
    }
    // Records of `frames` (ids f0, f1, …), their files and their analyses.
    void startWith(const std::vector<Frame>& frames) {
        std::vector<library::PhotoRecord> records;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            library::PhotoRecord r{{"id", "f" + std::to_string(i)}, {"roll", f.roll}};
            if (!f.file.empty()) {
                const fs::path p = photos / f.file;
                r["path"] = p.string();
                if (f.exists) test::putFile(p, "x");
                engine::DensityAnalysis a = rollAnalysis(f.medChroma);
                if (f.damaged) a.base = {0, 0, 0};
                engine.storeFrozenDensityAnalysis(a, p.string());
            }
            if (!f.filmStock.is_null()) r["filmStock"] = f.filmStock;
            if (f.positive) r["isNegative"] = false;
            records.push_back(std::move(r));
        }
        start(records);
    }
    std::string fileOf(const std::string& name) { return test::fileText(data / name).value_or(""); }
    std::vector<fs::path> setAside(const std::string& name) {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(data))
            if (e.path().filename().string().rfind(name + ".corrupto-", 0) == 0) out.push_back(e.path());
        return out;
    }
    std::vector<std::string> failures() {
        std::vector<std::string> out;
        for (auto& [f, args] : page.take())
            if (f == "_orvGuardadoFallido") out.push_back(args);
        return out;
    }
};

std::vector<Frame> negatives(int n, const std::string& roll = "r") {
    std::vector<Frame> out;
    for (int i = 0; i < n; ++i) out.push_back({roll, "n" + std::to_string(i) + ".tif"});
    return out;
}

}  // namespace

TEST(RollColors, WhichFramesArePooled) {
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        std::int64_t fotogramas;
    };
    auto with = [](std::vector<Frame> base, std::vector<Frame> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    std::vector<Frame> missingTwo = negatives(5);
    missingTwo[1].exists = missingTwo[3].exists = false;
    std::vector<Frame> sharedFile = negatives(5);
    sharedFile[4].file = sharedFile[0].file;
    std::vector<Frame> lowChroma = negatives(5);
    lowChroma[2].medChroma = 0.02f;
    std::vector<Frame> noChroma = negatives(5);
    noChroma[2].medChroma = std::nullopt;
    std::vector<Frame> noPath = negatives(6);
    noPath[5].file = "";
    const Case cases[] = {
        {"four records are too few", negatives(4), 0},
        {"five with two files missing pool three: none", missingTwo, 0},
        {"two records of one file count twice, analysed once", sharedFile, 0},
        {"... and with a sixth record they pool five", with(sharedFile, {{"r", "n5.tif"}}), 5},
        {"median chroma 0.02 is left out", lowChroma, 0},
        {"no median chroma is kept", noChroma, 5},
        {"a record without a path counts but gives nothing", noPath, 5},
        {"positives and classic stocks never count",
         with(negatives(4), {{"r", "p.tif", true, 0.2f, nullptr, true}, {"r", "c.tif", true, 0.2f, "portra400"}}), 0},
        {"density stocks: generic, bw, densidad…, missing or not text",
         with(negatives(1), {{"r", "g.tif", true, 0.2f, "generic"}, {"r", "b.tif", true, 0.2f, "bw"},
                             {"r", "d.tif", true, 0.2f, "densidad-x"}, {"r", "t.tif", true, 0.2f, 7}}),
         5},
        {"the stored roll is compared exactly", with(negatives(4), {{" r", "s.tif"}}), 0},
    };
    for (const auto& c : cases) {
        Room room;
        room.startWith(c.frames);
        room.engine.setRollColor(engine::PooledColor{1, 1, engine::FloatRows(3, std::vector<float>(12)), 9}, "r");
        EXPECT_EQ(room.rolls->recalcRollColor("r"), c.fotogramas) << c.what;
        EXPECT_EQ(room.engine.rollColorForRoll("r").has_value(), c.fotogramas > 0) << c.what;
        auto file = json::parse(room.fileOf("roll-colors.json"));
        ASSERT_TRUE(file && file->is_object()) << c.what;
        EXPECT_EQ(file->as_object().contains("r"), c.fotogramas > 0) << c.what;
    }
}

// The page's reply says why a roll got no colour, in words it can turn
// into the photographer's language.
TEST(RollColors, TheReplySaysWhyARollHasNoColour) {
    std::vector<Frame> missingTwo = negatives(5);
    missingTwo[1].exists = missingTwo[3].exists = false;
    std::vector<Frame> halfDamaged = negatives(8);
    for (int i : {0, 2, 5, 7}) halfDamaged[std::size_t(i)].damaged = true;
    const struct {
        const char* what;
        std::vector<Frame> frames;
        const char* roll;
        const char* reply;
    } cases[] = {
        {"five frames pool", negatives(5), "r", R"({"fotogramas":5})"},
        {"four frames are too few", negatives(4), "r",
         R"({"fotogramas":0,"motivo":"pocos_fotogramas","negativos":4,"minimo":5})"},
        {"no frame at all", negatives(3, "otro"), "r",
         R"({"fotogramas":0,"motivo":"pocos_fotogramas","negativos":0,"minimo":5})"},
        {"five frames, two files missing", missingTwo, "r",
         R"({"fotogramas":0,"motivo":"pocos_legibles","negativos":5,"legibles":3,"minimo":5})"},
        {"no roll", negatives(5), "", R"({"fotogramas":0,"motivo":"sin_carrete"})"},
        // Counted by the rule the pooling itself applies.
        {"eight frames, four analyses damaged", halfDamaged, "r",
         R"({"fotogramas":0,"motivo":"pocos_legibles","negativos":8,"legibles":4,"minimo":5})"},
    };
    for (const auto& c : cases) {
        Room room;
        room.startWith(c.frames);
        EXPECT_EQ(json::write(room.rolls->recalcRollColorReply(c.roll)).value(), c.reply) << c.what;
    }
}

TEST(RollColors, EmptyRollRecomputesNothingButRewritesTheFile) {
    Room room;
    room.startWith(negatives(5));
    room.engine.setRollColor(engine::PooledColor{1, 1, engine::FloatRows(3, std::vector<float>(12)), 9}, "r");
    EXPECT_EQ(room.rolls->recalcRollColor(""), 0);
    EXPECT_TRUE(room.engine.rollColorForRoll("r"));  // untouched: colours change only when recomputed
    EXPECT_EQ(test::modeOf(room.data / "roll-colors.json"), 0600u);
    EXPECT_TRUE(json::parse(room.fileOf("roll-colors.json"))->as_object().contains("r"));
}

TEST(RollReferences, KeyedByTheTrimmedRollAndReachingTheExactOnes) {
    Room room;
    auto frames = negatives(3, "r1");
    frames[0].roll = " \tr1 ";
    frames[2].roll = "r1\n";  // line breaks are not trimmed
    room.startWith(frames);
    auto reply = room.rolls->setRollReference("f0", false);
    EXPECT_EQ(*json::write(reply), R"({"roll":"r1","refName":"n0.tif","syncExposure":false,"ids":["f1"]})");
    EXPECT_TRUE(room.engine.rollReferenceForRoll("r1"));
    EXPECT_EQ(*json::write(room.rolls->rollReferenceInfo("f2")), R"({"active":false,"roll":"r1\n"})");
    EXPECT_EQ(room.rolls->rollReferenceInfo("f1").at("refPhotoId").as_string(), "f0");

    // A reference measured with a non-finite number is refused, never stored.
    engine::DensityAnalysis bad = rollAnalysis(0.2f);
    bad.wp = NAN;
    room.engine.storeFrozenDensityAnalysis(bad, (room.photos / "n1.tif").string());
    EXPECT_EQ(*json::write(room.rolls->setRollReference("f1", true)), R"({"error":"analysis_failed"})");
    EXPECT_EQ(room.engine.rollReferenceForRoll("r1")->refPhotoId, "f0");
    // So is one no conversion could use: a film base that passes no light.
    bad = rollAnalysis(0.2f);
    bad.base = {0, 0, 0};
    room.engine.storeFrozenDensityAnalysis(bad, (room.photos / "n1.tif").string());
    EXPECT_EQ(*json::write(room.rolls->setRollReference("f1", true)), R"({"error":"analysis_failed"})");
    EXPECT_EQ(room.engine.rollReferenceForRoll("r1")->refPhotoId, "f0");

    EXPECT_EQ(room.rolls->clearRollReference("f1").at("cleared"), bj::value(true));
    room.rolls->flush();
    EXPECT_EQ(room.fileOf("roll-refs.json"), "{}");
    EXPECT_EQ(*json::write(room.rolls->clearRollReference("f1")), R"({"error":"no_reference"})");
}

// A stored reference no conversion can use (written by hand, or damaged on
// disk) loads as it is: no conversion of its roll uses it, it is reported
// damaged in words, and the file keeps it while other rolls change, until
// the photographer sets another or removes it.
TEST(RollReferences, ADamagedStoredReferenceIsLeftOutSaidAndKept) {
    Room room;
    engine::DensityAnalysis zero = rollAnalysis(0.1f);
    zero.base = {0, 0, 0};
    const bj::value damaged = engine::RollReference{zero, true, "f0", "n0.tif"}.toJson();
    const bj::object refs{{"r", damaged}};
    test::putFile(room.data / "roll-refs.json", *json::write(refs));
    auto frames = negatives(3, "r");
    frames.push_back({"r2", "m0.tif"});
    room.startWith(frames);
    const std::string path = (room.photos / "n1.tif").string();
    ASSERT_EQ(room.engine.rollOf(path), std::optional<std::string>("r"));
    EXPECT_FALSE(room.engine.rollReference(path));
    EXPECT_TRUE(room.engine.rollReferenceForRoll("r"));
    const bj::object info = room.rolls->rollReferenceInfo("f1");
    EXPECT_EQ(info.at("active"), bj::value(false));
    EXPECT_EQ(info.at("damaged"), bj::value(true));
    EXPECT_EQ(info.at("refPhotoId").as_string(), "f0");
    EXPECT_EQ(std::string(info.at("message").as_string()), platform::orvNL(library::kDamagedReferenceText));
    EXPECT_TRUE(room.setAside("roll-refs").empty());

    // Another roll's reference is written; this one stays as it was.
    ASSERT_FALSE(room.rolls->setRollReference("f3", false).contains("error"));
    room.rolls->flush();
    auto file = json::parse(room.fileOf("roll-refs.json"));
    ASSERT_TRUE(file && file->is_object());
    EXPECT_EQ(file->at("r"), damaged);
    EXPECT_TRUE(file->as_object().contains("r2"));

    // Removed: gone from the engine and the file.
    EXPECT_EQ(room.rolls->clearRollReference("f1").at("cleared"), bj::value(true));
    room.rolls->flush();
    EXPECT_FALSE(json::parse(room.fileOf("roll-refs.json"))->as_object().contains("r"));
}

TEST(RollStores, MissingBrokenAndPartlyBrokenFiles) {
    const std::string good = *json::write(engine::RollReference{rollAnalysis(0.1f), true, "f0", "a.tif"}.toJson());
    const std::string goodColor =
        *json::write(engine::PooledColor{2, 0.5f, engine::FloatRows(3, std::vector<float>(12)), 6}.toJson());
    const std::string goodProfile = *json::write(engine::EmulsionProfile{"Gold", rollAnalysis(0.1f), false}.toJson());
    struct Case {
        const char* what;
        std::string refs, colors, profiles;  // "" : no file
        std::size_t refsLoaded, colorsLoaded, profilesLoaded;
        bool setAside;
    };
    const Case cases[] = {
        {"missing", "", "", "", 0, 0, 0, false},
        {"whole", "{\"a\":" + good + "}", "{\"a\":" + goodColor + "}", "[" + goodProfile + "]", 1, 1, 1, false},
        {"not JSON", "{\"a\":", "nope", "[", 0, 0, 0, true},
        {"of the wrong kind", "[]", "[" + goodColor + "]", "{}", 0, 0, 0, true},
        // the reference and the profile that do not decode are kept as
        // damaged ones; the colour is left out
        {"one bad entry", "{\"a\":" + good + ",\"b\":{\"syncExposure\":1},\"c\":" + good + "}",
         "{\"a\":" + goodColor + ",\"b\":{}}", "[" + goodProfile + ",{\"name\":3}," + goodProfile + "]", 3, 1, 3, true},
        // The reader would keep one of the two; the file is damaged instead.
        {"a key named twice", "{\"a\":" + good + ",\"a\":" + good + "}", "{\"a\":" + goodColor + ",\"a\":{}}",
         "[{\"name\":\"Other\"," + goodProfile.substr(1) + "]", 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        Room room;
        if (!c.refs.empty()) test::putFile(room.data / "roll-refs.json", c.refs);
        if (!c.colors.empty()) test::putFile(room.data / "roll-colors.json", c.colors);
        if (!c.profiles.empty()) test::putFile(room.data / "emulsion-profiles.json", c.profiles);
        room.start();  // no catalog.json: the stores load all the same
        EXPECT_EQ(room.engine.allRollRefs().size(), c.refsLoaded) << c.what;
        EXPECT_EQ(room.engine.allRollColors().size(), c.colorsLoaded) << c.what;
        EXPECT_EQ(room.rolls->emulsionProfiles().size(), c.profilesLoaded) << c.what;
        for (const char* name : {"roll-refs.json", "roll-colors.json", "emulsion-profiles.json"}) {
            EXPECT_EQ(room.setAside(name).size(), c.setAside ? 1u : 0u) << c.what << " " << name;
            const std::string store = std::string(name).substr(0, std::string(name).find('.'));
            EXPECT_FALSE(room.rolls->writesRefused(store)) << c.what << " " << name;
        }
        if (c.setAside) {
            EXPECT_TRUE(room.syslog.has("ROLL-REFS: ")) << c.what;
            // The damaged text is kept whole in the set-aside copy.
            EXPECT_EQ(*test::fileText(room.setAside("roll-refs.json")[0]), c.refs);
        }
        // What loaded is what the next save writes.
        room.rolls->saveRollRefs();
        room.rolls->saveEmulsionProfiles();
        room.rolls->flush();
        EXPECT_EQ(json::parse(room.fileOf("roll-refs.json"))->as_object().size(), c.refsLoaded) << c.what;
        EXPECT_EQ(json::parse(room.fileOf("emulsion-profiles.json"))->as_array().size(), c.profilesLoaded) << c.what;
        EXPECT_TRUE(room.failures().empty()) << c.what;
    }
}

// One launch after another on the same data folder, as the program starts.
struct Launch {
    test::PageLog page;
    test::LogLines syslog;
    engine::ImageProcessor engine;
    std::shared_ptr<library::Catalog> catalog;
    std::shared_ptr<library::Rolls> rolls;
    explicit Launch(const fs::path& data) {
        library::CatalogOptions o;
        o.dataDir = data;
        o.callPage = page.caller();
        o.systemLog = syslog.sink();
        o.engine = &engine;
        catalog = std::make_shared<library::Catalog>(o);
        library::RollsOptions ro;
        ro.systemLog = syslog.sink();
        rolls = std::make_shared<library::Rolls>(catalog, engine, ro);
        catalog->loadCatalogFromDisk();
    }
    ~Launch() { rolls->flush(); }
};

// A reference or a profile that does not decode, beside whole ones: the
// file is set aside once, the whole ones are written back at once and
// outlast the next launches, and the one that does not decode is kept as a
// damaged one, said as any damaged one is (the roll's reference damaged in
// words, the profile listed as damaged), launch after launch.
TEST(RollStores, GoodEntriesBesideOneThatDoesNotDecodeOutlastTheNextLaunches) {
    const bj::value goodRef = engine::RollReference{rollAnalysis(0.1f), true, "g0", "g0.tif"}.toJson();
    const bj::value goodProfile = engine::EmulsionProfile{"Gold", rollAnalysis(0.1f), false}.toJson();
    using Damage = std::function<void(bj::object&)>;
    const auto inAnalysis = [](const char* key, bj::value v) -> Damage {
        return [key, v](bj::object& o) { o["analysis"].as_object()[key] = v; };
    };
    struct Case {
        const char* what;
        Damage damage;            // done to a copy of a whole entry
        std::string profileName;  // the damaged profile as listed
        std::string refName;      // the damaged reference's frame as said
        bool syncKept;            // the damaged profile's syncExposure still read
    };
    const Case cases[] = {
        {"a base of text", inAnalysis("base", "x"), "Roto", "b0.tif", true},
        {"a number no float holds", inAnalysis("base", bj::array{1e39, 0.5, 0.3}), "Roto", "b0.tif", true},
        {"a missing member", [](bj::object& o) { o.erase("syncExposure"); }, "Roto", "b0.tif", false},
        {"a curve point of text", inAnalysis("ctrlX", bj::array{bj::array{0, "x"}, bj::array{0, 1}, bj::array{0, 1}}),
         "Roto", "b0.tif", true},
        {"no name and no frame", [](bj::object& o) { o.erase("name"); o.erase("refName"); },
         "#2", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        const fs::path data = home.dir("data");
        const std::vector<library::PhotoRecord> records{library::PhotoRecord{{"id", "g0"}, {"roll", "bueno"}},
                                                        library::PhotoRecord{{"id", "b0"}, {"roll", "malo"}}};
        test::putFile(data / "catalog.json", library::serializeRecords(records));
        bj::object badRef = engine::RollReference{rollAnalysis(0.2f), false, "b0", "b0.tif"}.toJson().as_object();
        bj::object badProfile = engine::EmulsionProfile{"Roto", rollAnalysis(0.2f), true}.toJson().as_object();
        c.damage(badRef);
        c.damage(badProfile);
        ASSERT_FALSE(engine::RollReference::fromJson(badRef));
        ASSERT_FALSE(engine::EmulsionProfile::fromJson(badProfile));
        const std::string refsText = *json::write(bj::object{{"bueno", goodRef}, {"malo", badRef}});
        const std::string profilesText = *json::write(bj::array{goodProfile, badProfile});
        test::putFile(data / "roll-refs.json", refsText);
        test::putFile(data / "emulsion-profiles.json", profilesText);

        for (int launch = 0; launch < 3; ++launch) {
            SCOPED_TRACE("launch " + std::to_string(launch));
            Launch l(data);
            const auto good = l.engine.rollReferenceForRoll("bueno");
            ASSERT_TRUE(good);
            EXPECT_EQ(good->toJson(), goodRef);
            EXPECT_EQ(l.rolls->rollReferenceInfo("g0").at("active"), bj::value(true));

            const bj::object info = l.rolls->rollReferenceInfo("b0");
            EXPECT_EQ(info.at("active"), bj::value(false)) << json::write(info).value();
            EXPECT_EQ(info.at("damaged"), bj::value(true)) << json::write(info).value();
            EXPECT_EQ(std::string(info.at("refName").as_string()), c.refName);
            EXPECT_EQ(std::string(info.at("message").as_string()), platform::orvNL(library::kDamagedReferenceText));

            const std::string listed =
                *json::write(bj::object{{"profiles", bj::array{{{"name", "Gold"}, {"syncExposure", false}},
                                                               {{"name", c.profileName},
                                                                {"syncExposure", c.syncKept},
                                                                {"damaged", true}}}}});
            EXPECT_EQ(*json::write(l.rolls->listEmulsionProfiles()), listed);
            EXPECT_EQ(l.rolls->applyEmulsionProfile(c.profileName, "g0", std::nullopt).at("error"),
                      bj::value("profile_damaged"));

            // Set aside once, whole, by the first launch, which says so.
            std::vector<std::string> aside;
            for (const auto& e : fs::directory_iterator(data))
                if (e.path().filename().string().find(".corrupto-") != std::string::npos)
                    aside.push_back(e.path().filename().string());
            std::sort(aside.begin(), aside.end());
            ASSERT_EQ(aside.size(), 2u);
            EXPECT_EQ(test::fileText(data / aside[0]), profilesText);
            EXPECT_EQ(test::fileText(data / aside[1]), refsText);
            EXPECT_EQ(l.syslog.has("ROLL-REFS: 1 entradas no se pudieron leer"), launch == 0);
            EXPECT_EQ(l.syslog.has("EMULSION-PROFILES: 1 entradas no se pudieron leer"), launch == 0);
            // Said as damaged, not as a file that could not be read.
            EXPECT_FALSE(info.contains("unreadableFile"));
        }
    }
}

// A roll is named after a folder and a reference after its frame's file:
// names that are not UTF-8, raw or escaped as our writer escapes them, come
// back byte for byte from each store's next save.
TEST(RollStores, NamesThatAreNotUtf8KeepTheirBytes) {
    for (const std::string byte : {"\xE9", "\\udce9"}) {
        SCOPED_TRACE(byte);
        auto withByte = [&](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, byte);
            return text;
        };
        const std::string ref =
            *json::write(engine::RollReference{rollAnalysis(0.1f), true, "f0", "lat@.tif"}.toJson());
        const std::string color =
            *json::write(engine::PooledColor{2, 0.5f, engine::FloatRows(3, std::vector<float>(12)), 6}.toJson());
        const std::string profile = *json::write(engine::EmulsionProfile{"Gold@", rollAnalysis(0.1f), false}.toJson());
        Room room;
        test::putFile(room.data / "roll-refs.json", withByte("{\"R@\":" + ref + "}"));
        test::putFile(room.data / "roll-colors.json", withByte("{\"R@\":" + color + "}"));
        test::putFile(room.data / "emulsion-profiles.json", withByte("[" + profile + "]"));
        room.start();
        ASSERT_TRUE(room.engine.rollReferenceForRoll("R\xE9"));
        EXPECT_EQ(room.engine.rollReferenceForRoll("R\xE9")->refName, "lat\xE9.tif");
        EXPECT_TRUE(room.engine.rollColorForRoll("R\xE9"));
        ASSERT_EQ(room.rolls->emulsionProfiles().size(), 1u);
        EXPECT_EQ(room.rolls->emulsionProfiles()[0].name, "Gold\xE9");

        room.rolls->saveRollRefs();
        room.rolls->saveRollColors();
        room.rolls->saveEmulsionProfiles();
        room.rolls->flush();
        for (const char* name : {"roll-refs.json", "roll-colors.json", "emulsion-profiles.json"})
            EXPECT_NE(room.fileOf(name).find("\\udce9"), std::string::npos) << name;
        auto refs = json::parse(room.fileOf("roll-refs.json"));
        ASSERT_TRUE(refs && refs->as_object().contains("R\xE9"));
        EXPECT_EQ(refs->at("R\xE9").at("refName"), "lat\xE9.tif");
        auto colors = json::parse(room.fileOf("roll-colors.json"));
        ASSERT_TRUE(colors);
        EXPECT_TRUE(colors->as_object().contains("R\xE9"));
        auto profiles = json::parse(room.fileOf("emulsion-profiles.json"));
        ASSERT_TRUE(profiles);
        EXPECT_EQ(profiles->at(0).at("name"), "Gold\xE9");
        EXPECT_TRUE(room.setAside("roll-refs.json").empty());
        EXPECT_TRUE(room.failures().empty());
    }
}

TEST(RollStores, AStoreWhoseDamagedFileCannotBeSetAsideRefusesWrites) {
    Room room([](library::RollsOptions& o) {
        o.setAside = [](const fs::path&, const std::string&) -> std::optional<fs::path> { return std::nullopt; };
    });
    test::putFile(room.data / "roll-refs.json", "{broken");
    room.start();
    EXPECT_TRUE(room.rolls->writesRefused("roll-refs"));
    EXPECT_FALSE(room.rolls->writesRefused("roll-colors"));
    room.engine.setRollReference(engine::RollReference{rollAnalysis(0.1f), false, "x", "x"}, "r");
    room.rolls->saveRollRefs();
    room.rolls->saveRollColors();
    room.rolls->flush();
    EXPECT_EQ(room.fileOf("roll-refs.json"), "{broken");
    EXPECT_EQ(room.fileOf("roll-colors.json"), "{}");
    auto failures = room.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("[\"roll-refs: ", 0), 0u) << failures[0];
}

TEST(RollStores, FailedWritesAndNumbersThatCannotBeWritten) {
    Room room([](library::RollsOptions& o) {
        o.writeFile = [](const fs::path& p, std::string_view bytes) {
            if (p.filename() == "roll-refs.json") return platform::WriteResult{false, "disco lleno"};
            return platform::writeFileAtomic(p, bytes);
        };
    });
    room.start();
    room.engine.setRollReference(engine::RollReference{rollAnalysis(0.1f), false, "x", "x"}, "r");
    room.rolls->saveRollRefs();
    room.rolls->flush();
    EXPECT_TRUE(room.syslog.has("ROLL-REFS: ERROR guardando: disco lleno"));
    EXPECT_EQ(room.failures(), (std::vector<std::string>{
                                  R"(["roll-refs: disco lleno",{"es":"roll-refs: disco lleno","en":"roll-refs: disco lleno"}])"}));
    EXPECT_FALSE(fs::exists(room.data / "roll-refs.json"));

    // A colour holding NaN (never made by a recalculation) fails loudly.
    room.engine.setRollColor(engine::PooledColor{NAN, 1, engine::FloatRows(3, std::vector<float>(12)), 5}, "r");
    room.rolls->saveRollColors();
    room.rolls->flush();
    EXPECT_TRUE(room.syslog.has("ROLL-COLORS: ERROR guardando: "));
    auto failures = room.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("[\"roll-colors: ", 0), 0u);

    // A good write after a failure tells the page once.
    room.engine.setRollColor(std::nullopt, "r");
    room.rolls->saveRollColors();
    room.rolls->saveEmulsionProfiles();
    room.rolls->flush();
    room.rolls->saveRollColors();
    room.rolls->flush();
    std::vector<std::string> told;
    for (auto& [f, args] : room.page.take()) told.push_back(f);
    EXPECT_EQ(told, (std::vector<std::string>{"_orvGuardadoOK"}));
}

TEST(RollStores, ManyWritersEndWithTheNewestStore) {
    Room room;
    room.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string roll = "t" + std::to_string(t) + "-" + std::to_string(i % 7);
                if (i % 5 == 4) room.engine.setRollReference(std::nullopt, roll);
                else room.engine.setRollReference(engine::RollReference{rollAnalysis(float(i) / 100), i % 2 == 0, roll, roll}, roll);
                room.rolls->saveRollRefs();
            }
        });
    for (auto& t : threads) t.join();
    room.rolls->flush();
    auto file = json::parse(room.fileOf("roll-refs.json"));
    ASSERT_TRUE(file);
    EXPECT_EQ(engine::rollRefsFromJson(*file), room.engine.allRollRefs());
    EXPECT_EQ(test::modeOf(room.data / "roll-refs.json"), 0600u);
}

// Saves reuse each roll's text while its reference is unchanged; every way a
// reference changes must still reach the file: one roll set again, the whole
// map replaced under the same names, a reference that could not be written
// and then could, a roll removed, one removed while another is added (the
// count unchanged), and several set again around one kept. The file stays
// compact JSON as the writer makes it.
TEST(RollStores, EveryChangedReferenceReachesTheFile) {
    Room room;
    room.start();
    auto ref = [](float red) { return engine::RollReference{rollAnalysis(0.1f, red), false, "id", "f.tif"}; };
    auto fileMatchesEngine = [&](const char* what) {
        room.rolls->saveRollRefs();
        room.rolls->flush();
        const std::string text = room.fileOf("roll-refs.json");
        auto file = json::parse(text);
        ASSERT_TRUE(file) << what;
        EXPECT_EQ(engine::rollRefsFromJson(*file), room.engine.allRollRefs()) << what;
        EXPECT_EQ(*json::write(*file), text) << what;
    };
    room.engine.setRollReference(ref(0.5f), "a");
    room.engine.setRollReference(ref(0.6f), "b");
    fileMatchesEngine("first save");
    room.engine.setRollReference(ref(0.7f), "a");
    fileMatchesEngine("one roll set again");
    room.engine.setRollRefs({{"a", ref(0.2f)}, {"b", ref(0.3f)}});
    fileMatchesEngine("the whole map replaced");

    room.engine.setRollReference(engine::RollReference{rollAnalysis(NAN), false, "id", "f.tif"}, "b");
    room.rolls->saveRollRefs();
    room.rolls->flush();
    EXPECT_TRUE(room.syslog.has("ROLL-REFS: ERROR guardando: "));
    EXPECT_EQ(engine::rollRefsFromJson(*json::parse(room.fileOf("roll-refs.json"))),
              (engine::RollRefMap{{"a", ref(0.2f)}, {"b", ref(0.3f)}}))
        << "a failed save leaves the last file";
    room.engine.setRollReference(ref(0.9f), "b");
    fileMatchesEngine("the unwritable reference replaced");
    room.engine.setRollReference(std::nullopt, "a");
    fileMatchesEngine("a roll removed");
    EXPECT_EQ(room.engine.allRollRefs().size(), 1u);
    room.engine.setRollReference(ref(0.4f), "c");
    fileMatchesEngine("a roll added");
    room.engine.setRollReference(std::nullopt, "b");
    room.engine.setRollReference(ref(0.3f), "d");
    fileMatchesEngine("one roll removed and another added");
    EXPECT_EQ(room.fileOf("roll-refs.json").find("\"b\""), std::string::npos);
    room.engine.setRollReference(ref(0.25f), "e");
    fileMatchesEngine("a third roll");
    room.engine.setRollReference(ref(0.45f), "c");
    room.engine.setRollReference(engine::RollReference{rollAnalysis(0.1f, 0.35f), true, "otro id", "otro.tif"}, "e");
    fileMatchesEngine("two of three rolls set again, one longer");
    room.engine.setRollReference(std::nullopt, "e");
    fileMatchesEngine("the last roll removed");
    room.engine.setRollRefs({});
    fileMatchesEngine("every roll removed");
    EXPECT_EQ(room.fileOf("roll-refs.json"), "{}");
}

TEST(RollStores, LoadersSeeTheWholeCatalogAndTheRollLookup) {
    Room room;
    std::size_t seen = 0;
    std::optional<std::string> roll;
    test::putFile(room.photos / "a.tif", "x");
    const std::string path = (room.photos / "a.tif").string();
    const std::vector<library::PhotoRecord> records{library::PhotoRecord{{"id", "a"}, {"path", path}, {"roll", "R"}}};
    test::putFile(room.data / "catalog.json", library::serializeRecords(records));
    library::CatalogOptions o;
    o.dataDir = room.data;
    o.engine = &room.engine;
    auto catalog = std::make_shared<library::Catalog>(o);
    catalog->addStoreLoader([&] {
        seen = catalog->store().size();
        roll = room.engine.rollOf(path);
    });
    catalog->loadCatalogFromDisk();
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(roll, "R");
}

TEST(EmulsionProfiles, FileOrderAtStartSortedAfterASave) {
    Room room;
    const auto profile = [](const char* name) {
        return engine::EmulsionProfile{name, rollAnalysis(0.1f), false}.toJson();
    };
    test::putFile(room.data / "emulsion-profiles.json", *json::write(bj::array{profile("b"), profile("A"), profile("Ä")}));
    room.startWith(negatives(1));
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& p : room.rolls->emulsionProfiles()) out.push_back(p.name);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "A", "Ä"}));
    // "a" + combining diaeresis is the same name as "Ä": replaced, new spelling kept.
    EXPECT_EQ(*json::write(room.rolls->saveEmulsionProfile("f0", "a\u0308", true)), "{\"name\":\"a\u0308\",\"count\":3}");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "b", "a\u0308"}));
}

// A damaged profile kept beside a whole one of the same name (a file that
// lost one of two entries): the whole one is applied by that name, and the
// page's deletion of the one it lists as damaged removes only that one,
// launch after launch.
TEST(EmulsionProfiles, ADamagedProfileNeverHidesAWholeOneOfItsName) {
    const bj::value whole = engine::EmulsionProfile{"Gold", rollAnalysis(0.1f), true}.toJson();
    struct Case {
        const char* what;
        bj::array file;
    };
    const Case cases[] = {
        {"damaged listed first", bj::array{{{"name", "gold"}, {"syncExposure", false}}, whole}},
        {"damaged listed last", bj::array{whole, {{"name", "GOLD"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Room room;
        test::putFile(room.data / "emulsion-profiles.json", *json::write(c.file));
        room.startWith(negatives(1));
        ASSERT_EQ(room.rolls->emulsionProfiles().size(), 2u);

        const bj::object applied = room.rolls->applyEmulsionProfile("Gold", "f0", std::nullopt);
        ASSERT_FALSE(applied.contains("error")) << json::write(applied).value();
        EXPECT_EQ(applied.at("profile"), bj::value("Gold"));
        EXPECT_EQ(applied.at("syncExposure"), bj::value(true));
        const auto ref = room.engine.rollReferenceForRoll("r");
        ASSERT_TRUE(ref);
        EXPECT_TRUE(ref->analysis.convertible());
        EXPECT_EQ(ref->refPhotoId, "profile:Gold");

        // Deleting the damaged one, as the page names it, leaves the whole one.
        EXPECT_EQ(*json::write(room.rolls->deleteEmulsionProfile("gold", true)), R"({"deleted":true,"count":1})");
        room.rolls->flush();
        auto file = json::parse(room.fileOf("emulsion-profiles.json"));
        ASSERT_TRUE(file && file->is_array());
        EXPECT_EQ(file->as_array(), bj::array{whole});
        EXPECT_FALSE(room.rolls->applyEmulsionProfile("gold", "f0", false).contains("error"));
        // Only damaged ones of a name that has none: nothing goes.
        EXPECT_EQ(*json::write(room.rolls->deleteEmulsionProfile("Gold", true)), R"({"deleted":true,"count":1})");
        // Without saying which, every profile of the name goes.
        EXPECT_EQ(*json::write(room.rolls->deleteEmulsionProfile("GOLD")), R"({"deleted":true,"count":0})");
        EXPECT_EQ(room.rolls->applyEmulsionProfile("Gold", "f0", std::nullopt).at("error"), bj::value("no_profile"));
    }

    // A damaged one alone is still said to be damaged, and deleting the
    // whole ones of its name leaves it listed.
    Room room;
    test::putFile(room.data / "emulsion-profiles.json", *json::write(bj::array{{{"name", "Gold"}}}));
    room.startWith(negatives(1));
    EXPECT_EQ(room.rolls->applyEmulsionProfile("Gold", "f0", std::nullopt).at("error"), bj::value("profile_damaged"));
    EXPECT_EQ(*json::write(room.rolls->deleteEmulsionProfile("Gold", false)), R"({"deleted":true,"count":1})");
}
