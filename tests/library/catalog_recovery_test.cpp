// Loading catalog.json with its two backups, every combination of a good or
// damaged file, and what is on disk afterwards.
#include "library/photos/PhotoOps.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace orv::library {
namespace {

namespace fs = std::filesystem;
using test::fileText;
using test::idsOfCatalogText;
using test::putFile;

// Written with blanks, as an older version might, so a rewrite is never
// byte-identical to the backup it came from.
std::string catalogText(std::vector<std::string> ids) {
    std::string s = "{ \"photos\": [";
    for (std::size_t i = 0; i < ids.size(); ++i)
        s += (i ? ", " : " ") + std::string("{\"id\": \"") + ids[i] + "\", \"path\": \"/f/" + ids[i] + ".cr2\"}";
    return s + " ] }";
}

// A key named twice is damage too: the reader would keep one of the two
// values, and the rewritten catalog would lose the other.
enum class Main { Good, Broken, BareArray, NoPhotos, PhotosTwice, KeyTwiceInARecord, Missing };
const char* mainText(Main m) {
    switch (m) {
        case Main::Broken: return "{\"photos\":[{\"id\":\"X\"";
        case Main::BareArray: return "[]";
        case Main::NoPhotos: return "{\"fotos\":[]}";
        case Main::PhotosTwice: return "{\"photos\":[{\"id\":\"X\",\"path\":\"/f/x.cr2\"}],\"photos\":[]}";
        case Main::KeyTwiceInARecord: return "{\"photos\":[{\"id\":\"X\",\"path\":\"/f/x.cr2\",\"path\":\"/f/y.cr2\"}]}";
        default: return "";
    }
}

struct Case {
    Main main;
    bool bak1Good, bak2Good;
};

std::string describe(const Case& c) {
    static const char* names[] = {"good", "broken", "[]", "no photos", "photos twice", "key twice in a record", "missing"};
    return std::string("catalog.json ") + names[int(c.main)] + ", bak1 " + (c.bak1Good ? "good" : "bad") +
           ", bak2 " + (c.bak2Good ? "good" : "bad");
}

TEST(CatalogRecovery, EveryCombinationOfCatalogAndBackups) {
    const std::vector<std::string> mainIds{"M1", "M2", "M3"}, bak1Ids{"B1a", "B1b"}, bak2Ids{"B2a"};
    std::vector<Case> cases;
    for (Main m : {Main::Good, Main::Broken, Main::BareArray, Main::NoPhotos, Main::PhotosTwice,
                   Main::KeyTwiceInARecord, Main::Missing})
        for (bool b1 : {true, false})
            for (bool b2 : {true, false}) cases.push_back({m, b1, b2});

    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        test::TempHome home;
        const fs::path dir = home.dir("data");
        const fs::path file = dir / "catalog.json", bak1 = dir / "catalog.json.bak1", bak2 = dir / "catalog.json.bak2";
        const std::string mainBytes = c.main == Main::Good ? catalogText(mainIds) : mainText(c.main);
        const std::string bak1Bytes = c.bak1Good ? catalogText(bak1Ids) : "{\"photos\":[1,2]}";
        const std::string bak2Bytes = c.bak2Good ? catalogText(bak2Ids) : "garbage";
        if (c.main != Main::Missing) putFile(file, mainBytes);
        putFile(bak1, bak1Bytes);
        putFile(bak2, bak2Bytes);

        test::LogLines logs;
        auto catalog = std::make_unique<Catalog>(CatalogOptions{.dataDir = dir, .systemLog = logs.sink()});
        catalog->loadCatalogFromDisk();

        const bool damaged = c.main != Main::Good && c.main != Main::Missing;
        // A missing catalog beside a backup with photos was lost: it is restored too.
        const bool restores = damaged || (c.main == Main::Missing && (c.bak1Good || c.bak2Good));
        std::vector<std::string> expectIds;
        std::optional<std::string> expectType;
        if (c.main == Main::Good) expectIds = mainIds;
        if (restores && c.bak1Good) { expectIds = bak1Ids; expectType = "backup"; }
        if (restores && !c.bak1Good && c.bak2Good) { expectIds = bak2Ids; expectType = "backup"; }
        if (damaged && !c.bak1Good && !c.bak2Good) expectType = "empty";
        // bak1 moves over bak2, whose one photo no newer file holds: bak2 is
        // kept under a name of its own first, and that is said.
        const bool expectKept = c.bak1Good && c.bak2Good && (c.main == Main::Good || restores);

        // Loaded records and the flag.
        std::vector<std::string> got;
        for (const auto& r : catalog->store().snapshot()) got.emplace_back(*textOf(*r, "id"));
        EXPECT_EQ(got, expectIds);
        EXPECT_EQ(catalog->catalogLoadedOK(), expectType != "empty");

        // The report, and the set-aside copy holding the damaged bytes.
        auto report = catalog->recoveryReport();
        ASSERT_EQ(report.has_value(), expectType.has_value() || expectKept);
        std::vector<fs::path> asides, kept;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().starts_with("catalog.json.corrupto-")) asides.push_back(e.path());
            if (e.path().filename().string().starts_with("catalog.json.bak2.conservado-")) kept.push_back(e.path());
        }
        if (report) {
            EXPECT_EQ(report->at("type").as_string(), expectType ? *expectType : "kept");
            EXPECT_EQ(report->at("count").as_int64(), std::int64_t(expectType ? expectIds.size() : 0));
            EXPECT_EQ(report->contains("kept"), expectKept);
        }
        ASSERT_EQ(kept.size(), expectKept ? 1u : 0u);
        if (expectKept) {
            EXPECT_EQ(fileText(kept[0]), bak2Bytes);
            const auto& said = report->at("kept").as_array();
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0].at("file").as_string(), kept[0].filename().string());
            EXPECT_EQ(said[0].at("count").as_int64(), 1);
        }
        if (damaged) {
            ASSERT_EQ(asides.size(), 1u);
            EXPECT_EQ(report->at("file").as_string(), asides[0].filename().string());
            EXPECT_EQ(fileText(asides[0]), mainBytes);
        } else {
            EXPECT_TRUE(asides.empty());
            if (report) {
                EXPECT_EQ(report->at("file").as_string(), "");  // nothing was set aside
            }
        }

        // catalog.json afterwards.
        if (c.main == Main::Good) EXPECT_EQ(fileText(file), mainBytes);
        else if (expectType == "backup") EXPECT_EQ(idsOfCatalogText(fileText(file)), expectIds);
        else EXPECT_FALSE(fs::exists(file));

        // The backups after the rotation.
        if (c.main == Main::Good) {
            EXPECT_EQ(fileText(bak1), mainBytes);
            // A damaged bak1 holds no photo: it is overwritten, never moved
            // over bak2.
            EXPECT_EQ(fileText(bak2), c.bak1Good ? bak1Bytes : bak2Bytes);
        } else if (expectType == "backup") {
            EXPECT_EQ(fileText(bak1), fileText(file));  // the rewritten catalog
            // The backup that was used survives: bak1 moves to bak2; a damaged
            // bak1 is overwritten instead of replacing the good bak2.
            EXPECT_EQ(fileText(bak2), c.bak1Good ? bak1Bytes : bak2Bytes);
        } else {
            EXPECT_EQ(fileText(bak1), bak1Bytes);
            EXPECT_EQ(fileText(bak2), bak2Bytes);
        }
        for (const fs::path& p : {file, bak1})
            if (fs::exists(p) && fileText(p) != mainBytes && fileText(p) != bak1Bytes) {
                EXPECT_EQ(test::modeOf(p), 0600u) << p;
            }

        // An empty catalog from a failed load is never written, not even at quit.
        catalog->saveCatalogToDisk();
        catalog->flushCatalogSave();
        if (expectType == "empty") {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_TRUE(logs.has("guardado omitido (carga fallida y catálogo vacío en memoria)"));
            // After an import the catalog is written normally.
            catalog->store().append(PhotoRecord{{"id", "NEW"}});
            catalog->flushCatalogSave();
            EXPECT_EQ(idsOfCatalogText(fileText(file)), std::vector<std::string>{"NEW"});
        } else if (c.main == Main::Missing && !expectType) {
            EXPECT_EQ(fileText(file), "{\"photos\":[]}");
            EXPECT_FALSE(fs::exists(dir / "catalog.json.bak1") && fileText(bak1) != bak1Bytes);
        } else {
            EXPECT_EQ(idsOfCatalogText(fileText(file)), expectIds);
        }
    }
}

TEST(CatalogRecovery, AnUnchangedCatalogDoesNotPushOutTheOlderBackup) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    putFile(dir / "catalog.json", catalogText({"A"}));
    putFile(dir / "catalog.json.bak1", catalogText({"A"}));
    putFile(dir / "catalog.json.bak2", catalogText({"OLD"}));
    for (int launch = 0; launch < 3; ++launch) {
        Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
        catalog.loadCatalogFromDisk();
    }
    EXPECT_EQ(idsOfCatalogText(fileText(dir / "catalog.json.bak2")), std::vector<std::string>{"OLD"});
}

// An empty catalog, or an empty backup, never pushes a backup with photos
// out; a missing catalog is restored from the first backup holding photos.
TEST(CatalogRecovery, NothingEmptyPushesOutABackupWithPhotos) {
    const std::string empty = "{\"photos\":[]}";
    struct Row {
        const char* what;
        std::optional<std::string> main, bak1, bak2;
        std::vector<std::string> shown;  // at every launch
        std::vector<std::string> bak1After, bak2After;  // after the first launch
    };
    const std::vector<Row> rows{
        {"empty catalog", empty, catalogText({"A"}), catalogText({"OLD"}), {}, {"A"}, {"OLD"}},
        {"empty bak1", catalogText({"C"}), empty, catalogText({"OLD"}), {"C"}, {"C"}, {"OLD"}},
        {"missing catalog, empty bak1", std::nullopt, empty, catalogText({"OLD"}), {"OLD"}, {"OLD"}, {"OLD"}},
        // What an older start left after restoring nothing from the empty bak1.
        {"damaged catalog, empty bak1", "{\"photos\":[", empty, catalogText({"P1", "P2", "P3"}), {"P1", "P2", "P3"},
         {"P1", "P2", "P3"}, {"P1", "P2", "P3"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempHome home;
        const fs::path dir = home.dir("data");
        if (row.main) putFile(dir / "catalog.json", *row.main);
        putFile(dir / "catalog.json.bak1", *row.bak1);
        putFile(dir / "catalog.json.bak2", *row.bak2);
        for (int launch = 0; launch < 3; ++launch) {
            SCOPED_TRACE(launch);
            Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
            catalog.loadCatalogFromDisk();
            std::vector<std::string> got;
            for (const auto& r : catalog.store().snapshot()) got.emplace_back(*textOf(*r, "id"));
            EXPECT_EQ(got, row.shown);
            catalog.flushCatalogSave();
            auto bak1 = idsOfCatalogText(fileText(dir / "catalog.json.bak1"));
            auto bak2 = idsOfCatalogText(fileText(dir / "catalog.json.bak2"));
            if (launch == 0) {
                EXPECT_EQ(bak1, row.bak1After);
                EXPECT_EQ(bak2, row.bak2After);
            }
            EXPECT_TRUE(bak1 && !bak1->empty() && bak2 && !bak2->empty());
        }
    }
}

// The damaged catalog beside an empty bak1 and a bak2 with photos: every
// start shows those photos, and as the photographer goes on importing, no
// rotation pushes any of them out of the backups.
TEST(CatalogRecovery, ADamagedCatalogBesideAnEmptyFirstBackupKeepsItsPhotosOverSeveralStarts) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    std::vector<std::string> photos;
    for (int i = 0; i < 50; ++i) photos.push_back("P" + std::to_string(i));
    putFile(dir / "catalog.json", "{\"photos\":[");
    putFile(dir / "catalog.json.bak1", "{\"photos\":[]}");
    putFile(dir / "catalog.json.bak2", catalogText(photos));
    std::vector<std::string> expected = photos;
    for (int launch = 0; launch < 4; ++launch) {
        SCOPED_TRACE(launch);
        Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
        catalog.loadCatalogFromDisk();
        std::vector<std::string> got;
        for (const auto& r : catalog.store().snapshot()) got.emplace_back(*textOf(*r, "id"));
        EXPECT_EQ(got, expected);
        auto report = catalog.recoveryReport();
        ASSERT_EQ(report.has_value(), launch == 0);
        if (report) {
            EXPECT_EQ(report->at("type").as_string(), "backup");
            EXPECT_EQ(report->at("count").as_int64(), 50);
            EXPECT_TRUE(report->at("file").as_string().starts_with("catalog.json.corrupto-"));
        }
        const std::string added = "NEW" + std::to_string(launch);
        catalog.store().append(PhotoRecord{{"id", added}, {"path", "/f/" + added + ".cr2"}});
        expected.push_back(added);
        catalog.flushCatalogSave();
        for (const char* backup : {"catalog.json.bak1", "catalog.json.bak2"}) {
            auto ids = idsOfCatalogText(fileText(dir / backup));
            ASSERT_TRUE(ids) << backup;
            for (const auto& id : photos) EXPECT_NE(std::find(ids->begin(), ids->end(), id), ids->end()) << backup << " " << id;
        }
    }
}

// A backup with fewer photos replaces a fuller one only when the
// photographer removed the difference: photos gone from catalog.json in any
// other way (another program, an older version's fault) stay on disk.
TEST(CatalogRecovery, OnlyPhotosThePhotographerRemovedLeaveTheBackups) {
    for (bool byPhotographer : {true, false}) {
        SCOPED_TRACE(byPhotographer ? "removed by the photographer" : "gone without a removal");
        test::TempHome home;
        const fs::path dir = home.dir("data");
        putFile(dir / "catalog.json", catalogText({"A", "B", "C"}));
        for (int launch = 0; launch < 4; ++launch) {
            SCOPED_TRACE(launch);
            Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
            catalog.loadCatalogFromDisk();
            if (launch == 0 && byPhotographer) deletePhoto(catalog, "A");
            // A change at every start, so every start rotates.
            catalog.store().write("B", [&](PhotoRecord& r) { r["rating"] = launch; });
            catalog.flushCatalogSave();
            if (launch == 0 && !byPhotographer) putFile(dir / "catalog.json", catalogText({"B", "C"}));
        }
        auto holdsA = [&](const fs::path& backup) {
            auto ids = idsOfCatalogText(fileText(backup));
            return ids && std::find(ids->begin(), ids->end(), "A") != ids->end();
        };
        EXPECT_FALSE(holdsA(dir / "catalog.json.bak1"));
        EXPECT_FALSE(holdsA(dir / "catalog.json.bak2"));
        // A photo gone without a removal outlives the rotation in the older
        // backup, kept under a name of its own, and the photographer is told.
        bool keptAside = false;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with("catalog.json.bak2.conservado-"))
                keptAside = keptAside || holdsA(e.path());
        EXPECT_EQ(keptAside, !byPhotographer);
        EXPECT_EQ(fs::exists(dir / Catalog::kRecoveryNoticeFile), !byPhotographer);
        // Nothing is left to remember once no backup holds the photo.
        EXPECT_FALSE(fs::exists(dir / Catalog::kRemovedFile));
    }
}

// The report of a recovery reaches the page at every start until the page
// has shown it: a start ended before its first listing (a kill, a power
// cut) does not lose it.
TEST(CatalogRecovery, TheNoticeIsKeptUntilThePageHasShownIt) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    putFile(dir / "catalog.json", "{\"photos\":[{broken");
    putFile(dir / "catalog.json.bak1", catalogText({"A"}));
    auto quiet = [](const std::string&) {};
    auto recoveryOf = [](Catalog& c) -> std::optional<boost::json::object> {
        auto v = json::parse(c.catalogToJSON());
        if (!v || !v->as_object().contains("recovery")) return std::nullopt;
        return v->at("recovery").as_object();
    };
    std::string aside;
    {
        Catalog first(CatalogOptions{.dataDir = dir, .systemLog = quiet});
        first.loadCatalogFromDisk();  // ended before any listing
        aside = std::string(first.recoveryReport()->at("file").as_string());
    }
    const boost::json::object expected{{"type", "backup"}, {"count", 1}, {"file", aside}};
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = quiet});
        catalog.loadCatalogFromDisk();
        catalog.recoveryNoticeShown();  // before any listing: nothing was shown
        EXPECT_EQ(recoveryOf(catalog), expected);
        EXPECT_EQ(recoveryOf(catalog), std::nullopt);  // once per run
        if (start == 1) catalog.recoveryNoticeShown();
    }
    Catalog after(CatalogOptions{.dataDir = dir, .systemLog = quiet});
    after.loadCatalogFromDisk();
    EXPECT_EQ(recoveryOf(after), std::nullopt);
    EXPECT_EQ(idsOfCatalogText(fileText(dir / "catalog.json")), std::vector<std::string>{"A"});
}

// A start killed after it kept the damaged file under its set-aside name
// left a second name of that very file; the next start reuses it.
TEST(CatalogRecovery, ASetAsideNameLeftByAnUnfinishedStartIsReused) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    putFile(dir / "catalog.json", "{\"photos\":[{broken");
    putFile(dir / "catalog.json.bak1", catalogText({"B"}));
    const fs::path left = dir / "catalog.json.corrupto-20200101-000000";
    fs::create_hard_link(dir / "catalog.json", left);
    Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    EXPECT_EQ(catalog.recoveryReport()->at("file").as_string(), left.filename().string());
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("catalog.json.corrupto-")) {
            EXPECT_EQ(e.path(), left);
        }
    }
    EXPECT_EQ(fileText(left), "{\"photos\":[{broken");
    EXPECT_EQ(idsOfCatalogText(fileText(dir / "catalog.json")), std::vector<std::string>{"B"});
}

TEST(CatalogRecovery, ADamagedCatalogThatCannotBeSetAsideIsNeverOverwritten) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    const std::string damaged = "{\"photos\":[{broken";
    putFile(dir / "catalog.json", damaged);
    putFile(dir / "catalog.json.bak1", catalogText({"B"}));
    test::PageLog page;
    Catalog catalog(CatalogOptions{
        .dataDir = dir,
        .callPage = page.caller(),
        .systemLog = [](const std::string&) {},
        .setAside = [](const fs::path&, const std::string&) { return std::optional<fs::path>(); },
    });
    catalog.loadCatalogFromDisk();
    EXPECT_TRUE(catalog.writesRefused());
    EXPECT_EQ(catalog.store().size(), 1u);  // the backup is shown, read-only
    catalog.store().append(PhotoRecord{{"id", "C"}});
    catalog.flushCatalogSave();
    EXPECT_EQ(fileText(dir / "catalog.json"), damaged);
    EXPECT_EQ(idsOfCatalogText(fileText(dir / "catalog.json.bak1")), std::vector<std::string>{"B"});
    auto calls = page.take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, "_orvGuardadoFallido");
    EXPECT_NE(calls.back().second.find("catálogo: "), std::string::npos);
}

TEST(CatalogRecovery, ASecondInstanceNeverWritesAndAStaleLockIsTakenOver) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    putFile(dir / "catalog.json", catalogText({"A"}));
    // A lock file left by a process that is gone.
    putFile(dir / DataFolderLock::kFileName, "999999\n");
    auto quiet = [](const std::string&) {};
    {
        Catalog first(CatalogOptions{.dataDir = dir, .systemLog = quiet});
        first.loadCatalogFromDisk();
        EXPECT_FALSE(first.writesRefused());

        test::PageLog page;
        Catalog second(CatalogOptions{.dataDir = dir, .callPage = page.caller(), .systemLog = quiet});
        second.loadCatalogFromDisk();
        EXPECT_TRUE(second.writesRefused());
        second.store().append(PhotoRecord{{"id", "FROM-SECOND"}});
        second.flushCatalogSave();
        EXPECT_EQ(idsOfCatalogText(fileText(dir / "catalog.json")), std::vector<std::string>{"A"});
        EXPECT_EQ(page.take().at(0).first, "_orvGuardadoFallido");
    }
    Catalog third(CatalogOptions{.dataDir = dir, .systemLog = quiet});
    third.loadCatalogFromDisk();
    EXPECT_FALSE(third.writesRefused());
}

}  // namespace
}  // namespace orv::library
