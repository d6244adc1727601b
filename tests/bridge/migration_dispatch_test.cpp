// Bringing the other program's photos over as a reviewer does it: through
// orv-dispatch, the panel answered with a catalog built here, each message
// sent once the one before it has been answered.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/json.h"
#include "tests/bridge/DispatchRun.h"
#include "tests/support/LrcatFixture.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/TreePaths.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;

// Like runDispatch, but a message goes in only after the previous one's
// reply has come out (the pending list lives between two messages).
test::DispatchResult runStepwise(const std::vector<bj::object>& messages, const fs::path& work,
                                 const std::string& panelAnswer) {
    // The script and the dispatcher's output both sit in `work`, so two runs in the same folder
    // overwrite each other's files.
    const auto script = work / "steps.sh", out = work / "steps-out.jsonl";
    {
        // The script pipes one brace group into a single orv-dispatch process. A message is
        // written only after the reply of the one before it appears in the output file.
        std::ofstream s(script);
        s << "{\n";
        std::string previous;
        for (const auto& m : messages) {
            // The first message has nothing to wait for. Each later one polls the output every
            // 0.05 s until the previous callbackId shows up.
            if (!previous.empty())
                s << "  while ! grep -q '\"callbackId\":\"" << previous << "\"' '" << out.string()
                  << "'; do sleep 0.05; done\n";
            // Each message gets its own file named after its callbackId, so the ids in one run
            // must differ and must be usable in a file name.
            const auto line = work / ("msg-" + std::string(m.at("callbackId").as_string()) + ".json");
            std::ofstream(line) << *json::write(m) << "\n";
            s << "  cat '" << line.string() << "'\n";
            previous = std::string(m.at("callbackId").as_string());
        }
        // ORV_TEST_PANEL_ANSWER holds the path the catalog-choosing panel answers with. Its output
        // goes to `out`, which the waits above read.
        s << "} | ORV_TEST_PANEL_ANSWER='" << panelAnswer << "' '" << orv::test::inBuildTree(ORV_DISPATCH_PATH) << "' > '" << out.string()
          << "'\n";
    }
    // The output file exists, empty, before the script starts, so the first wait reads an empty
    // file.
    std::ofstream(out).close();
    // A failing script gives an empty result. The caller's check on the reply count then fails and
    // prints the output.
    if (std::system(("sh '" + script.string() + "'").c_str()) != 0) return {};
    return test::readDispatchOutput(out);
}

TEST(MigrationDispatch, ChooseThenImportBringsPhotosWithTheirKeys) {
    test::TempHome home;
    const fs::path photos = home.dir("Fotos 2019");
    const auto img = test::solidImage(48, 32, 0.5f, 0.4f, 0.3f);
    const fs::path a = test::writePng(photos / "a.png", img), b = test::writePng(photos / "b.png", img);
    // The catalog's folder and file names hold a '#', a space and a non-ASCII letter; the reply
    // must give back the file name as it stands.
    const fs::path catalog = home.dir("LR #1") / "Mi catálogo.lrcat";
    {
        test::LrcatBuilder lr(catalog);
        // Only photo a carries a rating, a pick, a colour label and a capture time; the listing
        // checks below map each of them.
        auto ia = lr.photo(a, {.rating = 4.0, .pick = 1.0, .label = std::string("Rojo"),
                               .capture = std::string("2019-03-04T10:11:12")});
        auto ib = lr.photo(b);
        // gone.png is catalogued but never written. It is the one missing photo: total 3, nuevas
        // 2, faltan 1, and its folder is listed with "(1)".
        lr.photo(photos / "gone.png");
        auto film = lr.keyword(std::string("film"));
        lr.tag(ia, film);
        auto best = lr.collection(std::string("Best"));
        // The Quick Collection is not counted among the collections (colecciones is 1) and gets no
        // folder in the listing.
        auto quick = lr.collection(std::string("Quick Collection"));
        lr.collect(best, ia);
        lr.collect(quick, ib);
    }
    // c2 imports what c1 chose. c3 lists the result, and c4 imports again without a new choice,
    // which brings nothing.
    auto r = runStepwise({test::msg("c1", "lrElegirCatalogo"), test::msg("c2", "lrImportar", {{"modo", "auto"}}),
                          test::msg("c3", "getCatalog"), test::msg("c4", "lrImportar")},
                         home.dir("work"), catalog.string());
    ASSERT_EQ(r.replies.size(), 4u) << r.output;

    const auto& s = r.replies.at("c1").as_object();
    EXPECT_EQ(s.at("catalogo"), "Mi catálogo.lrcat");
    EXPECT_EQ(s.at("total").to_number<int>(), 3);
    EXPECT_EQ(s.at("nuevas").to_number<int>(), 2);
    EXPECT_EQ(s.at("faltan").to_number<int>(), 1);
    EXPECT_EQ(s.at("yaEstaba").to_number<int>(), 0);
    EXPECT_EQ(s.at("faltanDonde"), (bj::array{photos.string() + " (1)"}));
    // One folder, one ordinary collection and one keyword; only photo a has stars, so conEstrellas
    // is 1.
    EXPECT_EQ(s.at("carpetas").to_number<int>(), 1);
    EXPECT_EQ(s.at("colecciones").to_number<int>(), 1);
    EXPECT_EQ(s.at("palabras").to_number<int>(), 1);
    EXPECT_EQ(s.at("conEstrellas").to_number<int>(), 1);

    EXPECT_EQ(r.replies.at("c2").at("files").as_array().size(), 2u) << r.output;

    const auto& listing = r.replies.at("c3").as_object();
    std::string bestId;
    for (const auto& f : listing.at("folders").as_array()) {
        EXPECT_NE(f.at("name"), "Quick Collection");
        if (f.at("name") == "Best") bestId = std::string(f.at("id").as_string());
    }
    ASSERT_FALSE(bestId.empty()) << "a folder for the ordinary collection";
    std::map<std::string, bj::object> byPath;
    for (const auto& p : listing.at("photos").as_array())
        byPath[std::string(p.at("path").as_string())] = p.as_object();
    ASSERT_EQ(byPath.size(), 2u);
    const auto& ra = byPath.at(a.string());
    // The catalog's values come out converted: rating 4.0 as 4, pick 1.0 as "pick", "Rojo" as
    // "red", and the capture time cut to its date.
    EXPECT_EQ(ra.at("rating").to_number<int>(), 4);
    EXPECT_EQ(ra.at("flag"), "pick");
    EXPECT_EQ(ra.at("colorLabel"), "red");
    EXPECT_EQ(ra.at("captureDate"), "2019-03-04");
    EXPECT_EQ(ra.at("tags"), (bj::array{"film"}));
    EXPECT_EQ(ra.at("palabrasLr"), (bj::array{"film"}));
    // collections is stored as JSON text of an array of folder ids, here the one id of the "Best"
    // folder.
    EXPECT_EQ(ra.at("collections").as_string(), *json::write(bj::array{bj::string(bestId)}));
    // Photo b belongs only to the Quick Collection and has no keyword, so both keys are absent
    // rather than empty.
    EXPECT_FALSE(byPath.at(b.string()).contains("palabrasLr"));
    EXPECT_FALSE(byPath.at(b.string()).contains("collections"));

    EXPECT_EQ(*json::write(r.replies.at("c4")), R"({"files":[]})");
}

TEST(MigrationDispatch, DismissedPanelAndBadFilesAnswerWithoutImporting) {
    test::TempHome home;
    const fs::path work = home.dir("work");
    // Without a panel answer the choice is cancelled, and the import that follows has nothing to
    // bring.
    auto dismissed = test::runDispatch({test::msg("c1", "lrElegirCatalogo"), test::msg("c2", "lrImportar")}, work);
    EXPECT_EQ(*json::write(dismissed.replies.at("c1")), R"({"cancelado":true})");
    EXPECT_EQ(*json::write(dismissed.replies.at("c2")), R"({"files":[]})");

    const fs::path text = home.dir("x") / "notes.lrcat";
    // 600 bytes of 'z' under a .lrcat name are refused with a message, and the import after it
    // brings nothing.
    std::ofstream(text) << std::string(600, 'z');
    auto bad = runStepwise({test::msg("c1", "lrElegirCatalogo"), test::msg("c2", "lrImportar")}, work, text.string());
    EXPECT_EQ(bad.replies.at("c1").at("error"), "Este archivo no parece un catálogo .lrcat.");
    EXPECT_EQ(*json::write(bad.replies.at("c2")), R"({"files":[]})");
}

}  // namespace
