// The roll actions through the bridge with the real action groups and a data
// folder of the test's own: a roll imported, its colour pooled, one frame
// made its reference, kept across a relaunch and removed; the error codes,
// the profiles, the conversion settings and frame, and assigning a roll.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bridge/AppBridge.h"
#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "library/thumbnails/ThumbnailJobs.h"
#include "platform/prefs.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/queues.h"
#include "tests/bridge/RecordingSink.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/roll_fixtures.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;

// One launch of the program: a bridge on a recording page.
struct Launch {
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    std::shared_ptr<bridge::AppBridge> bridge;
    int next = 0;

    Launch() {
        // A new process starts with empty roll stores.
        auto& e = engine::ImageProcessor::shared();
        e.setRollRefs({});
        e.setRollColors({});
        e.clearPreviewCache();
        bridge = bridge::AppBridge::create(sink, {.host = std::make_shared<bridge::StubHost>()});
        bridge->runStartup();
    }
    ~Launch() {
        platform::GlobalQueue::shared().waitIdle();
        bridge->runQuit();
    }
    std::string send(const std::string& action, bj::object params = {}) {
        const std::string id = "c" + std::to_string(next++);
        params["callbackId"] = id;
        params["action"] = action;
        bridge->receiveText(*json::write(params));
        platform::mainqueue::runUntil([&] { return replyOf(id).has_value(); });
        return *replyOf(id);
    }
    bj::object sendObj(const std::string& action, bj::object params = {}) {
        auto v = json::parse(send(action, std::move(params)));
        return v && v->is_object() ? v->get_object() : bj::object{};
    }
    std::optional<std::string> replyOf(const std::string& id) {
        auto got = sink->repliesFor(id);
        if (got.empty()) return std::nullopt;
        return got.front().json;
    }
};

fs::path dataFile(const std::string& name) { return platform::dataDir() / name; }

// Imports `frames` negatives of one folder (the roll is the folder's name);
// gives the new ids in order.
std::vector<std::string> importRoll(Launch& app, const fs::path& dir, const std::vector<test::RollFrame>& frames) {
    bj::array paths;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        fs::path p = dir / ("f" + std::to_string(i) + ".png");
        test::writePng(p, test::colourNegative(240, 160, frames[i]), 16);
        paths.emplace_back(p.string());
    }
    auto reply = app.sendObj("importForcePaths", {{"paths", paths}, {"modo", "neg"}});
    std::vector<std::string> ids;
    for (const auto& r : reply.at("files").as_array()) ids.emplace_back(r.at("id").as_string());
    return ids;
}

bj::object record(Launch& app, const std::string& id) {
    const bj::object listing = app.sendObj("getCatalog");
    for (const auto& r : listing.at("photos").as_array())
        if (r.at("id").as_string() == id) return r.as_object();
    return {};
}

}  // namespace

TEST(RollActions, ErrorCodesComeInTheirOrder) {
    test::TempHome home;
    Launch app;
    const fs::path dir = home.dir("errores");
    auto ids = importRoll(app, dir, {{1}, {2}});
    ASSERT_EQ(ids.size(), 2u);
    auto meta = [&](const std::string& id, const char* field, bj::value value) {
        app.bridge->service<library::Catalog>()->store().write(id, [&](library::PhotoRecord& r) { r[field] = value; });
    };
    // A second record without a roll, a classic positive, a missing original.
    const std::string classic = ids[1];
    meta(classic, "filmStock", "portra400");
    meta(classic, "isNegative", false);

    struct Case { const char* action; bj::object params; const char* reply; };
    const Case cases[] = {
        {"setRollReference", {{"photoId", "nope"}}, R"({"error":"not_found"})"},
        {"setRollReference", {{"photoId", classic}}, R"({"error":"not_density"})"},  // positive too, stock first
        {"clearRollReference", {{"photoId", ids[0]}}, R"({"error":"no_reference"})"},
        {"clearRollReference", {{"photoId", "nope"}}, R"({"error":"not_found"})"},
        {"rollReferenceInfo", {{"photoId", "nope"}}, R"({"error":"not_found"})"},
        {"rollReferenceInfo", {{"photoId", ids[0]}}, R"({"active":false,"roll":"errores"})"},
        {"saveEmulsionProfile", {{"photoId", "nope"}, {"name", ""}}, R"({"error":"not_found"})"},  // before the name
        {"saveEmulsionProfile", {{"photoId", ids[0]}, {"name", " \t\n"}}, R"({"error":"no_name"})"},
        {"saveEmulsionProfile", {{"photoId", classic}, {"name", "P"}}, R"({"error":"not_density"})"},
        {"applyEmulsionProfile", {{"photoId", "nope"}, {"name", "x"}}, R"({"error":"not_found"})"},
        {"applyEmulsionProfile", {{"photoId", ids[0]}, {"name", "x"}}, R"({"error":"no_profile"})"},
        {"setConvParams", {{"photoId", "nope"}, {"exposure", 1}}, R"({"error":"not_found"})"},
        {"asignarCarrete", {{"ids", bj::array{ids[0]}}, {"roll", "   "}}, R"({"error":"datos"})"},
        {"asignarCarrete", {{"ids", bj::array{ids[0]}}, {"roll", std::string(121, 'r')}}, R"({"error":"datos"})"},
        {"asignarCarrete", {{"ids", bj::array{}}, {"roll", "r"}}, R"({"error":"datos"})"},
        {"asignarCarrete", {{"ids", bj::array{ids[0]}}, {"roll", "r"}, {"pelicula", std::string(121, 'p')}},
         R"({"error":"datos"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(app.send(c.action, c.params), c.reply) << c.action << " " << json::write(c.params).value();

    // A positive of a density stock, then a missing original, then no roll.
    meta(classic, "filmStock", "generic");
    EXPECT_EQ(app.send("setRollReference", {{"photoId", classic}}), R"({"error":"es_positivo"})");
    fs::remove(dir / "f0.png");
    EXPECT_EQ(app.send("setRollReference", {{"photoId", ids[0]}}), R"({"error":"original_missing"})");
    EXPECT_EQ(app.send("saveEmulsionProfile", {{"photoId", ids[0]}, {"name", "P"}}), R"({"error":"original_missing"})");
    meta(ids[0], "roll", " \t ");
    EXPECT_EQ(app.send("setRollReference", {{"photoId", ids[0]}}), R"({"error":"no_roll"})");
    EXPECT_EQ(app.send("applyEmulsionProfile", {{"photoId", ids[0]}, {"name", "x"}}), R"({"error":"no_roll"})");
    // A file that decodes to nothing.
    meta(ids[1], "isNegative", true);
    test::putFile(dir / "f1.png", "not an image");
    EXPECT_EQ(app.send("setRollReference", {{"photoId", ids[1]}}), R"({"error":"analysis_failed"})");
}

TEST(RollActions, ProfilesSaveSortApplyAndDelete) {
    test::TempHome home;
    Launch app;
    auto ids = importRoll(app, home.dir("perfiles"), {{3}, {4}});
    ASSERT_EQ(ids.size(), 2u);
    auto save = [&](const char* name, bool sync) {
        return app.send("saveEmulsionProfile", {{"photoId", ids[0]}, {"name", name}, {"syncExposure", sync ? 1 : 0}});
    };
    EXPECT_EQ(save("  portra 400 \n", true), R"({"name":"portra 400","count":1})");
    EXPECT_EQ(save("Ektar", false), R"({"name":"Ektar","count":2})");
    EXPECT_EQ(save("ámbar", false), R"({"name":"ámbar","count":3})");
    // A case-only rename keeps the count and takes the new spelling.
    EXPECT_EQ(save("PORTRA 400", true), R"({"name":"PORTRA 400","count":3})");
    EXPECT_EQ(app.send("listEmulsionProfiles"),
              R"({"profiles":[{"name":"Ektar","syncExposure":false},{"name":"PORTRA 400","syncExposure":true},)"
              R"({"name":"ámbar","syncExposure":false}]})");

    // Apply: the flag given wins, else the profile's; a positive classic photo takes it all the same.
    app.bridge->service<library::Catalog>()->store().write(ids[1], [](library::PhotoRecord& r) {
        r["filmStock"] = "portra400";
        r["isNegative"] = false;
    });
    struct Case { const char* name; std::optional<bj::value> sync; bool expected; };
    const Case cases[] = {
        {"portra 400", std::nullopt, true}, {"portra 400", bj::value(0), false}, {"ektar", bj::value(true), true},
        {"ektar", bj::value("1"), false},  // text is not a switch: the profile's own flag
    };
    for (const auto& c : cases) {
        bj::object p{{"photoId", ids[1]}, {"name", c.name}};
        if (c.sync) p["syncExposure"] = *c.sync;
        auto reply = app.sendObj("applyEmulsionProfile", p);
        EXPECT_EQ(reply.at("syncExposure").as_bool(), c.expected) << c.name;
        EXPECT_EQ(reply.at("roll").as_string(), "perfiles");
        EXPECT_EQ(reply.at("ids").as_array().size(), 2u);
    }
    auto info = app.sendObj("rollReferenceInfo", {{"photoId", ids[0]}});
    EXPECT_EQ(info.at("refName").as_string(), "Ektar");
    EXPECT_EQ(info.at("refPhotoId").as_string(), "profile:Ektar");

    // Delete: not trimmed, case ignored; the reference already applied stays.
    EXPECT_EQ(app.send("deleteEmulsionProfile", {{"name", " ektar"}}), R"({"deleted":true,"count":3})");
    EXPECT_EQ(app.send("deleteEmulsionProfile", {{"name", "EKTAR"}}), R"({"deleted":true,"count":2})");
    EXPECT_TRUE(app.sendObj("rollReferenceInfo", {{"photoId", ids[0]}}).at("active").as_bool());
    platform::GlobalQueue::shared().waitIdle();
    app.bridge->runQuit();
    auto file = json::parse(*test::fileText(dataFile("emulsion-profiles.json")));
    ASSERT_TRUE(file && file->is_array());
    EXPECT_EQ(file->as_array().size(), 2u);
    EXPECT_EQ(test::modeOf(dataFile("emulsion-profiles.json")), 0600u);
}

TEST(RollActions, ConvParamsAndFrames) {
    test::TempHome home;
    Launch app;
    auto ids = importRoll(app, home.dir("ajustes"), {{5}});
    ASSERT_EQ(ids.size(), 1u);
    auto& engine = engine::ImageProcessor::shared();
    const std::string path(record(app, ids[0]).at("path").as_string());

    EXPECT_EQ(app.send("setConvParams", {{"photoId", ids[0]}, {"profile", 2.9}, {"bnFiltro", "3"}, {"exposure", 0.5},
                                         {"sombrasMagenta", 7}}),
              R"({"ok":true})");
    auto stored = engine::DensityConvParams::parse(record(app, ids[0]).at("convParams").as_string());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->profile, 2);
    EXPECT_EQ(stored->bnFiltro, 0);
    EXPECT_EQ(stored->exposure, 0.5);
    EXPECT_EQ(stored->sombrasMagenta, 0);
    EXPECT_EQ(engine.convParams(path), *stored);
    EXPECT_EQ(json::parse(record(app, ids[0]).at("convParams").as_string())->as_object().size(), 18u);

    // A fixed base drops the analyses, frozen ones and the record's copy too.
    auto analysis = engine.densityAnalysis(path, std::nullopt);
    ASSERT_TRUE(analysis);
    engine.storeFrozenDensityAnalysis(*analysis, path);
    app.bridge->service<library::Catalog>()->store().write(ids[0], [&](library::PhotoRecord& r) {
        r["densityAnalysis"] = *analysis->serialize();
    });
    app.send("setConvParams", {{"photoId", ids[0]}, {"baseR", 0.8}, {"baseG", 0.5}, {"baseB", 0.3}});
    EXPECT_FALSE(record(app, ids[0]).contains("densityAnalysis"));
    EXPECT_FALSE(engine.cachedDensityAnalysis(path, std::nullopt));

    // No settings at all: neutral, both copies removed.
    EXPECT_EQ(app.send("setConvParams", {{"photoId", ids[0]}}), R"({"ok":true})");
    EXPECT_FALSE(record(app, ids[0]).contains("convParams"));
    EXPECT_TRUE(engine.convParams(path).isNeutral());

    struct Frame { bj::value frame; std::optional<engine::NormRect> stored; };
    const Frame frames[] = {
        {bj::array{0.9, 0.1, 0.5, 0.5}, engine::NormRect{0.9, 0.1, 0.1, 0.5}},
        {bj::array{-0.2, 0, 1, 1}, engine::NormRect{0, 0, 1, 1}},
        {bj::array{0.99, 0, 0.5, 0.5}, engine::NormRect{0.95, 0, 0.05, 0.5}},
        {bj::array{0.1, "x", 0.2, 0.3, 0.4}, engine::NormRect{0.1, 0.2, 0.3, 0.4}},
        {bj::array{0, 0, 0.05, 0.5}, std::nullopt},
        {bj::array{0.1, 0.2, 0.3}, std::nullopt},
        {bj::value("0,0,1,1"), std::nullopt},
    };
    for (const auto& f : frames) {
        engine.setConvFrame(path, engine::NormRect{0.2, 0.2, 0.5, 0.5});
        EXPECT_EQ(app.send("setConvFrame", {{"path", path}, {"frame", f.frame}}), R"({"ok":true})");
        auto got = engine.convFrame(path);
        ASSERT_EQ(got.has_value(), f.stored.has_value()) << json::write(f.frame).value();
        if (got) {
            EXPECT_NEAR(got->x, f.stored->x, 1e-12);
            EXPECT_NEAR(got->y, f.stored->y, 1e-12);
            EXPECT_NEAR(got->w, f.stored->w, 1e-12);
            EXPECT_NEAR(got->h, f.stored->h, 1e-12);
        }
    }
    EXPECT_EQ(app.send("setConvFrame", {{"path", path}}), R"({"ok":true})");
    EXPECT_FALSE(engine.convFrame(path));
}

TEST(RollActions, AssignRollCountsDistinctIds) {
    test::TempHome home;
    Launch app;
    auto ids = importRoll(app, home.dir("asignar"), {{6}, {7}});
    ASSERT_EQ(ids.size(), 2u);
    app.bridge->service<library::Catalog>()->store().write(ids[0], [](library::PhotoRecord& r) { r["pelicula"] = "Gold"; });
    EXPECT_EQ(app.send("asignarCarrete", {{"ids", bj::array{ids[0], ids[0], ids[1]}}, {"roll", " Carrete 7 \n"}}),
              R"({"ok":true,"n":2})");
    EXPECT_EQ(record(app, ids[0]).at("roll").as_string(), "Carrete 7");
    EXPECT_EQ(record(app, ids[0]).at("pelicula").as_string(), "Gold");  // an empty film leaves it
    EXPECT_FALSE(record(app, ids[1]).contains("pelicula"));
    EXPECT_EQ(app.send("asignarCarrete", {{"ids", bj::array{ids[1], "ghost"}}, {"roll", std::string(120, 'r')},
                                          {"pelicula", "Portra"}}),
              R"({"ok":true,"n":2})");
    EXPECT_EQ(record(app, ids[1]).at("pelicula").as_string(), "Portra");
}

// What changes how a whole roll converts (its colour, its reference, taken
// back) has every thumbnail of the roll made again behind the answer, each
// one told to the page, so the grid shows what the develop view shows.
TEST(RollActions, RollChangesRemakeTheRollsThumbnails) {
    test::TempHome home;
    // Thumbnails already of the current engine: the regeneration the start
    // schedules 8 s later would otherwise tell the page of every photo too,
    // inside these steps on a machine slow enough to reach it.
    platform::Prefs::shared().set("orvThumbEngineV", library::kThumbEngineVersion);
    Launch app;
    std::vector<test::RollFrame> frames;
    for (int i = 0; i < 6; ++i) frames.push_back({i, i == 0 ? 0.6f : 0.0f});  // frame 0 much denser
    auto ids = importRoll(app, home.dir("miniaturas"), frames);
    ASSERT_EQ(ids.size(), 6u);
    platform::GlobalQueue::shared().waitIdle();
    const auto thumbOf = [&](const std::string& id) {
        auto rec = app.bridge->service<library::Catalog>()->store().find(id);
        return rec ? *test::fileText(std::string(rec->at("thumbnail").as_string())) : std::string();
    };
    // The page is told once per photo of the roll, in the roll's order.
    const auto remade = [&](std::size_t from) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::vector<std::string> told;
        platform::mainqueue::runUntil([&] {
            told.clear();
            std::lock_guard lk(app.sink->mu);
            for (std::size_t i = from; i < app.sink->calls.size(); ++i)
                if (app.sink->calls[i].function == "_orvThumbRegenerated")
                    told.emplace_back(json::parse(app.sink->calls[i].argsJson)->as_array().at(0).as_string());
            return told.size() >= 6 || std::chrono::steady_clock::now() > end;
        });
        return told;
    };
    const auto callsNow = [&] {
        std::lock_guard lk(app.sink->mu);
        return app.sink->calls.size();
    };

    struct Step {
        const char* action;
        bj::object params;
    };
    const Step steps[] = {
        {"recalcRollColor", {{"roll", "miniaturas"}}},
        {"setRollReference", {{"photoId", ids[0]}, {"syncExposure", 1}}},
        {"clearRollReference", {{"photoId", ids[5]}}},
    };
    std::string last = thumbOf(ids[5]);
    for (const Step& s : steps) {
        const std::size_t from = callsNow();
        const bj::object reply = app.sendObj(s.action, s.params);
        EXPECT_FALSE(reply.contains("error")) << s.action << " " << json::write(reply).value();
        EXPECT_EQ(remade(from), ids) << s.action;
        platform::GlobalQueue::shared().waitIdle();
        const std::string now = thumbOf(ids[5]);
        // The reference of the dense frame moves the last frame's picture.
        if (std::string(s.action) != "recalcRollColor") EXPECT_NE(now, last) << s.action;
        last = now;
    }
    // A refused change remakes nothing.
    const std::size_t from = callsNow();
    EXPECT_EQ(app.send("clearRollReference", {{"photoId", ids[5]}}), R"({"error":"no_reference"})");
    platform::GlobalQueue::shared().waitIdle();
    platform::mainqueue::runUntil([] { return true; });
    EXPECT_EQ(callsNow(), from);
}
