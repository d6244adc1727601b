// exportBatch and exportRaw through the bridge: generated negatives imported
// into a catalog, exported into folders of a temporary home.
#include "RecordingSink.h"
#include "StampedLimitCases.h"

#include "imaging/codec/Decode.h"
#include "library/Catalog.h"
#include "platform/lang.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "tests/support/fixtures.h"

#include <boost/json.hpp>
#include <exiv2/exiv2.hpp>
#include <tuple>
#include <chrono>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

// Builds on the bridge fixture with a photos folder for the generated negatives and an exports
// folder, both under the temporary home; every export test below drives the bridge through this
// fixture.
struct BatchFixture : orv::test::BridgeFixture {
    fs::path photos = home.root() / "home" / "photos";
    fs::path out = home.root() / "home" / "exports";
    // Raised before each use in callText, so the first callback id is "c1" and no two calls of one
    // fixture share an id, which lets each reply be matched to its own request.
    int nextId = 0;

    // Both folders exist before the bridge's startup runs, so tests can write negatives and export
    // into them at once.
    BatchFixture() {
        fs::create_directories(out);
        fs::create_directories(photos);
        bridge->runStartup();
    }

    // Writes a synthetic negative of w by h pixels (60 by 40 unless given) as a TIFF under photos,
    // with the extension the caller puts in the name.
    fs::path negative(const std::string& name, int w = 60, int h = 40) {
        const fs::path p = photos / name;
        orv::test::writeTiff(p, orv::test::syntheticNegative(w, h));
        return p;
    }
    // Appends a record straight to the catalog's store; an empty filename falls back to the file's
    // own name, so a test can store a filename that differs from the file on disk.
    void addPhoto(const std::string& id, const fs::path& path, const std::string& filename = {}) {
        bridge->service<orv::library::Catalog>()->store().append(bj::object{
            {"id", id}, {"path", path.string()}, {"filename", filename.empty() ? path.filename().string() : filename}});
    }

    // Stamps a fresh callbackId, sends the message and pumps the main queue until a reply for that
    // id arrives or 120 seconds pass; a timeout then fails the one-reply expectation and yields an
    // empty string instead of hanging.
    std::string callText(bj::object msg) {
        const std::string id = "c" + std::to_string(++nextId);
        msg["callbackId"] = id;
        send(bj::serialize(msg));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        orv::platform::mainqueue::runUntil(
            [&] { return !sink->repliesFor(id).empty() || std::chrono::steady_clock::now() > deadline; });
        auto replies = sink->repliesFor(id);
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? std::string() : replies.front().json;
    }
    // An empty reply text gives an empty object rather than a parse of an empty string.
    bj::object call(bj::object msg) {
        const std::string text = callText(std::move(msg));
        return text.empty() ? bj::object{} : bj::parse(text).as_object();
    }
    // Defaults to a long-edge resize of 120 px; members of extra are copied over the defaults, so
    // a key such as resizeMode given as "" replaces the default rather than joining it.
    bj::object batch(const std::vector<std::string>& ids, const fs::path& dir, bj::object extra = {}) {
        bj::array list;
        for (const auto& id : ids) list.emplace_back(id);
        bj::object m{{"action", "exportBatch"}, {"photoIds", list}, {"targetDir", dir.string()},
                     {"resizeMode", "longedge"}, {"longEdge", 120}};
        for (auto& kv : extra) m[kv.key()] = kv.value();
        return m;
    }
    // Under the sink's mutex, collects the arguments of each export progress call and then clears
    // every recorded call, not only progress ones, so the next call sees only later events.
    std::vector<std::string> progress() {
        std::lock_guard lk(sink->mu);
        std::vector<std::string> out;
        for (const auto& c : sink->calls)
            if (c.function == "_orvExportProgress") out.push_back(c.argsJson);
        sink->calls.clear();
        return out;
    }
};

// Names are sorted bytewise so comparisons do not depend on directory order; this is why
// "Roll-1000.jpg" sorts before "Roll-998.jpg".
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Expected reply as serialized text; member order matters because tests compare strings, not
// parsed objects.
std::string folderReply(int exported, int failed, int skipped, int protectedFiles, int total, const char* error,
                        const fs::path& folder) {
    return bj::serialize(bj::object{{"exported", exported}, {"failed", failed}, {"skipped", skipped},
                                    {"protected", protectedFiles}, {"total", total}, {"error", error},
                                    {"folder", folder.string()}});
}

}  // namespace

// Three photos are exported under four naming rules, each case into its own numbered folder, with
// the conflict check run before and after the batch.
TEST(ExportBatch, NamesByPrefixNumberOrSuffix) {
    BatchFixture f;
    f.addPhoto("a", f.negative("a.tiff"), "IMG_0001.CR3");
    f.addPhoto("b", f.negative("b.tiff"), "a/../../x.jpg");  // stored text from an old catalog
    f.addPhoto("c", f.negative("c.tiff"));
    struct Case {
        bj::object extra;
        std::vector<std::string> files;
    };
    // startSeq 998 numbers the three as 998, 999 and 1000; startSeq 0 gives three-digit numbers
    // from 001; an empty prefix with a suffix keeps each stored name's stem, only the last
    // component of "a/../../x.jpg", giving "x_web.jpg"; the TIFF case also asks for a "../sub"
    // subfolder.
    const Case cases[] = {
        {{{"nameMode", "custom"}, {"namePrefix", "Roll"}, {"startSeq", 998}},
         {"Roll-1000.jpg", "Roll-998.jpg", "Roll-999.jpg"}},
        {{{"nameMode", "custom"}, {"namePrefix", "Roll"}, {"startSeq", 0}}, {"Roll-001.jpg", "Roll-002.jpg", "Roll-003.jpg"}},
        {{{"nameMode", "custom"}, {"namePrefix", ""}, {"nameSuffix", "_web"}}, {"IMG_0001_web.jpg", "c_web.jpg", "x_web.jpg"}},
        {{{"format", "TIFF"}, {"subfolder", "../sub"}}, {"IMG_0001.tiff", "c.tiff", "x.tiff"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path dir = f.out / std::to_string(++n);
        fs::create_directories(dir);
        bj::object msg = f.batch({"a", "b", "c"}, dir, c.extra);
        // The prediction names what the batch then writes.
        bj::object check = msg;
        // The conflict check reuses the batch's own members with only the action and dir changed,
        // so it predicts exactly the names the batch will write: none before, all three after.
        check["action"] = "checkExportConflicts";
        check["dir"] = dir.string();
        EXPECT_EQ(bj::serialize(f.call(check)), R"({"conflicts":[],"allowed":true})");
        bj::object reply = f.call(msg);
        // A "../sub" subfolder ends up as "-sub" inside the target folder, so the export stays
        // within dir.
        const fs::path folder = c.extra.contains("subfolder") ? dir / "-sub" : dir;
        EXPECT_EQ(bj::serialize(reply), folderReply(3, 0, 0, 0, 3, "", folder)) << n;
        EXPECT_EQ(filesIn(folder), c.files) << n;
        EXPECT_EQ(f.call(check).at("conflicts").as_array().size(), 3u) << n;
        // One progress event per photo, as "[done,total]".
        EXPECT_EQ(f.progress(), (std::vector<std::string>{"[1,3]", "[2,3]", "[3,3]"})) << n;
    }
}

// A size limit no JPEG quality can meet (1 KB for a 600 px photo with its
// colour profile) still writes every file, at the lowest quality, and the
// reply says how many missed the limit and the largest size written, as it
// stands on disk; a limit that is met, or a format without one, adds nothing.
TEST(ExportBatch, ASizeLimitNoQualityMeetsIsSaidWithTheSizeWritten) {
    BatchFixture f;
    f.addPhoto("a", f.negative("a.tiff", 600, 400));
    f.addPhoto("b", f.negative("b.tiff", 400, 600));
    struct Case { const char* format; int limitKB; bool missed; };
    // A 1 KB JPEG limit cannot be met; a 100000 KB limit is met; PNG takes no size limit at all,
    // so only the first case reports a miss.
    const Case cases[] = {{"jpeg", 1, true}, {"jpeg", 100000, false}, {"png", 1, false}};
    int n = 0;
    for (const auto& c : cases) {
        const fs::path dir = f.out / ("limit" + std::to_string(++n));
        fs::create_directories(dir);
        // An empty resizeMode replaces the fixture's 120 px default, so the photos are exported at
        // their generated size.
        bj::object reply = f.call(f.batch({"a", "b"}, dir, {{"format", c.format}, {"fileSizeLimitKB", c.limitKB},
                                                            {"resizeMode", ""}}));
        EXPECT_EQ(reply.at("exported").as_int64(), 2) << bj::serialize(reply);
        std::uintmax_t largest = 0;
        // The largest size is measured on disk, which is what the reply's largestBytes must equal.
        for (const auto& name : filesIn(dir)) largest = std::max(largest, fs::file_size(dir / name));
        if (!c.missed) {
            EXPECT_FALSE(reply.contains("sizeLimitMissed")) << bj::serialize(reply);
            continue;
        }
        // With a 1 KB limit the largest file must exceed 1024 bytes, proving the limit really was
        // missed.
        EXPECT_GT(largest, std::uintmax_t(c.limitKB) * 1024u);
        EXPECT_EQ(bj::serialize(reply.at("sizeLimitMissed")),
                  bj::serialize(bj::object{{"files", 2}, {"limitKB", c.limitKB}, {"largestBytes", largest}}));
    }
    // Drops the progress events the three batches left behind.
    f.progress();
}

// The batch judges a size limit on the files as written, copyright stamp
// and all, as the single export does (the cases: StampedLimitCases.h).
TEST(ExportBatch, ASizeLimitIsJudgedOnTheStampedFiles) {
    BatchFixture f;
    f.addPhoto("a", f.negative("a.tiff", 600, 400));
    f.addPhoto("b", f.negative("b.tiff", 400, 600));
    int n = 0;
    // The folder written, the reply and the largest file of one batch of both photos.
    auto run = [&](const std::string& copyright, int limitKB) {
        const fs::path dir = f.out / ("stamp" + std::to_string(++n));
        fs::create_directories(dir);
        bj::object reply = f.call(f.batch({"a", "b"}, dir,
                                          {{"format", "jpeg"}, {"quality", 0.9}, {"longEdge", 1200},
                                           {"copyright", copyright}, {"fileSizeLimitKB", limitKB}}));
        f.progress();
        EXPECT_EQ(reply.at("exported").as_int64(), 2) << bj::serialize(reply);
        std::uintmax_t largest = 0;
        for (const auto& name : filesIn(dir)) largest = std::max(largest, fs::file_size(dir / name));
        return std::tuple{dir, reply, largest};
    };
    // The unstamped batch with no limit gives the size to beat, rounded up to whole KB: a largest
    // file of 5000 bytes gives (5000 + 1023) / 1024 = 5 KB.
    const int justAbove = int((std::get<2>(run("", 0)) + 1023) / 1024);
    // The long notice must make a file larger than that rounded limit, or the stamped cases would
    // pass whether or not the stamp is counted.
    ASSERT_GT(std::get<2>(run(orv::test::longNotice(), 0)), std::uintmax_t(justAbove) * 1024u)
        << "the stamp must push the start quality's file over the limit for this case to mean anything";

    for (const auto& c : orv::test::stampedLimitCases(justAbove)) {
        const auto [dir, reply, largest] = run(c.copyright, c.limitKB);
        for (const auto& name : filesIn(dir)) {
            auto img = Exiv2::ImageFactory::open((dir / name).string());
            img->readMetadata();
            auto it = img->exifData().findKey(Exiv2::ExifKey("Exif.Image.Copyright"));
            EXPECT_TRUE(it != img->exifData().end() && it->toString() == c.copyright) << c.name << " " << name;
        }
        // The expected miss report names both files, the case's limit and the largest size
        // measured on disk.
        orv::test::expectJudgedAsWritten(c, reply, largest,
                                         {{"files", 2}, {"limitKB", c.limitKB}, {"largestBytes", largest}});
    }
}

// A subfolder or a name part holding a NUL is refused in words before any
// folder is made, for the exports and for the copies of the originals.
TEST(ExportBatch, ANameWithANulMakesNothing) {
    BatchFixture f;
    f.addPhoto("a", f.negative("a.tif"));
    // The explicit length of 7 keeps the embedded NUL and the "x" after it; a plain literal would
    // end at the NUL.
    const std::string nul("rollo\0x", 7);
    // Both actions are tried with the NUL in each of the three members; custom naming makes the
    // prefix and suffix count.
    for (const char* action : {"exportBatch", "exportRaw"}) {
        for (const char* member : {"subfolder", "namePrefix", "nameSuffix"}) {
            bj::object msg = f.batch({"a"}, f.out, {{member, nul}, {"nameMode", "custom"}});
            msg["action"] = action;
            EXPECT_EQ(f.callText(msg), R"({"error":"nombre no válido"})") << action << " " << member;
            // The exports folder stays empty, so not even a subfolder was created.
            EXPECT_TRUE(filesIn(f.out).empty()) << action << " " << member;
        }
    }
}

TEST(ExportBatch, FailuresCountWithoutUsingNumbers) {
    BatchFixture f;
    const fs::path corrupt = f.photos / "corrupt.tiff";
    // A few bytes that the decoder cannot render, catalogued as an ordinary photo.
    orv::test::writeBytes(corrupt, {'I', 'I', 42, 0, 1, 2, 3});
    f.addPhoto("p1", f.negative("p1.tiff"));
    f.addPhoto("bad", corrupt);
    f.addPhoto("p2", f.negative("p2.tiff"));
    f.addPhoto("p3", f.negative("p3.tiff"));
    // Five ids are asked for: "bad" cannot be rendered and "nobody" is not in the catalog.
    bj::object reply =
        f.call(f.batch({"p1", "bad", "p2", "nobody", "p3"}, f.out, {{"nameMode", "custom"}, {"namePrefix", "Roll"}}));
    // Three exported and two failed out of five, with "render" as the error.
    EXPECT_EQ(bj::serialize(reply), folderReply(3, 2, 0, 0, 5, "render", f.out));
    // Failed photos send no progress event, so only three arrive, each still counted against the
    // total of 5.
    EXPECT_EQ(f.progress(), (std::vector<std::string>{"[1,5]", "[2,5]", "[3,5]"}));
    // The numbers stay consecutive because a failure never uses one up.
    EXPECT_EQ(filesIn(f.out), (std::vector<std::string>{"Roll-001.jpg", "Roll-002.jpg", "Roll-003.jpg"}));

    // An empty list answers zeros and the folder.
    EXPECT_EQ(bj::serialize(f.call(f.batch({}, f.out))), folderReply(0, 0, 0, 0, 0, "", f.out));
}

TEST(ExportBatch, ExistingFilesBySkipRenameOrOverwrite) {
    BatchFixture f;
    f.addPhoto("p", f.negative("p.tiff"));
    const std::vector<std::uint8_t> stray = {'s', 't', 'r', 'a', 'y'};
    struct Case {
        const char* mode;
        std::string reply;
        std::vector<std::string> files;
        std::size_t events;
        bool strayKept;
    };
    // Skip keeps the stray file and writes nothing, so no progress event; overwrite replaces it;
    // "Overwrite", not a recognised mode, renames the export to p_1.
    const Case cases[] = {
        {"skip", folderReply(0, 0, 1, 0, 1, "", f.out), {"p.jpg"}, 0, true},
        {"Overwrite", folderReply(1, 0, 0, 0, 1, "", f.out), {"p.jpg", "p_1.jpg"}, 1, true},  // a typo renames
        {"overwrite", folderReply(1, 0, 0, 0, 1, "", f.out), {"p.jpg"}, 1, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(f.out);
        fs::create_directories(f.out);
        // Each case starts from a folder holding only a stray p.jpg that is not a picture.
        orv::test::writeBytes(f.out / "p.jpg", stray);
        EXPECT_EQ(bj::serialize(f.call(f.batch({"p"}, f.out, {{"overwriteMode", c.mode}}))), c.reply) << c.mode;
        EXPECT_EQ(filesIn(f.out), c.files) << c.mode;
        EXPECT_EQ(f.progress().size(), c.events) << c.mode;
        // Whether p.jpg still holds the stray bytes shows whether it was replaced.
        EXPECT_EQ(orv::test::readBytes(f.out / "p.jpg") == stray, c.strayKept) << c.mode;
    }

    // Two photos of one file name (two rolls' frames): the second takes _1.
    // The overwrite mode replaces a file that was there before the batch,
    // never the photo the batch has just written.
    const fs::path twin = f.home.root() / "home" / "twin";
    // Stored as "p.tiff", photo q's export name collides with photo p's "p.jpg".
    f.addPhoto("q", f.negative("q.tiff"), "p.tiff");
    struct TwinCase {
        const char* mode;
        bool strayBefore;
        std::string reply;
        std::vector<std::string> files;
        std::size_t events;
    };
    // In each mode the second photo of the pair becomes p_1.jpg or, under skip, is counted as
    // skipped; overwrite with a stray file already there still yields two exports and two files.
    const TwinCase twins[] = {
        {"rename", false, folderReply(2, 0, 0, 0, 2, "", twin), {"p.jpg", "p_1.jpg"}, 2},
        {"overwrite", false, folderReply(2, 0, 0, 0, 2, "", twin), {"p.jpg", "p_1.jpg"}, 2},
        {"overwrite", true, folderReply(2, 0, 0, 0, 2, "", twin), {"p.jpg", "p_1.jpg"}, 2},
        {"skip", false, folderReply(1, 0, 1, 0, 2, "", twin), {"p.jpg"}, 1},
    };
    for (const auto& c : twins) {
        SCOPED_TRACE(std::string(c.mode) + (c.strayBefore ? " over a file there before" : ""));
        fs::remove_all(twin);
        fs::create_directories(twin);
        // Only this case puts a stray file in place before the batch.
        if (c.strayBefore) orv::test::writeBytes(twin / "p.jpg", stray);
        EXPECT_EQ(bj::serialize(f.call(f.batch({"p", "q"}, twin, {{"overwriteMode", c.mode}}))), c.reply);
        EXPECT_EQ(filesIn(twin), c.files);
        // Every file the reply counts is a whole picture of its own.
        for (const auto& name : c.files) EXPECT_TRUE(orv::imaging::decodeImage(twin / name)) << name;
        EXPECT_EQ(f.progress().size(), c.events);
    }
}

TEST(ExportBatch, NeverReplacesACataloguedOriginal) {
    BatchFixture f;
    const fs::path o1 = f.negative("o1.tiff");
    f.addPhoto("o1", o1);
    const auto before = orv::test::readBytes(o1);
    // Into the originals' folder, and into a folder where a hard link to the
    // original stands under the same name.
    const fs::path linked = f.home.root() / "home" / "linked";
    fs::create_directories(linked);
    // The hard link puts the original under its own name in a second folder, so a check on the
    // path alone would not notice it is the same file.
    fs::create_hard_link(o1, linked / "o1.tiff");
    for (const fs::path& dir : {f.photos, linked}) {
        // Exporting as TIFF names the output "o1.tiff", the original's own name, while the mode
        // asks for overwrite.
        bj::object reply = f.call(f.batch({"o1"}, dir, {{"format", "tiff"}, {"overwriteMode", "overwrite"}}));
        // The original is counted as protected and the export is written as o1_1.tiff, leaving the
        // original's bytes unchanged.
        EXPECT_EQ(bj::serialize(reply), folderReply(1, 0, 0, 1, 1, "", dir)) << dir;
        EXPECT_TRUE(fs::exists(dir / "o1_1.tiff")) << dir;
        EXPECT_EQ(orv::test::readBytes(o1), before);
    }
}

TEST(ExportBatch, FolderPanelAndTheRememberedFolder) {
    BatchFixture f;
    f.addPhoto("p", f.negative("p.tiff"));
    // Clearing the remembered folder means a batch without targetDir must ask through the folder
    // panel.
    orv::platform::Prefs::shared().setString("orv_export_dir", "");
    // Dismissed: {"cancelled":true}. Confirmed: exported there and remembered.
    EXPECT_EQ(f.callText({{"action", "exportBatch"}, {"photoIds", bj::array{"p"}}}), R"({"cancelled":true})");
    // The scripted panel confirms the exports folder, which is then used and remembered.
    f.host->scriptedPanels.push_back({true, {f.out.string()}});
    EXPECT_EQ(f.callText({{"action", "exportBatch"}, {"photoIds", bj::array{"p"}}}), folderReply(1, 0, 0, 0, 1, "", f.out));
    ASSERT_EQ(f.host->shownPanels.size(), 2u);
    EXPECT_EQ(f.host->shownPanels.back().title, orv::platform::orvNL("Carpeta de destino \u2014 Orvane"));
    EXPECT_FALSE(f.host->shownPanels.back().chooseFiles);
    EXPECT_EQ(orv::platform::Prefs::shared().getString("orv_export_dir"), f.out.string());

    // A folder outside the places exports may write to is refused, not used.
    f.host->scriptedPanels.push_back({true, {"/etc"}});
    EXPECT_EQ(f.callText({{"action", "exportBatch"}, {"photoIds", bj::array{"p"}}}),
              folderReply(0, 1, 0, 0, 1, "carpeta no permitida", ""));
    EXPECT_EQ(orv::platform::Prefs::shared().getString("orv_export_dir"), f.out.string());

    // Copies of the originals never change the remembered folder.
    const fs::path card = f.home.root() / "home" / "card";
    fs::create_directories(card);
    f.host->scriptedPanels.push_back({true, {card.string()}});
    // The copy of the original reports failures under "fallidos" and holds the same bytes as the
    // original.
    EXPECT_EQ(f.callText({{"action", "exportRaw"}, {"photoIds", bj::array{"p"}}}),
              bj::serialize(bj::object{{"exported", 1}, {"fallidos", 0}, {"total", 1}, {"folder", card.string()}}));
    EXPECT_EQ(orv::platform::Prefs::shared().getString("orv_export_dir"), f.out.string());
    EXPECT_EQ(orv::test::readBytes(card / "p.tiff"), orv::test::readBytes(f.photos / "p.tiff"));

    // Copies into a refused folder say why, as a batch does.
    f.host->scriptedPanels.push_back({true, {"/etc"}});
    EXPECT_EQ(f.callText({{"action", "exportRaw"}, {"photoIds", bj::array{"p"}}}),
              bj::serialize(bj::object{{"exported", 0}, {"fallidos", 1}, {"total", 1}, {"folder", ""},
                                       {"error", "carpeta no permitida"}}));
}

// Quitting while a batch runs: the batch ends after the photo in hand, says
// "cancelado", and leaves only whole files.
TEST(ExportBatch, QuitStopsARunningBatch) {
    BatchFixture f;
    std::vector<std::string> ids;
    // Fifteen 600 by 400 photos make the batch long enough to be stopped partway.
    for (int i = 0; i < 15; ++i) {
        ids.push_back("p" + std::to_string(i));
        f.addPhoto(ids.back(), f.negative(ids.back() + ".tiff", 600, 400));
    }
    bj::array list(ids.begin(), ids.end());
    // Sent straight to the bridge without the fixture's resize defaults, so each photo is exported
    // at full size.
    f.bridge->receiveText(bj::serialize(bj::object{{"action", "exportBatch"}, {"photoIds", list},
                                                   {"targetDir", f.out.string()}, {"callbackId", "q"}}));
    // Waiting for the first recorded call shows the batch has started before the quit arrives.
    orv::platform::mainqueue::runUntil([&] {
        std::lock_guard lk(f.sink->mu);
        return !f.sink->calls.empty();
    });
    f.bridge->runQuit();
    // This wait has no deadline of its own.
    orv::platform::mainqueue::runUntil([&] { return !f.sink->repliesFor("q").empty(); });
    bj::object reply = bj::parse(f.sink->repliesFor("q").front().json).as_object();
    EXPECT_EQ(reply.at("error").as_string(), "cancelado");
    EXPECT_LT(reply.at("exported").as_int64(), 15);
    EXPECT_EQ(reply.at("failed").as_int64(), 0);
    const auto files = filesIn(f.out);
    // The files on disk match the exported count exactly, so a stopped photo leaves no partial
    // file.
    EXPECT_EQ(files.size(), std::size_t(reply.at("exported").as_int64()));
    for (const auto& name : files) EXPECT_TRUE(orv::imaging::decodeImage(f.out / name)) << name;
}
