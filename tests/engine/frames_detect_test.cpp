// Frame detection on generated scans through the engine's preview base, and
// the detection's rules on pictures made directly.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/ImageProcessor.h"
#include "engine/frames/FrameDetect.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/frame_fixtures.h"

using namespace orv;
using namespace orv::engine;
using namespace orv::engine::frames;

namespace {

class FrameScanTest : public ::testing::Test {
protected:
    test::TempHome home;
    // Members are built in declaration order, so home exists before dir is made inside it.
    std::filesystem::path dir = home.dir("scans");
    ImageProcessor engine;

    std::string write(const std::string& name, const imaging::Image& neg) {
        // Every scan is a 16-bit TIFF stored in 64-row strips.
        return test::writeTiff(dir / name, neg, test::TiffFixture{.bits = 16, .rowsPerStrip = 64}).string();
    }
};

TEST_F(FrameScanTest, FramedPictureOnClearFilmIsFoundWithItsDarkMargin) {
    const auto path = write("framed.tif", test::framedNegative({}));
    const auto r = detectFrameRect(engine, path, "generic", 0, "black", 0, true);
    ASSERT_TRUE(r);
    // Picture 90..810 x 60..540 of 900 x 600, widened by 0.012 on each side
    // for the dark film around it.
    EXPECT_NEAR((*r)[0], 0.088, 0.01);
    EXPECT_NEAR((*r)[1], 0.088, 0.01);
    EXPECT_NEAR((*r)[2], 0.824, 0.01);
    EXPECT_NEAR((*r)[3], 0.824, 0.01);
    // The fifth number is the angle: none for a level scan.
    EXPECT_EQ((*r)[4], 0);
}

TEST_F(FrameScanTest, EvenScanHasNoFrame) {
    const auto path = write("even.tif", test::evenNegative(900, 600));
    // An even scan has no picture to find, whichever margin mode is asked for.
    for (const char* mode : {"black", "none", "libre"})
        EXPECT_FALSE(detectFrameRect(engine, path, "generic", 0, mode, 0, true)) << mode;
}

TEST_F(FrameScanTest, TiltedStripIsStraightenedByTheMeasuredFilmAngle) {
    test::FramedScan s;
    s.opaqueRows = 30;
    s.tiltDegrees = 2;
    const auto path = write("tilted.tif", test::framedNegative(s));
    const auto r = detectFrameRect(engine, path, "generic", 0, "black", 0, true);
    ASSERT_TRUE(r);
    // Records the measured angle in the test report, where it can be read when the bounds fail.
    RecordProperty("angle", std::to_string((*r)[4]));
    // A strip tilted by +2 degrees comes back as a correction near -2, within 0.6 either way.
    EXPECT_GE((*r)[4], -2.6);
    EXPECT_LE((*r)[4], -1.4);
}

TEST_F(FrameScanTest, QuarterTurnDetectsOnTheTurnedPicture) {
    const auto path = write("framed.tif", test::framedNegative({}));
    const auto r = detectFrameRect(engine, path, "generic", 1, "black", 0, true);
    ASSERT_TRUE(r);
    // Turned, the picture is 600 wide and 900 high: the 2:3 frame keeps its
    // 0.088 margins.
    EXPECT_NEAR((*r)[0], 0.088, 0.01);
    EXPECT_NEAR((*r)[2], 0.824, 0.01);
    // Width 0.824 * 600 and height taken from 900 pixels must keep the 3:2 ratio of the long side
    // to the short one.
    EXPECT_NEAR((*r)[3] * 900 / ((*r)[2] * 600), 1.5, 0.01);
}

TEST_F(FrameScanTest, UnreadableFileGivesNone) {
    // A missing file gives no picture and so no frame.
    EXPECT_FALSE(detectFrameRect(engine, (dir / "missing.tif").string(), "generic", 0, "black", 0, true));
}

}  // namespace
