// The ingest of one capture: the record built for each kind of capture, the
// thumbnail, the failures, and the one FIFO worker.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "develop/Reanalysis.h"
#include "engine/ImageProcessor.h"
#include "engine/density/Convert.h"
#include "imaging/geometry/Geometry.h"
#include "imaging/codec/Decode.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/codec/Metadata.h"
#include "library/Catalog.h"
#include "library/thumbnails/ThumbnailFiles.h"
#include "library/thumbnails/ThumbnailJobs.h"
#include "platform/files.h"
#include "library/PhotoRecord.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "tests/engine/density_fixtures.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/pump_until.h"
#include "tether/Ingest.h"

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace orv;

namespace {

const std::vector<std::string> kAlwaysKeys = {
    "id", "path", "thumbnail", "filename", "extension", "isRaw", "width", "height", "tags", "filmStock", "isNegative",
    "rating", "notes", "roll", "dateAdded", "captureDate", "thumbV", "exifShutter", "exifAperture", "exifISO",
    "exifFocal", "exifLens", "fileState"};

std::vector<std::string> keysOf(const bj::object& o) {
    std::vector<std::string> keys;
    for (const auto& m : o) keys.emplace_back(m.key());
    return keys;
}

// A negative lying on a bright, neutral light table, as a camera sees it.

struct Fixture {
    test::TempHome home;
    engine::ImageProcessor engine;
    tether::IngestServices services;
    std::shared_ptr<tether::TetherSettings> settings = std::make_shared<tether::TetherSettings>();
    fs::path dir = home.dir("capturas");

    Fixture() {
        services.engine = &engine;
        services.settings = [this] { return std::shared_ptr<const tether::TetherSettings>(settings); };
        services.timing = {std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
        services.systemLog = [](const std::string&) {};
    }
    tether::IngestResult ingest(const fs::path& p, bool session) {
        return tether::buildCaptureRecord(services, p.string(), session);
    }
};

std::string text(const bj::object& r, const char* key) { return std::string(r.at(key).as_string()); }

// What the live view was asked to trim against: each capture and thumbnail.
struct TrimProbe : tether::LiveCalibration {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> trims;
    void calibrateLiveTrim(const std::string& path, const std::string& thumbPath) override {
        std::lock_guard lk(mu);
        trims.emplace_back(path, thumbPath);
    }
    std::vector<std::pair<std::string, std::string>> asked() {
        std::lock_guard lk(mu);
        return trims;
    }
};

imaging::PixelSize thumbSize(const bj::object& r) {
    return imaging::nativeSize(text(r, "thumbnail")).value_or(imaging::PixelSize{});
}

}  // namespace

TEST(TetherIngest, CameraCaptureCarriesTheSessionSettings) {
    Fixture f;
    const auto file = test::writeJpeg(f.dir / "DSC0001.JPG", test::syntheticNegative(1500, 1000));
    f.settings->conv.exposure = 0.5;
    f.settings->edits = R"({"exposure":0.2})";
    f.settings->editParams = {{"exposure", 0.2}};
    f.settings->crop = std::vector<double>{0.1, 0.1, 0.8, 0.8, 4.0};
    f.settings->rotate = 1;  // rotate90 5 as the page sent it
    f.settings->roll = "  \n";
    auto r = f.ingest(file, true);
    ASSERT_EQ(r.outcome, tether::IngestOutcome::added);
    const auto& rec = r.record;
    auto keys = keysOf(rec);
    std::vector<std::string> expected = kAlwaysKeys;
    for (const char* k : {"convParams", "edits", "crop", "rotate90", "densityAnalysis", "thumbnailURL", "fileURL"})
        expected.push_back(k);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(text(rec, "roll"), "Tether");
    EXPECT_EQ(text(rec, "edits"), R"({"exposure":0.2})");
    EXPECT_EQ(json::parse(text(rec, "crop"))->as_array().size(), 5u);
    EXPECT_EQ(rec.at("rotate90").as_int64(), 1);
    EXPECT_EQ(json::parse(text(rec, "convParams"))->at("exposure").as_double(), 0.5);
    EXPECT_EQ(f.engine.convParams(file.string()).exposure, 0.5);
    EXPECT_EQ(text(rec, "extension"), "jpg");
    EXPECT_FALSE(rec.at("isRaw").as_bool());
    EXPECT_EQ(rec.at("width").as_int64(), 1500);
    EXPECT_EQ(rec.at("thumbV").as_int64(), 2);
    const std::string id = text(rec, "id");
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
    EXPECT_EQ(fs::path(text(rec, "thumbnail")).filename(), id + ".jpg");
    // Turned a quarter, straightened, then cropped: taller than wide.
    const auto t = thumbSize(rec);
    EXPECT_GT(t.height, t.width);
    EXPECT_LE(std::max(t.width, t.height), 1000);
    ASSERT_TRUE(json::write(rec));
}

TEST(TetherIngest, RecordsPerKindOfCapture) {
    struct Case {
        const char* name;
        std::string stock;
        bool session;
        std::function<fs::path(const fs::path& dir)> make;
        std::function<void(const bj::object&, Fixture&)> check;
    };
    const std::vector<Case> cases = {
        {"watched folder, density stock: profile 5, frozen analysis, 1000 px thumbnail", "generic", false,
         [](const fs::path& d) { return test::writeJpeg(d / "a.jpg", test::negativeOnTable(1600, 1200)); },
         [](const bj::object& r, Fixture& f) {
             EXPECT_EQ(keysOf(r).size(), 27u);
             EXPECT_EQ(json::parse(text(r, "convParams"))->at("profile").as_int64(), 5);
             EXPECT_EQ(f.engine.convParams(text(r, "path")).profile, 5);
             EXPECT_TRUE(r.contains("densityAnalysis"));
             EXPECT_TRUE(f.engine.cachedDensityAnalysis(text(r, "path"), std::nullopt));  // frozen
             EXPECT_EQ(text(r, "roll"), "Tether");  // the session roll is for cameras
             EXPECT_EQ(thumbSize(r), (imaging::PixelSize{1000, 750}));
             // Converted: the light table came out dark, the orange mask gone.
             auto thumb = imaging::decodeImage(text(r, "thumbnail"));
             ASSERT_TRUE(thumb);
             EXPECT_LT(thumb->pixel(5, 5)[0], 0.2f);
         }},
        {"classic stock: no analysis, the library's thumbnail", "Portra 400", false,
         [](const fs::path& d) { return test::writeJpeg(d / "b.jpg", test::syntheticNegative(1600, 1200)); },
         [](const bj::object& r, Fixture&) {
             EXPECT_FALSE(r.contains("densityAnalysis"));
             EXPECT_EQ(text(r, "filmStock"), "Portra 400");
             EXPECT_EQ(std::max(thumbSize(r).width, thumbSize(r).height), 680);
         }},
        {"upper-case NEF is a raw capture", "generic", false,
         [](const fs::path& d) { return test::writeDng(d / "X.NEF", test::syntheticNegative(400, 300)); },
         [](const bj::object& r, Fixture&) {
             EXPECT_EQ(text(r, "extension"), "nef");
             EXPECT_TRUE(r.at("isRaw").as_bool());
         }},
        {"PNG is not raw; no EXIF gives zeros", "generic", false,
         [](const fs::path& d) { return test::writePng(d / "c.png", test::syntheticNegative(400, 300)); },
         [](const bj::object& r, Fixture&) {
             EXPECT_FALSE(r.at("isRaw").as_bool());
             EXPECT_EQ(r.at("exifShutter").as_double(), 0);
             EXPECT_EQ(r.at("exifAperture").as_double(), 0);
             EXPECT_EQ(r.at("exifISO").as_int64(), 0);
             EXPECT_EQ(r.at("exifFocal").as_double(), 0);
             EXPECT_EQ(text(r, "exifLens"), "");
         }},
        {"camera capture with the session roll and neutral settings", "bw", true,
         [](const fs::path& d) { return test::writeJpeg(d / "d.jpg", test::syntheticNegative(400, 300)); },
         [](const bj::object& r, Fixture& f) {
             EXPECT_EQ(text(r, "roll"), " Rollo 7");  // stored as the action left it
             EXPECT_FALSE(r.contains("convParams"));
             EXPECT_FALSE(r.contains("crop"));
             EXPECT_TRUE(f.engine.convParams(text(r, "path")).isNeutral());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.settings->stock = c.stock;
        f.settings->roll = " Rollo 7";
        auto r = f.ingest(c.make(f.dir), c.session);
        ASSERT_EQ(r.outcome, tether::IngestOutcome::added);
        EXPECT_EQ(keysOf(r.record).front(), "id");
        EXPECT_TRUE(text(r.record, "fileURL").starts_with("file://"));
        c.check(r.record, f);
    }
}

TEST(TetherIngest, ExposureFactsFromExifAndNonFiniteOnesAsZero) {
    Fixture f;
    const auto file = test::writeJpeg(f.dir / "e.jpg", test::syntheticNegative(400, 300), {.exifOrientation = 1});
    {
        auto img = Exiv2::ImageFactory::open(file.string());
        img->readMetadata();
        auto& exif = img->exifData();
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
        exif["Exif.Photo.FNumber"] = Exiv2::URational(1, 0);  // a broken camera: infinite
        exif["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
        exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
        exif["Exif.Photo.LensModel"] = "FE 50mm F1.8";
        img->writeMetadata();
    }
    auto r = f.ingest(file, false);
    ASSERT_EQ(r.outcome, tether::IngestOutcome::added);
    EXPECT_DOUBLE_EQ(r.record.at("exifShutter").as_double(), 1.0 / 125);
    EXPECT_EQ(r.record.at("exifAperture").as_double(), 0);
    EXPECT_DOUBLE_EQ(r.record.at("exifFocal").as_double(), 50);
    EXPECT_EQ(r.record.at("exifISO").as_int64(), 400);
    EXPECT_EQ(text(r.record, "exifLens"), "FE 50mm F1.8");
    EXPECT_TRUE(json::write(r.record));
}

TEST(TetherIngest, FilesThatGiveNoRecord) {
    Fixture f;
    test::writeBytes(f.dir / "bad.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    EXPECT_EQ(f.ingest(f.dir / "bad.jpg", true).outcome, tether::IngestOutcome::failed);
    // A folder file that failed (perhaps still being written) leaves the
    // engine as it was, so taking it again later is a first ingest.
    EXPECT_EQ(f.ingest(f.dir / "bad.jpg", false).outcome, tether::IngestOutcome::failed);
    EXPECT_TRUE(f.engine.convParams((f.dir / "bad.jpg").string()).isNeutral());
    EXPECT_EQ(f.ingest(f.dir / "never.jpg", true).outcome, tether::IngestOutcome::absent);
    const auto latin1 = f.dir / std::string("ca\xf1on.jpg");
    test::writeJpeg(latin1, test::syntheticNegative(100, 80));
    EXPECT_EQ(f.ingest(latin1, false).outcome, tether::IngestOutcome::refused);
    // Nothing was left in the thumbnails folder by the failures.
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(platform::dataDir() / "thumbs", ec) || ec);
}

// Captures go through one worker in arrival order; a failure is logged and
// told to the page with its name written by the JSON writer, and why.
TEST(CaptureIngest, InArrivalOrderAndFailuresReported) {
    Fixture f;
    std::mutex mu;
    std::vector<std::string> delivered, pageCalls, logLines;
    std::set<std::thread::id> threads;
    f.services.deliver = [&](const bj::object& r) {
        std::lock_guard lk(mu);
        delivered.push_back(text(r, "filename"));
        return true;
    };
    f.services.callPage = [&](const std::string& fn, const bj::array& args) {
        // The thumbnails made again once each photo's own analysis follows
        // come on their own lane, in no order with these.
        if (fn == "_orvThumbRegenerated") return;
        std::lock_guard lk(mu);
        pageCalls.push_back(fn + *json::write(args));
    };
    f.services.systemLog = [&](const std::string& line) {
        std::lock_guard lk(mu);
        logLines.push_back(line);
        threads.insert(std::this_thread::get_id());
    };
    std::vector<std::string> names = {"z3.png", "a1.png", "bad\".jpg", "m2.png"};
    for (const auto& n : names) {
        if (n.ends_with(".png")) test::writePng(f.dir / n, test::syntheticNegative(300, 200));
        else test::writeBytes(f.dir / n, {1, 2, 3, 4});
    }
    {
        tether::CaptureIngest ingest(f.services);
        for (const auto& n : names) ingest.submit((f.dir / n).string(), true);
        ingest.waitIdle();
        platform::mainqueue::runUntil([&] {
            std::lock_guard lk(mu);
            return pageCalls.size() == 4;
        });
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"z3.png", "a1.png", "m2.png"}));
    ASSERT_EQ(pageCalls.size(), 4u);
    // The decoder's own words follow the name (they are the library's).
    EXPECT_EQ(pageCalls[2].rfind(R"(_tetherIngestFailed[{"filename":"bad\".jpg","reason":")", 0), 0u) << pageCalls[2];
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "TETHER: fallo de ingest de bad\".jpg — el original sigue en la carpeta de capturas");
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

namespace {

// A JPEG the size of no memory (sparse, so it takes no disk): reading it
// whole cannot be allocated, so its decode throws. Made where the file system
// takes such a size (the test's folder, else the shared-memory one, whose
// files may be that large); its path, or none.
std::optional<fs::path> hugeSparseJpeg(const fs::path& dir, const std::string& name) {
    // Beyond a 47-bit address space: no allocation of it ever succeeds,
    // whatever the machine's memory and overcommit rule.
    constexpr off_t kSize = off_t(1) << 47;
    for (const fs::path& folder : {dir, fs::path("/dev/shm")}) {
        const fs::path p = folder / name;
        test::writeBytes(p, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0});
        if (::truncate(p.c_str(), kSize) == 0) return p;
        std::error_code ec;
        fs::remove(p, ec);
    }
    return std::nullopt;
}

}  // namespace

// A capture whose decode throws ends like any unreadable one: one outcome,
// the failure told to the page, the engine as it was, and the worker goes on
// with the next capture.
TEST(CaptureIngest, ACaptureWhoseDecodeThrowsEndsInAReportedFailure) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator ends the process on a request this large
    // instead of failing it, so the decode never gets to throw there.
    GTEST_SKIP() << "the allocation fails only outside AddressSanitizer";
#endif
    Fixture f;
    const auto huge = hugeSparseJpeg(f.dir, "huge-" + std::to_string(::getpid()) + ".jpg");
    ASSERT_TRUE(huge) << "no file system here takes a sparse file of 128 TiB";
    struct Removed {
        fs::path p;
        ~Removed() {
            std::error_code ec;
            fs::remove(p, ec);
        }
    } removed{*huge};
    test::writePng(f.dir / "next.png", test::syntheticNegative(300, 200));
    std::mutex mu;
    std::vector<std::string> pageCalls;
    std::vector<tether::IngestOutcome> outcomes;
    f.services.callPage = [&](const std::string& fn, const bj::array& args) {
        if (fn == "_orvThumbRegenerated") return;
        std::lock_guard lk(mu);
        pageCalls.push_back(fn + *json::write(args));
    };
    {
        tether::CaptureIngest ingest(f.services);
        for (const fs::path& p : {*huge, f.dir / "next.png"})
            ingest.submit(p.string(), true, [&](tether::IngestOutcome o) {
                std::lock_guard lk(mu);
                outcomes.push_back(o);
            });
        ingest.waitIdle();
        platform::mainqueue::runPending();
    }
    std::lock_guard lk(mu);
    EXPECT_EQ(outcomes, (std::vector<tether::IngestOutcome>{tether::IngestOutcome::failed, tether::IngestOutcome::added}));
    ASSERT_EQ(pageCalls.size(), 2u) << ::testing::PrintToString(pageCalls);
    EXPECT_EQ(pageCalls[0], "_tetherIngestFailed[{\"filename\":\"" + huge->filename().string() + "\"}]");
    EXPECT_TRUE(pageCalls[1].starts_with("_tetherNewPhoto")) << pageCalls[1];
    EXPECT_TRUE(f.engine.convParams(huge->string()).isNeutral());
}

// A capture program that pauses mid-file: the part written so far is no
// picture, by either decoder the ingest uses, also when the part was closed
// with an end marker (a copy that gave up).
TEST(TetherIngest, HalfWrittenFileGivesNoRecord) {
    for (const char* stock : {"generic", "Portra 400"}) {
        SCOPED_TRACE(stock);
        Fixture f;
        f.settings->stock = stock;
        const auto whole = test::readBytes(test::writeJpeg(f.home.dir("src") / "n.jpg", test::negativeOnTable(1600, 1200)));
        for (double part : {1.0 / 3, 2.0 / 3}) {
            const auto file = f.dir / ("half" + std::to_string(int(part * 3)) + ".jpg");
            test::writeBytes(file, {whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * part)});
            const auto cut = f.ingest(file, false);
            EXPECT_EQ(cut.outcome, tether::IngestOutcome::failed) << part;
            // Why, in the decoder's words, for the photographer.
            EXPECT_EQ(cut.reason, "Premature end of JPEG file") << part;
            std::vector<std::uint8_t> closedBytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * part));
            closedBytes.insert(closedBytes.end(), {0xff, 0xd9});
            const auto closedFile = f.dir / ("closed" + std::to_string(int(part * 3)) + ".jpg");
            test::writeBytes(closedFile, closedBytes);
            const auto closed = f.ingest(closedFile, false);
            EXPECT_EQ(closed.outcome, tether::IngestOutcome::failed) << part;
            EXPECT_NE(closed.reason.find("Corrupt JPEG data"), std::string::npos) << closed.reason;
        }
        // Taken again once complete: ingested as a first time.
        const auto file = f.dir / "half2.jpg";
        test::writeBytes(file, whole);
        auto r = f.ingest(file, false);
        ASSERT_EQ(r.outcome, tether::IngestOutcome::added);
        EXPECT_EQ(keysOf(r.record).size(), std::string(stock) == "generic" ? 27u : 26u);
        EXPECT_EQ(std::max(thumbSize(r.record).width, thumbSize(r.record).height),
                  std::string(stock) == "generic" ? 1000 : 680);
    }
}

// A program that moves the whole capture over the half it moved in before,
// within one tick of the file system's clock: both states carry the same
// modification time, and the whole one is still a new state of the file,
// read and taken in (not the earlier failure's outcome given again).
TEST(CaptureIngest, AWholeCaptureMovedOverItsHalfWithinOneClockTickIsTakenIn) {
    Fixture f;
    std::mutex mu;
    int delivered = 0;
    f.services.deliver = [&](const bj::object&) {
        std::lock_guard lk(mu);
        ++delivered;
        return true;
    };
    const auto whole = test::readBytes(test::writeJpeg(f.home.dir("src") / "n.jpg", test::syntheticNegative(600, 400)));
    const fs::path file = f.dir / "late.jpg";
    const timespec tick[2] = {{1'700'000'000, 4'000'000}, {1'700'000'000, 4'000'000}};
    const auto moveIn = [&](std::vector<std::uint8_t> bytes) {
        const fs::path part = f.home.dir("src") / "part.jpg";
        test::writeBytes(part, bytes);
        ASSERT_EQ(::utimensat(AT_FDCWD, part.c_str(), tick, 0), 0);
        fs::rename(part, file);
    };
    const auto offer = [&](tether::CaptureIngest& ingest) {
        std::promise<tether::IngestOutcome> outcome;
        ingest.submit(file.string(), false, [&](tether::IngestOutcome o) { outcome.set_value(o); }, true);
        return outcome.get_future().get();
    };
    tether::CaptureIngest ingest(f.services);
    moveIn({whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 3)});
    EXPECT_EQ(offer(ingest), tether::IngestOutcome::failed);
    moveIn(whole);
    EXPECT_EQ(offer(ingest), tether::IngestOutcome::added);
    ingest.waitIdle();
    EXPECT_TRUE(test::pumpUntil([&] {
        std::lock_guard lk(mu);
        return delivered == 1;
    }));
}

// A capture with a film rectangle keeps, and freezes, exactly the analysis
// that converting the rectangle cut from the 1200-px decode measures: for a
// folder file (its profile 5 settings) and for a monochrome camera capture
// whose session fixes the film base.
TEST(TetherIngest, FilmRectangleAnalysisIsTheOneItsConversionMeasures) {
    struct Case {
        const char* name;
        std::string stock;
        bool session;
        std::array<double, 3> base;  // the session's fixed base; zeros for none
    };
    const Case cases[] = {
        {"watched folder, generic", "generic", false, {0, 0, 0}},
        {"camera capture, bw, fixed base", "bw", true, {0.8, 0.55, 0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.settings->stock = c.stock;
        f.settings->conv.baseR = c.base[0];
        f.settings->conv.baseG = c.base[1];
        f.settings->conv.baseB = c.base[2];
        const fs::path file = test::writeJpeg(f.dir / "film.jpg", test::negativeOnTable(2000, 1400));
        auto r = f.ingest(file, c.session);
        ASSERT_EQ(r.outcome, tether::IngestOutcome::added);

        const auto decode = imaging::decodeLinearNegative(file, tether::kAnalysisSide);
        ASSERT_TRUE(decode);
        const auto rect = develop::liveFilmRect(*decode);
        ASSERT_TRUE(rect);
        const std::array<double, 4> cut{rect->x, rect->y, rect->w, rect->h};
        const auto px = imaging::renderLinearPixels(imaging::cropNormalized(*decode, cut));
        ASSERT_TRUE(px);
        const auto positive = engine::convertDensityLinear(*px, std::nullopt, std::nullopt, c.stock == "bw",
                                                           std::nullopt, f.engine.convParams(file.string()));
        ASSERT_TRUE(positive);
        EXPECT_EQ(engine::DensityAnalysis::parse(text(r.record, "densityAnalysis")), positive->analysis);
        EXPECT_EQ(f.engine.cachedDensityAnalysis(file.string(), std::nullopt), positive->analysis);
    }
}

// The thumbnail's negative is made from the analysis decode instead of a
// second decode of the file: the same size, and the same pixels within one
// step of an 8-bit thumbnail.
TEST(TetherIngest, ThumbnailNegativeFromTheAnalysisDecodeMatchesASeparateDecode) {
    test::TempHome home;
    const fs::path dir = home.dir("src");
    const std::vector<fs::path> files = {
        test::writeJpeg(dir / "n.jpg", test::negativeOnTable(2400, 1601)),
        test::writeDng(dir / "n.dng", test::syntheticNegative(2400, 1600)),
        test::writePng(dir / "small.png", test::syntheticNegative(1100, 700)),
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto analysisDecode = imaging::decodeLinearNegative(file, tether::kAnalysisSide);
        auto separate = imaging::decodeLinearNegative(file, tether::kThumbSide);
        ASSERT_TRUE(analysisDecode && separate);
        const imaging::Image mine = tether::thumbnailNegativeFrom(*analysisDecode, file.string());
        ASSERT_EQ(mine.width(), separate->width());
        ASSERT_EQ(mine.height(), separate->height());
        double sum = 0;
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x)
                for (int c = 0; c < 3; ++c) sum += std::fabs(mine.pixel(x, y)[c] - separate->pixel(x, y)[c]);
        EXPECT_LE(sum / (3.0 * mine.width() * mine.height()), 1.0 / 255);
    }
}

// The thumbnail converted band by band inside the encoder is the file the
// whole conversion of the thumbnail's negative writes, turned or not.
TEST(TetherIngest, ThumbnailIsTheFileOfTheWholeConversion) {
    for (int rotate : {0, 1}) {
        SCOPED_TRACE(rotate);
        Fixture f;
        f.settings->rotate = rotate;
        const fs::path file = test::writeJpeg(f.dir / "t.jpg", test::negativeOnTable(2400, 1601));
        const auto res = f.ingest(file, rotate != 0);
        ASSERT_EQ(res.outcome, tether::IngestOutcome::added);
        const auto analysis = f.engine.cachedDensityAnalysis(file.string(), std::nullopt);
        ASSERT_TRUE(analysis);
        const auto decode = imaging::decodeLinearNegative(file, tether::kAnalysisSide);
        ASSERT_TRUE(decode);
        imaging::Image negative = tether::thumbnailNegativeFrom(*decode, file.string());
        if (rotate != 0) negative = imaging::rotate90Steps(negative, rotate);
        const auto positive = engine::convertDensityLinear(negative, std::nullopt, analysis, false, std::nullopt,
                                                           f.engine.convParams(file.string()));
        ASSERT_TRUE(positive);
        const fs::path expected = f.home.dir("expected") / "t.jpg";
        ASSERT_TRUE(library::writeThumbnailJpeg(positive->image, imaging::Encoding::Encoded, expected,
                                                tether::kThumbQuality));
        EXPECT_EQ(platform::readFile(expected), platform::readFile(text(res.record, "thumbnail")));
    }
}

// A capture's thumbnail is the 1000 px conversion its ingest made. The
// one-time regeneration of a first launch (no engine version stored yet),
// which renders 680 px, leaves it as it is, and finishes for good.
TEST(TetherIngest, TheFirstLaunchRegenerationKeepsACapturesThumbnail) {
    Fixture f;
    const fs::path file = test::writeJpeg(f.dir / "DSC0002.JPG", test::negativeOnTable(2400, 1601));
    const auto res = f.ingest(file, true);
    ASSERT_EQ(res.outcome, tether::IngestOutcome::added);
    const std::string thumb = text(res.record, "thumbnail");
    const auto made = platform::readFile(thumb);
    ASSERT_TRUE(made);
    ASSERT_EQ(std::max(thumbSize(res.record).width, thumbSize(res.record).height), int(tether::kThumbSide));

    library::Catalog catalog(library::CatalogOptions{.systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    catalog.store().append(res.record);
    ASSERT_FALSE(platform::Prefs::shared().getInt("orvThumbEngineV"));
    int told = 0;
    library::RegenerationHooks hooks;
    hooks.systemLog = [](const std::string&) {};
    hooks.regenerated = [&](const std::string&, int, int) { ++told; };
    library::ThumbRegeneration regen;
    ASSERT_TRUE(regen.begin());
    regen.run(catalog, f.engine, hooks);
    regen.finish();

    EXPECT_EQ(platform::readFile(thumb), made);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(platform::Prefs::shared().getInt("orvThumbEngineV"), library::kThumbEngineVersion);
}

// A wedge negative filling the frame with heavy grain: each pixel's
// densities moved by its own deterministic amount.
static imaging::Image grainyWedge(int w, int h) {
    imaging::Image img = test::makeWedgeNegative(w, h);
    std::uint32_t state = 12345;
    auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float shift = 0.15f * (uniform() + uniform() - 1.0f);
            for (int c = 0; c < 3; ++c) img.pixel(x, y)[c] *= std::pow(10.0f, -shift);
        }
    return img;
}

// A capture filling the frame (no film rectangle) keeps the photo's own
// analysis, measured on the decode at 4096 px: exactly the analysis that
// the engine gives the same file imported instead of captured (and every
// preview and export of it reads), grain and all, for a raw file and a JPEG.
TEST(TetherIngest, CaptureWithoutFilmRectangleKeepsTheAnalysisOfAnImport) {
    struct Case {
        const char* name;
        bool session;
    } cases[] = {{"full.dng", false}, {"full.jpg", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const fs::path file = std::string_view(c.name).ends_with(".dng")
                                  ? test::writeDng(f.dir / c.name, grainyWedge(2600, 1800))
                                  : test::writeJpeg(f.dir / c.name, grainyWedge(2600, 1800), {.quality = 95});
        ASSERT_FALSE(develop::liveFilmRect(*imaging::decodeLinearNegative(file, tether::kAnalysisSide)));
        auto r = f.ingest(file, c.session);
        ASSERT_EQ(r.outcome, tether::IngestOutcome::added);
        const auto stored = engine::DensityAnalysis::parse(text(r.record, "densityAnalysis"));
        ASSERT_TRUE(stored);
        // The engine serves it as the path's own analysis (not frozen).
        EXPECT_EQ(f.engine.cachedDensityAnalysis(file.string(), std::nullopt), stored);
        engine::ImageProcessor imported;  // the same file, imported: a fresh engine measures it
        EXPECT_EQ(imported.densityAnalysis(file.string(), std::nullopt), stored);
    }
}

// A capture filling the frame is shown before its own analysis is measured
// (the lane of analyses held at that moment): its record has no analysis
// yet, a converted thumbnail is there, and the engine keeps no analysis of
// the smaller decode. Once the analysis follows, the record keeps the
// analysis an import of the file gets, the thumbnail is the one converted
// with it, and the page is told the thumbnail changed. The live view is
// trimmed against the first thumbnail, then against the one made again.
TEST(CaptureIngest, PhotoIsShownBeforeItsOwnAnalysisWhichFollows) {
    Fixture f;
    f.settings->stock = "generic";
    const fs::path file = test::writeJpeg(f.dir / "grano.jpg", grainyWedge(2600, 1800), {.quality = 95});
    std::mutex mu;
    std::vector<bj::object> records;  // the catalog, as the bridge keeps it
    std::vector<std::string> pageCalls;
    f.services.deliver = [&](const bj::object& r) {
        std::lock_guard lk(mu);
        records.push_back(r);
        return true;
    };
    f.services.updateRecord = [&](const std::string& id, const bj::object& fields) {
        std::lock_guard lk(mu);
        for (auto& r : records)
            if (r.at("id").as_string() == id) {
                library::writeFields(r, fields);
                return true;
            }
        return false;
    };
    f.services.callPage = [&](const std::string& fn, const bj::array& args) {
        std::lock_guard lk(mu);
        pageCalls.push_back(fn + (fn == "_orvThumbRegenerated" ? *json::write(args) : ""));
    };
    auto probe = std::make_shared<TrimProbe>();
    f.services.live = probe;
    std::promise<void> reached, release;
    auto released = release.get_future().share();
    f.services.beforeOwnAnalysis = [&reached, released] {
        reached.set_value();
        released.wait();
    };
    const auto called = [&](const std::string& call) {
        std::lock_guard lk(mu);
        return std::find(pageCalls.begin(), pageCalls.end(), call) != pageCalls.end();
    };

    tether::CaptureIngest ingest(f.services);
    ingest.submit(file.string(), true);
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::minutes(3)), std::future_status::ready);
    ASSERT_TRUE(test::pumpUntil([&] { return called("_tetherNewPhoto"); }));
    std::string id, thumbnail, firstThumbnail;
    {
        std::lock_guard lk(mu);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_FALSE(records[0].contains("densityAnalysis"));
        id = text(records[0], "id");
        thumbnail = text(records[0], "thumbnail");
    }
    firstThumbnail = platform::readFile(thumbnail).value_or("");
    EXPECT_FALSE(firstThumbnail.empty());
    // The live view is trimmed against the thumbnail shown, before the analysis follows.
    const std::pair<std::string, std::string> trim{file.string(), thumbnail};
    EXPECT_EQ(probe->asked(), (std::vector{trim}));
    EXPECT_FALSE(f.engine.cachedDensityAnalysis(file.string(), std::nullopt));

    release.set_value();
    ASSERT_TRUE(test::pumpUntil([&] { return called("_orvThumbRegenerated[\"" + id + "\"]"); }));
    ingest.waitIdle();
    engine::ImageProcessor imported;  // the same file, imported: a fresh engine measures it
    const auto own = imported.densityAnalysis(file.string(), std::nullopt);
    ASSERT_TRUE(own);
    {
        std::lock_guard lk(mu);
        EXPECT_EQ(engine::DensityAnalysis::parse(text(records[0], "densityAnalysis")), own);
    }
    EXPECT_EQ(f.engine.cachedDensityAnalysis(file.string(), std::nullopt), own);
    const auto decode = imaging::decodeLinearNegative(file, tether::kAnalysisSide);
    ASSERT_TRUE(decode);
    const auto positive = engine::convertDensityLinear(tether::thumbnailNegativeFrom(*decode, file.string()),
                                                       std::nullopt, own, false, std::nullopt,
                                                       f.engine.convParams(file.string()));
    ASSERT_TRUE(positive);
    const fs::path expected = f.home.dir("expected") / "t.jpg";
    ASSERT_TRUE(
        library::writeThumbnailJpeg(positive->image, imaging::Encoding::Encoded, expected, tether::kThumbQuality));
    EXPECT_EQ(platform::readFile(expected), platform::readFile(thumbnail));
    EXPECT_NE(platform::readFile(thumbnail).value_or(""), firstThumbnail);
    // And again against the thumbnail made with the analysis, which the photo keeps.
    EXPECT_EQ(probe->asked(), (std::vector{trim, trim}));
}

// Quitting while analyses wait: the one under way ends, the ones not begun
// are left, and their photos keep records without an analysis, as an import
// of the file has (the engine measures the same one when it is shown). An
// analysis whose photo was deleted meanwhile leaves no thumbnail behind and
// tells the page nothing. Each camera capture trimmed the live view against
// its thumbnail all the same.
TEST(CaptureIngest, QuitLeavesAnalysesNotBegunAndADeletedPhotoKeepsNoThumbnail) {
    Fixture f;
    f.settings->stock = "generic";
    const fs::path first = test::writeJpeg(f.dir / "uno.jpg", grainyWedge(1300, 900));
    const fs::path second = test::writeJpeg(f.dir / "dos.jpg", grainyWedge(1200, 800));
    std::mutex mu;
    std::vector<bj::object> records;
    std::vector<std::string> pageCalls;
    std::set<std::string> deleted;
    f.services.deliver = [&](const bj::object& r) {
        std::lock_guard lk(mu);
        records.push_back(r);
        return true;
    };
    f.services.updateRecord = [&](const std::string& id, const bj::object& fields) {
        std::lock_guard lk(mu);
        for (auto& r : records)
            if (r.at("id").as_string() == id && !deleted.contains(id)) {
                library::writeFields(r, fields);
                return true;
            }
        return false;
    };
    f.services.callPage = [&](const std::string& fn, const bj::array&) {
        std::lock_guard lk(mu);
        pageCalls.push_back(fn);
    };
    auto probe = std::make_shared<TrimProbe>();
    f.services.live = probe;
    std::promise<void> reached, release;
    auto released = release.get_future().share();
    std::atomic<int> begun = 0;
    f.services.beforeOwnAnalysis = [&reached, released, &begun] {
        if (begun++ == 0) reached.set_value();
        released.wait();
    };
    tether::CaptureIngest ingest(f.services);
    ingest.submit(first.string(), true);
    ingest.submit(second.string(), true);
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::minutes(3)), std::future_status::ready);
    const auto count = [&](const std::string& fn) {
        std::lock_guard lk(mu);
        return std::count(pageCalls.begin(), pageCalls.end(), fn);
    };
    ASSERT_TRUE(test::pumpUntil([&] { return count("_tetherNewPhoto") == 2; }));
    std::string firstThumbnail;
    {
        std::lock_guard lk(mu);
        // The first photo is deleted while its analysis is under way.
        deleted.insert(text(records[0], "id"));
        firstThumbnail = text(records[0], "thumbnail");
    }
    // The lane is held: the quit cannot find it idle, whatever the limit.
    EXPECT_FALSE(ingest.finish(std::chrono::milliseconds(50)));
    release.set_value();
    ingest.waitIdle();
    platform::mainqueue::runPending();
    EXPECT_EQ(begun.load(), 1);  // the second analysis never began
    EXPECT_EQ(count("_orvThumbRegenerated"), 0);
    EXPECT_FALSE(fs::exists(firstThumbnail));
    std::lock_guard lk(mu);
    EXPECT_FALSE(records[1].contains("densityAnalysis"));
    EXPECT_TRUE(fs::exists(text(records[1], "thumbnail")));
    // Its analysis never began, and still the live view was trimmed against its thumbnail.
    const auto trims = probe->asked();
    EXPECT_NE(std::find(trims.begin(), trims.end(), std::pair{second.string(), text(records[1], "thumbnail")}),
              trims.end());
}
