// A thumbnail's URL in the listing is new in every run of the program: the
// page's image cache, which may outlive a run, never shows a picture kept
// for the same URL in an earlier run when the file has been made again since.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "tests/support/TempHome.h"
#include "tests/tools/DispatchProcess.h"

namespace {

using namespace orv;
namespace bj = boost::json;
using namespace std::chrono_literals;

// The thumbnail URL of the one photo, as a run of orv-dispatch lists it.
std::string listedThumbnailURL() {
    test::Dispatch d;
    d.send(test::dispatchMessage("g", "getCatalog"));
    std::string url;
    while (auto line = d.nextLine(60s)) {
        if (line->contains("callbackId") && line->at("callbackId") == "g") {
            url = line->at("reply").at("photos").at(0).at("thumbnailURL").as_string();
            break;
        }
    }
    d.closeInput();
    EXPECT_EQ(d.waitExit(60s), std::optional<int>(0));
    return url;
}

}  // namespace

TEST(ThumbnailURLDispatch, EveryRunGivesItsOwnURL) {
    test::TempHome home;
    const std::string thumb = (platform::dataDir() / "thumbs" / "A.jpg").string();
    std::filesystem::create_directories(platform::dataDir());
    const bj::object catalog{{"photos", bj::array{bj::object{{"id", "A"}, {"thumbnail", thumb}}}}};
    ASSERT_TRUE(platform::writeFileAtomic(platform::dataDir() / "catalog.json", *json::write(catalog)).ok);

    const std::string first = listedThumbnailURL(), second = listedThumbnailURL();
    EXPECT_EQ(first.rfind("file://" + thumb + "?v=", 0), 0u) << first;
    EXPECT_EQ(second.rfind("file://" + thumb + "?v=", 0), 0u) << second;
    EXPECT_NE(first, second);
}
