/*
 * Checks two things that work together: turning pointer drags over a panorama view into a
 * rotation, and resampling an equirectangular image by such a rotation. A pose takes init, then
 * press, then move, which returns the current matrix, and release, which commits the drag and
 * returns its angles. One test feeds the matrix from a drag straight into the image mapping, so
 * both sides must agree on direction and scale. The rest check angle conversion, rounding, border
 * handling and rejected images on their own.
 */
#include "RotateImage.h"

#include "ExpectCvError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

const double kPi = 3.14159265358979;

// The norm runs over all nine elements, so rounding noise passes but a real turn in any element
// fails.
bool isIdentity(const cv::Matx33d& m)
{
    return cv::norm(m - cv::Matx33d::eye()) < 1e-12;
}

// Column index in channel 0, row index in channel 1: a sampled value tells where it came from.
cv::Mat coordinateImage(cv::Size size)
{
    // Coordinates are stored in bytes, so a side longer than 256 would repeat values and make
    // positions ambiguous.
    cv::Mat m(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), 100);
    return m;
}

} // namespace

TEST(AdjustPose, UnusableBeforeInit)
{
    AdjustPose pose;
    pose.press(cv::Point(5, 5));
    EXPECT_TRUE(isIdentity(pose.move(cv::Point(20, 5))));
    EXPECT_EQ(pose.release(), cv::Vec3d(0, 0, 0));
    // A size with a zero or negative side must leave the pose as unusable as before init.
    pose.init(cv::Size(0, 100));
    pose.init(cv::Size(100, -1));
    EXPECT_TRUE(isIdentity(pose.move(cv::Point(20, 5))));
    EXPECT_EQ(pose.release(), cv::Vec3d(0, 0, 0));
}

TEST(AdjustPose, PointsOutsideOrAtThePressPointChangeNothing)
{
    AdjustPose pose;
    pose.init(cv::Size(200, 100));
    pose.press(cv::Point(50, 50));
    const cv::Matx33d r = pose.move(cv::Point(70, 40));
    EXPECT_FALSE(isIdentity(r));
    // Valid columns are 0 to 199, so x = 200 is the first one outside; move then returns the last
    // matrix exactly, hence the comparison with 0.
    EXPECT_EQ(cv::norm(pose.move(cv::Point(200, 40)) - r), 0); // outside the view
    EXPECT_EQ(cv::norm(pose.move(cv::Point(-1, 40)) - r), 0);
    pose.press(cv::Point(300, 10)); // outside: the press point stays (50, 50)
    EXPECT_EQ(cv::norm(pose.move(cv::Point(50, 50)) - r), 0);
}

TEST(AdjustPose, QuarterWidthDragIsAQuarterTurnOfYaw)
{
    AdjustPose pose;
    pose.init(cv::Size(400, 200));
    pose.press(cv::Point(100, 100));
    pose.move(cv::Point(150, 100));
    // The pointer ends 100 columns from the press in a view 400 wide: 100/400 of 2π is π/2. Adding
    // up each move's full distance from the press (50 + 100) would give 3π/4.
    pose.move(cv::Point(200, 100));
    const cv::Vec3d angles = pose.release();
    EXPECT_NEAR(angles[0], kPi / 2, 1e-9);
    EXPECT_NEAR(angles[1], 0, 1e-9);
    EXPECT_NEAR(angles[2], 0, 1e-9);
    // A release without a move since returns the committed angles again.
    EXPECT_NEAR(pose.release()[0], kPi / 2, 1e-9);
}

TEST(AdjustPose, DragsContinueFromAGivenStart)
{
    // A drag after a start rotation equals the same drag after an earlier drag that ended there.
    AdjustPose earlier;
    earlier.init(cv::Size(400, 200));
    earlier.press(cv::Point(100, 80));
    earlier.move(cv::Point(170, 110));
    const cv::Vec3d committed = earlier.release();

    AdjustPose resumed;
    resumed.init(cv::Size(400, 200), rotationMatrix(committed[0], committed[1], committed[2]));
    EXPECT_NEAR(cv::norm(resumed.release() - committed), 0, 1e-12); // no drag: the start itself
    for (AdjustPose* pose : {&earlier, &resumed})
    {
        // One pose carries its rotation over from its own release, the other got it through init;
        // the same drag must end at the same angles.
        pose->press(cv::Point(300, 60));
        pose->move(cv::Point(250, 90));
    }
    EXPECT_NEAR(cv::norm(earlier.release() - resumed.release()), 0, 1e-12);
}

TEST(AdjustPose, PictureFollowsThePointer)
{
    const cv::Size size(256, 128);
    const cv::Mat src = coordinateImage(size);
    AdjustPose pose;
    pose.init(size);
    pose.press(cv::Point(60, 64));
    cv::Mat dst;
    mapBilinearParallel(src, dst, pose.move(cv::Point(60 + size.width / 4, 64)));
    // Dragging right by W/4 shows at column x what the image had at column x - W/4 (±1 px).
    for (int y = 10; y < size.height - 10; y += 7)
        for (int x = 0; x < size.width; x += 5)
        {
            // Adding the width first keeps the remainder non-negative: x = 0 gives (0 - 64 + 256)
            // % 256 = 192.
            const int expected = (x - size.width / 4 + size.width) % size.width;
            const int got = dst.at<cv::Vec3b>(y, x)[0];
            // Distance around the seam: got 255 and expected 0 are 1 apart, not 255.
            const int d = std::min(std::abs(got - expected), size.width - std::abs(got - expected));
            EXPECT_LE(d, 1) << x << ", " << y;
            EXPECT_LE(std::abs(dst.at<cv::Vec3b>(y, x)[1] - y), 1);
        }
}

TEST(RotateImage, AnglesRoundTrip)
{
    // The middle angle stays inside ±π/2, because at the limit the other two can no longer be told
    // apart.
    const double cases[][3] = {{0.3, -0.4, 1.2}, {-2.9, 1.3, -3.0}, {kPi - 1e-6, 0.0, 0.5}, {1.0, -1.5, 0.0}};
    for (auto& c : cases)
    {
        const cv::Vec3d a = rotationMatrixToAngles(rotationMatrix(c[0], c[1], c[2]));
        EXPECT_NEAR(a[0], c[0], 1e-9);
        EXPECT_NEAR(a[1], c[1], 1e-9);
        EXPECT_NEAR(a[2], c[2], 1e-9);
    }
    // An axis this short has no usable direction, so the result is no rotation despite the angle
    // of 1.
    EXPECT_TRUE(isIdentity(axisAngleRotation(cv::Vec3d(1e-6, 0, 0), 1.0)));
    // The target has length 2, yet the unit vector must arrive with length 1: only directions
    // count.
    const cv::Matx33d r = rotationBetweenVectors(cv::Vec3d(1, 0, 0), cv::Vec3d(0, 0, 2));
    const cv::Vec3d carried = r * cv::Vec3d(1, 0, 0);
    EXPECT_NEAR(cv::norm(carried - cv::Vec3d(0, 0, 1)), 0, 1e-12);
}

TEST(RotateImage, IdentityKeepsValuesOrOneLower)
{
    cv::Mat src(64, 128, CV_8UC3);
    cv::RNG(3).fill(src, cv::RNG::UNIFORM, 0, 256);
    cv::Mat dst;
    mapBilinearParallel(src, dst, cv::Matx33d::eye());
    cv::Mat diff = src - dst; // saturating: 0 where dst is higher
    cv::Mat higher = dst - src;
    EXPECT_EQ(cv::countNonZero(higher.reshape(1)), 0);
    double maxDiff;
    cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 1);
}

TEST(RotateImage, ColumnsWrapAndRowsClamp)
{
    const cv::Size size(64, 32);
    cv::Mat src(size, CV_8UC3, cv::Scalar::all(0));
    src.col(size.width - 1).setTo(cv::Scalar::all(200));
    // A yaw of half a pixel: column 0 samples half-way between the last column and column 0.
    const double halfPixel = 0.5 / (size.width * 0.5) * kPi;
    cv::Matx33d turn = rotationMatrix(halfPixel, 0, 0);
    // Probes which way the yaw shifts the sample. Shifted right, column 0 would mix columns 0 and
    // 1, both black, and read 0; shifted left it mixes 200 and 0 to 100.
    if (rotateEquirectPoint(cv::Point2d(0, 10), 32, 16, turn.t()).x > 0)
        turn = rotationMatrix(-halfPixel, 0, 0);
    cv::Mat dst;
    mapBilinearParallel(src, dst, turn);
    EXPECT_NEAR(dst.at<cv::Vec3b>(10, 0)[0], 100, 1);
    // Rows clamp: the top row under the identity reads rows 0 and -1 -> 0.
    cv::Mat rows(size, CV_8UC3, cv::Scalar::all(0));
    rows.row(0).setTo(cv::Scalar::all(90));
    mapBilinearParallel(rows, dst, cv::Matx33d::eye());
    // All other rows are black, so any weight on one of them would pull the value below 90.
    EXPECT_NEAR(dst.at<cv::Vec3b>(0, 5)[0], 90, 1);
}

TEST(RotateImage, BadImagesRaise)
{
    cv::Mat gray(16, 32, CV_8UC1), img(16, 32, CV_8UC3, cv::Scalar::all(1)), dst;
    expectCvError([&] { mapBilinearParallel(gray, dst, cv::Matx33d::eye()); }, cv::Error::StsAssert,
                  "mapBilinearParallel");
    // Source and destination are the same image here, where writing results would overwrite pixels
    // still to be sampled.
    expectCvError([&] { mapBilinearParallel(img, img, cv::Matx33d::eye()); }, cv::Error::StsAssert,
                  "mapBilinearParallel");
}
