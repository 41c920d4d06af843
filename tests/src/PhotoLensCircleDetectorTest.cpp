/*
 * Checks how a photo's lens type and image circle are found from tightly packed RGB888 pixels. The
 * pictures are a rendered fisheye read back through the image cache, flat frames with dark
 * borders, and discs at known places. Given type -1, detect() classifies the picture itself;
 * otherwise it works with the type passed in. It then fits a circle, replaces an implausible one,
 * and derives the angles and the bounding box. Most cases pass the type in, so that a wrong
 * classification cannot hide a wrong fit.
 */
#include "PhotoLensCircleDetector.h"

#include "Image.h"
#include "ImageCache.h"
#include "LensCircleDetector.h"
#include "LensFixtures.h"
#include "PhotoFixtures.h"
#include "SyntheticRig.h"

#include <algorithm>
#include <cmath>

namespace
{

using PhotoLensCircleDetectorTest = CacheFolderTest;

// A circular fisheye of the synthetic scene, its image circle cut out at (1010, 760) r 700.
cv::Mat circularFisheye()
{
    PhotoParam camera = synth::cameraParam(3, 200, 30, 0, 0);
    camera.circleX = 1010;
    camera.circleY = 760;
    // The circle spans x from 310 to 1710 and y from 60 to 1460, wholly inside the frame, so its
    // box is the full 1400 pixels both ways.
    camera.circleR = 700;
    // The odd width matters: a row takes 3 x 2001 = 6003 bytes, which QImage pads to 6004. With a
    // width divisible by four there would be no padding to test.
    return synth::renderCamera(camera, 2001, 1500, 0.0, 1);
}

} // namespace

TEST_F(PhotoLensCircleDetectorTest, ClassifiesAndFindsACircularFisheyeFromTheImageCache)
{
    OriginalImage photo;
    const QString file = path("circular.png");
    ASSERT_TRUE(cv::imwrite(file.toStdString(), circularFisheye()));
    photo.setPath(file);
    ASSERT_TRUE(photo.load());
    const QImage* cached = photo.image();
    ASSERT_TRUE(cached);
    // The cache's rows are padded: read as packed rows they would slant.
    ASSERT_NE(cached->bytesPerLine(), 3 * cached->width());
    const std::vector<unsigned char> pixels = packRgb888Rows(*cached);

    lumivaste::LensCircleDetector detector(2001, 1500);
    // Type -1 asks for classification. The 120 and 90 degrees passed in do not survive it: a
    // circular fisheye is reported with 180 both ways.
    detector.detect(pixels.data(), 24, 120, 90, -1);
    EXPECT_EQ(detector.imageType(), 3);
    EXPECT_EQ(detector.hfov(), 180.0);
    EXPECT_EQ(detector.vfov(), 180.0);
    EXPECT_NEAR(detector.centre().x(), 1010, 2);
    EXPECT_NEAR(detector.centre().y(), 760, 2);
    EXPECT_NEAR(detector.radius(), 700, 2);
    const LensCircleRecord record = detector.circle();
    EXPECT_EQ(record.imageWidth, 2001);
    EXPECT_EQ(record.imageHeight, 1500);
    // An error in the radius counts on both sides of the box, hence twice the tolerance of the
    // radius.
    EXPECT_NEAR(record.boxWidth, 1400, 4);
    EXPECT_NEAR(record.boxHeight, 1400, 4);
    EXPECT_EQ(record.centreX, 0); // set by the lens detection, not here
    EXPECT_EQ(record.radius, 0);
}

TEST(PhotoLensCircleDetector, ClassifiesByDarkBordersAndFieldOfView)
{
    // Dark borders decide before the angle does. Along the picture's longer sides they mean type
    // 3, along the shorter sides type 2, even at 50 degrees. Without them the type is 0 below 80
    // degrees and 1 from 80 on, and a portrait above 100 degrees becomes type 2.
    struct Case
    {
        const char* name;
        int width, height;
        bool darkRows, darkColumns;
        double hfov;
        int type;
    };
    const Case cases[] = {
        {"landscape, dark rows", 400, 300, true, false, 50, 3},
        {"landscape, dark columns", 400, 300, false, true, 50, 2},
        {"landscape, wide angle", 400, 300, false, false, 79.9, 0},
        {"landscape, fisheye angle", 400, 300, false, false, 80, 1},
        {"portrait, dark columns", 300, 400, false, true, 50, 3},
        {"portrait, dark rows", 300, 400, true, false, 50, 2},
        {"portrait, narrow", 300, 400, false, false, 79.9, 0},
        {"portrait, 80 to 100", 300, 400, false, false, 100, 1},
        {"portrait, above 100", 300, 400, false, false, 100.5, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cv::Mat frame(c.height, c.width, CV_8UC3, cv::Scalar::all(200));
        // Only the second and the last row (column) are looked at.
        if (c.darkRows)
        {
            // Row 0 stays at 200, so reading the first row instead of the second would find a
            // bright border.
            frame.row(1).setTo(cv::Scalar::all(20));
            frame.row(c.height - 1).setTo(cv::Scalar::all(20));
        }
        if (c.darkColumns)
        {
            frame.col(1).setTo(cv::Scalar::all(20));
            frame.col(c.width - 1).setTo(cv::Scalar::all(20));
        }
        const std::vector<unsigned char> pixels = packedBytes(frame);
        lumivaste::LensCircleDetector detector(c.width, c.height);
        EXPECT_EQ(detector.classifyImage(pixels.data(), c.hfov), c.type);
    }
    // The average is of luminance int(0.299 R + 0.5 + 0.587 G + 0.114 B): 29.5 is dark, 30 not.
    const unsigned char justDark[3] = {29, 30, 30};
    const unsigned char bright[3] = {30, 30, 30};
    EXPECT_EQ(lumivaste::LensCircleDetector::luminance(justDark), 30);
    EXPECT_EQ(lumivaste::LensCircleDetector::luminance(bright), 30);
    // 255 x 0.299 + 0.5 = 76.745 is cut to 76. Were blue the first byte, 0.114 would give 29, so
    // this also fixes the channel order.
    const unsigned char red[3] = {255, 0, 0};
    EXPECT_EQ(lumivaste::LensCircleDetector::luminance(red), 76);
}

TEST(PhotoLensCircleDetector, CirclesThatCannotBeTheLensFallBackToTheCentre)
{
    // A rejected circle is replaced by one about the picture's centre. On 1000 x 800 its radius is
    // 500 for type 2, half the width, and 400 for type 3, half the height. A centre 40 pixels off
    // is still accepted, one 61 pixels off is not.
    struct Case
    {
        const char* name;
        int type;
        cv::Point disc;
        int discRadius;
        QPoint centre;
        double radius;
        // Replaced circles must match exactly, so their tolerance is 0; fitted ones may be a pixel
        // off.
        double tolerance;
    };
    const Case cases[] = {
        // The lower arc of a circle about the top edge: fitted with a diameter of 1.25 x width.
        {"drum circle too wide", 2, {500, 0}, 625, {500, 400}, 500, 0},
        {"drum circle 61 px off", 2, {561, 400}, 480, {500, 400}, 500, 0},
        {"drum circle 40 px off stays", 2, {540, 400}, 480, {540, 400}, 480, 1},
        {"circular circle 61 px off", 3, {561, 400}, 300, {500, 400}, 400, 0},
        {"circular circle stays", 3, {520, 390}, 300, {520, 390}, 300, 1},
        {"no edge: centre, radius 0", 3, {0, 0}, 0, {500, 400}, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A disc radius of 0 asks for an all-black picture, in which there is no edge to fit.
        const cv::Mat frame = c.discRadius > 0 ? discPicture(1000, 800, c.disc, c.discRadius)
                                               : cv::Mat(cv::Mat::zeros(800, 1000, CV_8UC3));
        const std::vector<unsigned char> pixels = packedBytes(frame);
        lumivaste::LensCircleDetector detector(1000, 800);
        detector.detect(pixels.data(), 24, 150, 120, c.type);
        EXPECT_NEAR(detector.centre().x(), c.centre.x(), c.tolerance);
        EXPECT_NEAR(detector.centre().y(), c.centre.y(), c.tolerance);
        EXPECT_NEAR(detector.radius(), c.radius, c.tolerance);
        if (c.radius > 0)
        {
            // The box is as wide as the circle, but not wider than the picture.
            EXPECT_EQ(detector.circle().boxWidth, std::min<int64_t>(detector.right() - detector.left(), 1000));
        }
        else
        {
            // An empty circle's box is the whole picture.
            EXPECT_EQ(detector.left(), 0);
            EXPECT_EQ(detector.right(), 1000);
            EXPECT_EQ(detector.bottom(), 800);
        }
    }

    // The fit itself found the wide circle; only the plausibility rule rejected it.
    const std::vector<unsigned char> wide = packedBytes(discPicture(1000, 800, {500, 0}, 625));
    lumivaste::LensCircleDetector fit(1000, 800);
    // findCircle() runs on a new detector without detect(), so nothing has replaced the result
    // yet: a diameter of 1250 on a picture 1000 wide.
    fit.findCircle(wide.data(), 12);
    EXPECT_NEAR(fit.radius(), 625, 2);
    EXPECT_NEAR(fit.centre().y(), 0, 2);
}

TEST(PhotoLensCircleDetector, AnglesAndRecordsByLensType)
{
    struct Case
    {
        const char* name;
        int type;
        int width, height;
        cv::Point disc;
        int discRadius;
        double hfov, vfov;
        int64_t boxWidth, boxHeight;
    };
    const Case cases[] = {
        {"normal keeps its angles", 0, 600, 400, {0, 0}, 0, 73.7, 53.1, 600, 400},
        {"full frame keeps its angles", 1, 600, 400, {0, 0}, 0, 120, 80, 600, 400},
        {"drum landscape: 180 across", 2, 1000, 800, {500, 400}, 540, 180, 110, 1000, 800},
        {"drum portrait: 180 down", 2, 800, 1000, {400, 500}, 540, 110, 180, 800, 1000},
        {"circular: 180 both, box of the circle", 3, 1000, 800, {500, 400}, 300, 180, 180, 600, 600},
        // A circle cut by the bottom edge keeps the part inside: 800 - 450 each way.
        {"circular cut by the bottom", 3, 1000, 800, {500, 450}, 420, 180, 180, 700, 700},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const cv::Mat frame = c.discRadius > 0 ? discPicture(c.width, c.height, c.disc, c.discRadius)
                                               : cv::Mat(c.height, c.width, CV_8UC3, cv::Scalar::all(128));
        const std::vector<unsigned char> pixels = packedBytes(frame);
        lumivaste::LensCircleDetector detector(c.width, c.height);
        // The drum cases are given 130 by 110 degrees, so the 180 must come from the detector.
        // Landscape gives 180 x 110 and portrait 110 x 180: the 110 passed in as the vertical
        // angle ends up across the shorter side both times.
        const double inHfov = c.type == 2 ? 130 : c.hfov;
        detector.detect(pixels.data(), 24, inHfov, c.type == 2 ? 110 : c.vfov, c.type);
        EXPECT_EQ(detector.imageType(), c.type);
        EXPECT_EQ(detector.hfov(), c.hfov);
        EXPECT_EQ(detector.vfov(), c.vfov);
        const LensCircleRecord record = detector.circle();
        EXPECT_EQ(record.imageWidth, c.width);
        EXPECT_EQ(record.imageHeight, c.height);
        EXPECT_NEAR(record.boxWidth, c.boxWidth, 3);
        EXPECT_NEAR(record.boxHeight, c.boxHeight, 3);
        // Checked without tolerance, because the 3 pixels allowed above could hide a box reaching
        // past the picture. The drum circles of radius 540 span 1080 pixels, yet their box has to
        // stop at 1000 by 800.
        EXPECT_LE(record.boxWidth, c.width);
        EXPECT_LE(record.boxHeight, c.height);
    }
}
