// A capture marked positive, or negative again, keeps its developed
// thumbnail (its crop, here a portrait cut from a landscape frame) across a
// relaunch: the next launch's thumbnail check finds it current instead of
// putting the original's undeveloped picture in its place. Each launch is a
// run of orv-dispatch on the same folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/codec/Decode.h"
#include "library/thumbnails/ThumbnailJobs.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/tools/DispatchProcess.h"
#include "tether/Ingest.h"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

// One launch that sends `action` with each of `params` in turn, waiting for
// each reply.
void launchAndAsk(const std::string& action, const std::vector<bj::object>& params) {
    test::Dispatch d;
    for (const bj::object& p : params) {
        d.send(test::dispatchMessage("a", action, p));
        bool answered = false;
        while (auto line = d.nextLine(120s)) {
            if (line->contains("callbackId") && line->at("callbackId") == "a") {
                answered = true;
                const bj::value& reply = line->at("reply");
                EXPECT_FALSE(reply.is_object() && reply.as_object().contains("error")) << bj::serialize(*line);
                break;
            }
        }
        EXPECT_TRUE(answered) << action;
    }
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), std::optional<int>(0));
}

}  // namespace

TEST(CapturePolarityDispatch, AMarkedCaptureKeepsItsDevelopedThumbnailAfterARelaunch) {
    struct Case {
        const char* what;
        std::vector<const char*> marks;  // the values sent, in order
        bool negative;                   // as the capture ends
        bool remade;                     // its look is no longer the thumbnail's
    };
    const Case cases[] = {{"marked positive", {"false"}, false, true},
                          {"marked positive, then negative again", {"false", "true"}, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        const fs::path data = platform::dataDir();
        fs::create_directories(data / "thumbs");
        // The landscape frame the camera took, and the portrait thumbnail the
        // ingest developed from it with the photo's crop.
        const fs::path original = home.dir("captures") / "DSC0001.tif";
        test::writeTiff(original, test::syntheticNegative(300, 200));
        const fs::path thumb = data / "thumbs" / "A.jpg";
        test::writeJpeg(thumb, test::syntheticNegative(150, 200));
        const bj::object record{{"id", "A"},
                                {"path", original.string()},
                                {"filename", "DSC0001.tif"},
                                {"filmStock", "generic"},
                                {"isNegative", true},
                                {"crop", "[0.25,0,0.5,1]"},
                                {"thumbnail", thumb.string()},
                                {"thumbV", tether::kThumbVersion}};
        ASSERT_TRUE(platform::writeFileAtomic(data / "catalog.json",
                                              *json::write(bj::object{{"photos", bj::array{record}}})).ok);
        // Thumbnails of the running engine: the one-time regeneration stays out.
        fs::create_directories(platform::configDir());
        ASSERT_TRUE(platform::writeFileAtomic(platform::configDir() / "preferences.json",
                                              *json::write(bj::object{{"orvThumbEngineV",
                                                                       library::kThumbEngineVersion}})).ok);

        std::vector<bj::object> marks;
        for (const char* value : c.marks) marks.push_back({{"photoId", "A"}, {"field", "isNegative"}, {"value", value}});
        launchAndAsk("updatePhotoMeta", marks);
        launchAndAsk("ensureThumbnails", {bj::object{}});

        const auto kept = imaging::decodeImage(thumb);
        ASSERT_TRUE(kept);
        if (c.remade) {
            // Made again for the positive it now is: still developed with
            // its crop, never the camera's uncropped frame.
            EXPECT_GT(kept->width(), 150);
            EXPECT_LT(kept->width(), kept->height());
        } else {
            EXPECT_EQ(kept->width(), 150);
            EXPECT_EQ(kept->height(), 200);
        }
        auto catalog = json::parse(platform::readFile(data / "catalog.json").value_or(""));
        ASSERT_TRUE(catalog && catalog->is_object());
        const bj::value& saved = catalog->at("photos").at(0);
        EXPECT_EQ(saved.at("isNegative"), bj::value(c.negative));
        EXPECT_EQ(saved.at("thumbnail"), bj::value(thumb.string()));
        EXPECT_EQ(saved.at("thumbV"), bj::value(3));
    }
}
