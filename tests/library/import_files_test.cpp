// The import of real files: every format, classification, the record, the
// thumbnail, the capture date, progress order and the ids of the last import.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "imaging/codec/Decode.h"
#include "library/import/FileFacts.h"
#include "library/import/ImageFiles.h"
#include "library/import/Importer.h"
#include "library/thumbnails/FirstThumbnail.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/json.h"
#include "tests/library/import_fixtures.h"
#include "tests/support/TempHome.h"
#include "tests/support/wide_fixtures.h"

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace orv;
using namespace orv::test;

namespace {

// Holds every progress call in the order it came and the reply text exactly as sent, so a test can
// check the call order and the literal JSON; reply() expects that text to parse to a JSON object.
struct ImportRun {
    std::vector<std::pair<int, int>> progress;
    std::string replyText;
    bj::object reply() const { return json::parse(replyText)->as_object(); }
};

// Both callbacks write into the one ImportRun made here, and importFiles is called before that run
// is returned, so each progress pair and the reply of this call end up in the returned value.
ImportRun runImport(library::Importer& importer, library::ImportRequest req) {
    ImportRun run;
    library::ImportEvents ev;
    ev.progress = [&](int p, int t) { run.progress.emplace_back(p, t); };
    ev.reply = [&](std::string text) { run.replyText = std::move(text); };
    importer.importFiles(req, ev);
    return run;
}

// A boost::json object iterates in insertion order, so the list returned here checks the order of
// a record's keys as well as which keys it has.
std::vector<std::string> keysOf(const bj::object& o) {
    std::vector<std::string> k;
    for (const auto& kv : o) k.emplace_back(kv.key());
    return k;
}

}  // namespace

// Seven files, one for each format and polarity, imported in one request. The exifDate of each
// case reaches the file only for JPEG, so just the two JPEG rows get a fixed capture date.
TEST(ImportFiles, EveryFormatIsClassifiedRecordedAndThumbnailed) {
    TempHome home;
    LoadedCatalog lc;
    const fs::path roll = home.dir("Carrete 7");
    struct Case {
        std::string stem;
        Kind kind;
        Polarity pol;
        const char* exifDate;
        bool expectNegative;
        std::string expectDate;  // "" = the file's own date (today)
    };
    const std::vector<Case> cases = {
        {"a_neg", Kind::jpeg, Polarity::negative, "2023:05:17 10:00:00", true, "2023-05-17"},
        {"b_pos", Kind::jpeg, Polarity::positive, "2021:12:01 08:30:00", false, "2021-12-01"},
        {"c_neg", Kind::png, Polarity::negative, nullptr, true, ""},
        {"d_pos", Kind::tiff16, Polarity::positive, nullptr, false, ""},
        {"e_neg", Kind::tiff16, Polarity::negative, nullptr, true, ""},
        {"f_pos", Kind::heic, Polarity::positive, nullptr, false, ""},
        {"g_raw", Kind::dng, Polarity::positive, nullptr, true, ""},  // raw: always a negative
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(writePicture(roll, c.stem, c.kind, c.pol, 900, 600, c.exifDate).string());

    // Three workers share seven files, yet the records are checked below against the order of the
    // paths, so the order of commit must not depend on which worker finishes first.
    library::Importer importer(*lc.catalog, lc.engine, {.threads = 3});
    // "pos" keeps the classifier's answers unevened by the roll rule here;
    // auto mode is checked with the classifier below.
    library::ImportRequest req;
    req.paths = paths;
    req.modo = "auto";
    ImportRun run = runImport(importer, req);

    const bj::object reply = run.reply();
    const auto& files = reply.at("files").as_array();
    ASSERT_EQ(files.size(), cases.size()) << run.replyText;
    EXPECT_TRUE(reply.at("duplicates").as_array().empty());
    EXPECT_TRUE(reply.at("failed").as_array().empty());

    // Progress after each path, in order, before the reply.
    ASSERT_EQ(run.progress.size(), cases.size());
    // Positions count from 1 and the total is the number of paths, so with seven files the third
    // call is (3, 7).
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(run.progress[i], std::make_pair(int(i) + 1, int(cases.size())));

    // The exact keys of a record in their order, compared whole through keysOf.
    const std::vector<std::string> expectedKeys = {"id", "path", "thumbnail", "filename", "extension", "isRaw",
                                                   "width", "height", "tags", "filmStock", "isNegative", "dudosa",
                                                   "rating", "notes", "roll", "dateAdded", "captureDate", "thumbV"};
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].stem);
        const auto& r = files[i].as_object();
        EXPECT_EQ(keysOf(r), expectedKeys);
        EXPECT_EQ(r.at("path").as_string(), paths[i]);  // committed in the order given
        // 36 characters is the length of a UUID in its hyphenated text form.
        EXPECT_EQ(r.at("id").as_string().size(), 36u);
        // The roll is the name of the folder that holds the file, not its path.
        EXPECT_EQ(r.at("roll").as_string(), "Carrete 7");
        EXPECT_EQ(r.at("isRaw").as_bool(), cases[i].kind == Kind::dng);
        // extensionOf gives ".jpg" and the like; adding 1 skips the dot, because the record keeps
        // "jpg".
        EXPECT_EQ(r.at("extension").as_string(), std::string(extensionOf(cases[i].kind) + 1));
        EXPECT_EQ(r.at("filmStock").as_string(), "generic");
        EXPECT_EQ(r.at("thumbV").as_int64(), 3);
        EXPECT_EQ(r.at("isNegative").as_bool(), cases[i].expectNegative);
        EXPECT_EQ(r.at("width").as_int64(), 900);
        EXPECT_EQ(r.at("height").as_int64(), 600);
        const std::string date(r.at("captureDate").as_string());
        // With no Exif date the capture date comes from the file itself and changes from run to
        // run, so only its ten-character YYYY-MM-DD form is checked.
        if (!cases[i].expectDate.empty()) EXPECT_EQ(date, cases[i].expectDate);
        else EXPECT_EQ(date.size(), 10u);
        const std::string added(r.at("dateAdded").as_string());
        // An ISO 8601 UTC time to the second, YYYY-MM-DDTHH:MM:SSZ, has exactly 20 characters and
        // ends in Z.
        EXPECT_EQ(added.size(), 20u);
        EXPECT_EQ(added.back(), 'Z');

        // The first thumbnail: in the thumbnails folder, 680 on the long side.
        const fs::path thumb(std::string(r.at("thumbnail").as_string()));
        EXPECT_EQ(thumb.parent_path().filename(), "thumbs");
        EXPECT_EQ(thumb.filename(), std::string(r.at("id").as_string()) + ".jpg");
        auto decoded = imaging::decodeFile(thumb);
        ASSERT_TRUE(decoded);
        // A 900 × 600 source scaled to 680 on its long side; the short side is not checked.
        EXPECT_EQ(std::max(decoded->nativeWidth, decoded->nativeHeight), 680);
        ids.emplace_back(r.at("id").as_string());

        // The catalog holds the same record.
        ASSERT_TRUE(lc.catalog->store().find(ids.back()));
    }
    // b_pos, d_pos and f_pos; the DNG is positive in its pixels but counts as a negative because
    // it is raw.
    EXPECT_EQ(reply.at("positivos").as_int64(), 3);
    // An import that is not forced replaces the last ids, and these are in the order of the reply.
    EXPECT_EQ(importer.lastImportIds(), ids);
}

// The stored record's filename is lower case and the file on disk differs from it only in case, so
// the two meet only when names are compared lower-cased.
TEST(ImportFiles, DuplicatesByLowerCasedNameUnlessForcedOrByPath) {
    TempHome home;
    LoadedCatalog lc;
    lc.catalog->store().append(library::PhotoRecord{{"id", "OLD-1"}, {"filename", "img_1.jpg"}, {"path", "/x/img_1.jpg"}});
    const std::string file = writePicture(home.dir("r"), "IMG_1", Kind::jpeg, Polarity::positive, 200, 150).string();
    const std::string fileUpper = fs::path(file).replace_extension(".JPG").string();
    // After the rename the name on disk is IMG_1.JPG, and only the case of its letters sets it
    // apart from the stored record's filename.
    fs::rename(file, fileUpper);

    library::Importer importer(*lc.catalog, lc.engine);
    struct Case {
        bool force, porRuta;
        std::size_t files, duplicates;
    };
    // Each case is {force, porRuta, files expected, duplicates expected}, run in turn on the same
    // importer and catalog.
    for (const Case c : {Case{false, false, 0, 1}, Case{true, false, 1, 0}, Case{false, true, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "force " << c.force << " porRuta " << c.porRuta);
        library::ImportRequest req{.paths = {fileUpper}, .force = c.force, .modo = "pos", .porRuta = c.porRuta};
        const bj::object reply = runImport(importer, req).reply();
        EXPECT_EQ(reply.at("files").as_array().size(), c.files);
        ASSERT_EQ(reply.at("duplicates").as_array().size(), c.duplicates);
        if (c.duplicates) {
            const auto& d = reply.at("duplicates").as_array()[0].as_object();
            EXPECT_EQ(d.at("path").as_string(), fileUpper);
            // The duplicate is reported under its name as it is on disk, not in the lower-cased
            // form it was compared in.
            EXPECT_EQ(d.at("filename").as_string(), "IMG_1.JPG");
            EXPECT_EQ(d.at("existingId").as_string(), "OLD-1");
        }
    }
}

TEST(ImportFiles, LastImportIdsAreReplacedOrAppendedWhenForced) {
    TempHome home;
    LoadedCatalog lc;
    const fs::path dir = home.dir("r");
    const std::string a = writePicture(dir, "a", Kind::png, Polarity::positive, 64, 48).string();
    const std::string b = writePicture(dir, "b", Kind::png, Polarity::positive, 64, 48).string();
    library::Importer importer(*lc.catalog, lc.engine);

    // Not forced, so the ids of this import replace whatever was there; the forced import next
    // adds its id to them.
    runImport(importer, {.paths = {a}, .modo = "pos"});
    ASSERT_EQ(importer.lastImportIds().size(), 1u);
    runImport(importer, {.paths = {b}, .force = true, .modo = "pos"});
    EXPECT_EQ(importer.lastImportIds().size(), 2u);  // forced: appended

    // An import of nothing answers empty lists and empties the ids.
    ImportRun empty = runImport(importer, {.paths = {}, .modo = "auto"});
    // With no paths the reply still lists every key, each empty or zero, and the last ids are
    // emptied.
    EXPECT_EQ(empty.replyText, R"({"files":[],"duplicates":[],"failed":[],"positivos":0,"dudosas":0})");
    EXPECT_TRUE(importer.lastImportIds().empty());
}

TEST(ImportFiles, OneUnreadablePathRefusesTheWholeImport) {
    TempHome home;
    LoadedCatalog lc;
    const fs::path dir = home.dir("r");
    const std::string good = writePicture(dir, "a", Kind::png, Polarity::positive, 64, 48).string();
    const std::string missing = (dir / "gone.jpg").string();
    const std::string locked = writePicture(dir, "locked", Kind::png, Polarity::positive, 64, 48).string();
    ::chmod(locked.c_str(), 0);
    // chmod 0 takes away read permission, but a process running as root can still read the file;
    // access() tells which case the test is in, so faltan is 1 (only the missing file) or 2.
    const bool rootIgnoresModes = ::access(locked.c_str(), R_OK) == 0;

    library::Importer importer(*lc.catalog, lc.engine);
    std::vector<std::string> paths = {good, missing, locked};
    ImportRun run = runImport(importer, {.paths = paths, .modo = "auto"});
    const int faltan = rootIgnoresModes ? 1 : 2;
    // All three paths lie in dir, so donde is that one folder and total counts every path given,
    // readable or not.
    EXPECT_EQ(run.replyText, library::accessRefusedReply(faltan, 3, dir.string()));
    EXPECT_EQ(run.replyText, R"({"error":"sin_acceso","faltan":)" + std::to_string(faltan) +
                                 R"(,"total":3,"donde":")" + dir.string() + "\"}");
    // The refusal comes before any file is processed: no progress is sent and nothing is stored.
    EXPECT_TRUE(run.progress.empty());
    EXPECT_EQ(lc.catalog->store().size(), 0u);
}

TEST(ImportFiles, LocationsOfUnreadableFiles) {
    const std::string user = g_get_user_name();
    struct Case {
        std::string path, where;
    };
    for (const auto& c : std::vector<Case>{
             {"/Volumes/A/fotos/1.jpg", "/Volumes/A"},
             {"/media/" + user + "/DISCO/1.jpg", "/media/" + user + "/DISCO"},
             {"/media/DISCO/x/1.jpg", "/media/DISCO"},
             {"/run/media/ana/SD/DCIM/1.jpg", "/run/media/ana/SD"},
             {"/mnt/backup/1.jpg", "/mnt/backup"},
             {"/home/ana/Pictures/1.jpg", "/home/ana/Pictures"},
         }) {
        // Under /Volumes, /media (with or without the current user's name), /run/media and /mnt
        // the answer is the mount point; any other path gives its parent folder.
        EXPECT_EQ(library::ubicacionDe(c.path), c.where) << c.path;
    }
    // Distinct places in order of appearance, at most three.
    EXPECT_EQ(library::dondeDe({"/Volumes/A/1.jpg", "/Volumes/B/2.jpg", "/Volumes/A/3.jpg", "/Users/x/Pictures/4.jpg",
                                "/srv/5.jpg"}),
              "/Volumes/A, /Volumes/B, /Users/x/Pictures");
}

// Three kinds of refusal in one forced import: a text file named .jpg, a folder whose name ends in
// .jpg, and a valid PNG under a name that is not valid UTF-8. The first two are listed in failed
// by name, the third in rechazados with a reason, and all three still count in progress.
TEST(ImportFiles, FailedThumbnailsFolderPathsAndNamesThatAreNotText) {
    TempHome home;
    LoadedCatalog lc;
    LogLines log;
    const fs::path dir = home.dir("r");
    const fs::path broken = dir / "broken.jpg";
    std::ofstream(broken) << "not a picture";
    const fs::path notUtf8 = dir / std::string("caf\xe9.png");
    // The contents are a valid PNG, so the name is the only reason the file can be refused.
    fs::copy_file(writePicture(dir, "ok", Kind::png, Polarity::positive, 64, 48), notUtf8);
    const fs::path sub = home.dir("r/folder.jpg");

    library::Importer importer(*lc.catalog, lc.engine, {.systemLog = log.sink()});
    ImportRun run = runImport(importer, {.paths = {broken.string(), sub.string(), notUtf8.string()}, .force = true});
    const bj::object reply = run.reply();
    EXPECT_TRUE(reply.at("files").as_array().empty());
    EXPECT_EQ(json::write(reply.at("failed")).value(), R"(["broken.jpg","folder.jpg"])");
    ASSERT_EQ(reply.at("rechazados").as_array().size(), 1u);
    EXPECT_NE(reply.at("rechazados").as_array()[0].at("motivo").as_string().find("UTF-8"), bj::string::npos);
    EXPECT_TRUE(log.has("IMPORT: no se pudo importar broken.jpg (miniatura fallida)"));
    EXPECT_EQ(run.progress.size(), 3u);
    // Nothing is left behind in the thumbnails folder but the folder itself.
    for (const auto& e : fs::directory_iterator(library::thumbnailDir()))
        ADD_FAILURE() << "left behind: " << e.path();
}

// A whole, valid picture over the pixel limit is not imported and is said
// to be too large, with its size; a picture the decoder refuses for another
// reason is still one that could not be read.
TEST(ImportFiles, PicturesOverThePixelLimitAreSaidTooLarge) {
    TempHome home;
    LoadedCatalog lc;
    LogLines log;
    const fs::path dir = home.dir("r");
    // refusedFor null means the file must appear in failed by name; otherwise it is in rechazados
    // and the text must show in both the reason and the log.
    const struct Row {
        fs::path file;
        const char* refusedFor;  // in the reason given; null: listed as failed
    } rows[] = {
        {writeWidePng(dir / "mural.png", 20000, 10050), "la imagen es demasiado grande: 20000 × 10050 píxeles"},
        {writeWidePng(dir / "strip.png", 1 << 20, 64), nullptr},  // under the limit, refused by the reduced read
    };
    library::Importer importer(*lc.catalog, lc.engine, {.systemLog = log.sink()});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.filename().string());
        const bj::object reply = runImport(importer, {.paths = {row.file.string()}, .force = true}).reply();
        EXPECT_TRUE(reply.at("files").as_array().empty());
        // rechazados may be missing from the reply when nothing was refused, so an empty array
        // stands for it then.
        const bj::array refused = reply.contains("rechazados") ? reply.at("rechazados").as_array() : bj::array{};
        if (row.refusedFor) {
            EXPECT_TRUE(reply.at("failed").as_array().empty());
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_EQ(refused[0].at("path").as_string(), row.file.string());
            EXPECT_NE(refused[0].at("motivo").as_string().find(row.refusedFor), bj::string::npos) << refused[0];
            EXPECT_TRUE(log.has("IMPORT: no se importa " + row.file.string() + ": " + row.refusedFor));
        } else {
            // failed holds only the file name, while rechazados gives the full path.
            EXPECT_EQ(reply.at("failed"), (bj::array{row.file.filename().string()}));
            EXPECT_TRUE(refused.empty());
        }
    }
    EXPECT_TRUE(lc.catalog->store().snapshot().empty());
}

// A roll of negatives with one frame the classifier takes for a positive (an
// indoor scene): the roll rule makes it a negative, and its thumbnail is
// then the converted negative like every other frame's, not the orange
// picture of the film.
TEST(ImportFiles, FramesTheRollRuleTurnsNegativeGetConvertedThumbnails) {
    TempHome home;
    LoadedCatalog lc;
    const fs::path roll = home.dir("Carrete interior");
    std::vector<std::string> paths;
    // Four negatives, alternating 16-bit TIFF at even indices and JPEG at odd ones.
    for (int i = 0; i < 4; ++i)
        paths.push_back(writePicture(roll, "neg_" + std::to_string(i), i % 2 ? Kind::jpeg : Kind::tiff16,
                                     Polarity::negative).string());
    // A warm, even positive that the classifier on its own takes for a positive; the roll rule
    // then makes it a negative, so positivos is 0 and dudosas is 1.
    const imaging::Image interior = linearPositive(900, 600, {0.32f, 0.24f, 0.16f});
    paths.push_back(writeJpeg(roll / "interior.jpg", encoded(interior)).string());

    library::Importer importer(*lc.catalog, lc.engine, {.threads = 2});
    const bj::object reply = runImport(importer, {.paths = paths, .modo = "auto"}).reply();
    const auto& files = reply.at("files").as_array();
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(reply.at("positivos").as_int64(), 0);
    EXPECT_EQ(reply.at("dudosas").as_int64(), 1);

    // Mean absolute difference of two thumbnails, in 0..1.
    auto meanDiff = [](const std::string& a, const std::string& b) {
        // AsStored compares the values in the file with no colour conversion on decoding.
        auto x = imaging::decodeImage(a, {.color = imaging::DecodeOptions::Color::AsStored});
        auto y = imaging::decodeImage(b, {.color = imaging::DecodeOptions::Color::AsStored});
        // A decode failure or a difference in size gives 1.0, the top of the 0..1 range.
        if (!x || !y || x->width() != y->width() || x->height() != y->height()) return 1.0;
        double sum = 0;
        for (int r = 0; r < x->height(); ++r)
            for (int c = 0; c < x->width(); ++c)
                for (int k = 0; k < 3; ++k) sum += std::fabs(x->pixel(c, r)[k] - y->pixel(c, r)[k]);
        // The sum runs over three channels of every pixel, so dividing by 3 × pixelCount gives the
        // mean difference per value.
        return sum / (3.0 * x->pixelCount());
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& r = files[i].as_object();
        SCOPED_TRACE(std::string(r.at("filename").as_string()));
        EXPECT_TRUE(r.at("isNegative").as_bool());
        // Index 4 is interior.jpg, the last path given; this relies on records coming back in the
        // order of the paths.
        EXPECT_EQ(r.at("dudosa").as_bool(), i == 4);
        const std::string path(r.at("path").as_string());
        const std::string thumb(r.at("thumbnail").as_string());
        // The same file converted as a negative on its own, and kept positive.
        const auto converted = library::generateThumbnail(lc.engine, path, "REF-NEG-" + std::to_string(i), "generic", true);
        const auto positive = library::generateThumbnail(lc.engine, path, "REF-POS-" + std::to_string(i), "generic", false);
        ASSERT_TRUE(converted && positive);
        // Within half a level on an 8-bit scale of the converted reference, and more than 0.05
        // (about 12.75 levels) away from the positive one.
        EXPECT_LT(meanDiff(thumb, *converted), 0.5 / 255);
        EXPECT_GT(meanDiff(thumb, *positive), 0.05);
    }
}
