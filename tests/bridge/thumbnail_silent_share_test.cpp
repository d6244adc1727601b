// A photo developed while its share does not answer: the refresh of its
// thumbnail says so in words within the bound, and the thumbnail shows the
// photo as it now is once the share answers, in the same run (without the
// page asking again) and at a launch after the share answered (the record
// kept that its thumbnail was of an earlier look). Compared as pictures:
// the thumbnail against the photo's developed render made once the share
// answers. On both kinds of share: plain, and stacked on a stopped share
// so that it took the read.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "bridge/Jobs.h"
#include "engine/ImageProcessor.h"
#include "imaging/codec/Decode.h"
#include "library/thumbnails/DevelopedThumbnail.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/prefs.h"
#include "tests/bridge/PhotoCatalogFixture.h"
#include "tests/bridge/ShareSetUp.h"
#include "tests/bridge/StallingVolume.h"
#include "tests/support/fixtures.h"
#include "tests/support/pump_until.h"

namespace {

using namespace orv;
namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ShareKind;
using test::StallingVolume;

// The photo's thumbnail as it is on disk now.
std::optional<imaging::Image> thumbnailNow(const std::string& id) {
    return imaging::decodeImage(*library::thumbnailPathFor(id));
}

// `thumbnail` against the thumbnail the photo's record develops to now,
// written beside it as the refresh writes one (same size, same encoder).
// Reads the photo: only once its share answers.
double againstItsLook(library::Catalog& catalog, const std::string& id, const std::optional<imaging::Image>& thumbnail) {
    const auto record = catalog.store().find(id);
    if (!record || !thumbnail) return INFINITY;
    engine::ImageProcessor engine;
    const auto picture = library::renderDevelopedPicture(engine, *record);
    if (!picture) return INFINITY;
    const fs::path expected = library::thumbnailDir() / "expected-look.jpg";
    if (!library::writeThumbnailJpeg(*picture, imaging::Encoding::Encoded, expected, library::kCalidadMiniatura))
        return INFINITY;
    const auto want = imaging::decodeImage(expected);
    fs::remove(expected);
    return want ? test::rmse(*want, *thumbnail) : INFINITY;
}

// How many times the page was told a thumbnail was made again.
std::size_t thumbnailsTold(test::RecordingSink& sink) {
    std::lock_guard lk(sink.mu);
    std::size_t n = 0;
    for (const auto& c : sink.calls) n += c.function == "_orvThumbRegenerated";
    return n;
}

// A picture whose every edit shows: a gradient, not square.
bj::object photoOn(const fs::path& path) {
    return {{"id", "N1"},  {"path", path.string()}, {"filename", path.filename().string()},
            {"width", 240}, {"height", 160},        {"isNegative", false}};
}

// A share with one photo, N1, whose thumbnail was made while it answered.
struct ShareWithAPhoto {
    explicit ShareWithAPhoto(ShareKind kind) : kind(kind) {}
    ShareKind kind;
    test::PhotoCatalogFixture f;
    std::unique_ptr<StallingVolume> nas;
    fs::path photo;

    bool start() {
        nas = std::make_unique<StallingVolume>(f.home.dir("nas-disk"), f.home.root() / "nas", kind);
        if (!nas->mounted()) return false;
        fs::create_directories(nas->backing() / "roll");
        test::writeTiff(nas->backing() / "roll" / "n1.tif", test::gradientImage(240, 160));
        photo = nas->mountPoint() / "roll" / "n1.tif";
        f.start({photoOn(photo)});
        platform::Prefs::shared().setString("orv_lang", "en");
        return true;
    }
};

// An edit is a thumbnail's look as the develop view sends it.
struct Edit {
    const char* name;
    const char* field;
    const char* value;
};
const Edit kEdits[] = {
    {"exposure", "edits", R"({"exposure":1.5})"},
    {"quarter turn", "rotate90", "1"},
};

class SilentShareThumbnail : public ::testing::TestWithParam<ShareKind> {};

// Edits N1 while the share is silent: the refresh answers in words; the
// thumbnail is still the one of the unedited photo (`before`).
void editWhileSilent(ShareWithAPhoto& s, const Edit& e, std::optional<imaging::Image>& before) {
    s.nas->stall(StallingVolume::Stall::files);
    EXPECT_EQ(s.f.send("updatePhotoMeta", {{"photoId", "N1"}, {"field", e.field}, {"value", e.value}}),
              (bj::object{{"updated", true}}));
    bj::object refreshed;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.nas->returnsWhileStalled([&] { refreshed = s.f.send("refreshThumbnail", {{"photoId", "N1"}}); }));
    // The bound a photographer is promised, far above the probe's own.
    EXPECT_LE(std::chrono::steady_clock::now() - asked, 4s);
    EXPECT_EQ(refreshed, bridge::unansweredFileReply({{"error", "render_failed"}}));
    before = thumbnailNow("N1");
}

TEST_P(SilentShareThumbnail, AnEditMadeWhileTheShareIsSilentIsInTheThumbnailOnceItAnswers) {
    for (const Edit& e : kEdits) {
        SCOPED_TRACE(e.name);
        ShareWithAPhoto s(GetParam());
        ORV_START_SHARE(s);
        ASSERT_TRUE(s.f.send("ensureThumbnails").contains("photos"));
        ASSERT_TRUE(fs::exists(*library::thumbnailPathFor("N1")));
        std::optional<imaging::Image> before;
        ASSERT_NO_FATAL_FAILURE(editWhileSilent(s, e, before));
        // Made again without the page asking: the library is told its id.
        const std::size_t told = thumbnailsTold(*s.f.sink);
        s.nas->release();
        ASSERT_TRUE(test::pumpUntil([&] { return thumbnailsTold(*s.f.sink) > told; }));
        // A JPEG written twice from one picture gives the same bytes; the
        // unedited photo differs by far more than a JPEG's rounding.
        EXPECT_LT(againstItsLook(s.f.catalog(), "N1", thumbnailNow("N1")), 0.01);
        EXPECT_GT(againstItsLook(s.f.catalog(), "N1", before), 0.05);
    }
}

TEST_P(SilentShareThumbnail, AnEditMadeWhileTheShareIsSilentIsInTheThumbnailAtTheLaunchAfterItAnswers) {
    for (const Edit& e : kEdits) {
        SCOPED_TRACE(e.name);
        ShareWithAPhoto s(GetParam());
        ORV_START_SHARE(s);
        ASSERT_TRUE(s.f.send("ensureThumbnails").contains("photos"));
        std::optional<imaging::Image> before;
        ASSERT_NO_FATAL_FAILURE(editWhileSilent(s, e, before));
        // The program ends while the share is silent; it answers before the
        // next launch.
        s.f.bridge->runQuit();
        s.f.bridge.reset();
        s.nas->release();
        s.f.bridge = bridge::AppBridge::create(s.f.sink, {.host = s.f.host});
        s.f.bridge->runStartup();
        ASSERT_TRUE(s.f.send("ensureThumbnails").contains("photos"));
        EXPECT_LT(againstItsLook(s.f.catalog(), "N1", thumbnailNow("N1")), 0.01);
        EXPECT_GT(againstItsLook(s.f.catalog(), "N1", before), 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, SilentShareThumbnail, ::testing::ValuesIn(test::kShareKinds),
                         test::shareKindTestName);

}  // namespace
