// Faces and eyes: a missing cascade is a clear "no faces", an eye the
// cascade misses still gets a box from its face.
#include <gtest/gtest.h>

#include "platform/vision/Eyes.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace orv::platform::vision;

TEST(Eyes, MissedEyesGetBoxesFromTheirFace) {
    const FaceBox face{100, 50, 200, 200, 5};
    // Nothing found: both boxes placed at 0.30 w / 0.70 w and 0.38 h, 0.22 w × 0.12 h.
    auto eyes = eyesOfFace(face, {});
    ASSERT_EQ(eyes.size(), 2u);
    EXPECT_EQ(eyes[0].w, 44);
    EXPECT_EQ(eyes[0].h, 24);
    EXPECT_EQ(eyes[0].x + eyes[0].w / 2, 160);
    EXPECT_EQ(eyes[1].x + eyes[1].w / 2, 240);
    EXPECT_EQ(eyes[0].y + eyes[0].h / 2, 126);
    // One found on the right: kept there, the left one placed.
    const EyeBox right{225, 115, 30, 20};
    eyes = eyesOfFace(face, {right});
    ASSERT_EQ(eyes.size(), 2u);
    EXPECT_EQ(eyes[0].x + eyes[0].w / 2, 160);
    EXPECT_EQ(eyes[1].x, right.x);
    EXPECT_EQ(eyes[1].w, right.w);
}

TEST(Faces, MissingCascadeMeansNoFacesAndAPlainPictureHasNone) {
    std::vector<std::uint8_t> grey(200 * 150, 128);
    for (int i = 0; i < 200 * 150; ++i) grey[std::size_t(i)] = std::uint8_t((i * 7) % 251);
    // Each thread loads its own classifier: a fresh thread sees the folder set here.
    const auto empty = std::filesystem::temp_directory_path() / "orv-no-cascades";
    std::filesystem::create_directories(empty);
    setenv("ORV_CASCADE_DIR", empty.c_str(), 1);
    std::size_t n = 99;
    std::thread([&] { n = detectEyes(grey.data(), 200, 150, 200).size(); }).join();
    EXPECT_EQ(n, 0u);
    unsetenv("ORV_CASCADE_DIR");
    std::thread([&] { n = detectFaces(grey.data(), 200, 150, 200).size(); }).join();
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(detectFaces(nullptr, 0, 0, 0).empty());
}

}  // namespace
