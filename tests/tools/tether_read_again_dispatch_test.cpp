// A watched capture that changes after it became a photo, through
// orv-dispatch: read again, it keeps the photographer's crop in its
// thumbnail, also after a relaunch and the thumbnail check; and whatever
// moment a kill strikes while it is read again, the next start with the
// folder watched leaves one photo whose record and thumbnail are the file's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "imaging/codec/Decode.h"
#include "imaging/codec/Metadata.h"
#include "imaging/resample/Resample.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/grainy_negative.h"
#include "tests/tools/DispatchProcess.h"
#include "tests/tools/WatchedFolderDispatch.h"

namespace {

using namespace orv;
using namespace orv::test::watched;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Dispatch;

// Saves `bytes` over `p` in place, as a program that saves a file again
// keeps its name and inode.
void saveInPlace(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

// The modification time moved on, nothing else.
void touch(const fs::path& p) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits for the one photo of `name`: its record.
std::optional<bj::object> photoOf(Dispatch& d, const std::string& name, std::vector<bj::object>& calls) {
    const auto end = std::chrono::steady_clock::now() + 180s;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& p : callsNamed(calls, "_tetherNewPhoto"))
            if (p.as_object().at("filename").as_string() == name) return p.as_object();
        collect(d, 500ms, calls);
    }
    return std::nullopt;
}

// Waits until the catalog on disk holds the record `id`.
bool onDisk(const std::string& id) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& r : catalogOnDisk())
            if (text(r, "id") == id) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Writes a negative's capture as `file` in the watched folder and waits for
// its photo, in the catalog on disk too: its id and thumbnail.
void takeCapture(Dispatch& d, const fs::path& file, std::vector<bj::object>& calls, std::string& id,
                 std::string& thumbnail) {
    test::writeJpeg(file, test::negativeOnTable(1200, 900));
    const auto photo = photoOf(d, file.filename().string(), calls);
    ASSERT_TRUE(photo);
    id = text(*photo, "id");
    thumbnail = text(*photo, "thumbnail");
    ASSERT_TRUE(onDisk(id));
}

int thumbChanges(const std::vector<bj::object>& calls, const std::string& id) {
    int n = 0;
    for (const auto& v : callsNamed(calls, "_orvThumbRegenerated")) n += v == bj::value(id);
    return n;
}

// Width over height of a picture file.
double aspectOf(const std::string& path) {
    const auto size = imaging::nativeSize(path);
    return size && size->height > 0 ? double(size->width) / size->height : 0;
}

}  // namespace

// A capture cropped to its middle half (so twice as tall as wide, where the
// picture is 4:3) and then saved again, in each way a capture program saves:
// its thumbnail keeps the crop, in the run that reads it again and after a
// relaunch and the thumbnail check.
TEST(TetherReadAgainDispatch, ACroppedCaptureSavedAgainKeepsItsCroppedThumbnail) {
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const fs::path& folder, const fs::path& sources)> first, again;
    };
    const std::vector<Case> cases = {
        {"JPEG saved again", "toma.jpg",
         [](const fs::path& f, const fs::path&) { test::writeJpeg(f / "toma.jpg", test::negativeOnTable(1200, 900)); },
         [](const fs::path& f, const fs::path& s) {
             saveInPlace(f / "toma.jpg",
                         test::readBytes(test::writeJpeg(s / "b.jpg", test::negativeOnTable(1600, 1200))));
         }},
        {"TIFF saved over", "toma.tif",
         [](const fs::path& f, const fs::path&) { test::writeTiff(f / "toma.tif", test::negativeOnTable(1200, 900)); },
         [](const fs::path& f, const fs::path& s) {
             saveInPlace(f / "toma.tif",
                         test::readBytes(test::writeTiff(s / "b.tif", test::negativeOnTable(1600, 1200))));
         }},
        {"DNG touched", "toma.dng",
         [](const fs::path& f, const fs::path&) { test::writeDng(f / "toma.dng", test::negativeOnTable(1200, 900)); },
         [](const fs::path& f, const fs::path&) { touch(f / "toma.dng"); }},
    };
    constexpr double kCropped = 0.5 * 4.0 / 3.0;  // the middle half of a 4:3 picture
    // A thumbnail's sides are whole pixels: the aspect of a side of about
    // 340 px holds within one pixel of it.
    constexpr double kAspectSlack = 1.0 / 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const fs::path folder = home.dir("capturas"), sources = home.dir("fuente");
        quietStart();
        std::string id, thumbnail;
        {
            Dispatch d;
            std::vector<bj::object> calls;
            watch(d, folder, calls);
            c.first(folder, sources);
            const auto photo = photoOf(d, c.file, calls);
            ASSERT_TRUE(photo);
            id = text(*photo, "id");
            thumbnail = text(*photo, "thumbnail");
            d.send(test::dispatchMessage("m", "updatePhotoMeta",
                                         {{"photoId", id}, {"field", "crop"}, {"value", "[0.25,0,0.5,1]"}}));
            ASSERT_EQ(reply(d, "m", calls), bj::value(bj::object{{"updated", true}}));
            d.send(test::dispatchMessage("r", "refreshThumbnail", {{"photoId", id}}));
            const auto refreshed = reply(d, "r", calls);
            ASSERT_TRUE(refreshed && refreshed->as_object().contains("thumb")) << (refreshed ? *json::write(*refreshed) : "");
            EXPECT_NEAR(aspectOf(thumbnail), kCropped, kAspectSlack);

            c.again(folder, sources);
            const auto end = std::chrono::steady_clock::now() + 180s;
            while (thumbChanges(calls, id) < 1 && std::chrono::steady_clock::now() < end) collect(d, 500ms, calls);
            ASSERT_EQ(thumbChanges(calls, id), 1);
            EXPECT_NEAR(aspectOf(thumbnail), kCropped, kAspectSlack) << "read again without its crop";
            EXPECT_EQ(callsNamed(calls, "_tetherNewPhoto").size(), 1u);
            d.closeInput();
            EXPECT_EQ(d.waitExit(60s), 0);
        }
        Dispatch d;
        std::vector<bj::object> calls;
        d.send(test::dispatchMessage("e", "ensureThumbnails"));
        ASSERT_TRUE(reply(d, "e", calls));
        EXPECT_NEAR(aspectOf(thumbnail), kCropped, kAspectSlack) << "after a relaunch and the check";
        int records = 0;
        for (const auto& r : listing(d, calls)) {
            if (text(r, "id") != id) continue;
            ++records;
            EXPECT_EQ(text(r, "thumbnail"), thumbnail);
            EXPECT_EQ(text(r, "crop"), "[0.25,0,0.5,1]");
        }
        EXPECT_EQ(records, 1);
        d.closeInput();
        EXPECT_EQ(d.waitExit(60s), 0);
    }
}

// A kill at each moment of a capture's second save and its reading: the
// next start, with the folder watched, leaves one photo of the file, its
// record (size, analysis) and its thumbnail those of the file as it now is:
// the same as a capture of the same bytes taken in afresh.
TEST(TetherReadAgainDispatch, AKillAtAnyMomentOfAReadAgainIsMendedAtTheNextStart) {
    struct Case {
        const char* name;
        // Saves the file again (on a thread of its own: a writer may pause)
        // and returns once the moment of the kill has come.
        std::function<void(Dispatch& d, std::vector<bj::object>& calls, const fs::path& file,
                            const std::string& id, const std::string& thumbnail,
                            const std::vector<std::uint8_t>& bytes, std::thread& writer)>
            reach;
    };
    const std::vector<Case> cases = {
        {"as soon as the file is saved again",
         [](Dispatch&, std::vector<bj::object>&, const fs::path& file, const std::string&, const std::string&,
            const std::vector<std::uint8_t>& bytes, std::thread&) { saveInPlace(file, bytes); }},
        {"as soon as the photo's thumbnail changes",
         [](Dispatch&, std::vector<bj::object>&, const fs::path& file, const std::string&,
            const std::string& thumbnail, const std::vector<std::uint8_t>& bytes, std::thread&) {
             const ino_t before = inodeOf(thumbnail);
             saveInPlace(file, bytes);
             const auto end = std::chrono::steady_clock::now() + 180s;
             while (inodeOf(thumbnail) == before && std::chrono::steady_clock::now() < end)
                 std::this_thread::sleep_for(1ms);
             ASSERT_NE(inodeOf(thumbnail), before) << "the thumbnail never changed";
         }},
        {"once the page heard of the new thumbnail",
         [](Dispatch& d, std::vector<bj::object>& calls, const fs::path& file, const std::string& id,
            const std::string&, const std::vector<std::uint8_t>& bytes, std::thread&) {
             saveInPlace(file, bytes);
             const auto end = std::chrono::steady_clock::now() + 180s;
             while (thumbChanges(calls, id) < 1 && std::chrono::steady_clock::now() < end) collect(d, 200ms, calls);
             ASSERT_EQ(thumbChanges(calls, id), 1);
         }},
        {"while a writer that set the length first pauses",
         [](Dispatch& d, std::vector<bj::object>& calls, const fs::path& file, const std::string&,
            const std::string&, const std::vector<std::uint8_t>& bytes, std::thread& writer) {
             writer = std::thread([file, &bytes] { writeLengthFirst(file, bytes, 8s); });
             // Past the watch's look at the new length and its read of the half.
             collect(d, 5s, calls);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const fs::path folder = home.dir("capturas"), sources = home.dir("fuente");
        const fs::path file = folder / "toma.jpg";
        // Grainy at the highest quality: a second half still zeros is told
        // from a whole file only by the missing end of its data.
        const auto final = test::readBytes(test::writeJpeg(
            sources / "b.jpg", test::onLightTable(test::grainyNegative(1200, 900), 1600, 1200),
            {.quality = 100, .restartMarkers = false}));
        quietStart();
        std::string id, thumbnail;
        {
            Dispatch d;
            std::vector<bj::object> calls;
            watch(d, folder, calls);
            ASSERT_NO_FATAL_FAILURE(takeCapture(d, file, calls, id, thumbnail));
            std::thread writer;
            c.reach(d, calls, file, id, thumbnail, final, writer);
            d.killNow(SIGKILL);
            if (writer.joinable()) writer.join();
        }
        ASSERT_EQ(test::readBytes(file), final);

        Dispatch d;
        std::vector<bj::object> calls;
        watch(d, folder, calls);
        // The same bytes taken in afresh: what the photo must be.
        test::writeBytes(folder / "igual.jpg", final);
        const auto same = photoOf(d, "igual.jpg", calls);
        ASSERT_TRUE(same);
        const auto mended = [&](const bj::object& r) {
            return r.at("width") == bj::value(1600) && text(r, "densityAnalysis") == text(*same, "densityAnalysis") &&
                   platform::readFile(thumbnail) == platform::readFile(text(*same, "thumbnail"));
        };
        std::vector<bj::object> records;
        const auto end = std::chrono::steady_clock::now() + 180s;
        for (;;) {
            records.clear();
            for (const auto& r : listing(d, calls))
                if (text(r, "filename") == "toma.jpg") records.push_back(r);
            if ((records.size() == 1 && mended(records[0])) || std::chrono::steady_clock::now() > end) break;
            collect(d, 1s, calls);
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(text(records[0], "id"), id);
        EXPECT_EQ(text(records[0], "thumbnail"), thumbnail);
        EXPECT_EQ(records[0].at("width"), bj::value(1600));
        EXPECT_EQ(records[0].at("height"), bj::value(1200));
        EXPECT_EQ(json::parse(text(records[0], "densityAnalysis")), json::parse(text(*same, "densityAnalysis")));
        EXPECT_TRUE(platform::readFile(thumbnail) == platform::readFile(text(*same, "thumbnail")))
            << "the thumbnail is not the file's";
        // The photo itself, not a second one of the file.
        for (const auto& p : callsNamed(calls, "_tetherNewPhoto"))
            EXPECT_NE(p.as_object().at("filename").as_string(), "toma.jpg");
        d.closeInput();
        EXPECT_EQ(d.waitExit(60s), 0);
    }
}

// A virtual copy of a watched capture, cropped, and the file then saved
// again: both photos follow the file (its new size, analysis and state),
// each keeps its own look in its own thumbnail, and the next start, with
// no file changed, reads nothing again and makes no thumbnail again.
TEST(TetherReadAgainDispatch, EveryPhotoOfACaptureSavedAgainFollowsIt) {
    test::TempHome home;
    const fs::path folder = home.dir("capturas"), sources = home.dir("fuente");
    const fs::path file = folder / "toma.jpg";
    quietStart();
    std::string id, copy, thumbnail, copyThumbnail;
    constexpr double kCropped = 0.5 * 4.0 / 3.0, kWhole = 4.0 / 3.0, kAspectSlack = 1.0 / 300;
    {
        Dispatch d;
        std::vector<bj::object> calls;
        watch(d, folder, calls);
        ASSERT_NO_FATAL_FAILURE(takeCapture(d, file, calls, id, thumbnail));
        d.send(test::dispatchMessage("dup", "duplicatePhoto", {{"photoId", id}}));
        const auto dup = reply(d, "dup", calls);
        ASSERT_TRUE(dup && dup->as_object().contains("id"));
        copy = std::string(dup->at("id").as_string());
        d.send(test::dispatchMessage("m", "updatePhotoMeta",
                                     {{"photoId", copy}, {"field", "crop"}, {"value", "[0.25,0,0.5,1]"}}));
        ASSERT_EQ(reply(d, "m", calls), bj::value(bj::object{{"updated", true}}));
        d.send(test::dispatchMessage("r", "refreshThumbnail", {{"photoId", copy}}));
        ASSERT_TRUE(reply(d, "r", calls));

        saveInPlace(file, test::readBytes(test::writeJpeg(sources / "b.jpg", test::negativeOnTable(1600, 1200))));
        const auto end = std::chrono::steady_clock::now() + 180s;
        while ((thumbChanges(calls, id) < 1 || thumbChanges(calls, copy) < 1) && std::chrono::steady_clock::now() < end)
            collect(d, 500ms, calls);
        EXPECT_EQ(thumbChanges(calls, id), 1);
        EXPECT_EQ(thumbChanges(calls, copy), 1);
        std::map<std::string, bj::object> records;
        for (const auto& r : listing(d, calls)) records[text(r, "id")] = r;
        ASSERT_TRUE(records.contains(id) && records.contains(copy));
        for (const auto& [which, r] : records) {
            SCOPED_TRACE(which);
            EXPECT_EQ(r.at("width"), bj::value(1600));
            EXPECT_EQ(r.at("height"), bj::value(1200));
            EXPECT_EQ(text(r, "fileState"), text(records[id], "fileState"));
            EXPECT_EQ(json::parse(text(r, "densityAnalysis")), json::parse(text(records[id], "densityAnalysis")));
        }
        copyThumbnail = text(records[copy], "thumbnail");
        EXPECT_NE(copyThumbnail, thumbnail);
        EXPECT_NEAR(aspectOf(thumbnail), kWhole, kAspectSlack);
        EXPECT_NEAR(aspectOf(copyThumbnail), kCropped, kAspectSlack) << "the copy lost its own crop";
        d.closeInput();
        EXPECT_EQ(d.waitExit(60s), 0);
    }
    const ino_t photoInode = inodeOf(thumbnail), copyInode = inodeOf(copyThumbnail);
    Dispatch d;
    std::vector<bj::object> calls;
    watch(d, folder, calls);
    // Past the start's first passes and what a read would take.
    collect(d, 6s, calls);
    EXPECT_EQ(thumbChanges(calls, id) + thumbChanges(calls, copy), 0) << "a file that did not change was read again";
    EXPECT_EQ(inodeOf(thumbnail), photoInode);
    EXPECT_EQ(inodeOf(copyThumbnail), copyInode);
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}

// A crop or a quarter turn made half a second or so after a capture is saved
// again, at the watch's own timing: the thumbnail shows it, also once the
// file was read again.
TEST(TetherReadAgainDispatch, ALookMadeJustAfterASaveStaysInTheThumbnail) {
    struct Case {
        const char* file;
        std::chrono::milliseconds after;
        const char* field;
        const char* value;
        double aspect;
    };
    const std::vector<Case> cases = {
        {"a.jpg", 500ms, "crop", "[0.25,0,0.5,1]", 0.5 * 4.0 / 3.0},
        {"b.jpg", 600ms, "crop", "[0.25,0,0.5,1]", 0.5 * 4.0 / 3.0},
        {"c.jpg", 700ms, "crop", "[0.25,0,0.5,1]", 0.5 * 4.0 / 3.0},
        {"d.jpg", 600ms, "rotate90", "1", 3.0 / 4.0},
    };
    test::TempHome home;
    const fs::path folder = home.dir("capturas"), sources = home.dir("fuente");
    const auto again = test::readBytes(test::writeJpeg(sources / "again.jpg", test::negativeOnTable(1600, 1200)));
    quietStart();
    Dispatch d;
    std::vector<bj::object> calls;
    watch(d, folder, calls);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string id, thumbnail;
        ASSERT_NO_FATAL_FAILURE(takeCapture(d, folder / c.file, calls, id, thumbnail));
        const int before = thumbChanges(calls, id);
        saveInPlace(folder / c.file, again);
        std::this_thread::sleep_for(c.after);
        d.send(test::dispatchMessage("m", "updatePhotoMeta", {{"photoId", id}, {"field", c.field}, {"value", c.value}}));
        ASSERT_EQ(reply(d, "m", calls), bj::value(bj::object{{"updated", true}}));
        d.send(test::dispatchMessage("r", "refreshThumbnail", {{"photoId", id}}));
        ASSERT_TRUE(reply(d, "r", calls));
        const auto end = std::chrono::steady_clock::now() + 180s;
        while (thumbChanges(calls, id) == before && std::chrono::steady_clock::now() < end) collect(d, 500ms, calls);
        ASSERT_GT(thumbChanges(calls, id), before) << "never read again";
        // Past any analysis that follows the read.
        collect(d, 2s, calls);
        EXPECT_NEAR(aspectOf(thumbnail), c.aspect, 1.0 / 200);
    }
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}

namespace {

// The negative a capture program saves over the first: another film, whose
// base and dyes differ from the first one's, so a picture of it developed
// with the first one's analysis is plainly cast.
imaging::Image anotherFilm() {
    return test::onLightTable(test::syntheticNegative(1200, 900, {0.55f, 0.75f, 0.6f}), 1600, 1200);
}

// A thumbnail reduced to 64 pixels across, as the two compared are made at
// sizes of their own (the ingest's and the refresh's); none when unreadable.
std::optional<imaging::Image> reduced(const std::string& path) {
    const auto img = imaging::decodeImage(path);
    if (!img || img->width() <= 0) return std::nullopt;
    return imaging::lanczos(*img, 64, std::max(1, int(std::lround(64.0 * img->height() / img->width()))));
}

// Root mean square difference over the colour channels, 0–1; infinite for
// pictures of different shapes.
double rmse(const std::optional<imaging::Image>& a, const std::optional<imaging::Image>& b) {
    return a && b ? test::rmse(*a, *b) : INFINITY;
}

// Turns the photo a quarter as the develop view does: its record, then its
// thumbnail.
void turnAQuarter(Dispatch& d, const std::string& id, std::vector<bj::object>& calls) {
    d.send(test::dispatchMessage("m", "updatePhotoMeta", {{"photoId", id}, {"field", "rotate90"}, {"value", "1"}}));
    ASSERT_EQ(reply(d, "m", calls), bj::value(bj::object{{"updated", true}}));
    d.send(test::dispatchMessage("r", "refreshThumbnail", {{"photoId", id}}));
    ASSERT_TRUE(reply(d, "r", calls));
}

}  // namespace

// A watched capture saved again as another film, then turned a quarter
// 0.3–1.2 s later, as a photographer turns it while the new file is read:
// its thumbnail is the new file developed with its own analysis, every
// time, and stays so through the thumbnail check of the next launch. The
// right picture is the photo's own render at that launch, whose engine
// knows only the analyses the records keep; the earlier film's analysis
// casts the new file plainly.
TEST(TetherReadAgainDispatch, AQuarterTurnJustAfterASaveLeavesTheNewFileWithItsOwnAnalysis) {
    const std::chrono::milliseconds delays[] = {300ms, 500ms, 700ms, 900ms, 1100ms, 1200ms};
    // Developed with the other film's analysis the picture differs by more
    // than 0.1; two renders of one development, by JPEG rounding (0.01).
    constexpr double kSameFilm = 0.08;
    test::TempHome home;
    const fs::path folder = home.dir("capturas"), sources = home.dir("fuente");
    const auto again = test::readBytes(test::writeJpeg(sources / "again.jpg", anotherFilm()));
    quietStart();
    std::vector<std::string> ids, thumbnails;
    {
        Dispatch d;
        std::vector<bj::object> calls;
        watch(d, folder, calls);
        for (std::size_t k = 0; k < std::size(delays); ++k) {
            const std::string name = "t" + std::to_string(k) + ".jpg";
            SCOPED_TRACE(name);
            std::string id, thumbnail;
            ASSERT_NO_FATAL_FAILURE(takeCapture(d, folder / name, calls, id, thumbnail));
            const int before = thumbChanges(calls, id);
            saveInPlace(folder / name, again);
            std::this_thread::sleep_for(delays[k]);
            ASSERT_NO_FATAL_FAILURE(turnAQuarter(d, id, calls));
            const auto end = std::chrono::steady_clock::now() + 180s;
            while (thumbChanges(calls, id) == before && std::chrono::steady_clock::now() < end) collect(d, 500ms, calls);
            ASSERT_GT(thumbChanges(calls, id), before) << "never read again";
            // Past the read's last thumbnail and any refresh it asked for.
            collect(d, 3s, calls);
            ids.push_back(id);
            thumbnails.push_back(thumbnail);
        }
        d.closeInput();
        EXPECT_EQ(d.waitExit(60s), 0);
    }
    // The next launch: its check, then each photo's own render to compare.
    Dispatch d;
    std::vector<bj::object> calls;
    d.send(test::dispatchMessage("e", "ensureThumbnails", {}));
    ASSERT_TRUE(reply(d, "e", calls));
    for (std::size_t k = 0; k < ids.size(); ++k) {
        SCOPED_TRACE("after " + std::to_string(delays[k].count()) + " ms");
        const auto kept = reduced(thumbnails[k]);
        d.send(test::dispatchMessage("r", "refreshThumbnail", {{"photoId", ids[k]}}));
        ASSERT_TRUE(reply(d, "r", calls));
        EXPECT_LT(rmse(kept, reduced(thumbnails[k])), kSameFilm);
    }
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), 0);
}
