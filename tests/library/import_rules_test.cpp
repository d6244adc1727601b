// The rules of an import that need no pictures: the roll rule, the capture
// date, the folder walk (symlinks, hidden files, the cap), the journal that
// cleans up after an interrupted import, and the periodic catalog writes.
#include <gtest/gtest.h>

#include <fstream>

#include "library/import/FileFacts.h"
#include "library/import/ImageFiles.h"
#include "library/import/Importer.h"
#include "library/import/VolumeWatch.h"
#include "platform/queues.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "tests/library/import_fixtures.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using namespace orv::test;

namespace {

// Builds the smallest record the roll rule reads: a roll name, the negative and raw flags, and
// dudosa set to false so each case shows whether the rule raised it.
library::PhotoRecord rec(const std::string& roll, bool neg, bool raw = false) {
    return {{"id", "x"}, {"roll", roll}, {"isNegative", neg}, {"dudosa", false}, {"isRaw", raw}};
}

// Writes one byte so the path exists as a non-empty regular file; the parent folder must already
// exist.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(ImportRules, RollRuleEvensOutMostlyNegativeRolls) {
    struct Case {
        std::string name;
        std::vector<library::PhotoRecord> in;
        std::vector<std::pair<bool, bool>> out;  // isNegative, dudosa
    };
    // Case A has three negatives of five (60 %), so the two positives become negative and are
    // marked dudosa, while the records already negative stay unmarked. Case C, at exactly 50 %,
    // changes nothing, so the switch lies above half. In case D only the four non-raw records
    // count, and they hold one negative (25 %), so nothing moves; counting the raw ones it would
    // be four of seven.
    const std::vector<Case> cases = {
        {"five with three negatives (60 %) all become negative",
         {rec("A", true), rec("A", true), rec("A", true), rec("A", false), rec("A", false)},
         {{true, false}, {true, false}, {true, false}, {true, true}, {true, true}}},
        {"three files are too few",
         {rec("B", true), rec("B", true), rec("B", false)},
         {{true, false}, {true, false}, {false, false}}},
        {"four with two negatives (50 %) stay",
         {rec("C", true), rec("C", true), rec("C", false), rec("C", false)},
         {{true, false}, {true, false}, {false, false}, {false, false}}},
        {"raw files never count nor change",
         {rec("D", true, true), rec("D", true, true), rec("D", true, true), rec("D", false), rec("D", false),
          rec("D", false), rec("D", true)},
         {{true, false}, {true, false}, {true, false}, {false, false}, {false, false}, {false, false}, {true, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // applyRollRule edits the vector in place, so each case runs on a copy of its input.
        auto records = c.in;
        library::applyRollRule(records);
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].at("isNegative").as_bool(), c.out[i].first) << i;
            EXPECT_EQ(records[i].at("dudosa").as_bool(), c.out[i].second) << i;
        }
    }
}

TEST(ImportRules, CaptureDateFromExifTexts) {
    using O = std::optional<std::string>;
    struct Case {
        O original, digitized, tiff;
        O expected;
    };
    // Each EXIF text is read as year:month:day and comes back with dashes. The original date beats
    // the digitized one. An original shorter than ten characters is refused and the expected
    // answer is then the TIFF date, yet with no original at all the digitized date comes before
    // the TIFF one. When nothing is usable the result is empty.
    const std::vector<Case> cases = {
        {"2023:05:17 10:00:00", "2020:01:01 00:00:00", std::nullopt, "2023-05-17"},
        {"2023:05:17", std::nullopt, std::nullopt, "2023-05-17"},              // exactly ten characters
        {"2023:05:1", "2020:01:01 00:00:00", "2019:02:03 04:05:06", "2019-02-03"},  // nine: the TIFF date
        {std::nullopt, "2020:01:01 00:00:00", "2019:02:03 04:05:06", "2020-01-01"},
        {"2023:05:1", std::nullopt, std::nullopt, std::nullopt},               // then the file's dates
    };
    for (const auto& c : cases)
        EXPECT_EQ(library::captureDateFromExif(c.original, c.digitized, c.tiff), c.expected)
            << c.original.value_or("-") << " " << c.tiff.value_or("-");
}

TEST(ImportRules, FolderWalkTakesImagesAtAnyDepthAndNeverFollowsFolderLinks) {
    TempHome home;
    const fs::path top = home.dir("drop");
    fs::create_directories(top / "a" / "b");
    touch(top / "1.JPG");
    touch(top / ".hidden.png");
    touch(top / "notes.txt");
    touch(top / "a" / "b" / "deep.dng");
    fs::create_directories(top / "pics.jpg");  // a folder named like a picture is walked, not taken
    touch(top / "pics.jpg" / "in.heic");
    const fs::path outside = home.dir("outside");
    touch(outside / "x.jpg");
    // Two folder links, one leading outside the tree and one back to its top: following the first
    // would add x.jpg, and following the second would repeat the tree without end. The file link
    // made just after is expected in the result.
    fs::create_directory_symlink(outside, top / "link");
    fs::create_directory_symlink(top, top / "a" / "loop");
    fs::create_symlink(outside / "x.jpg", top / "file-link.jpg");

    auto got = library::expandImagePaths({top.string(), (home.root() / "missing.tif").string(), "/x/readme.md"});
    // The folder's files come in byte order of their paths, where a leading dot sorts before a
    // digit, and the missing picture path follows them; readme.md, equally missing, is dropped for
    // its extension.
    const std::vector<std::string> expected = {
        (top / ".hidden.png").string(),   (top / "1.JPG").string(), (top / "a" / "b" / "deep.dng").string(),
        (top / "file-link.jpg").string(), (top / "pics.jpg" / "in.heic").string(),
        (home.root() / "missing.tif").string(),  // kept though it does not exist
    };
    EXPECT_EQ(got.paths, expected);
    EXPECT_FALSE(got.truncated);

    // With a cap of 2 the walk stops at two paths, sets truncated and names the cap in its
    // message.
    auto capped = library::expandImagePaths({top.string()}, 2);
    EXPECT_EQ(capped.paths.size(), 2u);
    EXPECT_TRUE(capped.truncated);
    EXPECT_NE(capped.message.find("2"), std::string::npos);
}

TEST(ImportRules, InterruptedImportLeavesNoOrphanThumbnails) {
    TempHome home;
    LoadedCatalog lc;
    // The catalog holds only KEPT, so of the ids the journal lists, ORPHAN is the plain one
    // without a record.
    lc.catalog->store().append(library::PhotoRecord{{"id", "KEPT"}, {"path", "/p/k.jpg"}});
    const fs::path thumbs = library::thumbnailDir();
    touch(thumbs / "KEPT.jpg");
    touch(thumbs / "ORPHAN.jpg");
    touch(thumbs / "OTHER.jpg");  // not named by the journal: never touched
    std::ofstream(thumbs / "import-1234.pendiente.json") << R"(["KEPT","ORPHAN","../../escape"])";

    library::Importer importer(*lc.catalog, lc.engine);
    // Recovery keeps the thumbnail of a listed id the catalog holds, removes the one of a listed
    // id it lacks, leaves unlisted files and deletes the journal.
    importer.recoverInterruptedImports();
    EXPECT_TRUE(fs::exists(thumbs / "KEPT.jpg"));
    EXPECT_FALSE(fs::exists(thumbs / "ORPHAN.jpg"));
    EXPECT_TRUE(fs::exists(thumbs / "OTHER.jpg"));
    EXPECT_FALSE(fs::exists(thumbs / "import-1234.pendiente.json"));
}

TEST(ImportRules, LargeImportWritesTheCatalogEveryFewFiles) {
    TempHome home;
    LoadedCatalog lc;
    const fs::path dir = home.dir("r");
    std::vector<std::string> paths;
    for (int i = 0; i < 7; ++i)
        paths.push_back(writePicture(dir, "f" + std::to_string(i), Kind::png, Polarity::positive, 40, 30).string());

    // Seven files with saveEvery 3: the first two progress calls see no records, the third already
    // sees 3, so each third file's write comes before its progress call; the seventh still sees 6,
    // so the last partial batch is written after the final progress call and the file holds all 7
    // once importFiles returns.
    std::vector<std::size_t> onDisk;  // records in catalog.json when each progress call came
    library::Importer importer(*lc.catalog, lc.engine, {.threads = 2, .saveEvery = 3});
    library::ImportEvents ev;
    // Reads catalog.json from disk, not the in-memory store, so it sees only what was written; an
    // unreadable file counts as 0.
    ev.progress = [&](int, int) {
        auto ids = idsOfCatalogText(platform::readFile(platform::dataDir() / "catalog.json"));
        onDisk.push_back(ids ? ids->size() : 0);
    };
    importer.importFiles({.paths = paths, .modo = "pos"}, ev);
    EXPECT_EQ(onDisk, (std::vector<std::size_t>{0, 0, 3, 3, 3, 6, 6}));
    auto finalIds = idsOfCatalogText(platform::readFile(platform::dataDir() / "catalog.json"));
    ASSERT_TRUE(finalIds);
    EXPECT_EQ(finalIds->size(), 7u);
}

TEST(ImportRules, EveryVolumeChangeCallsThePageOnceAndNeverAfterTheWatchIsGone) {
    int calls = 0;
    {
        // Each volumeDidChange gives its own callback run after the delay of 5; two changes give
        // two runs, awaited on the main queue.
        library::VolumeWatch watch([&] { ++calls; }, 5);
        watch.volumeDidChange();
        watch.volumeDidChange();  // nothing is merged
        platform::mainqueue::runUntil([&] { return calls == 2; });
        // Destroying the watch with this run still pending must drop it, so calls has to stay at
        // 2.
        watch.volumeDidChange();  // pending when the watch goes
    }
    // A later call of the same delay proves the pending one has had its turn.
    bool later = false;
    {
        // The probe is set after the pending run with a longer delay of 20, so once it fires the
        // dropped run would already have happened; only then is calls checked.
        library::VolumeWatch probe([&] { later = true; }, 20);
        probe.volumeDidChange();
        platform::mainqueue::runUntil([&] { return later; });
    }
    EXPECT_EQ(calls, 2);
}
