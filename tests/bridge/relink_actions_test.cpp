// Relinking moved originals through the bridge: the search by site, the
// panel, the choice among files of one name, the size check, the backup of
// the catalog and what must never change.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include "library/photos/Relink.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/support/fixtures.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using test::PhotoCatalogFixture;

bj::object original(const std::string& id, const fs::path& path, bj::value width = 60, bj::value height = 40) {
    return {{"id", id}, {"path", path.string()}, {"filename", path.filename().string()},
            {"width", width}, {"height", height}, {"notes", "n-" + id}};
}

fs::path picture(const fs::path& path, int w, int h) {
    fs::create_directories(path.parent_path());
    return test::writeTiff(path, test::solidImage(w, h, 0.5f, 0.4f, 0.3f));
}

void answerPanelWith(PhotoCatalogFixture& f, const fs::path& folder) {
    f.host->scriptedPanels.push_back({true, {folder.string()}});
}

bj::object savedCatalog(const fs::path& file) {
    auto text = platform::readFile(file);
    return json::parse(*text)->as_object();
}

// Sets up six records: A to E point at a folder that no longer exists, and F at a file that is
// present. Missing originals are looked for under the chosen folder by file name, by the name of
// their roll folder, and by pixel size.
TEST(Relink, MovedRollsAreFoundByNameSizeAndRollAndOnlyPathChanges) {
    PhotoCatalogFixture f;
    const fs::path old = f.home.dir("old"), now = f.home.dir("now");
    // Two files named a1.tif in different roll folders. A and B each get the one in their own
    // roll, so the roll folder settles a shared name.
    picture(now / "rollA" / "a1.tif", 60, 40);
    picture(now / "rollB" / "a1.tif", 60, 40);
    picture(now / "rollB" / "b1.tif", 40, 60);        // renamed in lower case, and turned
    picture(now / "rollA" / "c1.tif", 30, 20);        // replaced by a smaller picture
    picture(now / ".hidden" / "d1.tif", 60, 40);      // out of sight
    const fs::path present = picture(f.home.dir("here") / "p.tif", 60, 40);
    // F is not missing, so it is never counted. Hence the search reports 5 and the apply reviews
    // 5, not 6.
    f.start({original("A", old / "rollA" / "a1.tif"), original("B", old / "rollB" / "a1.tif"),
             original("C", old / "rollB" / "B1.TIF"), original("D", old / "rollA" / "c1.tif"),
             original("E", old / "rollA" / "d1.tif"), original("F", present)});

    // Sites group missing originals by folder here: rollA holds A, D and E (3), rollB holds B and
    // C (2). The counts sum to the total.
    EXPECT_EQ(f.send("reconectarBuscar"),
              (bj::object{{"total", 5}, {"sitios", bj::array{bj::object{{"sitio", (old / "rollA").string()}, {"n", 3}},
                                                             bj::object{{"sitio", (old / "rollB").string()}, {"n", 2}}}}}));

    // A change still waiting for its save belongs in the backup.
    f.send("updatePhotoMeta", {{"photoId", "F"}, {"field", "notes"}, {"value", "just now"}});
    // Without a queued answer the panel counts as cancelled, as the cancel test below shows.
    answerPanelWith(f, now);
    // A, B and C are relinked (3). D's file is 30×20 against a recorded 60×40, so it does not fit
    // (1). E's only copy is under a hidden folder, so it is not found (1). The three outcomes sum
    // to the 5 reviewed.
    EXPECT_EQ(f.send("reconectarAplicar"),
              (bj::object{{"reconectadas", 3}, {"noEncontradas", 1}, {"noCuadran", 1}, {"revisadas", 5}}));

    // The panel must pick exactly one folder and no files.
    ASSERT_EQ(f.host->shownPanels.size(), 1u);
    const auto& panel = f.host->shownPanels[0];
    EXPECT_EQ(panel.title, "Donde estan ahora las fotos");
    EXPECT_EQ(panel.prompt, "Reconectar");
    EXPECT_TRUE(panel.chooseDirectories);
    EXPECT_FALSE(panel.chooseFiles);
    EXPECT_FALSE(panel.allowsMultiple);

    struct Expect { const char* id; fs::path path; };
    for (const auto& e : {Expect{"A", now / "rollA" / "a1.tif"}, Expect{"B", now / "rollB" / "a1.tif"},
                          Expect{"C", now / "rollB" / "b1.tif"}, Expect{"D", old / "rollA" / "c1.tif"},
                          Expect{"E", old / "rollA" / "d1.tif"}, Expect{"F", present}}) {
        // Only the path moves. Notes keep their earlier values, including F's change that was
        // still waiting to be saved.
        auto r = f.record(e.id);
        EXPECT_EQ(r->at("path"), bj::string(e.path.string())) << e.id;
        EXPECT_EQ(r->at("notes"), bj::string(e.id == std::string("F") ? "just now" : "n-" + std::string(e.id))) << e.id;
    }
    // The recorded file name is kept as it was, even though C now points at a lower-case b1.tif.
    EXPECT_EQ(f.record("C")->at("filename"), "B1.TIF");

    // The backup is written beside the catalog and readable only by its owner (mode 0600).
    const fs::path backup = PhotoCatalogFixture::dataDir() / library::kRelinkBackupName;
    struct stat st {};
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The backup holds the catalog as it was before the relink: A's old path, and at index 5, F's
    // unsaved note.
    auto before = savedCatalog(backup).at("photos").as_array();
    EXPECT_EQ(before.at(0).at("path"), bj::string((old / "rollA" / "a1.tif").string()));
    EXPECT_EQ(before.at(5).at("notes"), "just now");

    // The catalog is flushed first so that catalog.json on disk already shows B's new path.
    f.catalog().flushCatalogSave();
    auto after = savedCatalog(PhotoCatalogFixture::dataDir() / "catalog.json").at("photos").as_array();
    EXPECT_EQ(after.at(1).at("path"), bj::string((now / "rollB" / "a1.tif").string()));
}

// The candidate files are not images. Only V1, V2, T and J give numbers for both sides, and of
// these only J's are nonzero.
TEST(Relink, CopiesShareANewPathButTwoOriginalsNeverGetOneFile) {
    PhotoCatalogFixture f;
    const fs::path old = f.home.dir("old"), now = f.home.dir("now");
    PhotoCatalogFixture::writeBytesTo(now / "q" / "p.tif", "not even an image");
    PhotoCatalogFixture::writeBytesTo(now / "m" / "t.tif", "first");
    PhotoCatalogFixture::writeBytesTo(now / "n" / "t.tif", "second");
    PhotoCatalogFixture::writeBytesTo(now / "z.tif", "z");
    PhotoCatalogFixture::writeBytesTo(now / "j.tif", "junk");
    // Records lacking an id or a filename are still reviewed; all seven count in revisadas.
    bj::object noId = original("", old / "z.tif", 0, 0);
    noId.erase("id");
    bj::object noName = original("N", old / "p.tif", 0, 0);
    noName.erase("filename");
    // V1 and V2 share one old path, so they are copies and both end on the same new file. W is
    // another original with that file name, and it keeps its old path.
    f.start({original("V1", old / "x" / "p.tif", 0, 0),          // opened never: width 0
             original("V2", old / "x" / "p.tif", bj::value(), "4000"),  // a virtual copy; sizes not numbers
             original("W", old / "y" / "p.tif", 0.4, 40),         // another original of that name
             original("T", old / "t" / "t.tif", 0, 0),            // a tie: the file found first
             noId, noName,
             original("J", old / "j.tif", 60, 40)});               // a candidate that is no image
    // V1, V2 and T are relinked (3). W, J and the two records lacking an id or filename make up
    // the other four: three not found and one not fitting.
    answerPanelWith(f, now);
    EXPECT_EQ(f.send("reconectarAplicar"),
              (bj::object{{"reconectadas", 3}, {"noEncontradas", 3}, {"noCuadran", 1}, {"revisadas", 7}}));
    EXPECT_EQ(f.record("V1")->at("path"), bj::string((now / "q" / "p.tif").string()));
    EXPECT_EQ(f.record("V2")->at("path"), bj::string((now / "q" / "p.tif").string()));
    EXPECT_EQ(f.record("W")->at("path"), bj::string((old / "y" / "p.tif").string()));
    // now/m and now/n both hold t.tif. T takes the one under m.
    EXPECT_EQ(f.record("T")->at("path"), bj::string((now / "m" / "t.tif").string()));
    // J records 60×40, but its candidate holds junk bytes, so it keeps its old path.
    EXPECT_EQ(f.record("J")->at("path"), bj::string((old / "j.tif").string()));
}

TEST(Relink, NothingMatchedChangesNothingAndACancelAnswersSo) {
    PhotoCatalogFixture f;
    const fs::path present = picture(f.home.dir("here") / "p.tif", 60, 40);
    const fs::path elsewhere = f.home.dir("elsewhere");
    f.start({original("P", present), original("M", f.home.dir("old") / "m.tif")});
    // A baseline for the write count, so the test can show that none of the calls below asks for a
    // save.
    const std::size_t writes = f.catalog().writeCount();

    // No panel answer is queued, so the reply says cancelled instead of giving counts.
    EXPECT_EQ(f.send("reconectarAplicar"), (bj::object{{"cancelled", true}}));
    answerPanelWith(f, elsewhere);
    // M is the only missing record and the chosen folder lacks m.tif, so the reply has one not
    // found and nothing relinked.
    EXPECT_EQ(f.send("reconectarAplicar"),
              (bj::object{{"reconectadas", 0}, {"noEncontradas", 1}, {"noCuadran", 0}, {"revisadas", 1}}));
    // A folder that does not exist gives counts, not an error. M is still not found.
    answerPanelWith(f, elsewhere / "does-not-exist");
    EXPECT_EQ(f.send("reconectarAplicar").at("noEncontradas"), 1);
    // With nothing relinked, no backup is made.
    EXPECT_FALSE(fs::exists(PhotoCatalogFixture::dataDir() / library::kRelinkBackupName));
    f.catalog().waitUntilSaved();
    EXPECT_EQ(f.catalog().writeCount(), writes) << "no save requested";

    // With nothing missing every counter is zero.
    f.send("deletePhoto", {{"photoId", "M"}});
    answerPanelWith(f, elsewhere);
    EXPECT_EQ(f.send("reconectarAplicar"),
              (bj::object{{"reconectadas", 0}, {"noEncontradas", 0}, {"noCuadran", 0}, {"revisadas", 0}}));
    EXPECT_EQ(f.send("reconectarBuscar"), (bj::object{{"total", 0}, {"sitios", bj::array{}}}));
}

// Checking before applying: the review lists each match and changes nothing;
// only a folder the photographer chose in the panel can be applied later.
TEST(Relink, AReviewListsTheMatchesAndOnlyAChosenFolderIsApplied) {
    PhotoCatalogFixture f;
    const fs::path old = f.home.dir("old"), now = f.home.dir("now"), other = f.home.dir("other");
    picture(now / "r" / "a1.tif", 60, 40);
    picture(now / "r" / "c1.tif", 30, 20);  // the wrong size: not offered
    picture(other / "b1.tif", 60, 40);      // a folder nobody chose
    f.start({original("A", old / "r" / "a1.tif"), original("B", old / "r" / "b1.tif"),
             original("C", old / "r" / "c1.tif")});
    const std::size_t writes = f.catalog().writeCount();

    // A review, like an apply, answers cancelled when the panel gets no folder.
    EXPECT_EQ(f.send("reconectarAplicar", {{"revisar", true}}), (bj::object{{"cancelled", true}}));
    answerPanelWith(f, now);
    // The review lists only A. C's file has the wrong size and B's file sits in a folder nobody
    // chose. carpeta echoes the chosen folder, which a later apply must name.
    const bj::object review = f.send("reconectarAplicar", {{"revisar", true}});
    const bj::array listed{bj::object{{"id", "A"}, {"filename", "a1.tif"}, {"antes", (old / "r" / "a1.tif").string()},
                                      {"ahora", (now / "r" / "a1.tif").string()}}};
    EXPECT_EQ(review, (bj::object{{"candidatas", listed}, {"noEncontradas", 1}, {"noCuadran", 1}, {"revisadas", 3},
                                  {"carpeta", now.string()}}));
    // A review writes neither the record nor a backup.
    EXPECT_EQ(f.record("A")->at("path"), bj::string((old / "r" / "a1.tif").string())) << "a review changes nothing";
    EXPECT_FALSE(fs::exists(PhotoCatalogFixture::dataDir() / library::kRelinkBackupName));

    // A folder the page names by itself, or a chosen one spelt differently, is refused.
    for (const std::string& named : {other.string(), now.string() + "/", now.string() + "/r", std::string("/")}) {
        EXPECT_EQ(f.send("reconectarAplicar", {{"carpeta", named}}), (bj::object{{"error", "carpeta_no_elegida"}})) << named;
    }
    EXPECT_EQ(f.record("B")->at("path"), bj::string((old / "r" / "b1.tif").string()));
    f.catalog().waitUntilSaved();
    EXPECT_EQ(f.catalog().writeCount(), writes) << "nothing saved before the photographer applied";

    // Panels shown so far. Applying a reviewed folder must not add one.
    const std::size_t panels = f.host->shownPanels.size();
    // Applying with the reviewed folder gives the same counts the review gave, and now relinks A
    // and writes a backup.
    EXPECT_EQ(f.send("reconectarAplicar", {{"carpeta", now.string()}}),
              (bj::object{{"reconectadas", 1}, {"noEncontradas", 1}, {"noCuadran", 1}, {"revisadas", 3}}));
    EXPECT_EQ(f.host->shownPanels.size(), panels) << "applying a reviewed folder asks no second time";
    EXPECT_EQ(f.record("A")->at("path"), bj::string((now / "r" / "a1.tif").string()));
    EXPECT_TRUE(fs::exists(PhotoCatalogFixture::dataDir() / library::kRelinkBackupName));
}

// Applying takes the matches the photographer was shown, nothing else: a
// file that turned up after the review is not relinked, and a shown file that
// was replaced, rewritten or removed since is left and said.
TEST(Relink, ApplyingTakesOnlyTheReviewedMatchesWhoseFilesStayedAsShown) {
    PhotoCatalogFixture f;
    const fs::path old = f.home.dir("old"), now = f.home.dir("now");
    const std::vector<std::string> ids{"A", "B", "C", "D", "E"};
    // E's picture is removed before the review, so the review offers only A to D.
    for (const auto& id : ids) picture(now / (id + ".tif"), 60, 40);
    fs::remove(now / "E.tif");  // appears only after the review
    std::vector<bj::object> records;
    for (const auto& id : ids) records.push_back(original(id, old / (id + ".tif")));
    f.start(bj::array(records.begin(), records.end()));

    answerPanelWith(f, now);
    const bj::object review = f.send("reconectarAplicar", {{"revisar", true}});
    ASSERT_EQ(review.at("candidatas").as_array().size(), 4u);

    // Changes after the review: E appears, B keeps its bytes but gets a newer modification time, C
    // is replaced by a 61×40 file, and D is removed.
    picture(now / "E.tif", 60, 40);                                    // new since
    fs::last_write_time(now / "B.tif", fs::last_write_time(now / "B.tif") + std::chrono::seconds(7));  // touched
    fs::remove(now / "C.tif");                                         // replaced by another file
    picture(now / "C.tif", 61, 40);
    fs::remove(now / "D.tif");                                         // gone

    // Only A is relinked. B, C and D are listed under cambiadas with their new paths, and none
    // counts as not fitting. E was not found at review time, so it counts as not found even though
    // its file exists now. That gives 1 + 1 + 3 changed = 5 reviewed.
    const bj::object applied = f.send("reconectarAplicar", {{"carpeta", now.string()}});
    bj::array changed;
    for (const char* id : {"B", "C", "D"})
        changed.push_back(bj::object{{"id", id}, {"filename", std::string(id) + ".tif"}, {"ahora", (now / (std::string(id) + ".tif")).string()}});
    EXPECT_EQ(applied, (bj::object{{"reconectadas", 1}, {"noEncontradas", 1}, {"noCuadran", 0}, {"revisadas", 5},
                                   {"cambiadas", changed}}));
    EXPECT_EQ(f.record("A")->at("path"), bj::string((now / "A.tif").string()));
    for (const char* id : {"B", "C", "D", "E"})
        EXPECT_EQ(f.record(id)->at("path"), bj::string((old / (std::string(id) + ".tif")).string())) << id;
}

// An original that comes back at its old path between the review and the
// apply (its disk mounted again) keeps its record: the match is left and
// said, as a changed one is.
TEST(Relink, AnOriginalBackAtItsOldPathSinceTheReviewIsLeftAndSaid) {
    PhotoCatalogFixture f;
    const fs::path old = f.home.dir("old"), now = f.home.dir("now");
    for (const char* id : {"A", "B"}) picture(now / (std::string(id) + ".tif"), 60, 40);
    f.start({original("A", old / "A.tif"), original("B", old / "B.tif")});

    answerPanelWith(f, now);
    // Both records are offered, since both old paths are missing at review time.
    ASSERT_EQ(f.send("reconectarAplicar", {{"revisar", true}}).at("candidatas").as_array().size(), 2u);
    // A's file exists again at the path its record holds.
    picture(old / "A.tif", 60, 40);  // back where the record says

    // A is reported under cambiadas and keeps its record, just as a changed file would. B is
    // relinked.
    EXPECT_EQ(f.send("reconectarAplicar", {{"carpeta", now.string()}}),
              (bj::object{{"reconectadas", 1}, {"noEncontradas", 0}, {"noCuadran", 0}, {"revisadas", 2},
                          {"cambiadas", bj::array{bj::object{{"id", "A"}, {"filename", "A.tif"},
                                                             {"ahora", (now / "A.tif").string()}}}}}));
    EXPECT_EQ(f.record("A")->at("path"), bj::string((old / "A.tif").string()));
    EXPECT_EQ(f.record("B")->at("path"), bj::string((now / "B.tif").string()));
}

// None of these paths exists on disk, so every record with a string path counts as missing.
TEST(Relink, SitesAreDisksOrFoldersMostFirstAtMostEight) {
    bj::array records;
    int n = 0;
    auto add = [&](const std::string& path, int times) {
        for (int i = 0; i < times; ++i)
            records.push_back(bj::object{{"id", "r" + std::to_string(++n)}, {"path", path + "/f" + std::to_string(n) + ".tif"}});
    };
    // Paths under /Volumes, /media, /run/media and /mnt are grouped by the disk below the mount
    // folder. Other paths are grouped by their folder.
    add("/Volumes/Archivo/2019/rollo1", 2);
    add("/Volumes/Archivo/2020", 3);          // one disk, whatever the folders: 5
    add("/media/Disco2/negativos", 4);
    add("/run/media/ana/D3/x/y", 1);
    add("/mnt/D4", 1);
    // /srv/fotos/a ties with /media/Disco2 at 4. Of equal counts, the site seen first comes first.
    add("/srv/fotos/a", 4);                   // ties with /media/Disco2, found later
    add("/srv/fotos/b", 1);
    add("/srv/fotos/c", 1);
    add("/srv/fotos/d", 1);
    add("/srv/fotos/e", 1);
    const std::string user = g_get_user_name();
    // Under /media/<user>, the disk is the level below the user name.
    add("/media/" + user + "/Disco5/2021", 2);  // a removable disk under the user's name
    // A record whose path is not a string counts neither in the total nor in any site.
    records.push_back(bj::object{{"id", "nopath"}, {"path", 3}});
    PhotoCatalogFixture f(records);
    auto reply = f.send("reconectarBuscar");
    // 2+3+4+1+1+4+1+1+1+1+2 = 21 missing originals.
    EXPECT_EQ(reply.at("total"), 21);
    // Eight sites, most first. /srv/fotos/d and /srv/fotos/e, each with 1 and seen last, fall off
    // the list.
    const bj::array expected{
        bj::object{{"sitio", "/Volumes/Archivo"}, {"n", 5}},  bj::object{{"sitio", "/media/Disco2"}, {"n", 4}},
        bj::object{{"sitio", "/srv/fotos/a"}, {"n", 4}},      bj::object{{"sitio", "/media/" + user + "/Disco5"}, {"n", 2}},
        bj::object{{"sitio", "/run/media/ana/D3"}, {"n", 1}}, bj::object{{"sitio", "/mnt/D4"}, {"n", 1}},
        bj::object{{"sitio", "/srv/fotos/b"}, {"n", 1}},      bj::object{{"sitio", "/srv/fotos/c"}, {"n", 1}},
    };
    EXPECT_EQ(reply.at("sitios"), expected);
}

}  // namespace
