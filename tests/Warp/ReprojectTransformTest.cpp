/*
 * Tests getReprojectTransform, which derives a ReprojectTransform from one camera's parameters and
 * the panorama and frame sizes, and dstToSrcPoint, which uses it to map a panorama pixel to a
 * position in the camera frame. The transform has to be filled before points are mapped. The first
 * tests check derived fields, refusals and extreme input; later ones compare positions with a
 * second model and rebuild panoramas from synthetic frames to compare them with a directly
 * rendered scene. Positions count from pixel centres, so the middle of an image lies at size / 2 -
 * 0.5.
 */
#include "ReprojectTransform.h"

#include "PanoTransform.h"
#include "SyntheticRig.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Panorama built from one camera frame through dstToSrcPoint, and the pixels it covers:
// those whose source position lies well inside the camera's lens image.
struct Reprojected
{
    cv::Mat image;
    cv::Mat covered;
};

Reprojected reproject(const cv::Mat& frame, const PhotoParam& param, int panoW, int panoH)
{
    ReprojectTransform t;
    EXPECT_TRUE(getReprojectTransform(t, param, panoW, panoH, frame.cols, frame.rows));
    cv::Mat mapX(panoH, panoW, CV_32FC1), mapY(panoH, panoW, CV_32FC1);
    for (int row = 0; row < panoH; ++row)
        for (int col = 0; col < panoW; ++col)
        {
            double sx, sy;
            dstToSrcPoint(t, sx, sy, col, row);
            // A position that is huge or not a number fails this comparison and becomes -1e6,
            // which is outside the frame: remap then writes black and leaves the pixel uncovered.
            bool finite = std::fabs(sx) < 1e6 && std::fabs(sy) < 1e6;
            mapX.at<float>(row, col) = finite ? static_cast<float>(sx) : -1e6f;
            mapY.at<float>(row, col) = finite ? static_cast<float>(sy) : -1e6f;
        }
    // Keep away from the lens image's border, where the frame is half black.
    cv::Mat inner;
    // The 5 x 5 erosion takes two pixels off the lens image. The constant border of 0 makes it
    // work inwards from the frame's edges too, which OpenCV's default border would not do.
    cv::erode(synth::lensMask(param, frame.cols, frame.rows), inner,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)), cv::Point(-1, -1), 1,
              cv::BORDER_CONSTANT, cv::Scalar(0));
    Reprojected r;
    cv::remap(frame, r.image, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    // Uses the same maps as the image so that the two line up, and nearest-neighbour sampling so
    // that the mask is not blended at its edge.
    cv::remap(inner, r.covered, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
    return r;
}

// Mean absolute grey-level difference over the covered pixels, and their share of the panorama.
double meanGreyDifference(const Reprojected& r, const cv::Mat& truth, double* coverage = nullptr)
{
    cv::Mat a, b, diff;
    cv::cvtColor(r.image, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(truth, b, cv::COLOR_BGR2GRAY);
    cv::absdiff(a, b, diff);
    if (coverage)
        *coverage = cv::countNonZero(r.covered) / double(r.covered.total());
    // An empty mask gives a mean of 0, which looks like a perfect match; callers can use coverage
    // to rule that out.
    return cv::mean(diff, r.covered)[0];
}
} // namespace

TEST(ReprojectTransform, CentreAndWidthComeFromTheCropForCircularFisheyes)
{
    struct Case
    {
        int imageType;
        int cropX, cropY, cropW, cropH;
        double centreX, centreY, width;
        int lensCode;
    };
    // The crop at (100, 0) has the same centre as the 1280 x 1080 frame, so those rows tell the
    // widths apart: types 2 and 3 take the crop's, types 0 and 1 the frame's. The odd crop shows
    // that halves are cut to whole pixels, 1079 / 2 to 539 and 1077 / 2 to 538. In the last row
    // 2147483647 + 1073741823 = 3221225470 does not fit in 32 bits.
    const Case cases[] = {
        {3, 100, 0, 1080, 1080, 640, 540, 1080, 2},
        {2, 100, 0, 1080, 1080, 640, 540, 1080, 2},
        {1, 100, 0, 1080, 1080, 640, 540, 1280, 3},
        {0, 100, 0, 1080, 1080, 640, 540, 1280, 0},
        {3, 0, 0, 0, 0, 640, 540, 1280, 2}, // no crop: the whole frame
        {3, 101, 3, 1079, 1077, 101 + 539, 3 + 538, 1079, 2},
        // A crop at the end of the int32 range (a damaged file) still gives its true centre.
        {3, 2147483647, 2147483647, 2147483646, 2147483646, 3221225470.0, 3221225470.0, 2147483646, 2},
    };
    for (const Case& c : cases)
    {
        PhotoParam p = synth::cameraParam(c.imageType, 180, 0, 0, 0);
        p.cropX = c.cropX;
        p.cropY = c.cropY;
        p.cropWidth = c.cropW;
        p.cropHeight = c.cropH;
        ReprojectTransform t;
        ASSERT_TRUE(getReprojectTransform(t, p, 4096, 2048, 1280, 1080));
        EXPECT_EQ(t.lensCode, c.lensCode);
        EXPECT_EQ(t.srcCentreX, c.centreX);
        EXPECT_EQ(t.srcCentreY, c.centreY);
        // Panorama pixels per radian, about 651.9 here. A fisheye 1080 pixels wide over 180
        // degrees has 1080 / pi = 343.8 per radian, a scale of about 0.527.
        double distance = 4096 / (2 * kPi);
        double expectedScale =
            c.imageType == 0 ? (c.width / (2 * std::tan(kPi / 2))) / distance : (c.width / kPi) / distance;
        // The tolerance is relative because type 0 at 180 degrees divides by tan(pi / 2), which is
        // huge but finite in double precision, and leaves a scale close to 0.
        EXPECT_NEAR(t.scaleX, expectedScale, 1e-12 * std::fabs(expectedScale));
        EXPECT_EQ(t.scaleY, t.scaleX);
    }
}

TEST(ReprojectTransform, RefusesUnknownImageTypesAndEmptySizes)
{
    ReprojectTransform t;
    // -1 and 4 are the direct neighbours of the accepted types 0 to 3.
    for (int type : {-1, 4, 1000})
        EXPECT_FALSE(getReprojectTransform(t, synth::cameraParam(type, 120, 0, 0, 0), 1024, 512, 640, 480))
            << type;
    // From here on the type is valid and one other value is 0: the field of view, then the
    // panorama's width, then the frame's height.
    EXPECT_FALSE(getReprojectTransform(t, synth::cameraParam(1, 0, 0, 0, 0), 1024, 512, 640, 480));
    EXPECT_FALSE(getReprojectTransform(t, synth::cameraParam(1, 120, 0, 0, 0), 0, 512, 640, 480));
    EXPECT_FALSE(getReprojectTransform(t, synth::cameraParam(1, 120, 0, 0, 0), 1024, 512, 640, 0));
}

TEST(ReprojectTransform, PanoramaCentreLiesBetweenTheMiddleColumns)
{
    ReprojectTransform t;
    ASSERT_TRUE(getReprojectTransform(t, synth::cameraParam(1, 150, 0, 0, 0), 4096, 2048, 1280, 1080));
    double x0, y0, x1, y1;
    // The middle of 4096 columns is 2047.5, so columns 2047 and 2048 lie half a pixel to either
    // side and their source positions average to the frame's middle, 639.5.
    dstToSrcPoint(t, x0, y0, 2047, 1023);
    dstToSrcPoint(t, x1, y1, 2048, 1023);
    EXPECT_NEAR((x0 + x1) / 2, 640 - 0.5, 1e-9);
    EXPECT_GT(x1, x0);
    EXPECT_NEAR(y0, y1, 1e-12);
}

TEST(ReprojectTransform, WithoutRadialCoefficientsTheFactorIsExactlyOne)
{
    ReprojectTransform t;
    ASSERT_TRUE(getReprojectTransform(t, synth::cameraParam(1, 150, 0, 0, 0), 2048, 1024, 640, 480));
    EXPECT_EQ(t.r0, 1.0);
    EXPECT_EQ(t.r1 + t.r2 + t.r3, 0.0);
    EXPECT_EQ(t.radialLimit, 1000.0);

    // Beyond the radial limit points are pushed out by 1000.
    PhotoParam p = synth::cameraParam(1, 150, 0, 0, 0);
    p.gamma = -0.25; // limit at normalised radius 2.5 (600 px)
    ASSERT_TRUE(getReprojectTransform(t, p, 2048, 1024, 640, 480));
    // The limit is where the corrected radius r x (1.25 - 0.25 r) stops growing: its slope 1.25 -
    // 0.5 r is 0 at r = 2.5. The radius unit is half the frame height, 240 pixels.
    EXPECT_NEAR(t.radialLimit, 2.5, 1e-9);
    double sx, sy;
    // 640 pixels over 150 degrees make 4.27 pixels per degree, so 145 degrees lie about 619 pixels
    // from the centre, and 619 / 240 is just past the limit of 2.5.
    dstToSrcPoint(t, sx, sy, 1023.5 + 2048 * 145.0 / 360, 511.5); // 145 degrees right: r ≈ 2.6
    EXPECT_GT(sx, 1e5);
}

TEST(ReprojectTransform, YawHalfTurnAndPanoramaEdgesStayFinite)
{
    // Half turns in both directions meet at the panorama's seam, and 1e12 is far beyond one turn;
    // the corner and centre positions below must still be finite.
    for (double yaw : {180.0, -180.0, 1e12})
    {
        ReprojectTransform t;
        ASSERT_TRUE(getReprojectTransform(t, synth::cameraParam(3, 200, yaw, 0, 0), 1024, 512, 640, 480));
        for (double col : {0.0, 511.5, 1023.0})
            for (double row : {0.0, 255.5, 511.0})
            {
                double sx, sy;
                EXPECT_TRUE(dstToSrcPoint(t, sx, sy, col, row));
                EXPECT_TRUE(std::isfinite(sx) && std::isfinite(sy)) << yaw << " " << col << " " << row;
            }
    }
}

TEST(ReprojectTransform, AgreesWithTheModelCopy)
{
    const int panoW = 2048, panoH = 1024, srcW = 1280, srcH = 960;
    for (int imageType : {0, 1})
    {
        PhotoParam p = synth::cameraParam(imageType, imageType == 0 ? 100 : 160, 25, -12, 7);
        p.alpha = 0.01;
        p.beta = -0.03;
        p.gamma = 0.02;
        p.shiftX = 4.5;
        p.shiftY = -3;
        p.shearX = 0.5;
        p.shearY = -0.25;
        ReprojectTransform warp;
        ASSERT_TRUE(getReprojectTransform(warp, p, panoW, panoH, srcW, srcH));

        TransformParams tp;
        tp.width = panoW;
        tp.height = panoH;
        // The model takes the lens code, not the image type: type 0 is code 0 and type 1 is code
        // 3, as in the table of the first test.
        tp.lensCode = imageType == 0 ? 0 : 3;
        tp.hfov = float(p.hfov);
        tp.a = float(p.alpha);
        tp.b = float(p.beta);
        tp.c = float(p.gamma);
        tp.d = float(p.shiftX);
        tp.e = float(p.shiftY);
        tp.g = float(p.shearX);
        tp.t = float(p.shearY);
        tp.yaw = float(p.yaw);
        tp.pitch = float(p.pitch);
        tp.roll = float(p.roll);
        PanoTransform model;
        ASSERT_TRUE(getForwardTransform(model, tp, srcW, srcH));

        // At 2048 columns for 360 degrees the grid runs from about 22 degrees left to 84 right and
        // 35 up and down. That stays within 90 degrees of the axis at yaw 25, pitch -12, beyond
        // which a rectilinear lens has no image.
        for (int row = 312; row <= 712; row += 50)
            for (int col = 900; col <= 1500; col += 50)
            {
                double wx, wy, mx, my;
                dstToSrcPoint(warp, wx, wy, col, row);
                // The model counts from the centres of both images: column 900 goes in as 900 -
                // 1023.5 = -123.5, and the frame's 639.5 is added to the result before comparing.
                panoToSrcPoint(model, mx, my, col - (panoW / 2 - 0.5), row - (panoH / 2 - 0.5));
                // The model keeps its values in single precision.
                EXPECT_NEAR(wx, mx + srcW / 2 - 0.5, 2e-3) << imageType << " " << col << " " << row;
                EXPECT_NEAR(wy, my + srcH / 2 - 0.5, 2e-3) << imageType << " " << col << " " << row;
            }
    }
}

// The independent renderer's view of a camera, mapped back into the panorama through the
// transforms, must reproduce the renderer's own panorama of the scene. A sign or order error
// in yaw, pitch or roll leaves tens of grey levels.
TEST(ReprojectTransform, ReproducesTheIndependentRenderersScene)
{
    const int panoW = 768, panoH = 384;
    cv::Mat truth = synth::renderEquirect(panoW, panoH);

    struct Case
    {
        const char* name;
        PhotoParam param;
        int frameW, frameH;
    };
    PhotoParam fullFrame = synth::cameraParam(1, 150, 30, 10, 5);
    PhotoParam circular = synth::cameraParam(3, 190, -60, -15, 12);
    // The crop's centre is (70 + 118, 14 + 118) = (188, 132), off the frame's (180, 135), so a
    // transform that ignored the crop would show.
    circular.cropX = 70;
    circular.cropY = 14;
    circular.cropWidth = 236;
    circular.cropHeight = 236;
    PhotoParam rectilinear = synth::cameraParam(0, 80, 120, 20, -8);
    PhotoParam corrected = synth::cameraParam(1, 140, -150, -25, -10);
    corrected.alpha = 0.02;
    corrected.beta = -0.05;
    corrected.gamma = 0.03;
    corrected.shiftX = 4;
    corrected.shiftY = -3;
    corrected.shearX = 6;
    corrected.shearY = -5;
    const Case cases[] = {
        {"full-frame fisheye", fullFrame, 320, 240},
        {"circular fisheye", circular, 360, 270},
        {"rectilinear", rectilinear, 240, 180},
        {"fisheye with radial, shift and shear corrections", corrected, 320, 240},
    };
    for (const Case& c : cases)
    {
        cv::Mat frame = synth::renderCamera(c.param, c.frameW, c.frameH);
        double coverage = 0;
        double mad = meanGreyDifference(reproject(frame, c.param, panoW, panoH), truth, &coverage);
        EXPECT_LT(mad, 2.0) << c.name;
        // Demands at least some 11800 of the 294912 panorama pixels, so the small difference above
        // cannot come from a nearly empty mask.
        EXPECT_GT(coverage, 0.04) << c.name;

        // The same frame read with a wrong sign of each angle is far off.
        for (int which = 0; which < 3; ++which)
        {
            PhotoParam wrong = c.param;
            // Refers to a field of the copy, so c.param keeps its sign for the next round. The
            // cameras above have no angle of 0, which negation would leave as it was.
            double& angle = which == 0 ? wrong.yaw : which == 1 ? wrong.pitch : wrong.roll;
            angle = -angle;
            double wrongMad = meanGreyDifference(reproject(frame, wrong, panoW, panoH), truth);
            EXPECT_GT(wrongMad, 10.0) << c.name << " angle " << which;
        }
    }
}

// After turning a rig by a yaw, each optical axis lies that much further right in the panorama.
TEST(ReprojectTransform, RigTurnedByYawMovesEveryAxis)
{
    const int panoW = 2048, panoH = 1024;
    const double turn = 20.0;
    for (const synth::Rig& rig : {synth::fourCircularFisheyes(), synth::sixFullFrameFisheyes(),
                                  synth::fourFullFrameFisheyes(), synth::twoBackToBackFisheyes()})
    {
        std::vector<PhotoParam> turned = rig.cameras;
        // The turn is passed in radians, while the angles in PhotoParam are in degrees.
        rotatePhotoParams(turned, turn * kPi / 180.0, 0, 0);
        for (size_t i = 0; i < turned.size(); ++i)
        {
            const PhotoParam& before = rig.cameras[i];
            // A turn about the vertical axis adds to the yaw and leaves the pitch alone. Roll is
            // left out because it turns the picture about the optical axis without moving that
            // axis.
            double yaw = (before.yaw + turn) * kPi / 180, pitch = before.pitch * kPi / 180;
            double col, row;
            synth::panoPosition(synth::direction(yaw, pitch), panoW, panoH, col, row);

            ReprojectTransform t;
            ASSERT_TRUE(getReprojectTransform(t, turned[i], panoW, panoH, rig.frameWidth, rig.frameHeight));
            double sx, sy;
            dstToSrcPoint(t, sx, sy, col, row);
            // The optical axis must land on the middle of the lens image. srcCentreX counts from
            // the frame's edge, hence the half pixel: a centre of 640 is position 639.5.
            EXPECT_NEAR(sx, t.srcCentreX - 0.5, 1e-6) << rig.name << " camera " << i;
            EXPECT_NEAR(sy, t.srcCentreY - 0.5, 1e-6) << rig.name << " camera " << i;
        }
    }
}
