// A watched file that already is a capture's photo, read again after it
// changed: the photo keeps its id and thumbnail name, its record gets the
// new file's facts and the state they were read from, and its thumbnail is
// made as the photo shows it (film stock, crop, quarter turns, edits), never
// as a fresh, undeveloped capture. A new state that will not read leaves the
// photo as it was, and the page hears that the photo stays.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "engine/ImageProcessor.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/Metadata.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/pump_until.h"
#include "tether/Ingest.h"

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace orv;

namespace {

constexpr const char* kId = "6F0C1E2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B";

// One ingest whose catalog holds the record `photo` for the file, kept as
// the bridge keeps it: updates written into it, new photos appended.
struct Catalogued {
    test::TempHome home;
    fs::path dir = home.dir("capturas");
    engine::ImageProcessor engine;
    std::mutex mu;
    bj::object photo;
    std::vector<bj::object> added;
    std::vector<std::pair<std::string, bj::array>> pageCalls;
    tether::IngestServices services;

    Catalogued() {
        services.engine = &engine;
        services.settings = [] {
            auto s = std::make_shared<tether::TetherSettings>();
            s->stock = "generic";
            return std::shared_ptr<const tether::TetherSettings>(s);
        };
        services.timing = {std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
        services.systemLog = [](const std::string&) {};
        services.photoOf = [this](const std::string& path) -> std::optional<bj::object> {
            std::lock_guard lk(mu);
            if (photo.empty() || photo.at("path").as_string() != path) return std::nullopt;
            return photo;
        };
        services.updateRecord = [this](const std::string& id, const bj::object& fields) {
            std::lock_guard lk(mu);
            if (photo.at("id").as_string() != id) return false;
            library::writeFields(photo, fields);
            return true;
        };
        services.deliver = [this](const bj::object& r) {
            std::lock_guard lk(mu);
            added.push_back(r);
            return true;
        };
        services.callPage = [this](const std::string& fn, const bj::array& args) {
            std::lock_guard lk(mu);
            pageCalls.emplace_back(fn, args);
        };
    }
    // The photo of `file` as an earlier run took it in: its record says it
    // was read from another state of the file, and its settings are the
    // engine's (loaded from the catalog).
    void catalogue(const fs::path& file, const bj::object& develop) {
        engine::DensityConvParams folder;
        folder.profile = tether::kFolderProfile;
        engine.setConvParams(file.string(), folder);
        std::lock_guard lk(mu);
        photo = {{"id", kId},
                 {"path", file.string()},
                 {"thumbnail", thumbnail().string()},
                 {"filename", file.filename().string()},
                 {"width", 10},
                 {"height", 10},
                 {"filmStock", "generic"},
                 {"isNegative", true},
                 {"convParams", *folder.serialize()},
                 {"fileState", tether::captureStateText({1, 1})}};
        for (const auto& m : develop) photo[m.key()] = m.value();
    }
    fs::path thumbnail() const { return *library::thumbnailPathFor(kId); }
    bool called(const std::string& fn) {
        std::lock_guard lk(mu);
        return std::any_of(pageCalls.begin(), pageCalls.end(), [&](const auto& c) { return c.first == fn; });
    }
};

// The mean absolute difference of two pictures of one size, all channels but alpha.
double meanDifference(const imaging::Image& a, const imaging::Image& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c) sum += std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]);
    return sum / (double(a.width()) * a.height() * 3);
}

}  // namespace

// The file is 1600 x 1200; its thumbnail negative is 1000 x 750 before the
// photo's quarter turns and crop; a developed positive's is 680 on its
// longer side after them. The undeveloped photo's thumbnail is the
// reference the edited one is compared with.
TEST(CaptureReadAgain, AWatchedPhotosThumbnailIsMadeAsThePhotoShowsIt) {
    struct Case {
        const char* name;
        bj::object develop;
        imaging::PixelSize thumb;
        bool edited;  // its pixels differ from the undeveloped photo's thumbnail
    };
    const std::vector<Case> cases = {
        {"undeveloped", {}, {1000, 750}, false},
        {"cropped to its middle half", {{"crop", "[0.25,0,0.5,1]"}}, {500, 750}, false},
        {"turned a quarter", {{"rotate90", 1}}, {750, 1000}, false},
        {"turned, then cropped to its upper half", {{"rotate90", 1}, {"crop", "[0,0,1,0.5]"}}, {750, 500}, false},
        {"edited", {{"edits", R"({"exposure":1.5})"}}, {1000, 750}, true},
        // Shown otherwise than as a density negative: the library's developed
        // thumbnail, 680 on its longer side.
        {"marked positive, cropped to its middle half", {{"isNegative", false}, {"crop", "[0.25,0,0.5,1]"}}, {453, 680}, false},
        {"of a classic stock, turned a quarter", {{"filmStock", "portra400"}, {"rotate90", 1}}, {510, 680}, false},
    };
    std::optional<imaging::Image> plain;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogued f;
        const fs::path file = test::writeJpeg(f.dir / "toma.jpg", test::negativeOnTable(1600, 1200));
        f.catalogue(file, c.develop);
        std::optional<tether::IngestOutcome> outcome;
        {
            tether::CaptureIngest ingest(f.services);
            ingest.submit(file.string(), false, [&](tether::IngestOutcome o) { outcome = o; }, false);
            ingest.waitIdle();
        }
        ASSERT_TRUE(test::pumpUntil([&] { return f.called("_orvThumbRegenerated"); }));
        EXPECT_EQ(outcome, tether::IngestOutcome::added);
        std::lock_guard lk(f.mu);
        EXPECT_TRUE(f.added.empty()) << "a second photo of the file";
        EXPECT_EQ(f.photo.at("width").as_int64(), 1600);
        EXPECT_EQ(f.photo.at("height").as_int64(), 1200);
        EXPECT_EQ(tether::captureStateOf(f.photo), tether::captureStateOf(*library::identityOf(file)));
        EXPECT_EQ(f.photo.at("thumbnail").as_string(), f.thumbnail().string());
        EXPECT_EQ(imaging::nativeSize(f.thumbnail()), c.thumb);
        // No thumbnail of its own besides the photo's.
        int files = 0;
        for (const auto& e : fs::directory_iterator(library::thumbnailDir())) files += e.path().extension() == ".jpg";
        EXPECT_EQ(files, 1);
        const auto thumb = imaging::decodeImage(f.thumbnail());
        ASSERT_TRUE(thumb);
        if (!plain) plain = *thumb;
        // The same conversion with or without the edit: only the edit moves
        // the pixels past the coder's rounding (a level or two in 255).
        if (c.edited) {
            EXPECT_GT(meanDifference(*thumb, *plain), 0.02);
        }
    }
}

// A new state of a photo's file that will not read (a save cut short) gives
// no second photo and leaves the photo's record and thumbnail as they were;
// the page hears that the photo stays as it was, which a failed file that is
// no photo is not said to.
TEST(CaptureReadAgain, ANewStateThatWillNotReadLeavesThePhotoAsItWas) {
    Catalogued f;
    const fs::path file = f.dir / "toma.jpg";
    const auto whole = test::readBytes(test::writeJpeg(f.home.dir("fuente") / "a.jpg", test::negativeOnTable(1600, 1200)));
    test::writeBytes(file, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 2000));
    f.catalogue(file, {});
    test::writeBytes(f.thumbnail(), {1, 2, 3});
    const bj::object before = f.photo;
    const fs::path other = f.dir / "otra.jpg";
    test::writeBytes(other, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 2000));
    {
        tether::CaptureIngest ingest(f.services);
        for (const auto& p : {file, other}) {
            std::optional<tether::IngestOutcome> outcome;
            ingest.submit(p.string(), false, [&](tether::IngestOutcome o) { outcome = o; }, false);
            ingest.waitIdle();
            EXPECT_EQ(outcome, tether::IngestOutcome::failed);
            ingest.reportFailedFile(p.string());
        }
        ingest.waitIdle();
    }
    ASSERT_TRUE(test::pumpUntil([&] {
        std::lock_guard lk(f.mu);
        return f.pageCalls.size() >= 2;
    }));
    std::lock_guard lk(f.mu);
    EXPECT_TRUE(f.added.empty());
    EXPECT_EQ(f.photo, before);
    EXPECT_EQ(test::readBytes(f.thumbnail()), (std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_EQ(f.pageCalls.size(), 2u);
    std::map<std::string, bool> kept;
    for (const auto& [fn, args] : f.pageCalls) {
        EXPECT_EQ(fn, "_tetherIngestFailed");
        const auto& o = args.at(0).as_object();
        kept[std::string(o.at("filename").as_string())] = o.contains("photoKept") && o.at("photoKept").as_bool();
    }
    EXPECT_EQ(kept, (std::map<std::string, bool>{{"otra.jpg", false}, {"toma.jpg", true}}));
}
