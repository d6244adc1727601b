// The two steps around the import of the other program's photos: the
// summary of a reading against this catalog, the folders made from
// collections, and the keys the created records receive.
#include <gtest/gtest.h>

#include <set>

#include "library/migration/LightroomMigration.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"

namespace {

using namespace orv;
using namespace orv::library;
namespace bj = boost::json;

// Makes a photo with only its path set; every other field keeps its default.
LrFoto foto(std::string ruta) {
    LrFoto f;
    f.ruta = std::move(ruta);
    return f;
}

// Paths under /disk exist; every other one is missing.
OriginalsProbe fakeDisk() {
    // Existence is answered from the path text alone, and every path reports the volume "/", which
    // this fake says exists.
    OriginalsProbe::Options o;
    o.exists = [](const std::string& p) { return p == "/" || p.starts_with("/disk/"); };
    o.volumeOf = [](const std::string&) { return std::string("/"); };
    return OriginalsProbe(o);
}

TEST(LightroomMigration, SummarySortsNewMissingAndPresent) {
    std::vector<LrFoto> fotos;
    for (int i = 0; i < 4; ++i) fotos.push_back(foto("/gone/four/" + std::to_string(i) + ".dng"));
    for (int i = 0; i < 2; ++i) fotos.push_back(foto("/gone/two/" + std::to_string(i) + ".dng"));
    fotos.push_back(foto("/gone/oneA/x.dng"));
    fotos.push_back(foto("/gone/oneB/x.dng"));
    // All 13 bytes start with /disk/, yet the path is expected among the missing: faltan is 9 = 4
    // + 2 + 1 + 1 + this one.
    fotos.push_back(foto(std::string("/disk/a\0b.dng", 13)));  // cut short it would be a file that exists
    LrFoto a = foto("/disk/r1/a.dng");
    a.estrellas = 3;
    a.palabras = {"film", "París"};
    a.colecciones = {"Best"};
    LrFoto b = foto("/disk/r2/b.dng");
    b.palabras = {"film"};
    b.colecciones = {"Best", "Travel"};
    fotos.push_back(a);
    fotos.push_back(b);
    fotos.push_back(foto("/disk/r1/here.dng"));
    fotos.push_back(foto("/gone/here.dng"));

    // The two here.dng paths are already in the catalog, so both count under yaEstaba whether or
    // not they exist; the record without a path matches nothing.
    CatalogSnapshot catalogo = {std::make_shared<const PhotoRecord>(PhotoRecord{{"id", "1"}, {"path", "/disk/r1/here.dng"}}),
                                std::make_shared<const PhotoRecord>(PhotoRecord{{"id", "2"}, {"path", "/gone/here.dng"}}),
                                std::make_shared<const PhotoRecord>(PhotoRecord{{"id", "3"}})};
    auto r = resumirLectura("Mi.lrcat", fotos, catalogo, fakeDisk());
    const bj::object& s = r.respuesta;
    EXPECT_EQ(s.at("catalogo"), "Mi.lrcat");
    EXPECT_EQ(s.at("total").to_number<int>(), 13);
    EXPECT_EQ(s.at("nuevas").to_number<int>(), 2);
    EXPECT_EQ(s.at("faltan").to_number<int>(), 9);
    EXPECT_EQ(s.at("yaEstaba").to_number<int>(), 2);
    // Missing photos are grouped by folder with their count, largest first. Five folders have
    // missing photos but only three are listed, and the last place goes to one of the three
    // single-photo folders in no fixed order.
    const auto& donde = s.at("faltanDonde").as_array();
    ASSERT_EQ(donde.size(), 3u);
    EXPECT_EQ(donde[0], "/gone/four (4)");
    EXPECT_EQ(donde[1], "/gone/two (2)");
    EXPECT_TRUE(donde[2] == "/gone/oneA (1)" || donde[2] == "/gone/oneB (1)" || donde[2] == "/disk (1)") << donde[2];
    // Here carpetas is 2 for r1 and r2, colecciones 2 for Best and Travel, palabras 2 for film and
    // París, and conEstrellas 1 for a.
    EXPECT_EQ(s.at("carpetas").to_number<int>(), 2);
    EXPECT_EQ(s.at("colecciones").to_number<int>(), 2);
    EXPECT_EQ(s.at("palabras").to_number<int>(), 2);
    EXPECT_EQ(s.at("conEstrellas").to_number<int>(), 1);
    ASSERT_EQ(r.nuevas.size(), 2u);
    EXPECT_EQ(r.nuevas[0].ruta, "/disk/r1/a.dng");
    EXPECT_EQ(r.nuevas[1].ruta, "/disk/r2/b.dng");
    EXPECT_EQ(r.lineaDiag, "LIGHTROOM: Mi.lrcat · 13 fotos · 2 nuevas en disco · 9 faltan · 2 ya estaban");
    // Names that are not valid UTF-8 still give a summary the page can read.
    EXPECT_TRUE(json::write(bj::value(resumirLectura("\xff.lrcat", {}, {}, fakeDisk()).respuesta)));
}

TEST(LightroomMigration, CollectionsBecomeFoldersAndRecordsGetTheirKeys) {
    test::TempHome home;
    Catalog catalog(CatalogOptions{.dataDir = home.dir("data"), .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    // Viajes exists before the step so its reuse can be checked.
    auto existing = catalog.createFolder("Viajes");
    const std::string name99(99, 'n'), name100(100, 'n');
    // A name of 99 characters that takes more than 99 bytes.
    std::string accented99;
    for (int i = 0; i < 99; ++i) accented99 += "é";

    LrFoto full = foto("/disk/full.dng");
    full.estrellas = 4;
    full.bandera = "reject";
    full.color = "blue";
    full.fecha = "2019-03-04";
    full.palabras = {"film", "Viajes"};
    // One collection per rule: an existing name, the same name in another case, 99 characters, 100
    // characters, 99 accented characters and an empty name.
    full.colecciones = {"Viajes", "viajes", name99, name100, accented99, ""};
    LrFoto bare = foto("/disk/bare.dng");
    LrFoto shadow = foto("/disk/full.dng");  // the same path again: the first one wins
    shadow.estrellas = 1;
    std::vector<LrFoto> pendientes = {full, bare, shadow};

    auto carpetas = carpetasParaColecciones(catalog, pendientes);
    std::set<std::string> names;
    for (const auto& f : catalog.folders().list()) names.insert(std::string(f.at("name").as_string()));
    // Names match exactly, so viajes gets a folder of its own. The limit counts characters, since
    // accented99 passes while taking more than 99 bytes. name100 and the empty name get no folder.
    EXPECT_EQ(names, (std::set<std::string>{"Viajes", "viajes", name99, accented99}));
    EXPECT_EQ(carpetas.at("Viajes"), existing.at("id").as_string()) << "an existing folder is reused";
    EXPECT_FALSE(carpetas.count(name100));
    // Waits for the catalog's pending save before looking for folders.json.
    catalog.waitUntilSaved();
    EXPECT_TRUE(std::filesystem::exists(catalog.foldersFilePath("folders.json")));

    // The records as the import wrote them.
    const PhotoRecord asImported{{"rating", 0}, {"captureDate", "2020-01-01"}, {"tags", bj::array{}}};
    for (auto [id, path] : {std::pair{"F", "/disk/full.dng"}, {"B", "/disk/bare.dng"}, {"O", "/disk/other.dng"}}) {
        PhotoRecord r = asImported;
        r["id"] = id;
        r["path"] = path;
        catalog.store().append(r);
    }
    auto created = catalog.store().records();
    // Only F and B share a path with a pending photo, and 2 is the expected return; O shares none.
    EXPECT_EQ(aplicarCamposLr(catalog.store(), created, pendientes, carpetas), 2u);

    // F takes its values from full, the first photo with its path; shadow's one star is ignored.
    const auto f = *catalog.store().find("F");
    EXPECT_EQ(f.at("rating"), 4);
    EXPECT_EQ(f.at("flag"), "reject");
    EXPECT_EQ(f.at("colorLabel"), "blue");
    EXPECT_EQ(f.at("captureDate"), "2019-03-04");
    EXPECT_EQ(f.at("tags"), (bj::array{"film", "Viajes"}));
    EXPECT_EQ(f.at("palabrasLr"), f.at("tags"));
    // collections is a string holding a JSON array of folder ids in the photo's collection order,
    // without name100 and the empty name.
    auto ids = json::parse(f.at("collections").as_string());
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (bj::array{carpetas.at("Viajes"), carpetas.at("viajes"), carpetas.at(name99), carpetas.at(accented99)}));
    EXPECT_EQ(std::string(f.at("collections").as_string()).find(' '), std::string::npos) << "compact JSON";

    // B matches bare, which carries no values, and O matches nothing; both must equal what the
    // import wrote, so empty fields from the other catalog never overwrite.
    for (const char* id : {"B", "O"}) {
        PhotoRecord expected = asImported;
        expected["id"] = id;
        expected["path"] = std::string(id) == "B" ? "/disk/bare.dng" : "/disk/other.dng";
        EXPECT_EQ(*catalog.store().find(id), expected) << id;
    }
}

}  // namespace
