// A network share that stops answering while the photographer works: the
// listing, the relinking, the trash, the thumbnail check, the other
// program's catalog summary and every save come back within the originals
// probe's bound, show the share's
// photos as on a volume that does not answer, never offer its present
// originals for relinking, and never save over a name that may be one.
// The share is a FUSE file system of the test's own (StallingVolume), so the
// program's real existence checks meet a real stall.
#include "tests/bridge/PhotoCatalogFixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "bridge/Jobs.h"
#include "library/BoundedQuestion.h"
#include "library/vision/VisionIndex.h"
#include "output/ExportTargets.h"
#include "platform/camera/CameraService.h"
#include "platform/queues.h"
#include "platform/lang.h"
#include "platform/prefs.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/bridge/ShareSetUp.h"
#include "tests/bridge/StallingVolume.h"
#include "tests/support/LrcatFixture.h"
#include "tests/support/fixtures.h"
#include "tether/SaveFolder.h"
#include "tether/SonyTether.h"
#include "tether/SonyTetherRules.h"
#include "tether/Tethering.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using test::PhotoCatalogFixture;
using test::StallingVolume;
using test::smallPicture;

bj::object record(const std::string& id, const fs::path& path) {
    return {{"id", id},        {"path", path.string()}, {"filename", path.filename().string()},
            {"width", 60},     {"height", 40},          {"isNegative", false}};
}

std::set<std::string> candidateIds(const bj::object& review) {
    std::set<std::string> ids;
    for (const auto& m : review.at("candidatas").as_array()) ids.insert(std::string(m.at("id").as_string()));
    return ids;
}

// Two originals on the share (N1, N2), one on the local disk (L), one truly
// missing (M); a folder `now` holds files of the same names as all of them,
// as a copy of the share would.
struct StalledShare {
    PhotoCatalogFixture f;
    std::unique_ptr<StallingVolume> nas;
    fs::path local, now, gone;
    fs::path n1, n2;  // as the catalog names them, through the mount
    // Mounted inside the home folder, where the export rule lets saves go.
    bool mountUnderHome = false;
    // The share's photos lie right at its root, as scans often do, instead
    // of in a folder on it.
    bool atRoot = false;
    test::ShareKind kind = test::ShareKind::plain;

    // Where the share's photos lie, under the mount point or its backing folder.
    fs::path rollOn(const fs::path& top) const { return atRoot ? top : top / "roll"; }

    bool start() {
        const fs::path mountPoint = f.home.root() / (mountUnderHome ? "home/nas" : "nas");
        nas = std::make_unique<StallingVolume>(f.home.dir("nas-disk"), mountPoint, kind);
        if (!nas->mounted()) return false;
        smallPicture(rollOn(nas->backing()) / "n1.tif");
        smallPicture(rollOn(nas->backing()) / "n2.tif");
        smallPicture(rollOn(nas->backing()) / "n3.tif");  // never catalogued
        n1 = rollOn(nas->mountPoint()) / "n1.tif";
        n2 = rollOn(nas->mountPoint()) / "n2.tif";
        // The photographer's own folders are under the home folder, where saves may go.
        const fs::path homeDir = f.home.root() / "home";
        local = smallPicture(homeDir / "photos" / "l.tif");
        gone = f.home.dir("old") / "m.tif";
        now = homeDir / "now";
        for (const char* name : {"n1.tif", "n2.tif", "m.tif"}) smallPicture(now / name);
        f.start({record("N1", n1), record("N2", n2), record("L", local), record("M", gone)});
        platform::Prefs::shared().setString("orv_lang", "en");
        return true;
    }
    // N1 given a bake of its own; its path.
    fs::path bakeN1() {
        const fs::path bake = PhotoCatalogFixture::dataDir() / "baked" / "N1.tiff";
        PhotoCatalogFixture::writeBytesTo(bake, "a bake");
        f.catalog().store().write("N1", [&](library::PhotoRecord& r) { r["bakedPath"] = bake.string(); });
        return bake;
    }
    // The reply to deleting N1 with its original when the share kept it.
    std::string deletedKeepingN1() const {
        return bj::serialize(bj::object{{"deleted", 1}, {"noPapelera", bj::array{n1.string()}}});
    }
    // Each photo's original as the listing tells it: "there", "missing" or
    // "silent" (its disk did not answer).
    std::map<std::string, std::string> originalsByListing() {
        std::map<std::string, std::string> out;
        const auto listing = json::parse(f.catalog().catalogToJSON())->as_object();
        for (const auto& p : listing.at("photos").as_array()) {
            const bool missing = p.at("originalMissing").as_bool();
            const bool silent = p.as_object().contains("originalUnanswered") && p.at("originalUnanswered").as_bool();
            out[std::string(p.at("id").as_string())] = missing && silent ? "both?" : missing ? "missing" : silent ? "silent" : "there";
        }
        return out;
    }
};

// The tests of the silent share that run on each kind of share: the plain
// one, and the one stacked on a stopped share that has taken the request.
class SilentShareOfEachKind : public ::testing::TestWithParam<test::ShareKind> {};

// Everything the photographer does while the share stalls. (One stall per
// test: the desktop's trash folder is read once per process.)
void workWhileTheShareStalls(StallingVolume::Stall stall) {
    {
        StalledShare s;
        ORV_START_SHARE(s);
        s.nas->stall(stall);

        // The listing: the share's photos as on a volume that does not
        // answer, never as missing.
        std::map<std::string, std::string> originals;
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] { originals = s.originalsByListing(); }));
        EXPECT_GT(s.nas->held(), 0) << "the stall was reached";
        EXPECT_EQ(originals, (std::map<std::string, std::string>{
                                 {"N1", "silent"}, {"N2", "silent"}, {"L", "there"}, {"M", "missing"}}));

        // The relinking counts and offers only the original known to be gone.
        bj::object search, review;
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] { search = s.f.send("reconectarBuscar"); }));
        EXPECT_EQ(search.at("total"), 1) << bj::serialize(search);
        s.f.host->scriptedPanels.push_back({true, {s.now.string()}});
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] { review = s.f.send("reconectarAplicar", {{"revisar", true}}); }));
        EXPECT_EQ(candidateIds(review), (std::set<std::string>{"M"})) << bj::serialize(review);
        EXPECT_EQ(review.at("revisadas"), 1);

        // The other program's catalog listing the share's photos: summarised.
        const fs::path lrcat = s.f.home.dir("lr") / "cat.lrcat";
        {
            test::LrcatBuilder lr(lrcat);
            lr.photo(s.nas->mountPoint() / "roll" / "n3.tif");
            lr.photo(s.local);
        }
        bj::object summary;
        s.f.host->scriptedPanels.push_back({true, {lrcat.string()}});
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] { summary = s.f.send("lrElegirCatalogo"); }));
        EXPECT_EQ(summary.at("total"), 2) << bj::serialize(summary);
        EXPECT_EQ(summary.at("faltan"), 1) << bj::serialize(summary);
        EXPECT_EQ(summary.at("yaEstaba"), 1) << bj::serialize(summary);

        // A save beside the local original, over a file that is no original.
        const fs::path beside = s.local.parent_path() / "print.jpg";
        PhotoCatalogFixture::writeBytesTo(beside, "an old print");
        bj::object saved;
        s.f.host->scriptedPanels.push_back({true, {beside.string()}});
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
            saved = s.f.send("exportPhoto", {{"path", s.local.string()}, {"filmStock", "generic"}, {"format", "jpeg"}});
        }));
        EXPECT_FALSE(saved.contains("error")) << bj::serialize(saved);
        EXPECT_NE(test::readBytes(beside).size(), std::string("an old print").size());

        // A name that leads onto the share may be one of its originals.
        const fs::path link = s.local.parent_path() / "n1-link.tif";
        fs::create_symlink(s.n1, link);
        bj::object refused;
        s.f.host->scriptedPanels.push_back({true, {link.string()}});
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
            refused = s.f.send("exportPhoto", {{"path", s.local.string()}, {"filmStock", "generic"}, {"format", "jpeg"}});
        }));
        EXPECT_EQ(bj::serialize(refused), bj::serialize(bj::object{{"error", platform::orvNL(output::kOriginalUnansweredRule)}}));

        // A batch into a local folder.
        const fs::path out = s.local.parent_path().parent_path() / "out";
        fs::create_directories(out);
        bj::object batch;
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
            batch = s.f.send("exportBatch", {{"photoIds", bj::array{"L"}}, {"format", "jpeg"},
                                             {"targetDir", out.string()}});
        }));
        EXPECT_EQ(batch.at("exported"), 1) << bj::serialize(batch);

        // The trash: a local original goes; one on the share stays, and is said.
        bj::object deleted;
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
            deleted = s.f.send("deletePhotos", {{"photoIds", bj::array{"L", "N2"}}, {"deleteOriginals", true}});
        }));
        EXPECT_EQ(bj::serialize(deleted), bj::serialize(bj::object{{"deleted", 2}, {"noPapelera", bj::array{s.n2.string()}}}));
        EXPECT_FALSE(fs::exists(s.local));

        // Once the share answers again (the questions it held have come
        // back), its photos are there.
        s.nas->release();
        const std::map<std::string, std::string> back{{"N1", "there"}, {"M", "missing"}};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (s.originalsByListing() != back && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(s.originalsByListing(), back);
        EXPECT_TRUE(fs::exists(s.nas->backing() / "roll" / "n2.tif"));
    }
}

TEST(StalledVolume, NothingWaitsOnAShareWhoseRootAnswersFromACacheWhileItsFilesHang) {
    workWhileTheShareStalls(StallingVolume::Stall::files);
}

TEST(StalledVolume, NothingWaitsOnAShareThatHangsWhole) {
    workWhileTheShareStalls(StallingVolume::Stall::everything);
}

// Deleting a baked photo together with its original, which lies on the
// share (in a folder there, or at its root, whose folder is the mount point
// itself): the reply comes while the share is silent (the bake goes, the
// original stays and is said), and the page's next call is answered too.
void deleteABakedPhotoWhileTheShareStalls(StallingVolume::Stall stall, bool atRoot) {
    SCOPED_TRACE(atRoot ? "the original at the share's root" : "the original in a folder on the share");
    StalledShare s;
    s.atRoot = atRoot;
    ORV_START_SHARE(s);
    const fs::path bake = s.bakeN1();
    s.nas->stall(stall);

    bj::object deleted, next;
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
        deleted = s.f.send("deletePhotos", {{"photoIds", bj::array{"N1"}}, {"deleteOriginals", true}});
        next = s.f.send("updatePhotoMeta", {{"photoId", "L"}, {"field", "rating"}, {"value", "3"}});
    }));
    EXPECT_EQ(bj::serialize(deleted), s.deletedKeepingN1());
    EXPECT_EQ(next, (bj::object{{"updated", true}}));
    EXPECT_FALSE(fs::exists(bake));
    s.nas->release();
    EXPECT_TRUE(fs::exists(s.rollOn(s.nas->backing()) / "n1.tif"));
}

TEST(StalledVolume, DeletingABakedPhotoWithItsOriginalOnAShareWhoseFilesHangAnswers) {
    for (bool atRoot : {false, true}) deleteABakedPhotoWhileTheShareStalls(StallingVolume::Stall::files, atRoot);
}

TEST(StalledVolume, DeletingABakedPhotoWithItsOriginalOnAShareThatHangsWholeAnswers) {
    for (bool atRoot : {false, true}) deleteABakedPhotoWhileTheShareStalls(StallingVolume::Stall::everything, atRoot);
}

// The thumbnail check while the share is silent: it answers, makes the
// local photo's thumbnail, leaves the share's photos for later, and makes
// theirs once the share answers again; a refresh of one of them answers too.
void checkThumbnailsWhileTheShareStalls(StallingVolume::Stall stall) {
    StalledShare s;
    ORV_START_SHARE(s);
    s.nas->stall(stall);
    const auto hasThumbnail = [&](const char* id) { return s.f.record(id)->contains("thumbV"); };
    bj::object listing;
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] { listing = s.f.send("ensureThumbnails"); }));
    EXPECT_TRUE(listing.contains("photos")) << bj::serialize(listing);
    EXPECT_TRUE(hasThumbnail("L"));
    EXPECT_FALSE(hasThumbnail("N1"));
    // The refresh of one of the share's photos says in words that its disk
    // does not answer.
    bj::object refreshed;
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] { refreshed = s.f.send("refreshThumbnail", {{"photoId", "N2"}}); }));
    EXPECT_EQ(refreshed, bridge::unansweredFileReply({{"error", "render_failed"}}));

    // Once the share answers again (the questions it held have come back).
    s.nas->release();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hasThumbnail("N1") && std::chrono::steady_clock::now() < until) {
        s.f.send("ensureThumbnails");
        if (!hasThumbnail("N1")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(hasThumbnail("N1"));
    EXPECT_TRUE(hasThumbnail("N2"));
}

TEST(StalledVolume, TheThumbnailCheckAnswersWhileTheShareFilesHang) {
    checkThumbnailsWhileTheShareStalls(StallingVolume::Stall::files);
}

TEST(StalledVolume, TheThumbnailCheckAnswersWhileTheShareHangsWhole) {
    checkThumbnailsWhileTheShareStalls(StallingVolume::Stall::everything);
}

// Every action about a photo of the share while the share is silent (a
// preview, the viewer's picture, a file preview, a colour sample, a bake, an
// export, by its own name and by a local link that leads there, and a batch
// export that holds it) answers
// within the bound in words: its disk does not answer. The page's other
// work is answered meanwhile. `atFirstRead`: the share stops as the first
// preview begins to read its original; every preview asked by then answers
// within the bound too, the ones whose read the stop held in words, each
// once (the read given up ends later, unsaid). Otherwise it has stopped
// before anything is asked. Once the share answers again every action
// works as before.
void actOnThePhotosOfASilentShare(StallingVolume::Stall stall, bool atFirstRead, test::ShareKind kind) {
    StalledShare s;
    s.kind = kind;
    ORV_START_SHARE(s);
    const fs::path out = s.f.home.root() / "home" / "out";
    fs::create_directories(out);
    const fs::path link = s.local.parent_path() / "link-n2.tif";
    fs::create_symlink(s.n2, link);
    const auto previewOf = [](const fs::path& photo) {
        return bj::object{{"path", photo.string()}, {"filmStock", "generic"}, {"isNegative", false},
                          {"maxW", 160},           {"maxH", 160}};
    };
    const auto hasPicture = [](const bj::object& a) { return a.contains("preview"); };
    struct Row {
        const char* what;
        const char* action;
        bj::object params;
        std::function<bool(const bj::object&)> worked;  // its answer once the share answers
    };
    const std::vector<Row> rows = {
        {"a preview", "fastPreview", previewOf(s.n2), hasPicture},
        {"a preview by a local link", "fastPreview", previewOf(link), hasPicture},
        {"the viewer's picture", "tetherPreviewLarge",
         {{"path", s.n2.string()}, {"id", "N2"}, {"maxW", 200}, {"maxH", 200}},
         [](const bj::object& a) { return a.at("url").as_string().starts_with("file:"); }},
        {"a file preview", "previewFile", {{"path", s.n2.string()}}, hasPicture},
        {"the file's two looks", "previewPolaridades", {{"path", s.n2.string()}},
         [](const bj::object& a) { return a.contains("talCual"); }},
        {"a colour sample", "sampleColor", {{"path", s.n2.string()}, {"px", 0.5}, {"py", 0.5}},
         [](const bj::object& a) { return a.contains("temperature"); }},
        {"a bake", "bakeEdits", {{"path", s.n2.string()}, {"photoId", "N2"}, {"filmStock", "generic"}},
         [](const bj::object& a) { return a.contains("baked"); }},
        {"an export", "exportPhoto",
         {{"path", s.n2.string()}, {"filmStock", "generic"}, {"format", "jpeg"}, {"targetDir", out.string()}},
         [](const bj::object& a) { return a.contains("exported"); }},
    };

    // Previews asked together as the share stops, more than the pool has
    // workers: each that found the share answering waits its turn among the
    // share's reads, without holding the workers the page needs.
    std::vector<std::string> asAsked;
    if (atFirstRead) {
        s.nas->stallWhenOpened("n1.tif", stall);
        const fs::path names[] = {s.n1, s.n2, link};
        for (int i = 0; i < 12; ++i) {
            bj::object message = previewOf(names[i % 3]);
            message["action"] = "fastPreview";
            message["callbackId"] = asAsked.emplace_back("as-asked-" + std::to_string(i));
            s.f.bridge->receive(message);
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (s.nas->held() == 0 && std::chrono::steady_clock::now() < limit) {
            platform::mainqueue::runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(s.nas->held(), 0) << "no preview began to read its original";
        const auto stopped = std::chrono::steady_clock::now();
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
            for (const std::string& id : asAsked) {
                const bj::object reply = s.f.answerTo(id);
                EXPECT_TRUE(reply.contains("preview") || reply.at("unanswered") == true) << id << ": " << bj::serialize(reply);
            }
        }));
        // Two of the probe's bounds (the read's, then the look that finds
        // its file silent), and room for a loaded machine.
        EXPECT_LE(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(8));
    } else {
        s.nas->stall(stall);
    }

    const bj::string silent(platform::orvNL(bridge::kFileUnansweredWords));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bj::object answer;
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] { answer = s.f.send(row.action, row.params); }));
        // The bound a photographer is promised, far above the probe's own.
        EXPECT_LE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));
        EXPECT_EQ(answer.at("error"), silent) << bj::serialize(answer);
        EXPECT_EQ(answer.at("unanswered"), true) << bj::serialize(answer);
    }
    EXPECT_EQ(s.f.send("tetherPreviewLarge", rows[2].params).at("url"), "");
    EXPECT_FALSE(s.f.record("N2")->contains("bakedPath"));
    EXPECT_TRUE(fs::is_empty(out)) << "no name is reserved for an export that cannot read its photo";
    // A batch goes on past the photo whose disk does not answer, and says so.
    const fs::path batchOut = s.f.home.root() / "home" / "batch";
    fs::create_directories(batchOut);
    const bj::object batch{{"photoIds", bj::array{"N2", "L"}}, {"format", "jpeg"}, {"targetDir", batchOut.string()}};
    bj::object batched;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] { batched = s.f.send("exportBatch", batch); }));
    EXPECT_LE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));
    EXPECT_EQ(batched.at("exported"), 1) << bj::serialize(batched);
    EXPECT_EQ(batched.at("failed"), 1) << bj::serialize(batched);
    EXPECT_EQ(batched.at("error"), "disco sin respuesta") << bj::serialize(batched);

    bj::object listing, found, local, checked;
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
        listing = s.f.send("getCatalog");
        found = s.f.send("searchPhotos", {{"query", "tif"}});
        local = s.f.send("fastPreview", previewOf(s.local));
        checked = s.f.send("ensureThumbnails");
    }));
    EXPECT_EQ(listing.at("photos").as_array().size(), 4u) << bj::serialize(listing);
    EXPECT_TRUE(found.contains("results")) << bj::serialize(found);
    EXPECT_TRUE(local.contains("preview")) << bj::serialize(local);
    EXPECT_TRUE(checked.contains("photos")) << bj::serialize(checked);

    // The share answers again (the questions it held come back first).
    s.nas->release();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bj::object answer;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            answer = s.f.send(row.action, row.params);
            if (!answer.contains("unanswered")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < until);
        EXPECT_TRUE(row.worked(answer)) << bj::serialize(answer);
    }
    EXPECT_TRUE(s.f.record("N2")->contains("bakedPath"));
    EXPECT_FALSE(fs::is_empty(out));
    EXPECT_EQ(s.f.send("exportBatch", batch).at("exported"), 2);
    // The reads given up have ended by now (the share answered every
    // question since), and none answered a second time.
    for (const std::string& id : asAsked) EXPECT_EQ(s.f.sink->repliesFor(id).size(), 1u) << id;
}

TEST_P(SilentShareOfEachKind, ActionsAboutAPhotoOfASilentShareAnswerInWordsWithinTheBound) {
    using Stall = StallingVolume::Stall;
    const struct {
        Stall stall;
        bool atFirstRead;
    } cases[] = {{Stall::files, false}, {Stall::everything, false}, {Stall::files, true}, {Stall::everything, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stall == Stall::files ? "files hang" : "the share hangs whole") +
                     (c.atFirstRead ? ", stopped at the first read" : ", stopped before"));
        actOnThePhotosOfASilentShare(c.stall, c.atFirstRead, GetParam());
    }
}

// A read of an original that the share stops answering part-way (after the
// probe found the file) holds its caller only within the probe's bound.
TEST(StalledVolume, AReadTheShareStopsAnsweringMidwayIsGivenUp) {
    StalledShare s;
    ORV_START_SHARE(s);
    const library::OriginalsProbe& probe = s.f.catalog().originalsProbe();
    const std::vector<std::string_view> one{s.n1.native()};
    library::ProbeAnswer found;
    for (int tries = 0; tries < 10; ++tries) {  // a busy machine may make even the answering share late once
        found = probe.check(one);
        if (found.states[0].answer == library::OriginalState::Answer::present) break;
    }
    ASSERT_EQ(found.states[0].answer, library::OriginalState::Answer::present);
    const library::ProbeVolume volume = found.volumes[found.states[0].volume];
    EXPECT_TRUE(volume.mayStall) << volume.point;

    // Answering, the read is waited for to its end.
    EXPECT_TRUE(probe.runWhileAnswering(s.n1.string(), volume, [path = s.n1] { (void)test::readBytes(path); }));

    s.nas->stall(StallingVolume::Stall::files);
    auto read = std::make_shared<std::atomic<bool>>(false);
    bool ended = true;
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
        ended = probe.runWhileAnswering(s.n1.string(), volume, [read, path = s.n1] {
            (void)test::readBytes(path);
            *read = true;
        });
    }));
    EXPECT_FALSE(ended);
    EXPECT_FALSE(*read);
    // The share answers again: the read given up ends on its own.
    s.nas->release();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*read && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(*read);
}

// The share's root is a path of the share, not of the disk that holds the
// folder it is mounted in: the probe names the share as its volume (one that
// may stall) and finds the share's own root there, and while the share hangs
// whole a question about its root, by any name, is given up within the
// probe's bound like one about a folder on it.
TEST(StalledVolume, TheShareRootIsAskedOnTheShare) {
    StalledShare s;
    ORV_START_SHARE(s);
    const library::OriginalsProbe& probe = s.f.catalog().originalsProbe();
    const fs::path root = s.nas->mountPoint();
    // Other names of the root: through a link to the folder that holds the
    // mount point, and a link to the root itself.
    const fs::path up = s.local.parent_path() / "up", toRoot = s.local.parent_path() / "to-nas";
    fs::create_directory_symlink(root.parent_path(), up);
    fs::create_directory_symlink(root, toRoot);
    const std::vector<std::string> names{root.string(), (up / root.filename()).string(), toRoot.string(),
                                         (root / "roll").string(), s.local.string()};
    const std::vector<std::string_view> paths(names.begin(), names.end());
    struct stat rootStat {};
    ASSERT_EQ(::stat(root.c_str(), &rootStat), 0);
    using Answer = library::OriginalState::Answer;

    library::ProbeAnswer found;
    for (int tries = 0; tries < 10; ++tries) {  // a busy machine may make even the answering share late once
        found = probe.check(paths);
        if (std::all_of(found.states.begin(), found.states.end(),
                        [](const auto& st) { return st.answer == Answer::present; }))
            break;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const library::OriginalState& st = found.states[i];
        ASSERT_EQ(st.answer, Answer::present);
        const library::ProbeVolume& volume = found.volumes[st.volume];
        const bool onShare = i < 4;
        EXPECT_EQ(volume.point == root.string(), onShare) << volume.point;
        EXPECT_EQ(volume.mayStall, onShare) << volume.point;
        if (i == 0) {
            EXPECT_EQ(st.device, std::uint64_t(rootStat.st_dev)) << "the share's root, not the folder under it";
        }
        EXPECT_EQ(probe.volumeOf(names[i]).point == root.string(), onShare);
    }

    s.nas->stall(StallingVolume::Stall::everything);
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] { found = probe.check(paths); }));
    std::vector<Answer> answers;
    for (const auto& st : found.states) answers.push_back(st.answer);
    EXPECT_EQ(answers, (std::vector<Answer>{Answer::unanswered, Answer::unanswered, Answer::unanswered,
                                            Answer::unanswered, Answer::present}));
    EXPECT_GT(s.nas->held(), 0) << "the stall was reached";
    bool isFolder = true;
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] { isFolder = library::isFolderWithinBound(probe, root.string()); }));
    EXPECT_FALSE(isFolder);
}

// The photographer picks a folder on the share to relink from while the
// share is silent: the review answers as for a folder that cannot be walked,
// and finds the photo there once the share answers again.
TEST(StalledVolume, ARelinkFromAFolderOnASilentShareAnswers) {
    StalledShare s;
    ORV_START_SHARE(s);
    smallPicture(s.nas->backing() / "roll" / "m.tif");
    const fs::path chosen = s.nas->mountPoint() / "roll";
    s.nas->stall(StallingVolume::Stall::files);
    bj::object review;
    s.f.host->scriptedPanels.push_back({true, {chosen.string()}});
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] { review = s.f.send("reconectarAplicar", {{"revisar", true}}); }));
    EXPECT_EQ(candidateIds(review), std::set<std::string>{}) << bj::serialize(review);
    EXPECT_EQ(review.at("noEncontradas"), 1) << bj::serialize(review);

    s.nas->release();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        s.f.host->scriptedPanels.push_back({true, {chosen.string()}});
        review = s.f.send("reconectarAplicar", {{"revisar", true}});
        if (!candidateIds(review).empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_EQ(candidateIds(review), (std::set<std::string>{"M"})) << bj::serialize(review);
}

// A review made while the share answered (one of its originals truly gone)
// is not applied to that original once the share stops answering: whether
// it came back cannot be told, so it is left and said.
TEST(StalledVolume, ARelinkReviewedBeforeTheShareStalledLeavesItsOriginalsAlone) {
    StalledShare s;
    ORV_START_SHARE(s);
    fs::remove(s.nas->backing() / "roll" / "n2.tif");
    // A busy machine may make even the answering share late once: the
    // review is asked again until the share has answered it.
    bj::object review;
    for (int tries = 0; tries < 10; ++tries) {
        s.f.host->scriptedPanels.push_back({true, {s.now.string()}});
        review = s.f.send("reconectarAplicar", {{"revisar", true}});
        if (candidateIds(review).size() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(candidateIds(review), (std::set<std::string>{"N2", "M"})) << bj::serialize(review);

    s.nas->stall(StallingVolume::Stall::files);
    bj::object applied;
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] { applied = s.f.send("reconectarAplicar", {{"carpeta", s.now.string()}}); }));
    EXPECT_EQ(applied.at("reconectadas"), 1) << bj::serialize(applied);
    EXPECT_EQ(applied.at("cambiadas"), (bj::array{bj::object{{"id", "N2"}, {"filename", "n2.tif"},
                                                             {"ahora", (s.now / "n2.tif").string()}}}));
    EXPECT_EQ(s.f.record("N2")->at("path"), bj::string(s.n2.string()));
    EXPECT_EQ(s.f.record("M")->at("path"), bj::string((s.now / "m.tif").string()));
}

// Sends `action` while the share is silent, and the page's next, cheap
// action right after it: that one is answered without waiting for `action`
// (whose handler returned at once), and `action` answers too. False when
// either waited on the share without bound.
bool answersWhileTheShareStalls(StalledShare& s, const std::string& action, const bj::object& params,
                                bj::object& answer) {
    bj::object next;
    const bool back = s.nas->returnsWhileStalled([&] {
        const std::string id = s.f.sendLater(action, params);
        next = s.f.send("updatePhotoMeta", {{"photoId", "L"}, {"field", "rating"}, {"value", "2"}});
        answer = s.f.answerTo(id);
    });
    EXPECT_EQ(next, (bj::object{{"updated", true}})) << action;
    return back;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(e.path().lexically_relative(folder).string());
    return names;
}

// The export sheet and every export road with their folder on the share (a
// folder there, or the share's root, which is the mount point itself) while
// it is silent: each answers (a failure in words where something was to be
// written), the page goes on meanwhile, and nothing is left on the share.
// The same folder is the export rule's while the share answers.
void exportIntoAFolderOnTheStalledShare(StallingVolume::Stall stall, bool intoRoot) {
    SCOPED_TRACE(intoRoot ? "into the share's root" : "into a folder on the share");
    StalledShare s;
    s.mountUnderHome = true;
    s.atRoot = intoRoot;
    ORV_START_SHARE(s);
    const fs::path folder = s.rollOn(s.nas->mountPoint());
    PhotoCatalogFixture::writeBytesTo(s.rollOn(s.nas->backing()) / "n1.jpg", "an earlier export");
    const std::set<std::string> before = namesIn(s.nas->backing());
    platform::Prefs::shared().setString("orv_export_dir", folder.string());

    // Answering, the share's folder is the remembered one and may be exported into.
    EXPECT_EQ(s.f.send("lastExportFolder"), (bj::object{{"path", folder.string()}}));
    const bj::object conflicts{{"dir", folder.string()}, {"photoIds", bj::array{"L", "N1"}}, {"format", "jpeg"}};
    const bj::object allowed = s.f.send("checkExportConflicts", conflicts);
    EXPECT_EQ(allowed.at("allowed"), true) << bj::serialize(allowed);
    EXPECT_EQ(allowed.at("conflicts"), (bj::array{"n1.jpg"})) << bj::serialize(allowed);
    const bj::object noNames{{"dir", folder.string()}, {"photoIds", bj::array{}}, {"format", "jpeg"}};
    const bj::object unknownNames{{"dir", folder.string()}, {"photoIds", bj::array{"nobody"}}, {"format", "jpeg"}};
    for (const bj::object* none : {&noNames, &unknownNames})
        EXPECT_EQ(s.f.send("checkExportConflicts", *none), (bj::object{{"conflicts", bj::array{}}, {"allowed", true}}));

    s.nas->stall(stall);
    const std::string silent = platform::orvNL(output::kFolderUnansweredRule);
    struct Road {
        const char* action;
        bj::object params;
        // What its answer holds while the share is silent.
        std::function<void(const bj::object&)> expect;
    };
    const std::vector<Road> roads = {
        // Not offered, and said why: the page names the folder and its silence.
        {"lastExportFolder", {},
         [&](const bj::object& a) {
             EXPECT_EQ(a, (bj::object{{"path", ""}, {"unanswered", true}, {"remembered", folder.string()}}));
         }},
        {"checkExportConflicts", conflicts,
         [](const bj::object& a) {
             EXPECT_EQ(a, (bj::object{{"conflicts", bj::array{}}, {"allowed", false}, {"unanswered", true}}));
         }},
        // No photo, or none the catalog knows: the folder is asked all the same.
        {"checkExportConflicts", noNames,
         [](const bj::object& a) {
             EXPECT_EQ(a, (bj::object{{"conflicts", bj::array{}}, {"allowed", false}, {"unanswered", true}}));
         }},
        {"checkExportConflicts", unknownNames,
         [](const bj::object& a) {
             EXPECT_EQ(a, (bj::object{{"conflicts", bj::array{}}, {"allowed", false}, {"unanswered", true}}));
         }},
        {"exportPhoto",
         {{"path", s.local.string()}, {"filmStock", "generic"}, {"format", "jpeg"}, {"targetDir", folder.string()}},
         [&](const bj::object& a) { EXPECT_EQ(a, (bj::object{{"error", silent}})); }},
        {"exportPhoto",
         {{"path", s.local.string()}, {"filmStock", "generic"}, {"format", "jpeg"}, {"targetDir", folder.string()},
          {"subfolder", "prints"}},
         [&](const bj::object& a) { EXPECT_EQ(a, (bj::object{{"error", silent}})); }},
        {"exportBatch",
         {{"photoIds", bj::array{"L", "N1"}}, {"format", "jpeg"}, {"targetDir", folder.string()}, {"subfolder", "prints"}},
         [&](const bj::object& a) {
             EXPECT_EQ(a.at("error"), bj::string(silent)) << bj::serialize(a);
             EXPECT_EQ(a.at("exported"), 0) << bj::serialize(a);
             EXPECT_EQ(a.at("failed"), 2) << bj::serialize(a);
         }},
    };
    for (const Road& road : roads) {
        bj::object answer;
        EXPECT_TRUE(answersWhileTheShareStalls(s, road.action, road.params, answer)) << road.action;
        road.expect(answer);
    }
    EXPECT_TRUE(s.f.host->shownPanels.empty()) << "no save panel stands in for a folder that does not answer";
    s.nas->release();
    EXPECT_EQ(namesIn(s.nas->backing()), before);
}

TEST(StalledVolume, ExportsIntoAFolderOnAShareWhoseFilesHangAnswerInWords) {
    exportIntoAFolderOnTheStalledShare(StallingVolume::Stall::files, false);
}

// The share's root too: a share whose root still answers (from its cache)
// is a folder that answers, so the root rows stop the share whole.
TEST(StalledVolume, ExportsIntoAFolderOnAShareThatHangsWholeAnswerInWords) {
    for (bool intoRoot : {false, true}) exportIntoAFolderOnTheStalledShare(StallingVolume::Stall::everything, intoRoot);
}

// The export sheet's check with no photo to name (none selected, or none the
// catalog knows), the first question after a share's root began answering
// from its cache alone: the root is asked itself, and not allowed.
TEST(StalledVolume, ExportCheckWithoutPhotosAsksTheRootItself) {
    for (const bj::array& ids : {bj::array{}, bj::array{"nobody"}}) {
        SCOPED_TRACE(bj::serialize(ids));
        StalledShare s;
        s.mountUnderHome = true;
        s.atRoot = true;
        ORV_START_SHARE(s);
        const bj::object check{{"dir", s.nas->mountPoint().string()}, {"photoIds", ids}, {"format", "jpeg"}};
        EXPECT_EQ(bj::serialize(s.f.send("checkExportConflicts", check)), R"({"conflicts":[],"allowed":true})");
        s.nas->stall(StallingVolume::Stall::files);
        bj::object answer;
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] { answer = s.f.send("checkExportConflicts", check); }));
        EXPECT_EQ(bj::serialize(answer), R"({"conflicts":[],"allowed":false,"unanswered":true})");
        s.nas->release();
    }
}

// The export sheet checks its folder at every opening, format change and
// Export. With the folder at the root of a share that still answers from
// its cache while every file below hangs, ten such checks and exports at
// once (more than the pool has workers) and a batch into it each answer
// within the bound, none allowing the folder, and the page's next listing,
// a local preview and a local export answer too. Once the share answers, the root is allowed
// again and nothing was left on it.
TEST(StalledVolume, ExportChecksIntoARootAnsweredFromACacheAnswerWithinTheBound) {
    StalledShare s;
    s.mountUnderHome = true;
    s.atRoot = true;
    ORV_START_SHARE(s);
    const fs::path root = s.nas->mountPoint();
    const fs::path out = s.f.home.root() / "home" / "out";
    fs::create_directories(out);
    PhotoCatalogFixture::writeBytesTo(s.nas->backing() / "n1.jpg", "an earlier export");
    const std::set<std::string> before = namesIn(s.nas->backing());
    const bj::object conflicts{{"dir", root.string()}, {"photoIds", bj::array{"L", "N1"}}, {"format", "jpeg"}};
    bj::object allowed;
    for (int tries = 0; tries < 10; ++tries) {  // a busy machine may make even the answering share late once
        allowed = s.f.send("checkExportConflicts", conflicts);
        if (allowed.at("allowed") == true) break;
    }
    ASSERT_EQ(allowed, (bj::object{{"conflicts", bj::array{"n1.jpg"}}, {"allowed", true}})) << bj::serialize(allowed);

    s.nas->stall(StallingVolume::Stall::files);
    const bj::object intoRoot{
        {"path", s.local.string()}, {"filmStock", "generic"}, {"format", "jpeg"}, {"targetDir", root.string()}};
    const bj::object notAllowed{{"conflicts", bj::array{}}, {"allowed", false}, {"unanswered", true}};
    const bj::object silentFolder{{"error", platform::orvNL(output::kFolderUnansweredRule)}};
    const bj::object silentBatch{{"exported", 0}, {"failed", 1}, {"skipped", 0}, {"protected", 0}, {"total", 1},
                                 {"error", platform::orvNL(output::kFolderUnansweredRule)}, {"folder", ""}};
    struct Asked {
        std::string id;
        const bj::object* expected;  // null: answered with its result
        std::chrono::steady_clock::time_point when;
    };
    std::vector<Asked> asked;
    const auto ask = [&](const char* action, const bj::object& params, const bj::object* expected) {
        const auto when = std::chrono::steady_clock::now();
        asked.push_back({s.f.sendLater(action, params), expected, when});
    };
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
        for (int i = 0; i < 10; ++i) {
            if (i % 2) ask("exportPhoto", intoRoot, &silentFolder);
            else ask("checkExportConflicts", conflicts, &notAllowed);
        }
        ask("exportBatch", {{"photoIds", bj::array{"L"}}, {"format", "jpeg"}, {"targetDir", root.string()}}, &silentBatch);
        ask("getCatalog", {}, nullptr);
        ask("fastPreview",
            {{"path", s.local.string()}, {"filmStock", "generic"}, {"isNegative", false}, {"maxW", 160}, {"maxH", 160}},
            nullptr);
        ask("exportPhoto",
            {{"path", s.local.string()}, {"filmStock", "generic"}, {"format", "jpeg"}, {"targetDir", out.string()}},
            nullptr);
        for (const Asked& a : asked) {
            const bj::object answer = s.f.answerTo(a.id);
            // The bound a photographer is promised, far above the probe's own.
            EXPECT_LE(std::chrono::steady_clock::now() - a.when, std::chrono::seconds(4)) << a.id;
            if (a.expected) EXPECT_EQ(bj::serialize(answer), bj::serialize(*a.expected)) << a.id;
            else EXPECT_FALSE(answer.contains("error")) << a.id << ": " << bj::serialize(answer);
        }
    }));
    EXPECT_GT(s.nas->held(), 0) << "the stall was reached";
    EXPECT_EQ(s.f.answerTo(asked[11].id).at("photos").as_array().size(), 4u);
    EXPECT_TRUE(s.f.answerTo(asked[12].id).contains("preview"));
    EXPECT_TRUE(s.f.answerTo(asked[13].id).contains("exported"));

    s.nas->release();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        allowed = s.f.send("checkExportConflicts", conflicts);
        if (allowed.at("allowed") == true) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_EQ(allowed, (bj::object{{"conflicts", bj::array{"n1.jpg"}}, {"allowed", true}})) << bj::serialize(allowed);
    EXPECT_EQ(namesIn(s.nas->backing()), before);
}

// Picking the film base by hand on a photo of the share: asked while the
// share is silent, each pick says so in words within the bound; and while
// a pick's read of the share's photo is held mid-way, picks on a local
// photo answer with their picture, and the held pick says in words that
// its disk does not answer, within the bound, while its read goes on.
TEST_P(SilentShareOfEachKind, BasePicksOnASilentShareAnswerInWordsAndNeverHoldALocalOne) {
    StalledShare s;
    s.kind = GetParam();
    ORV_START_SHARE(s);
    const auto pick = [](const std::string& action, const fs::path& photo) {
        bj::object p{{"path", photo.string()}, {"rotate90", 0}};
        if (action == "muestrearBase") {
            p["x"] = 0.05;
            p["y"] = 0.5;
            p["filmStock"] = "generic";
        }
        return p;
    };
    s.nas->stallWhenOpened("n1.tif", StallingVolume::Stall::files);
    const std::string held = s.f.sendLater("baseNegativo", pick("baseNegativo", s.n1));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s.nas->held() == 0 && std::chrono::steady_clock::now() < limit) {
        platform::mainqueue::runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(s.nas->held(), 0) << "the pick did not begin to read its original";
    const auto stopped = std::chrono::steady_clock::now();

    const bj::string silent(platform::orvNL(bridge::kFileUnansweredWords));
    const struct {
        const char* action;
        std::function<bool(const bj::object&)> answered;  // a local pick's answer
    } rows[] = {
        {"baseNegativo", [](const bj::object& a) { return a.contains("imagen"); }},
        {"muestrearBase", [](const bj::object& a) { return a.contains("ok") && !a.contains("error"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action);
        bj::object local, shared;
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] { local = s.f.send(row.action, pick(row.action, s.local)); }));
        EXPECT_TRUE(row.answered(local)) << bj::serialize(local);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] { shared = s.f.send(row.action, pick(row.action, s.n2)); }));
        EXPECT_LE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));
        EXPECT_EQ(shared.at("error"), silent) << bj::serialize(shared);
        EXPECT_EQ(shared.at("unanswered"), true) << bj::serialize(shared);
    }
    bj::object heldAnswer;
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] { heldAnswer = s.f.answerTo(held); }));
    // Two of the probe's bounds (the read's, then the look that finds its
    // file silent), and room for a loaded machine.
    EXPECT_LE(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(8));
    EXPECT_EQ(heldAnswer.at("error"), silent) << bj::serialize(heldAnswer);
    EXPECT_EQ(heldAnswer.at("unanswered"), true) << bj::serialize(heldAnswer);

    s.nas->release();
    bj::object again;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        again = s.f.send("baseNegativo", pick("baseNegativo", s.n1));
        if (!again.contains("unanswered")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_TRUE(again.contains("imagen")) << bj::serialize(again);
    EXPECT_EQ(s.f.sink->repliesFor(held).size(), 1u) << "the read given up answered again";
}

// A share that stops at the very moment a photo's file is opened, after
// the probe found it there: a preview, either base pick and a batch that
// holds the photo each answer in words within the bound while the read
// goes on (the batch goes on with its other photo, and its buttons come
// back with its answer), the page's next action is answered meanwhile, and
// once the share answers the same request works. Prints the time from the
// stop to the answer for each.
void answerWhenTheShareStopsAsItReads(StallingVolume::Stall stall, test::ShareKind kind) {
    const fs::path out = "batch";
    const auto picking = [](const fs::path& photo, bool click) {
        bj::object p{{"path", photo.string()}, {"rotate90", 0}};
        if (click) p.insert({{"x", 0.05}, {"y", 0.5}, {"filmStock", "generic"}});
        return p;
    };
    struct Row {
        const char* what;
        const char* action;
        std::function<bj::object(const StalledShare&)> params;
        std::function<void(const bj::object&)> whileSilent;
        std::function<bool(const bj::object&)> worked;  // its answer once the share answers
    };
    const bj::string silent(platform::orvNL(bridge::kFileUnansweredWords));
    const auto inWords = [silent](const bj::object& a) {
        EXPECT_EQ(a.at("error"), silent) << bj::serialize(a);
        EXPECT_EQ(a.at("unanswered"), true) << bj::serialize(a);
    };
    const std::vector<Row> rows = {
        {"a preview", "fastPreview",
         [](const StalledShare& s) {
             return bj::object{{"path", s.n2.string()}, {"filmStock", "generic"}, {"isNegative", false},
                               {"maxW", 160},           {"maxH", 160}};
         },
         inWords, [](const bj::object& a) { return a.contains("preview"); }},
        {"the base picture", "baseNegativo", [&](const StalledShare& s) { return picking(s.n2, false); }, inWords,
         [](const bj::object& a) { return a.contains("imagen"); }},
        {"a base click", "muestrearBase", [&](const StalledShare& s) { return picking(s.n2, true); }, inWords,
         [](const bj::object& a) { return a.contains("ok") && !a.contains("error"); }},
        {"a batch export", "exportBatch",
         [&](const StalledShare& s) {
             return bj::object{{"photoIds", bj::array{"N2", "L"}},
                               {"format", "jpeg"},
                               {"targetDir", (s.f.home.root() / "home" / out).string()}};
         },
         [](const bj::object& a) {
             EXPECT_EQ(a.at("exported"), 1) << bj::serialize(a);
             EXPECT_EQ(a.at("failed"), 1) << bj::serialize(a);
             EXPECT_EQ(a.at("error"), "disco sin respuesta") << bj::serialize(a);
         },
         [](const bj::object& a) { return a.at("exported") == 2; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StalledShare s;
        s.kind = kind;
        ORV_START_SHARE(s);
        fs::create_directories(s.f.home.root() / "home" / out);
        const bj::object params = row.params(s);
        s.nas->stallWhenOpened("n2.tif", stall);
        bj::object answer;
        EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
            const std::string id = s.f.sendLater(row.action, params);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (s.nas->held() == 0 && std::chrono::steady_clock::now() < limit) {
                platform::mainqueue::runPending();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const auto stopped = std::chrono::steady_clock::now();
            ASSERT_GT(s.nas->held(), 0) << "the share was never asked to open the photo";
            EXPECT_EQ(s.f.send("diag", {{"msg", "meanwhile"}}), (bj::object{{"ok", true}}));
            answer = s.f.answerTo(id);
            const auto waited = std::chrono::steady_clock::now() - stopped;
            std::cout << row.what << ": answered "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                      << " ms after the share stopped\n";
            // Two of the probe's bounds (the read's, then the look that finds
            // its file silent), and room for a loaded machine.
            EXPECT_LE(waited, std::chrono::seconds(8));
        }));
        row.whileSilent(answer);
        s.nas->release();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            answer = s.f.send(row.action, params);
            if (row.worked(answer)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < until);
        EXPECT_TRUE(row.worked(answer)) << bj::serialize(answer);
    }
}

TEST_P(SilentShareOfEachKind, ReadsAShareStopsAnsweringAsTheyReadAnswerInWordsWithinTheBound) {
    answerWhenTheShareStopsAsItReads(StallingVolume::Stall::files, GetParam());
}

TEST_P(SilentShareOfEachKind, ReadsAShareStopsAnsweringWholeAsTheyReadAnswerInWordsWithinTheBound) {
    answerWhenTheShareStopsAsItReads(StallingVolume::Stall::everything, GetParam());
}

// The import panel, whose last folder is on the share (a folder there, or
// the share's root when a photo was imported from it), while the share is
// silent: it opens elsewhere, and the page goes on meanwhile.
void openTheImportPanelWhileTheShareStalls(StallingVolume::Stall stall, bool fromRoot) {
    SCOPED_TRACE(fromRoot ? "last imported from the share's root" : "last imported from a folder on the share");
    StalledShare s;
    s.atRoot = fromRoot;
    ORV_START_SHARE(s);
    const fs::path folder = s.rollOn(s.nas->mountPoint());
    s.f.host->scriptedPanels.push_back({true, {(folder / "n3.tif").string()}});
    s.f.send("importPhotos");
    // Answering, the next panel opens where the last import came from.
    EXPECT_EQ(s.f.send("importPhotos"), (bj::object{{"files", bj::array{}}}));
    ASSERT_EQ(s.f.host->shownPanels.size(), 2u);
    EXPECT_EQ(s.f.host->shownPanels.back().startFolder, folder.string());

    s.nas->stall(stall);
    bj::object answer;
    EXPECT_TRUE(answersWhileTheShareStalls(s, "importPhotos", {}, answer));
    EXPECT_EQ(answer, (bj::object{{"files", bj::array{}}}));
    ASSERT_EQ(s.f.host->shownPanels.size(), 3u);
    const std::string start = s.f.host->shownPanels.back().startFolder;
    EXPECT_FALSE(start.empty());
    EXPECT_FALSE(start.starts_with(s.nas->mountPoint().string())) << start;
}

TEST(StalledVolume, TheImportPanelOpensWhileTheShareOfItsLastFolderHasItsFilesHang) {
    openTheImportPanelWhileTheShareStalls(StallingVolume::Stall::files, false);
}

// The root rows stop the share whole, as above.
TEST(StalledVolume, TheImportPanelOpensWhileTheShareOfItsLastFolderHangsWhole) {
    for (bool fromRoot : {false, true}) openTheImportPanelWhileTheShareStalls(StallingVolume::Stall::everything, fromRoot);
}

// Deleting a baked photo with its original on the share, which answers the
// originals probe and stops the moment the trash first asks it for its
// trash folder: the reply still comes (the bake goes; the original's move
// was given up under way, and is said so, not as one that stayed: it may yet
// end in the trash once the share answers), the page goes on meanwhile, and
// the original is whole once the share answers again (this share keeps no
// trash, so the move that was given up fails there). (One delete per
// process, as above: the desktop keeps what it learnt of the trash folders.)
void deleteWhenTheShareStopsAtTheTrash(StallingVolume::Stall stall) {
    StalledShare s;
    ORV_START_SHARE(s);
    const fs::path bake = s.bakeN1();
    const auto bytes = test::readBytes(s.nas->backing() / "roll" / "n1.tif");
    s.nas->stallWhenAsked(".Trash", stall);

    bj::object deleted;
    EXPECT_TRUE(answersWhileTheShareStalls(s, "deletePhotos", {{"photoIds", bj::array{"N1"}}, {"deleteOriginals", true}},
                                           deleted));
    EXPECT_GT(s.nas->held(), 0) << "the share stopped at the trash";
    EXPECT_EQ(bj::serialize(deleted),
              bj::serialize(bj::object{{"deleted", 1}, {"papeleraSinRespuesta", bj::array{s.n1.string()}}}));
    EXPECT_FALSE(fs::exists(bake));
    s.nas->release();
    EXPECT_EQ(test::readBytes(s.nas->backing() / "roll" / "n1.tif"), bytes);
}

TEST(StalledVolume, DeletingABakedPhotoWhenItsShareHasItsFilesHangAtTheTrashAnswers) {
    deleteWhenTheShareStopsAtTheTrash(StallingVolume::Stall::files);
}

TEST(StalledVolume, DeletingABakedPhotoWhenItsShareHangsWholeAtTheTrashAnswers) {
    deleteWhenTheShareStopsAtTheTrash(StallingVolume::Stall::everything);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main context until `done`, for at most `limit`; whether it came.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = Clock::now() + limit;
    platform::mainqueue::runUntil([&] { return done() || Clock::now() > until; });
    return done();
}

// The page calls of `function` so far whose arguments hold `holding`.
int pageCalls(PhotoCatalogFixture& f, const std::string& function, const std::string& holding = {}) {
    std::lock_guard lk(f.sink->mu);
    return int(std::count_if(f.sink->calls.begin(), f.sink->calls.end(), [&](const auto& c) {
        return c.function == function && c.argsJson.find(holding) != std::string::npos;
    }));
}

int photosNamed(PhotoCatalogFixture& f, const std::string& name) {
    int n = 0;
    for (const auto& r : f.catalog().store().snapshot())
        if (library::textOf(*r, "filename").value_or("") == name) ++n;
    return n;
}

// The tether's cameras are the simulator's, which has none: nothing of the
// machine's own USB is touched.
struct SimulatedCameras {
    explicit SimulatedCameras(const fs::path& folder) {
        ::setenv("ORV_CAMERA_SIM", folder.c_str(), 1);
        tether::sony::useCameraService(platform::camera::makeSimulatedCameraService(folder.string()), true);
    }
    ~SimulatedCameras() {
        tether::SonyTether::shared()->disconnect();
        tether::SonyTether::shared()->settle();
        tether::sony::useCameraService(nullptr, false);
        ::unsetenv("ORV_CAMERA_SIM");
    }
};

// Sends `action` while the share is silent and the page's next, cheap action
// (a diagnostic note) right after it: both answer within 3 s of being sent.
bj::object answersWithinThreeSeconds(StalledShare& s, const std::string& action, const bj::object& params) {
    bj::object answer;
    const bool back = s.nas->returnsWhileStalled([&] {
        const auto sent = Clock::now();
        const std::string id = s.f.sendLater(action, params);
        const bj::object next = s.f.send("diag", {{"msg", "after " + action}});
        const auto nextAt = Clock::now();
        EXPECT_EQ(next, (bj::object{{"ok", true}})) << action;
        answer = s.f.answerTo(id);
        EXPECT_LT(nextAt - sent, std::chrono::seconds(3)) << "the action after " << action;
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(3)) << action;
    });
    EXPECT_TRUE(back) << action;
    return answer;
}

// The watched folder and the camera's save folder on the share while it is
// silent: every tether action answers within 3 s, a folder it cannot judge
// refused in words (the page's token), and the page goes on meanwhile.
void tetherActionsWhileTheShareStalls(StallingVolume::Stall stall, test::ShareKind kind) {
    StalledShare s;
    s.kind = kind;
    s.mountUnderHome = true;
    // Before the bridge starts: setting a variable may move the environment
    // while its workers read it.
    const SimulatedCameras cameras(s.f.home.dir("sim"));
    ORV_START_SHARE(s);
    const fs::path watched = s.nas->mountPoint() / "roll";
    const fs::path saves = s.nas->mountPoint() / "saves";
    fs::create_directories(s.nas->backing() / "saves");
    platform::Prefs::shared().setString(tether::kSaveDirPref, saves.string());
    // Answering, the folder on the share is watched.
    EXPECT_EQ(s.f.send("tetherStart", {{"folder", watched.string()}}), (bj::object{{"started", true}}));

    s.nas->stall(stall);
    const bj::object ok{{"ok", true}};
    const bj::object unanswered{{"error", "carpeta_sin_respuesta"}};
    struct Case {
        const char* action;
        bj::object params;
        std::function<void(const bj::object&)> expect;
    };
    const std::vector<Case> cases = {
        {"tetherSonyInfo", {},
         [&](const bj::object& a) {
             EXPECT_EQ(a.at("saveDir"), bj::string(saves.string())) << bj::serialize(a);
             EXPECT_EQ(a.at("watch").at("folder"), bj::string(watched.string())) << bj::serialize(a);
             EXPECT_EQ(a.at("watch").at("running"), true) << bj::serialize(a);
         }},
        {"tetherStop", {}, [](const bj::object& a) { EXPECT_EQ(a, (bj::object{{"stopped", true}})); }},
        {"tetherStart", {{"folder", watched.string()}}, [&](const bj::object& a) { EXPECT_EQ(a, unanswered); }},
        {"tetherSonyPickSaveDir", {}, [&](const bj::object& a) { EXPECT_EQ(a, unanswered); }},
        {"tetherSonyConnect", {},
         [&](const bj::object& a) { EXPECT_EQ(a, (bj::object{{"ok", true}, {"saveDir", saves.string()}})); }},
        {"tetherCamerasStart", {}, [&](const bj::object& a) { EXPECT_EQ(a, ok); }},
        {"tetherCameraUse", {{"name", "ILCE-7M3"}}, [&](const bj::object& a) { EXPECT_EQ(a, ok); }},
        {"tetherCamerasStop", {}, [&](const bj::object& a) { EXPECT_EQ(a, ok); }},
    };
    s.f.host->scriptedPanels.push_back({true, {(s.nas->mountPoint() / "other").string()}});
    for (const Case& c : cases) c.expect(answersWithinThreeSeconds(s, c.action, c.params));
    EXPECT_GT(s.nas->held(), 0) << "the stall was reached";
    // Refused, nothing changed: the watch stays stopped and the save folder as it was.
    EXPECT_FALSE(s.f.bridge->service<tether::Tethering>()->watch().running());
    EXPECT_EQ(platform::Prefs::shared().getString(tether::kSaveDirPref), saves.string());
    s.nas->release();
}

TEST_P(SilentShareOfEachKind, TetherActionsAnswerWhileTheShareOfTheirFoldersHasItsFilesHang) {
    tetherActionsWhileTheShareStalls(StallingVolume::Stall::files, GetParam());
}

TEST_P(SilentShareOfEachKind, TetherActionsAnswerWhileTheShareOfTheirFoldersHangsWhole) {
    tetherActionsWhileTheShareStalls(StallingVolume::Stall::everything, GetParam());
}

// A watched folder on a share that stops: the panel is told, the page goes
// on, and once the share answers again what arrived meanwhile comes in,
// once. Quitting while it is silent again ends within 15 s.
void aWatchedFolderWhoseShareStopsAndResumes(StallingVolume::Stall stall, test::ShareKind kind) {
    StalledShare s;
    s.kind = kind;
    ORV_START_SHARE(s);
    const fs::path watched = s.nas->mountPoint() / "roll";
    const fs::path backing = s.nas->backing() / "roll";
    EXPECT_EQ(s.f.send("tetherStart", {{"folder", watched.string()}}), (bj::object{{"started", true}}));
    smallPicture(backing / "a1.tif");
    ASSERT_TRUE(pumpUntil([&] { return photosNamed(s.f, "a1.tif") == 1; })) << "a capture while the share answers";

    s.nas->stall(stall);
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
        EXPECT_TRUE(pumpUntil([&] { return pageCalls(s.f, "_tetherWatchAnswering", "\"answering\":false") == 1; }));
        EXPECT_EQ(s.f.send("diag", {{"msg", "meanwhile"}}), (bj::object{{"ok", true}}));
        // Written by the other machine while this one cannot see the share.
        smallPicture(backing / "a2.tif");
    }));
    EXPECT_EQ(pageCalls(s.f, "_tetherWatchAnswering", "\"answering\":false"), 1) << "said once";
    EXPECT_EQ(pageCalls(s.f, "_tetherWatchAnswering", "\"folder\":\"" + watched.string() + "\""), 1);
    EXPECT_EQ(photosNamed(s.f, "a2.tif"), 0);

    s.nas->release();
    EXPECT_TRUE(pumpUntil([&] { return pageCalls(s.f, "_tetherWatchAnswering", "\"answering\":true") == 1; }));
    EXPECT_TRUE(pumpUntil([&] { return photosNamed(s.f, "a2.tif") == 1; })) << "what arrived meanwhile";
    // A later capture comes after every pass that could offer it again.
    smallPicture(backing / "a3.tif");
    EXPECT_TRUE(pumpUntil([&] { return photosNamed(s.f, "a3.tif") == 1; }));
    EXPECT_EQ(photosNamed(s.f, "a1.tif"), 1);
    EXPECT_EQ(photosNamed(s.f, "a2.tif"), 1);

    // Quitting while the share is silent again, with the watch's pass and
    // a camera's capture in a save folder on it both waiting on it. (Once the
    // three captures' tags, analyses and the workers' reads of them are
    // done: a read of a photo already under way when its share stops waits
    // on its own.)
    EXPECT_TRUE(pumpUntil([&] { return pageCalls(s.f, "_orvTagsReady") >= 3; }));
    // The first launch's re-index of every photo (a few seconds after the
    // start, later on a loaded machine) reads them too: run now and ended,
    // so the one the start scheduled finds nothing left to read.
    auto index = s.f.bridge->service<library::vision::VisionIndex>();
    ASSERT_TRUE(index);
    index->reindexAIIfNeeded();
    index->waitIdle();
    EXPECT_TRUE(platform::GlobalQueue::shared().waitIdleFor(std::chrono::seconds(60)));
    auto tethering = s.f.bridge->service<tether::Tethering>();
    EXPECT_TRUE(pumpUntil([&] { return tethering->ingest().pending() == 0; }));
    smallPicture(s.nas->backing() / "saves" / "c1.tif");
    s.nas->stallWhenAsked("c1.tif", stall);
    tethering->captureArrived((s.nas->mountPoint() / "saves" / "c1.tif").string());
    tethering.reset();
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] {
        EXPECT_TRUE(pumpUntil([&] { return s.nas->held() > 0; })) << "the capture is being read";
        EXPECT_TRUE(pumpUntil([&] { return pageCalls(s.f, "_tetherWatchAnswering", "\"answering\":false") == 2; }));
        const auto quitting = Clock::now();
        s.f.bridge->runQuit();
        s.f.bridge.reset();
        EXPECT_LT(Clock::now() - quitting, std::chrono::seconds(15));
    }));
}

TEST_P(SilentShareOfEachKind, AWatchedFolderWhoseShareHasItsFilesHangIsSaidAndTakesInWhatArrivedOnce) {
    aWatchedFolderWhoseShareStopsAndResumes(StallingVolume::Stall::files, GetParam());
}

TEST_P(SilentShareOfEachKind, AWatchedFolderWhoseShareHangsWholeIsSaidAndTakesInWhatArrivedOnce) {
    aWatchedFolderWhoseShareStopsAndResumes(StallingVolume::Stall::everything, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shares, SilentShareOfEachKind, ::testing::ValuesIn(test::kShareKinds),
                         test::shareKindTestName);

}  // namespace
