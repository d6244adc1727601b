// The catalog search over a small catalog made here: one row per rule of
// folding, word splitting, filler words, plural forms, prefixes, substrings
// and weights, with the exact hits and scores; then the reply itself, the
// word cache across changes, and page input far beyond anything sensible.
#include <gtest/gtest.h>

#include <limits>

#include "library/CatalogStore.h"
#include "library/search/PhotoSearch.h"
#include "library/search/SearchWords.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace {

using namespace orv;
using namespace orv::library;
namespace bj = boost::json;

PhotoRecord rec(std::string_view json) { return json::parse(json)->as_object(); }

std::vector<PhotoRecord> fixtureCatalog() {
    return {
        rec(R"({"id":"kids","tags":["niños","playa"],"filename":"k.jpg"})"),
        rec(R"({"id":"nino","tags":["niño"],"filename":"n.jpg"})"),
        rec(R"({"id":"notes","notes":"Atardecer de verano","filename":"a.jpg"})"),
        rec(R"({"id":"desde","filename":"desde.jpg"})"),
        rec(R"({"id":"sun","tags":["soleado"],"filename":"s.jpg"})"),
        rec(R"({"id":"img","filename":"IMG_2041.JPG"})"),
        rec(R"({"id":"blue","colors":["azul"],"filename":"b.jpg"})"),
        rec(R"({"id":"portra","filmStock":"portra400","filename":"p.jpg"})"),
        rec("{\"id\":\"decomp\",\"tags\":[\"nin\xCC\x83o\"],\"filename\":\"d.jpg\"}"),
        rec(R"({"id":"typed","notes":7,"tags":"playa","colors":["rojo",3],"filename":"t.jpg"})"),
        rec(R"({"id":"faro1","tags":["faro"],"filename":"f1.jpg","rating":3,"extra":{"x":[1,2.5,null]}})"),
        rec(R"({"id":"faro2","tags":["Faro"],"filename":"f2.jpg"})"),
        rec(R"({"id":"multi","colors":["mar"],"tags":["mar"],"ocrText":"MAR","notes":"el mar","roll":"Mar-1",
                "filmStock":"Mar","filename":"mar.jpg"})"),
    };
}

struct Row {
    const char* query;
    std::vector<std::pair<std::string, std::int64_t>> hits;  // id, score, in order
};

TEST(Search, HitsAndScoresOfEachRule) {
    CatalogStore store;
    store.replace(fixtureCatalog());
    const CatalogSnapshot snap = store.snapshot();
    const Row rows[] = {
        // filler words dropped, the rest must all match: tags 3 + 3
        {"Fotos de Niños en la playa", {{"kids", 6}}},
        // only filler words: they are kept; notes as words, file names as substrings
        {"de", {{"notes", 2}, {"desde", 1}}},
        {"", {}},
        {"¡¿…?!", {}},
        // no prefix match for words of 3 characters
        {"sol", {}},
        {"sole", {{"sun", 3}}},
        {"2041", {{"img", 1}}},
        // plural forms of the query meet the forms of the stored word
        {"azules", {{"blue", 4}}},
        {"portra", {{"portra", 2}}},
        // folding: composed, decomposed and upper case all meet; equal
        // scores keep catalog order; "ninos" starts with "nino"
        {"NIÑO", {{"kids", 3}, {"nino", 3}, {"decomp", 3}}},
        // a number under notes, a text under tags, a mixed array under colours: empty
        {"7", {}},
        {"playa", {{"kids", 3}}},
        {"rojo", {}},
        {"faro", {{"faro1", 3}, {"faro2", 3}}},
        // a repeated word counts each time
        {"faro faro", {{"faro1", 6}, {"faro2", 6}}},
        // every key at once: 4 + 3 + 3 + 2 + 2 + 2 + 1
        {"mar", {{"multi", 17}}},
        // best first
        {"mar faro", {}},
        {"de mar", {{"multi", 17}}},
    };
    search::PhotoSearch s;
    for (const Row& row : rows) {
        std::vector<std::pair<std::string, std::int64_t>> got;
        for (const auto& h : s.hits(snap, row.query)) got.emplace_back(*textOf(*snap[h.index], "id"), h.score);
        EXPECT_EQ(got, row.hits) << "query: " << row.query;
    }
}

TEST(Search, BestFirstAcrossKeys) {
    CatalogStore store;
    store.replace({rec(R"({"id":"a","filename":"perro.jpg"})"), rec(R"({"id":"b","notes":"un perro"})"),
                   rec(R"({"id":"c","tags":["perros"]})")});
    search::PhotoSearch s;
    const CatalogSnapshot snap = store.snapshot();
    std::vector<std::string> order;
    for (const auto& h : s.hits(snap, "perro")) order.emplace_back(*textOf(*snap[h.index], "id"));
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(Search, ReplyCarriesEveryStoredKeyAndAnIntegerScore) {
    CatalogStore store;
    store.replace(fixtureCatalog());
    search::PhotoSearch s;
    auto reply = json::parse(s.searchPhotos(store.snapshot(), "f1"));
    ASSERT_TRUE(reply && reply->is_object());
    const bj::array& results = reply->at("results").as_array();
    ASSERT_EQ(results.size(), 1u);
    bj::object expected = fixtureCatalog()[10];
    expected["searchScore"] = 1;
    EXPECT_EQ(results[0].as_object(), expected);
    EXPECT_TRUE(results[0].at("searchScore").is_int64());
    // The catalog itself is untouched.
    EXPECT_FALSE(store.find("faro1")->contains("searchScore"));

    EXPECT_EQ(s.searchPhotos(store.snapshot(), ""), R"({"results":[]})");
    // A hit the writer cannot write (a number JSON cannot hold) empties the reply.
    store.append({{"id", "bad"}, {"tags", bj::array{"faro"}}, {"exposure", std::numeric_limits<double>::infinity()}});
    EXPECT_EQ(s.searchPhotos(store.snapshot(), "faro"), R"({"results":[]})");
    EXPECT_EQ(s.searchPhotos(store.snapshot(), "zzz"), R"({"results":[]})");
}

TEST(Search, WordRules) {
    using search::formasDe;
    using search::palabras;
    EXPECT_EQ(palabras("cielo, azul-claro"), (std::vector<std::string>{"cielo", "azul", "claro"}));
    // Combining marks stay inside their word.
    EXPECT_EQ(palabras("nin\xCC\x83o x"), (std::vector<std::string>{"nin\xCC\x83o", "x"}));
    EXPECT_EQ(formasDe("flores"), (std::vector<std::string>{"flores", "flore", "flor"}));
    EXPECT_EQ(formasDe("casas"), (std::vector<std::string>{"casas", "casa"}));
    EXPECT_EQ(formasDe("gris"), (std::vector<std::string>{"gris", "gri"}));
    EXPECT_EQ(formasDe("mes"), (std::vector<std::string>{"mes"}));
    // Characters, not bytes: "ñes" is three characters.
    EXPECT_EQ(formasDe("ñes"), (std::vector<std::string>{"ñes"}));
    EXPECT_TRUE(search::palabraCasa({"paisaje"}, "pais", formasDe("pais")));
    EXPECT_TRUE(search::palabraCasa({"casa"}, "casas", formasDe("casas")));
    EXPECT_FALSE(search::palabraCasa({"soleado"}, "sol", formasDe("sol")));
}

TEST(Search, FoldingHasOneResultForEverySpelling) {
    const std::string nfd = "Nin\xCC\x83o";
    for (const std::string& s : {std::string("Niño"), std::string("NIÑO"), nfd, std::string("nino")})
        EXPECT_EQ(platform::foldForSearch(s), "nino") << s;
    EXPECT_EQ(platform::foldForSearch("Cámara ÉTÉ"), "camara ete");
    EXPECT_EQ(platform::foldForSearch("Straße"), "strasse");
    // The ASCII path agrees with the general one.
    EXPECT_EQ(platform::foldForSearch("IMG_2041.JPG"), platform::foldForSearch("IMG_2041.JPG\xC3\xA9").substr(0, 12));
}

TEST(Search, SeesChangedRecordsAndForgetsRemovedOnes) {
    CatalogStore store;
    store.replace(fixtureCatalog());
    search::PhotoSearch s;
    EXPECT_TRUE(s.hits(store.snapshot(), "verano").size() == 1);
    const std::size_t cached = s.cachedRecords();
    EXPECT_EQ(cached, fixtureCatalog().size());
    store.write("blue", [](PhotoRecord& r) { r["tags"] = bj::array{"verano"}; });
    EXPECT_EQ(s.hits(store.snapshot(), "verano").size(), 2u);
    store.remove("notes");
    store.remove("blue");
    auto after = s.hits(store.snapshot(), "verano");
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(s.cachedRecords(), cached - 2);
}

TEST(Search, HugeAndRepetitiveQueriesAnswer) {
    CatalogStore store;
    store.replace(fixtureCatalog());
    search::PhotoSearch s;
    std::string repeated;
    for (int i = 0; i < 200000; ++i) repeated += "faro ";   // 1 MB
    auto hits = s.hits(store.snapshot(), repeated);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].score, 3 * 200000);
    std::string noise(1 << 20, '\xFF');   // invalid UTF-8
    EXPECT_TRUE(s.hits(store.snapshot(), noise).empty());
}

}  // namespace
