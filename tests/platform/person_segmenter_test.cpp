// Faces and person segmentation on real portraits (kept in the build folder
// by scripts/install-deps.sh) and on pictures made here.
#include "platform/vision/Faces.h"
#include "platform/vision/PersonSegmenter.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>
#include "tests/support/TreePaths.h"

namespace {

using namespace orv::platform::vision;
namespace fs = std::filesystem;

// Converts the BGR picture to packed RGBA and reports its size through w and h. The copy takes
// total()*4 bytes, which covers every pixel because cvtColor writes a freshly allocated continuous
// Mat: a 640x480 picture gives 1,228,800 bytes.
std::vector<std::uint8_t> rgbaOf(const cv::Mat& bgr, int& w, int& h) {
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    w = rgba.cols;
    h = rgba.rows;
    return std::vector<std::uint8_t>(rgba.data, rgba.data + rgba.total() * 4);
}

// Counts the mask bytes at 128 or above as person pixels and returns their share of the whole. For
// example, 300 such bytes in a 1000-byte mask give 0.3.
double personShare(const SegmentMask& m) {
    std::size_t n = 0;
    for (auto b : m.bytes) n += b >= 128;
    return double(n) / m.bytes.size();
}

TEST(PersonSegmenter, PeopleOnPortraitsNoneOnDogsOrGrey) {
    // A build without the model, or without the portraits, skips the test rather than failing it.
    if (!personModelAvailable()) GTEST_SKIP() << "no person model in this build (scripts/install-deps.sh)";
    const fs::path faces = orv::test::buildTree() / "testdata" / "dlib-faces";
    struct Case { const char* file; bool people; } cases[] = {
        {"Tom_Cruise_avp_2014_4.jpg", true}, {"bald_guys.jpg", true}, {"dogs.jpg", false}};
    for (auto c : cases) {
        const cv::Mat bgr = cv::imread((faces / c.file).string());
        if (bgr.empty()) GTEST_SKIP() << "test portraits missing: " << faces;
        int w, h;
        auto rgba = rgbaOf(bgr, w, h);
        auto mask = segmentPeople(rgba.data(), w, h);
        ASSERT_TRUE(mask) << c.file;
        EXPECT_EQ(mask->width, w);
        // Any share above 1% counts as people, so a few stray pixels on the dogs picture do not
        // turn into a person.
        EXPECT_EQ(personShare(*mask) > 0.01, c.people) << c.file << " " << personShare(*mask);
    }
    // A flat picture with every byte at 128, alpha included, must still yield a mask, but with no
    // person pixels in it.
    std::vector<std::uint8_t> grey(320 * 240 * 4, 128);
    auto none = segmentPeople(grey.data(), 320, 240);
    ASSERT_TRUE(none);
    EXPECT_EQ(personShare(*none), 0.0);
}

TEST(PersonSegmenter, TooSmallPicturesAreRefused) {
    // Both a picture only 15 pixels wide and a null pixel pointer give no mask at all.
    std::vector<std::uint8_t> px(15 * 40 * 4, 100);
    EXPECT_FALSE(segmentPeople(px.data(), 15, 40));
    EXPECT_FALSE(segmentPeople(nullptr, 100, 100));
}

// A model file that is not a graph, or none at all: no mask, no crash, in a
// fresh process each (the model is loaded once per process).
TEST(PersonSegmenterDeathTest, DamagedOrMissingModelIsNoModel) {
    // The threadsafe style runs each death statement in a freshly executed process. The
    // environment variable set inside it therefore reaches a model load that has not happened yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process id in the folder name keeps concurrent runs from sharing the same model folder.
    const fs::path dir = fs::temp_directory_path() / ("orv-models-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "selfie.pb") << "not a graph at all";
    const std::string damaged = dir.string(), missing = (dir / "none").string();
    for (const std::string& d : {damaged, missing}) {
        // Both cases must exit with code 0 and print the no-model message to stderr. The damaged
        // case finds a selfie.pb with text in it, and the missing case finds no folder.
        EXPECT_EXIT(
            {
                ::setenv("ORV_MODELS_DIR", d.c_str(), 1);
                std::vector<std::uint8_t> px(64 * 64 * 4, 100);
                const bool ok = !personModelAvailable() && !segmentPeople(px.data(), 64, 64);
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "piel: sin modelo de personas");
    }
    fs::remove_all(dir);
}

TEST(FacesAnyPose, NoneOnAFlatPictureAndOnNothing) {
    std::vector<std::uint8_t> px(200 * 200 * 4, 90);
    // A flat picture, a null pointer and a 10x10 picture all yield an empty face list.
    EXPECT_TRUE(detectFacesAnyPose(px.data(), 200, 200, 800).empty());
    EXPECT_TRUE(detectFacesAnyPose(nullptr, 200, 200, 800).empty());
    EXPECT_TRUE(detectFacesAnyPose(px.data(), 10, 10, 40).empty());
}

}  // namespace
