/*
 * Tests the synthetic rig renderer against its stated conventions. Rays and projections are
 * checked as inverses of each other, then pinned to hand-computed angles and pixel positions, so
 * that an error shared by both directions cannot pass unnoticed. The scene tests look at texture,
 * the seam, repeatability and motion; the mask and rig tests count pixels and directions instead
 * of comparing stored images. The cases share no state and can run in any order.
 */
#include "SyntheticRig.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;

double angleBetween(const cv::Vec3d& a, const cv::Vec3d& b)
{
    // Rounding can push the cosine of two nearly equal directions just past 1, where acos gives
    // NaN; the clamp keeps the result a number.
    return std::acos(std::clamp(a.dot(b) / (cv::norm(a) * cv::norm(b)), -1.0, 1.0));
}
} // namespace

TEST(SyntheticRig, RayAndProjectionAreInverseForEveryLensType)
{
    // The crop moves the optical centre to (30 + 150 − 0.5, 10 + 150 − 0.5) = (179.5, 159.5), away
    // from the frame centre (189.5, 159.5). With the corrections nonzero as well, projectToCamera
    // has to undo each step that cameraRay applies.
    PhotoParam distorted = synth::cameraParam(3, 190, 40, -25, 15);
    distorted.cropX = 30;
    distorted.cropY = 10;
    distorted.cropWidth = 300;
    distorted.cropHeight = 300;
    distorted.alpha = 0.01;
    distorted.beta = -0.04;
    distorted.gamma = 0.02;
    distorted.shiftX = 3;
    distorted.shiftY = -2;
    distorted.shearX = 1.5;
    distorted.shearY = -1;
    const PhotoParam params[] = {synth::cameraParam(0, 90, 10, 5, -20),
                                 synth::cameraParam(1, 150, -100, 30, 60),
                                 synth::cameraParam(2, 180, 170, -5, 3), distorted};
    // The steps 37 and 41 spread the samples unevenly over the 380 × 320 frame, so they do not
    // line up with its axes of symmetry.
    for (const PhotoParam& p : params)
        for (double y = 20; y < 320; y += 37)
            for (double x = 20; x < 360; x += 41)
            {
                cv::Vec3d dir;
                // Positions outside the lens image have no ray to project back. Those that do have
                // one must be seen by the same camera, hence the ASSERT below.
                if (!synth::cameraRay(p, 380, 320, x, y, dir))
                    continue;
                double px, py;
                ASSERT_TRUE(synth::projectToCamera(p, 380, 320, dir, px, py))
                    << p.imageType << " " << x << " " << y;
                EXPECT_NEAR(px, x, 1e-6);
                EXPECT_NEAR(py, y, 1e-6);
            }
}

TEST(SyntheticRig, OrientationConventions)
{
    // The optical centre looks along direction(yaw, pitch).
    PhotoParam p = synth::cameraParam(1, 120, 30, 10, 0);
    cv::Vec3d axis;
    // (159.5, 119.5) is the centre of a 320 × 240 frame, since pixel centres lie at whole numbers:
    // 320/2 − 0.5 and 240/2 − 0.5.
    ASSERT_TRUE(synth::cameraRay(p, 320, 240, 159.5, 119.5, axis));
    EXPECT_LT(angleBetween(axis, synth::direction(30 * kPi / 180, 10 * kPi / 180)), 1e-12);
    // Positive yaw lands right of the panorama centre, positive pitch above it.
    double col, row;
    synth::panoPosition(axis, 360, 180, col, row);
    // A panorama 360 wide has one pixel per degree, so the camera angles can be read directly as
    // column and row offsets from the centre (179.5, 89.5).
    EXPECT_NEAR(col, 179.5 + 30, 1e-9);
    EXPECT_NEAR(row, 89.5 - 10, 1e-9);

    // Positive roll turns the camera clockwise, the scene anticlockwise in the frame: a point
    // right of the axis appears above the centre after a quarter turn.
    p = synth::cameraParam(1, 120, 0, 0, 90);
    double x, y;
    ASSERT_TRUE(synth::projectToCamera(p, 320, 240, synth::direction(0.2, 0), x, y));
    EXPECT_NEAR(x, 159.5, 1e-9);
    // At 320 pixels for 120 degrees f is about 152.8 pixels per radian, so 0.2 radians lie about
    // 30.6 pixels above the centre; the limit of 10 only settles the direction of the turn.
    EXPECT_LT(y, 119.5 - 10);

    // Equidistant fisheye: 30 degrees off the axis lies at f · 30°, f = width / hfov.
    p = synth::cameraParam(1, 120, 0, 0, 0);
    ASSERT_TRUE(synth::projectToCamera(p, 320, 240, synth::direction(kPi / 6, 0), x, y));
    // 320 pixels / 120 degrees · 30 degrees = 80 pixels.
    EXPECT_NEAR(x, 159.5 + 80, 1e-9);
    // Rectilinear: tan.
    p = synth::cameraParam(0, 90, 0, 0, 0);
    ASSERT_TRUE(synth::projectToCamera(p, 320, 240, synth::direction(kPi / 8, 0), x, y));
    // Here f = 320 / (2 · tan 45°) = 160, so 22.5 degrees lie about 66.3 pixels from the centre.
    EXPECT_NEAR(x, 159.5 + 160 * std::tan(kPi / 8), 1e-9);
    // A direction straight behind a rectilinear camera has to be refused, because the tangent
    // formula alone would place it on the optical centre.
    EXPECT_FALSE(synth::projectToCamera(p, 320, 240, synth::direction(kPi, 0), x, y));
}

TEST(SyntheticRig, PanoramaPositionsAndDirectionsAgree)
{
    // The rows stop short of the poles, where longitude is undefined and the column could not come
    // back.
    for (double row : {0.0, 10.5, 255.5, 500.0})
        for (double col : {0.0, 300.25, 1023.0})
        {
            double c, r;
            synth::panoPosition(synth::panoDirection(col, row, 1024, 512), 1024, 512, c, r);
            EXPECT_NEAR(c, col, 1e-9);
            EXPECT_NEAR(r, row, 1e-9);
        }
    // The left edge of column 0 is longitude −π; the top edge of row 0 the zenith.
    cv::Vec3d left = synth::panoDirection(-0.5, 255.5, 1024, 512);
    // Column −0.5 gives (−0.5 − 511.5) · 2π / 1024 = −π, straight backwards, so the right
    // component is 0 and the forward one −1.
    EXPECT_NEAR(left[0], 0, 1e-12);
    EXPECT_NEAR(left[2], -1, 1e-12);
    // Row −0.5 gives 256 · 2π / 1024 = π/2. There the column no longer matters, so 100 is
    // arbitrary.
    EXPECT_NEAR(synth::panoDirection(100, -0.5, 1024, 512)[1], 1.0, 1e-12);
}

TEST(SyntheticRig, SceneIsTexturedSeamlessAndDeterministic)
{
    cv::Mat pano = synth::renderEquirect(256, 128);
    ASSERT_EQ(pano.type(), CV_8UC3);
    cv::Mat grey;
    cv::cvtColor(pano, grey, cv::COLOR_BGR2GRAY);
    cv::Scalar mean, stddev;
    cv::meanStdDev(grey, mean, stddev);
    // A flat, black or blown-out scene would let image comparisons elsewhere succeed without
    // proving anything; these limits demand contrast and a medium brightness.
    EXPECT_GT(stddev[0], 25.0);
    EXPECT_GT(mean[0], 60.0);
    EXPECT_LT(mean[0], 190.0);
    // Local detail: neighbouring pixels differ noticeably on average.
    cv::Mat dx;
    cv::absdiff(grey.colRange(1, grey.cols), grey.colRange(0, grey.cols - 1), dx);
    EXPECT_GT(cv::mean(dx)[0], 2.0);
    // Across the left/right seam the scene continues like anywhere else.
    cv::Mat seam;
    cv::absdiff(grey.col(0), grey.col(grey.cols - 1), seam);
    // The first and last columns are neighbours on the sphere, so their difference may exceed the
    // ordinary neighbour difference only by a modest factor.
    EXPECT_LT(cv::mean(seam)[0], 3.0 * cv::mean(dx)[0]);
    cv::Mat again = synth::renderEquirect(256, 128);
    EXPECT_EQ(cv::norm(pano, again, cv::NORM_INF), 0.0);
}

TEST(SyntheticRig, SceneTurnsWithTime)
{
    // Exact equality is intended: time 0 has to be the still scene without even a rounding error.
    EXPECT_EQ(cv::norm(cv::Mat(synth::sceneTurn(0)), cv::Mat(cv::Matx33d::eye())), 0.0);
    cv::Vec3d d = synth::direction(0.3, -0.2);
    for (double t : {0.5, 3.0, 10.0})
    {
        cv::Vec3d moved = synth::sceneColour(d, t);
        // Turning the direction and asking for the still scene must give the same colour as asking
        // at time t, which fixes the sense of the rotation.
        cv::Vec3d still = synth::sceneColour(synth::sceneTurn(t) * d, 0.0);
        EXPECT_LT(cv::norm(moved - still), 1e-9);
        // Slow: a few degrees per frame at most at 30 frames per second.
        double step = angleBetween(synth::sceneTurn(t) * d, synth::sceneTurn(t + 1.0 / 30) * d);
        EXPECT_GT(step, 0.0);
        EXPECT_LT(step, 2.0 * kPi / 180);
    }
}

TEST(SyntheticRig, CircularFisheyeIsBlackOutsideItsLensImage)
{
    // At half scale the crop is 132 pixels wide, so the inscribed circle has radius 66 and an area
    // of about 13685 pixels.
    synth::Rig rig = synth::fourCircularFisheyes(0.5);
    const PhotoParam& p = rig.cameras[0];
    // One sample per pixel, taken at its centre, is the same test lensMask makes. Averaging
    // several samples would leave rim pixels partly lit outside the mask.
    cv::Mat frame = synth::renderCamera(p, rig.frameWidth, rig.frameHeight, 0.0, 1);
    cv::Mat mask = synth::lensMask(p, rig.frameWidth, rig.frameHeight);
    // Outside the mask: black; inside: the scene.
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::Mat outside = mask == 0;
    EXPECT_EQ(cv::countNonZero(grey & outside), 0);
    EXPECT_GT(cv::mean(grey, mask)[0], 40.0);
    // The lens image is the circle inscribed in the crop.
    double expectedArea = kPi * (p.cropWidth / 2.0) * (p.cropWidth / 2.0);
    EXPECT_NEAR(cv::countNonZero(mask), expectedArea, 0.03 * expectedArea);
    EXPECT_EQ(mask.at<uchar>(0, 0), 0);
    EXPECT_EQ(mask.at<uchar>(p.cropY + p.cropHeight / 2, p.cropX + p.cropWidth / 2), 255);

    // An explicit lens circle takes the place of the inscribed one.
    PhotoParam withCircle = p;
    withCircle.circleX = p.cropX + p.cropWidth / 2;
    withCircle.circleY = p.cropY + p.cropHeight / 2;
    // Half the inscribed radius, 33 instead of 66, leaves a quarter of the area.
    withCircle.circleR = p.cropWidth / 4;
    cv::Mat small = synth::lensMask(withCircle, rig.frameWidth, rig.frameHeight);
    EXPECT_NEAR(cv::countNonZero(small), expectedArea / 4, 0.05 * expectedArea / 4);
}

TEST(SyntheticRig, ReadyMadeRigsCoverTheWholeSphere)
{
    for (const synth::Rig& rig : {synth::fourCircularFisheyes(), synth::sixFullFrameFisheyes(),
                                  synth::fourFullFrameFisheyes(), synth::twoBackToBackFisheyes()})
    {
        ASSERT_FALSE(rig.cameras.empty());
        int uncovered = 0, overlapped = 0, total = 0;
        // 18 latitudes times 36 longitudes give 648 directions for each rig, so more than 32 of
        // them must be seen by at least two cameras.
        for (double lat = -85; lat <= 85; lat += 10)
            for (double lon = -180; lon < 180; lon += 10)
            {
                cv::Vec3d d = synth::direction(lon * kPi / 180, lat * kPi / 180);
                int seen = 0;
                for (const PhotoParam& p : rig.cameras)
                {
                    double x, y;
                    seen += synth::projectToCamera(p, rig.frameWidth, rig.frameHeight, d, x, y) ? 1 : 0;
                }
                uncovered += seen == 0;
                overlapped += seen > 1;
                ++total;
            }
        EXPECT_EQ(uncovered, 0) << rig.name;
        EXPECT_GT(overlapped, total / 20) << rig.name;
    }
    synth::Rig big = synth::fourCircularFisheyes(2.0);
    EXPECT_EQ(big.frameWidth, 800);
    EXPECT_EQ(big.cameras[0].cropWidth, 528);
}
