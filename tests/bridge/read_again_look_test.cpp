// A watched capture saved again while the photographer develops its photo:
// the crop or quarter turn made while the new file is read lands in the
// thumbnail, and stays after the thumbnail check. The read of the new file
// is held at the moment it would put its thumbnail in place, made for the
// photo as it looked when the read began; the crop and its refresh come
// then, as they come when a photographer crops half a second after a save.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "imaging/codec/Metadata.h"
#include "platform/json.h"
#include "tests/bridge/RecordingSink.h"
#include "tests/support/Gate.h"
#include "tests/support/fixtures.h"
#include "tests/support/pump_until.h"
#include "tether/Tethering.h"

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace orv;

namespace {

// Saves `bytes` over `p` in place, keeping its name and inode.
void saveInPlace(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

double aspectOf(const std::string& path) {
    const auto size = imaging::nativeSize(path);
    return size && size->height > 0 ? double(size->width) / size->height : 0;
}

// The first arguments of the page calls named `fn` so far.
std::vector<bj::value> callsTo(test::RecordingSink& sink, const std::string& fn) {
    std::lock_guard lk(sink.mu);
    std::vector<bj::value> out;
    for (const auto& c : sink.calls)
        if (c.function == fn)
            if (auto args = json::parse(c.argsJson); args && args->is_array() && !args->as_array().empty())
                out.push_back(args->as_array().at(0));
    return out;
}


}  // namespace

TEST(ReadAgainLook, ALookMadeWhileACaptureIsReadAgainStaysInItsThumbnail) {
    struct Case {
        const char* name;
        const char* field;
        const char* value;
        bj::value stored;  // as the record keeps it
        double aspect;  // of the thumbnail: the 4:3 file as the photo now shows it
    };
    const std::vector<Case> cases = {
        {"a crop to the middle half", "crop", "[0.25,0,0.5,1]", bj::value("[0.25,0,0.5,1]"), 0.5 * 4.0 / 3.0},
        {"a quarter turn", "rotate90", "1", bj::value(1), 3.0 / 4.0},
    };
    // A thumbnail's sides are whole pixels: its aspect holds within a pixel's worth.
    constexpr double kAspectSlack = 1.0 / 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::BridgeFixture f;
        auto tethering = f.bridge->service<tether::Tethering>();
        ASSERT_TRUE(tethering);
        const fs::path folder = f.home.dir("capturas"), sources = f.home.dir("fuente");
        const fs::path file = folder / "toma.jpg";
        ASSERT_EQ(f.replyTo({{"action", "tetherStart"}, {"folder", folder.string()}, {"filmStock", "generic"}}),
                  R"({"started":true})");
        test::writeJpeg(file, test::negativeOnTable(1200, 900));
        ASSERT_TRUE(test::pumpUntil([&] { return !callsTo(*f.sink, "_tetherNewPhoto").empty(); }));
        const bj::object photo = callsTo(*f.sink, "_tetherNewPhoto").front().as_object();
        const std::string id(photo.at("id").as_string()), thumbnail(photo.at("thumbnail").as_string());
        tethering->ingest().waitIdle();

        test::Gate gate;  // holds the ingest worker at the seam until opened
        tethering->ingest().setBeforeReadAgainPlaced([&gate] { gate.pass(); });
        saveInPlace(file, test::readBytes(test::writeJpeg(sources / "b.jpg", test::negativeOnTable(1600, 1200))));
        ASSERT_TRUE(test::pumpUntil([&] { return gate.arrived() > 0; })) << "the file was never read again";

        // The read made its thumbnail for the photo as it was; now the
        // photographer changes it and the page asks for its thumbnail.
        ASSERT_EQ(f.replyTo({{"action", "updatePhotoMeta"}, {"photoId", id}, {"field", c.field}, {"value", c.value}}),
                  R"({"updated":true})");
        const auto refreshed = json::parse(f.replyTo({{"action", "refreshThumbnail"}, {"photoId", id}}));
        ASSERT_TRUE(refreshed && refreshed->as_object().contains("thumb"));
        EXPECT_NEAR(aspectOf(thumbnail), c.aspect, kAspectSlack);

        gate.open();
        tethering->ingest().setBeforeReadAgainPlaced({});
        ASSERT_TRUE(test::pumpUntil([&] {
            for (const auto& v : callsTo(*f.sink, "_orvThumbRegenerated"))
                if (v == bj::value(id)) return true;
            return false;
        }));
        tethering->ingest().waitIdle();
        EXPECT_NEAR(aspectOf(thumbnail), c.aspect, kAspectSlack) << "the read's thumbnail of the earlier look landed";

        const auto listed = json::parse(f.replyTo({{"action", "ensureThumbnails"}}));
        ASSERT_TRUE(listed);
        EXPECT_NEAR(aspectOf(thumbnail), c.aspect, kAspectSlack) << "after the thumbnail check";
        int records = 0;
        for (const auto& r : listed->at("photos").as_array()) {
            if (r.at("id") != bj::value(id)) continue;
            ++records;
            EXPECT_EQ(r.at("width"), bj::value(1600)) << "the record follows the file";
            EXPECT_EQ(r.at(c.field), c.stored);
        }
        EXPECT_EQ(records, 1);
        tethering->stopTether();
    }
}
