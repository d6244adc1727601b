// A roll that converts as one, tried the way a reviewer does: orv-dispatch run
// once per step (each run a new process, so every step after the first is a
// relaunch), six generated colour negatives of one folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/json.h"
#include "platform/paths.h"
#include "tests/bridge/DispatchPictures.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/roll_fixtures.h"
#include "tests/support/TreePaths.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;

// One run of orv-dispatch with these messages; gives the reply of each
// callback id and the page calls, in order.
struct DispatchRun {
    std::map<std::string, bj::value> replies;
    std::vector<std::string> calls;
};

DispatchRun dispatch(const test::TempHome& home, const std::vector<bj::object>& messages) {
    static int runs = 0;
    const fs::path in = home.root() / ("in" + std::to_string(runs) + ".jsonl");
    const fs::path out = home.root() / ("out" + std::to_string(runs++) + ".jsonl");
    {
        std::ofstream f(in);
        for (const auto& m : messages) f << *json::write(m) << "\n";
    }
    const std::string command = std::string("'") + orv::test::inBuildTree(ORV_DISPATCH_PATH) + "' < '" + in.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << *json::write(messages.front());
    DispatchRun run;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
        auto v = json::parse(line);
        if (!v || !v->is_object()) continue;
        const bj::object& o = v->get_object();
        if (o.contains("callbackId")) run.replies[std::string(o.at("callbackId").as_string())] = o.at("reply");
        else if (o.contains("call")) run.calls.emplace_back(o.at("call").as_string());
    }
    return run;
}

bj::object msg(const std::string& id, const std::string& action, bj::object params = {}) {
    params["callbackId"] = id;
    params["action"] = action;
    return params;
}

using test::meanAbsDifference;
using test::previewOf;

}  // namespace

TEST(RollDispatch, ReferenceOfARollSurvivesARelaunchAndGoesAway) {
    test::TempHome home;
    const fs::path dir = home.dir("carrete6");
    bj::array paths;
    for (int i = 0; i < 6; ++i) {
        // Frame 0 is exposed much more than the others: as the reference with
        // its exposure, it clearly changes how the others come out.
        test::RollFrame frame{i, i == 0 ? 0.6f : 0.0f};
        fs::path p = dir / ("f" + std::to_string(i) + ".png");
        test::writePng(p, test::colourNegative(300, 200, frame), 16);
        paths.emplace_back(p.string());
    }
    DispatchRun imported = dispatch(home, {msg("imp", "importForcePaths", {{"paths", paths}, {"modo", "neg"}})});
    ASSERT_TRUE(imported.replies.contains("imp"));
    std::vector<std::string> ids;
    for (const auto& r : imported.replies["imp"].at("files").as_array()) ids.emplace_back(r.at("id").as_string());
    ASSERT_EQ(ids.size(), 6u);

    DispatchRun recalc = dispatch(home, {msg("rc", "recalcRollColor", {{"roll", "carrete6"}})});
    EXPECT_EQ(json::write(recalc.replies["rc"]).value(), R"({"fotogramas":6})");
    const fs::path colors = platform::dataDir() / "roll-colors.json";
    EXPECT_EQ(test::modeOf(colors), 0600u);
    auto colorsFile = json::parse(*test::fileText(colors));
    ASSERT_TRUE(colorsFile);
    EXPECT_EQ(colorsFile->at("carrete6").at("n").as_int64(), 6);

    const bj::object preview{{"path", paths[5]}, {"filmStock", "generic"}, {"isNegative", true}, {"previewMaxDim", 300}};
    DispatchRun before = dispatch(home, {msg("p0", "fastPreview", preview)});
    const imaging::Image own = previewOf(home, before.replies["p0"]);

    DispatchRun set = dispatch(home, {msg("set", "setRollReference", {{"photoId", ids[0]}, {"syncExposure", 1}})});
    const bj::object& r = set.replies["set"].as_object();
    EXPECT_EQ(r.at("roll").as_string(), "carrete6");
    EXPECT_EQ(r.at("refName").as_string(), "f0.png");
    EXPECT_EQ(r.at("syncExposure"), bj::value(true));
    EXPECT_EQ(r.at("ids").as_array().size(), 6u);
    EXPECT_EQ(test::modeOf(platform::dataDir() / "roll-refs.json"), 0600u);

    DispatchRun relaunched = dispatch(home, {msg("info", "rollReferenceInfo", {{"photoId", ids[5]}}), msg("p1", "fastPreview", preview)});
    const bj::object& info = relaunched.replies["info"].as_object();
    EXPECT_EQ(info.at("active"), bj::value(true));
    EXPECT_EQ(info.at("refPhotoId").as_string(), ids[0]);
    EXPECT_EQ(info.at("syncExposure"), bj::value(true));
    const imaging::Image referenced = previewOf(home, relaunched.replies["p1"]);
    // Clearly: several percent of the full scale on average over the picture.
    EXPECT_GT(meanAbsDifference(own, referenced), 0.03);

    DispatchRun cleared = dispatch(home, {msg("clr", "clearRollReference", {{"photoId", ids[5]}}), msg("p2", "fastPreview", preview)});
    EXPECT_EQ(cleared.replies["clr"].at("cleared"), bj::value(true));
    // As before, within the rounding of an 8-bit preview file.
    EXPECT_LT(meanAbsDifference(own, previewOf(home, cleared.replies["p2"])), 1.0 / 255);
    DispatchRun after = dispatch(home, {msg("info2", "rollReferenceInfo", {{"photoId", ids[5]}})});
    EXPECT_EQ(json::write(after.replies["info2"]).value(), R"({"active":false,"roll":"carrete6"})");
}
