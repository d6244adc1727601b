// The reader of the other program's catalogs, on catalogs built here with
// SQLite: what each column becomes, which rows are left out, the failures,
// and that the file is never touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>

#include "library/migration/MudanzaLightroom.h"
#include "tests/support/LrcatFixture.h"
#include "tests/support/TempHome.h"
#include "tests/support/not_files.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace lr = library::MudanzaLightroom;
using Img = test::LrcatBuilder::Image;

// Keys the photos by path; emplace keeps the first photo when two share a path.
std::map<std::string, library::LrFoto> byPath(const library::LrLectura& l) {
    std::map<std::string, library::LrFoto> m;
    for (const auto& f : l.fotos) m.emplace(f.ruta, f);
    return m;
}

// Names of the folder's direct entries, used to show that reading created nothing beside the
// catalog.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The whole file as bytes, compared before and after reading.
std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The three queries are pinned as exact text. Photos skip virtual copies through masterImage IS
// NULL, keywords need a name, and collections must be plain ones not called quick collection in
// any case.
TEST(LightroomReader, StatementsAreTheFixedTexts) {
    EXPECT_STREQ(lr::kSqlFotos,
                 "SELECT i.id_local, r.absolutePath, fo.pathFromRoot, f.baseName, f.extension,\n"
                 "       IFNULL(i.rating, 0), IFNULL(i.pick, 0), IFNULL(i.colorLabels, ''), IFNULL(i.captureTime, '')\n"
                 "FROM Adobe_images i\nJOIN AgLibraryFile f ON i.rootFile = f.id_local\n"
                 "JOIN AgLibraryFolder fo ON f.folder = fo.id_local\n"
                 "JOIN AgLibraryRootFolder r ON fo.rootFolder = r.id_local\nWHERE i.masterImage IS NULL");
    EXPECT_STREQ(lr::kSqlPalabras,
                 "SELECT ki.image, k.name FROM AgLibraryKeywordImage ki JOIN AgLibraryKeyword k ON ki.tag = "
                 "k.id_local WHERE k.name IS NOT NULL");
    EXPECT_STREQ(lr::kSqlColecciones,
                 "SELECT ci.image, c.name FROM AgLibraryCollectionImage ci JOIN AgLibraryCollection c ON "
                 "ci.collection = c.id_local\nWHERE c.creationId = 'com.adobe.ag.library.collection' AND c.name IS "
                 "NOT NULL AND lower(c.name) <> 'quick collection'");
}

// Every column's rule, one photo per case, in a catalog whose path needs
// escaping in a URI; the file and its folder are left exactly as they were.
TEST(LightroomReader, ColumnsBecomeFieldsAndTheFileIsUntouched) {
    test::TempHome home;
    // Both names hold a space, %, # and ?, so the catalog is opened through a path whose
    // characters change meaning in a URI.
    const fs::path dir = home.dir("Mis catálogos 100% #1 ?");
    const fs::path cat = dir / "Fotos ?#%.lrcat";
    struct Case {
        std::string name;
        Img img;
        int estrellas;
        std::string bandera, color, fecha;
    };
    // A rating of 2.5 gives 3; -1 and -1e308 give 0; 7 and 1e308 give 5. A pick of 1 is pick, -1
    // is reject and 0.5 is nothing. Labels in other languages map to English names, but orange
    // maps to nothing. A date-time gives its date part, a bare year gives none.
    const std::vector<Case> cases = {
        {"nulls", {}, 0, "", "", ""},
        {"half", {.rating = 2.5}, 3, "", "", ""},
        {"negative", {.rating = -1.0}, 0, "", "", ""},
        {"seven", {.rating = 7.0}, 5, "", "", ""},
        {"huge", {.rating = 1e308}, 5, "", "", ""},
        {"minusHuge", {.rating = -1e308}, 0, "", "", ""},
        {"pickHalf", {.pick = 0.5}, 0, "", "", ""},
        {"pick", {.pick = 1.0}, 0, "pick", "", ""},
        {"reject", {.pick = -1.0}, 0, "reject", "", ""},
        {"grun", {.label = std::string("Grün")}, 0, "", "green", ""},
        {"purpura", {.label = std::string("Púrpura")}, 0, "", "purple", ""},
        {"rouge", {.label = std::string("ROUGE")}, 0, "", "red", ""},
        {"orange", {.label = std::string("orange")}, 0, "", "", ""},
        {"dateTime", {.capture = std::string("2019-03-04T10:11:12")}, 0, "", "", "2019-03-04"},
        {"year", {.capture = std::string("2019")}, 0, "", "", ""},
    };
    {
        test::LrcatBuilder b(cat);
        auto root = b.root("/Volumes/Fotos/");
        auto folder = b.folder(root, "2019/Roll 3/");
        for (const auto& c : cases) b.image(b.file(folder, c.name, "dng"), c.img);
        // One more photo than the cases, with an empty extension, which is why one more is
        // expected.
        b.image(b.file(folder, "img_0001", ""), {});
    }
    ::chmod(dir.c_str(), 0555);
    struct stat before{};
    ::stat(cat.c_str(), &before);
    const std::string bytes = bytesOf(cat);
    const auto names = listing(dir);

    auto lectura = lr::leer(cat);

    ::chmod(dir.c_str(), 0755);
    ASSERT_FALSE(lectura.error) << *lectura.error;
    ASSERT_EQ(lectura.fotos.size(), cases.size() + 1);
    auto fotos = byPath(lectura);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each path is the root, the folder, the base name, a dot and the extension, as the
        // builder set them.
        const auto it = fotos.find("/Volumes/Fotos/2019/Roll 3/" + c.name + ".dng");
        ASSERT_NE(it, fotos.end());
        EXPECT_EQ(it->second.estrellas, c.estrellas);
        EXPECT_EQ(it->second.bandera, c.bandera);
        EXPECT_EQ(it->second.color, c.color);
        EXPECT_EQ(it->second.fecha, c.fecha);
    }
    EXPECT_TRUE(fotos.count("/Volumes/Fotos/2019/Roll 3/img_0001")) << "no dot for an empty extension";

    struct stat after{};
    ::stat(cat.c_str(), &after);
    EXPECT_EQ(bytesOf(cat), bytes);
    // Seconds and nanoseconds are both compared, so even a sub-second touch of the file shows.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(listing(dir), names);
}

TEST(LightroomReader, KeywordsAndCollectionsSkipCopiesRepeatsQuickAndSmart) {
    test::TempHome home;
    const fs::path cat = home.dir("lr") / "c.lrcat";
    {
        test::LrcatBuilder b(cat);
        // a-copy has master as its master, so it is a virtual copy: it must not appear as a photo,
        // and its keyword and collection must not reach the master.
        auto master = b.photo("/p/roll/a.tif");
        auto other = b.photo("/p/roll/b.tif");
        auto copy = b.photo("/p/roll/a-copy.tif", {.master = master});
        auto paris = b.keyword(std::string("París"));
        auto paris2 = b.keyword(std::string("París"));  // the same text under another row
        auto film = b.keyword(std::string("film"));
        // A keyword with a null name and one with an empty name are both tagged on the master, yet
        // neither may appear.
        auto nameless = b.keyword(nullptr);
        auto blank = b.keyword(std::string(""));
        auto copyOnly = b.keyword(std::string("copy only"));
        b.tag(master, film);
        b.tag(master, paris);
        b.tag(master, paris2);
        b.tag(master, nameless);
        b.tag(master, blank);
        b.tag(copy, copyOnly);
        b.tag(9999, film);  // no such image
        auto best = b.collection(std::string("Best"));
        // Quick collection in two cases and a smart collection are all left out; the master is
        // also added to Best twice, yet Best appears once.
        auto quick = b.collection(std::string("QUICK Collection"));
        auto quick2 = b.collection(std::string("quick collection"));
        auto smart = b.collection(std::string("Smart"), "com.adobe.ag.library.smart_collection");
        for (auto c : {best, quick, quick2, smart}) b.collect(c, master);
        b.collect(best, master);
        b.collect(best, copy);
        b.collect(best, other);
    }
    auto lectura = lr::leer(cat);
    ASSERT_FALSE(lectura.error);
    auto fotos = byPath(lectura);
    ASSERT_EQ(fotos.size(), 2u) << "the virtual copy is not a photo of its own";
    const auto& a = fotos.at("/p/roll/a.tif");
    // Two rows with the text París give a single keyword.
    EXPECT_EQ(a.palabras, (std::vector<std::string>{"film", "París"}));
    EXPECT_EQ(a.colecciones, std::vector<std::string>{"Best"});
    EXPECT_TRUE(fotos.at("/p/roll/b.tif").palabras.empty());
    // b's only collection is Best, through its own membership.
    EXPECT_EQ(fotos.at("/p/roll/b.tif").colecciones, std::vector<std::string>{"Best"});
}

TEST(LightroomReader, FailuresAreReportedNeverAPartialList) {
    test::TempHome home;
    const fs::path dir = home.dir("bad");
    // A real catalog to damage and to put beside logs.
    auto makeCatalog = [&](const fs::path& p) {
        test::LrcatBuilder b(p);
        // 400 photos with 200-character labels make the file large enough that halving it cuts
        // into the stored data.
        for (int i = 0; i < 400; ++i) b.photo("/p/r/f" + std::to_string(i) + ".dng", {.label = std::string(200, 'x')});
    };
    const fs::path text = dir / "notes.lrcat";
    std::ofstream(text) << "just some text, long enough to be read as a header of something. "
                        << std::string(200, 'z');
    const fs::path truncated = dir / "cut.lrcat";
    makeCatalog(truncated);
    // Half the file: the reader may see no catalog or fail while reading, but in either case it
    // returns no photos.
    fs::resize_file(truncated, fs::file_size(truncated) / 2);
    const fs::path withWal = dir / "wal.lrcat";
    makeCatalog(withWal);
    // A non-empty -wal or a journal with non-zero content counts as a catalog still open and is
    // refused with kErrorAbierto. An empty -wal or an all-zero journal is read as usual.
    std::ofstream(dir / "wal.lrcat-wal") << "frames";
    const fs::path withJournal = dir / "journal.lrcat";
    makeCatalog(withJournal);
    std::ofstream(dir / "journal.lrcat-journal", std::ios::binary)
        << std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8) << std::string(500, '\0');
    const fs::path emptyWal = dir / "emptywal.lrcat";
    makeCatalog(emptyWal);
    std::ofstream(dir / "emptywal.lrcat-wal");
    const fs::path oldJournal = dir / "oldjournal.lrcat";
    makeCatalog(oldJournal);
    std::ofstream(dir / "oldjournal.lrcat-journal", std::ios::binary) << std::string(512, '\0');

    auto startsWith = [](const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; };
    EXPECT_EQ(lr::leer(text).error, std::optional<std::string>(lr::kErrorNoCatalogo));
    EXPECT_EQ(lr::leer(dir / "missing.lrcat").error, std::optional<std::string>(lr::kErrorAbrir));
    auto cut = lr::leer(truncated);
    ASSERT_TRUE(cut.error);
    EXPECT_TRUE(*cut.error == lr::kErrorNoCatalogo || startsWith(*cut.error, lr::kErrorLectura)) << *cut.error;
    EXPECT_TRUE(cut.fotos.empty());
    EXPECT_EQ(lr::leer(withWal).error, std::optional<std::string>(lr::kErrorAbierto));
    EXPECT_EQ(lr::leer(withJournal).error, std::optional<std::string>(lr::kErrorAbierto));
    EXPECT_EQ(lr::leer(emptyWal).fotos.size(), 400u) << "an empty log holds nothing unwritten";
    EXPECT_EQ(lr::leer(oldJournal).fotos.size(), 400u) << "a zeroed journal is a finished one";

    // A reading over its time limit is interrupted: an error, not the rows so far.
    auto late = lr::leer(emptyWal, {.limite = std::chrono::milliseconds(-1)});
    ASSERT_TRUE(late.error);
    EXPECT_TRUE(startsWith(*late.error, lr::kErrorLectura)) << *late.error;
    EXPECT_TRUE(late.fotos.empty());
}

// A catalog that is no regular file, or one whose journal or log is none,
// is refused at once with the opening error: none of them holds the reader
// (a FIFO no one writes would, for good, and with it a worker of the queue).
TEST(LightroomReader, CatalogsAndCompanionsThatAreNotFilesAreRefusedAtOnce) {
    test::TempHome home;
    const fs::path dir = home.dir("odd");
    std::vector<fs::path> fifos;
    // Makes a FIFO and remembers it, so a held reading can be released before the test ends.
    auto fifo = [&](const fs::path& p) {
        EXPECT_TRUE(test::makeFifo(p)) << p;
        fifos.push_back(p);
        return p;
    };
    // Builds a one-photo catalog and puts beside it, under the suffix, either a folder or a FIFO.
    auto catalogWith = [&](const std::string& name, const std::string& suffix, bool asFolder) {
        const fs::path p = dir / name;
        test::LrcatBuilder(p).photo("/p/r/a.dng");
        fs::path beside = p;
        beside += suffix;
        if (asFolder) fs::create_directory(beside);
        else fifo(beside);
        return p;
    };
    const fs::path folder = dir / "folder.lrcat";
    fs::create_directory(folder);
    const fs::path link = dir / "link.lrcat";
    // The catalog path here is a symlink whose target is a FIFO.
    fs::create_symlink(fifo(dir / "target-fifo"), link);
    const struct {
        const char* what;
        fs::path catalog;
    } cases[] = {
        {"the catalog is a FIFO", fifo(dir / "fifo.lrcat")},
        {"a link to a FIFO", link},
        {"the catalog is a folder", folder},
        {"its journal is a FIFO", catalogWith("journal.lrcat", "-journal", false)},
        {"its log is a FIFO", catalogWith("wal.lrcat", "-wal", false)},
        {"its journal is a folder", catalogWith("journaldir.lrcat", "-journal", true)},
    };
    for (const auto& c : cases) {
        // Each reading runs on its own thread, so a reader held on a FIFO shows up as a timeout
        // instead of hanging the test.
        auto reading = std::async(std::launch::async, [p = c.catalog] { return lr::leer(p); });
        // Generous: a reader that is not held answers in milliseconds.
        if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << c.what << ": the reader waits on it";
            // The future of std::async waits for its task in its destructor, so the FIFOs are
            // released first to let a held reading return and the test end.
            for (const auto& f : fifos) test::releaseFifo(f);
            return;
        }
        const library::LrLectura l = reading.get();
        // Each odd catalog gets kErrorAbrir and no photos, the same answer a missing file gets.
        EXPECT_EQ(l.error, std::optional<std::string>(lr::kErrorAbrir)) << c.what;
        EXPECT_TRUE(l.fotos.empty()) << c.what;
    }
    // Beside them, a catalog with ordinary companions is read as before.
    const fs::path plain = dir / "plain.lrcat";
    test::LrcatBuilder(plain).photo("/p/r/b.dng");
    // An all-zero journal is an ordinary file, so this catalog reads its one photo.
    std::ofstream(dir / "plain.lrcat-journal", std::ios::binary) << std::string(512, '\0');
    EXPECT_EQ(lr::leer(plain).fotos.size(), 1u);
}

TEST(LightroomReader, ColourLabelsInManyLanguages) {
    // Case is ignored and names in several languages map to the English label. orange and a name
    // with an inner space map to nothing. A differently encoded spelling of Grün still gives
    // green, and text that is not valid UTF-8 gives nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Grün", "green"}, {"Púrpura", "purple"}, {"ROUGE", "red"}, {"orange", ""}, {"Rot", "red"},
        {"AMARELO", "yellow"}, {"Bleu", "blue"}, {"Violet", "purple"}, {"", ""}, {"re d", ""},
        {"Gru\xcc\x88n", "green"}, {"\xff", ""},
    };
    for (const auto& [label, value] : cases) EXPECT_EQ(lr::colorORV(label), value) << label;
}

TEST(LightroomReader, UriPathEscapesEverythingButUnreservedAndSlash) {
    // Letters, digits, -, _, ., ~ and / are kept. Every other byte becomes % and two upper-case
    // hex digits, so é becomes its two UTF-8 bytes and NUL becomes %00.
    EXPECT_EQ(lr::uriPath("/a b/100%/#x?y.lrcat"), "/a%20b/100%25/%23x%3Fy.lrcat");
    EXPECT_EQ(lr::uriPath("/Fotos-1_~.x"), "/Fotos-1_~.x");
    EXPECT_EQ(lr::uriPath("/é"), "/%C3%A9");
    EXPECT_EQ(lr::uriPath(std::string("/a\0b", 4)), "/a%00b");
}

}  // namespace
