// The backups are judged by what the catalog reader finds in them, by id:
// a backup damaged inside a record never replaces a readable one, a backup
// holding photos no newer file holds is kept under a name of its own and
// said, and photos the photographer removed stay removed when a damaged
// catalog is restored. Every case runs the real start-up load on real files.
#include "library/photos/PhotoOps.h"
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace orv::library {
namespace {

namespace fs = std::filesystem;
using test::fileText;
using test::idsOfCatalogText;
using test::putFile;

std::string record(const std::string& id) { return "{\"id\":\"" + id + "\",\"path\":\"/f/" + id + ".cr2\"}"; }

std::string catalogOf(const std::vector<std::string>& ids) {
    std::string s = "{\"photos\":[";
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + record(ids[i]);
    return s + "]}";
}

std::vector<std::string> numbered(const std::string& prefix, int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back(prefix + std::to_string(i));
    return ids;
}

std::vector<std::string> idsIn(Catalog& catalog) {
    std::vector<std::string> ids;
    for (const auto& r : catalog.store().snapshot()) ids.emplace_back(*textOf(*r, "id"));
    return ids;
}

// Every file of the data folder the catalog reader can read, by name.
std::map<std::string, std::set<std::string>> readableCatalogFiles(const fs::path& dir) {
    std::map<std::string, std::set<std::string>> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with("catalog.json")) continue;
        CatalogFileRead read = readCatalogFile(e.path());
        if (read.state != CatalogFileState::Usable) continue;
        for (const auto& r : read.records) out[name].insert(std::string(*textOf(r, "id")));
    }
    return out;
}

std::vector<fs::path> keptBackups(const fs::path& dir) {
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("catalog.json.bak2.conservado-")) kept.push_back(e.path());
    return kept;
}

CatalogOptions quietAt(const fs::path& dir) {
    return CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}};
}

// Each kind of damage leaves braces at both ends of every record, so a
// backup judged by its shape seemed to hold as many photos as bak2.
TEST(CatalogBackupJudging, ABackupDamagedInsideARecordNeverReplacesAReadableOne) {
    struct Damage {
        const char* what;
        std::string secondRecord;
    };
    const std::vector<Damage> damages{
        {"control character in a string", "{\"id\":\"B\",\"path\":\"/f/B\x01.cr2\"}"},
        {"missing comma", "{\"id\":\"B\" \"path\":\"/f/B.cr2\"}"},
        {"number with a leading zero", "{\"id\":\"B\",\"rating\":01}"},
        {"unknown escape", "{\"id\":\"B\",\"path\":\"/f/\\qB.cr2\"}"},
        {"trailing comma", "{\"id\":\"B\",\"path\":\"/f/B.cr2\",}"},
        {"key named twice", "{\"id\":\"B\",\"path\":\"/f/B.cr2\",\"path\":\"/g/B.cr2\"}"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        test::TempHome home;
        const fs::path dir = home.dir("data");
        const std::string bak2Bytes = catalogOf({"A", "B"});
        const std::string bak1Bytes = "{\"photos\":[" + record("A") + "," + d.secondRecord + "," + record("C") + "]}";
        ASSERT_FALSE(parseCatalogText(bak1Bytes)) << "the damage is damage to the reader";
        putFile(dir / "catalog.json", catalogOf({"A", "B", "C"}));
        putFile(dir / "catalog.json.bak1", bak1Bytes);
        putFile(dir / "catalog.json.bak2", bak2Bytes);
        {
            Catalog catalog(quietAt(dir));
            catalog.loadCatalogFromDisk();
            EXPECT_EQ(idsIn(catalog), (std::vector<std::string>{"A", "B", "C"}));
        }
        EXPECT_EQ(fileText(dir / "catalog.json.bak2"), bak2Bytes);
        EXPECT_EQ(fileText(dir / "catalog.json.bak1"), fileText(dir / "catalog.json"));

        // The catalog damaged as well: the readable bak2 is what comes back.
        putFile(dir / "catalog.json", "{\"photos\":[" + record("A"));
        putFile(dir / "catalog.json.bak1", bak1Bytes);
        Catalog again(quietAt(dir));
        again.loadCatalogFromDisk();
        EXPECT_EQ(idsIn(again), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(idsOfCatalogText(fileText(dir / "catalog.json.bak2")), (std::vector<std::string>{"A", "B"}));
    }
}

// A damaged catalog beside a bak1 of 3 photos and a bak2 of 50 others: the
// 3 come back, the 50 are kept in a file of their own through the sessions
// that follow, and the photographer hears of both once.
TEST(CatalogBackupJudging, AnOlderBackupHoldingOtherPhotosIsKeptAsideAndSaid) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    const std::vector<std::string> three = numbered("NEW", 3), fifty = numbered("OLD", 50);
    putFile(dir / "catalog.json", "{\"photos\":[" + record("NEW0") + ",{\"id\":");
    putFile(dir / "catalog.json.bak1", catalogOf(three));
    putFile(dir / "catalog.json.bak2", catalogOf(fifty));

    std::string keptName;
    {
        Catalog catalog(quietAt(dir));
        catalog.loadCatalogFromDisk();
        EXPECT_EQ(idsIn(catalog), three);
        auto listing = json::parse(catalog.catalogToJSON());
        ASSERT_TRUE(listing && listing->as_object().contains("recovery"));
        const auto& recovery = listing->at("recovery").as_object();
        EXPECT_EQ(recovery.at("type").as_string(), "backup");
        EXPECT_EQ(recovery.at("count").as_int64(), 3);
        ASSERT_TRUE(recovery.contains("kept"));
        const auto& kept = recovery.at("kept").as_array();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].at("count").as_int64(), 50);
        keptName = std::string(kept[0].at("file").as_string());
        EXPECT_TRUE(keptName.starts_with("catalog.json.bak2.conservado-")) << keptName;
        catalog.recoveryNoticeShown();
        // An import of 48, then the quit.
        for (const auto& id : numbered("IMP", 48))
            catalog.store().append(PhotoRecord{{"id", id}, {"path", "/f/" + id + ".cr2"}});
        catalog.flushCatalogSave();
    }
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        Catalog catalog(quietAt(dir));
        catalog.loadCatalogFromDisk();
        EXPECT_EQ(catalog.store().size(), 51u);
        EXPECT_EQ(catalog.catalogToJSON().find("\"recovery\""), std::string::npos);  // said once
        catalog.store().write("NEW1", [&](PhotoRecord& r) { r["rating"] = session + 1; });
        catalog.flushCatalogSave();
    }
    Catalog last(quietAt(dir));
    last.loadCatalogFromDisk();

    const auto files = readableCatalogFiles(dir);
    for (const auto& id : fifty) {
        bool somewhere = false;
        for (const auto& [name, ids] : files) somewhere = somewhere || ids.count(id);
        EXPECT_TRUE(somewhere) << id;
    }
    ASSERT_EQ(keptBackups(dir), std::vector<fs::path>{dir / keptName});  // one file, made once
    EXPECT_EQ(files.at(keptName), std::set<std::string>(fifty.begin(), fifty.end()));
}

// Photos deleted in the last session, whose ids catalog-removed.json holds,
// do not come back when the damaged or lost catalog is restored from a
// backup taken before the deletion; nor is that backup then kept aside.
TEST(CatalogBackupJudging, PhotosRemovedOnPurposeStayRemovedWhenTheCatalogIsRestored) {
    enum class Loss { Damaged, Missing };
    for (Loss loss : {Loss::Damaged, Loss::Missing}) {
        SCOPED_TRACE(loss == Loss::Damaged ? "damaged catalog" : "missing catalog");
        test::TempHome home;
        const fs::path dir = home.dir("data");
        putFile(dir / "catalog.json", catalogOf({"A", "B", "C", "D", "E"}));
        {
            // The session: the start copies the catalog to bak1, then the
            // photographer deletes two photos one way and one the other.
            Catalog catalog(quietAt(dir));
            catalog.loadCatalogFromDisk();
            deletePhotos(catalog, {"B", "D"}, false);
            deletePhoto(catalog, "E");
            catalog.flushCatalogSave();
        }
        ASSERT_TRUE(fs::exists(dir / Catalog::kRemovedFile));
        if (loss == Loss::Damaged) putFile(dir / "catalog.json", "{\"photos\":[" + record("A") + ",{\"id\":\"C\"");
        else fs::remove(dir / "catalog.json");

        for (int start = 0; start < 3; ++start) {
            SCOPED_TRACE(start);
            Catalog catalog(quietAt(dir));
            catalog.loadCatalogFromDisk();
            EXPECT_EQ(idsIn(catalog), (std::vector<std::string>{"A", "C"}));
            if (start == 0) {
                auto report = catalog.recoveryReport();
                ASSERT_TRUE(report);
                EXPECT_EQ(report->at("type").as_string(), "backup");
                EXPECT_EQ(report->at("count").as_int64(), 2);
                EXPECT_FALSE(report->contains("kept"));
            }
            catalog.store().write("A", [&](PhotoRecord& r) { r["rating"] = start + 1; });
            catalog.flushCatalogSave();
        }
        EXPECT_EQ(idsOfCatalogText(fileText(dir / "catalog.json")), (std::vector<std::string>{"A", "C"}));
        EXPECT_TRUE(keptBackups(dir).empty());
    }
}

// A start ended right after it kept bak2 aside (before bak1 moved over it)
// leaves two names of one file: the next start reuses the kept name and
// still says it, since the page never did.
TEST(CatalogBackupJudging, AKeptBackupLeftByAnUnfinishedStartIsReusedAndSaid) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    putFile(dir / "catalog.json", catalogOf({"C1"}));
    putFile(dir / "catalog.json.bak1", catalogOf({"B1"}));
    putFile(dir / "catalog.json.bak2", catalogOf({"OLD"}));
    const fs::path left = dir / "catalog.json.bak2.conservado-20200101-000000";
    fs::create_hard_link(dir / "catalog.json.bak2", left);
    putFile(dir / Catalog::kRecoveryNoticeFile,
            "{\"type\":\"kept\",\"count\":0,\"file\":\"\",\"kept\":[{\"file\":\"" + left.filename().string() +
                "\",\"count\":1}]}");
    Catalog catalog(quietAt(dir));
    catalog.loadCatalogFromDisk();
    EXPECT_EQ(keptBackups(dir), std::vector<fs::path>{left});
    EXPECT_EQ(idsOfCatalogText(fileText(left)), std::vector<std::string>{"OLD"});
    EXPECT_EQ(idsOfCatalogText(fileText(dir / "catalog.json.bak2")), std::vector<std::string>{"B1"});
    auto listing = json::parse(catalog.catalogToJSON());
    ASSERT_TRUE(listing && listing->as_object().contains("recovery"));
    const auto& kept = listing->at("recovery").at("kept").as_array();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].at("file").as_string(), left.filename().string());
}

}  // namespace
}  // namespace orv::library
