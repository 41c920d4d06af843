#include "LensCircleDetector.h"
#include "SyntheticRig.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QImage>
#include <QPainter>

#include <cmath>

namespace
{

// A packed RGB frame: black with a filled grey disc.
std::vector<unsigned char> discFrame(int width, int height, cv::Point centre, int radius, int grey = 255)
{
    cv::Mat frame = cv::Mat::zeros(height, width, CV_8UC3);
    cv::circle(frame, centre, radius, cv::Scalar::all(grey), cv::FILLED, cv::LINE_8);
    return std::vector<unsigned char>(frame.data, frame.data + frame.total() * 3);
}

// Bright everywhere but for single dark pixels at the ends of every sampled row and column, so
// that each sampled row and column gives one edge point from each end: 2 × (rows + columns).
cv::Mat edgeGrid(int width, int height)
{
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar::all(255));
    for (int y = 0; y < height; y += 10)
        frame.at<cv::Vec3b>(y, 0) = frame.at<cv::Vec3b>(y, width - 1) = cv::Vec3b(0, 0, 0);
    for (int x = 0; x < width; x += 10)
        frame.at<cv::Vec3b>(0, x) = frame.at<cv::Vec3b>(height - 1, x) = cv::Vec3b(0, 0, 0);
    return frame;
}

} // namespace

TEST(LensCircleDetector, FindsADiscInAFullHdFrame)
{
    const std::vector<unsigned char> frame = discFrame(1920, 1080, {960, 540}, 400);
    LensCircleDetector detector(1920, 1080);
    detector.detect(frame.data(), 24);
    EXPECT_NEAR(detector.centre().x(), 960, 1);
    EXPECT_NEAR(detector.centre().y(), 540, 1);
    EXPECT_NEAR(detector.radius(), 400, 1);
    EXPECT_EQ(detector.radius(), std::floor(detector.radius()));
    EXPECT_EQ(detector.left(), static_cast<int>(detector.centre().x() - detector.radius() + 0.5));
    EXPECT_EQ(detector.bottom(), static_cast<int>(detector.centre().y() + detector.radius() + 0.5));
    EXPECT_LE(detector.edgePoints().size(), 80u);
}

TEST(LensCircleDetector, FindsADiscInAPaddedImageThroughPackedRows)
{
    QImage image(1001, 801, QImage::Format_RGB888);
    ASSERT_GT(image.bytesPerLine(), 3 * image.width()); // rows are padded
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(230, 210, 190));
        painter.drawEllipse(QPointF(480.5, 420.5), 330, 330);
    }
    const std::vector<unsigned char> packed = packRgb888Rows(image);
    ASSERT_EQ(packed.size(), 1001u * 801u * 3u);
    LensCircleDetector detector(image.width(), image.height());
    detector.detect(packed.data(), 24);
    EXPECT_NEAR(detector.centre().x(), 480, 1);
    EXPECT_NEAR(detector.centre().y(), 420, 1);
    EXPECT_NEAR(detector.radius(), 330, 1);
}

TEST(LensCircleDetector, EdgeRuleWeighsTheStepByTheInnerLuminance)
{
    // Grey g has luminance 100 × g. With threshold 24 a step counts when it exceeds
    // (inner / 20000 + 1) × 530.
    struct Case
    {
        int outer, inner;
        bool edge;
    } cases[] = {{0, 6, true}, {0, 5, false}, {200, 205, false}, {200, 211, true}, {0, 255, true}};
    for (const Case& c : cases)
    {
        cv::Mat frame(100, 100, CV_8UC3, cv::Scalar::all(c.outer));
        frame(cv::Rect(20, 20, 60, 60)).setTo(cv::Scalar::all(c.inner));
        LensCircleDetector detector(100, 100);
        detector.findEdgePoints(frame.data, 24);
        EXPECT_EQ(!detector.edgePoints().empty(), c.edge) << c.outer << " -> " << c.inner;
    }
    // Edge points are the first inner pixels: rows 20 .. 70 from both sides, then the columns.
    cv::Mat frame = cv::Mat::zeros(100, 100, CV_8UC3);
    frame(cv::Rect(20, 20, 60, 60)).setTo(cv::Scalar::all(255));
    LensCircleDetector detector(100, 100);
    detector.findEdgePoints(frame.data, 24);
    ASSERT_EQ(detector.edgePoints().size(), 24u);
    EXPECT_EQ(detector.edgePoints()[0], QPoint(20, 20));
    EXPECT_EQ(detector.edgePoints()[1], QPoint(79, 20));
    EXPECT_EQ(detector.edgePoints()[12], QPoint(20, 20));
    EXPECT_EQ(detector.edgePoints()[13], QPoint(20, 79));
}

TEST(LensCircleDetector, EachPassDropsTwoPercentOfThePointsRoundedDown)
{
    const cv::Mat grid = edgeGrid(1500, 1000);
    LensCircleDetector detector(1500, 1000);
    detector.findEdgePoints(grid.data, 24);
    ASSERT_EQ(detector.edgePoints().size(), 500u);
    for (size_t expected : {490u, 481u, 472u, 463u})
    {
        detector.fitCircle(2);
        EXPECT_EQ(detector.edgePoints().size(), expected);
    }

    cv::Mat odd = edgeGrid(300, 200);
    odd.at<cv::Vec3b>(100, 299) = cv::Vec3b(255, 255, 255); // row 100 loses its right point
    LensCircleDetector small(300, 200);
    small.findEdgePoints(odd.data, 24);
    ASSERT_EQ(small.edgePoints().size(), 99u);
    small.fitCircle(2);
    EXPECT_EQ(small.edgePoints().size(), 98u);
}

TEST(LensCircleDetector, FewPointsStillGiveACircleOrNone)
{
    // About 50 edge points: no trimming, one fit.
    const std::vector<unsigned char> small = discFrame(640, 480, {300, 250}, 62);
    LensCircleDetector detector(640, 480);
    detector.detect(small.data(), 24);
    ASSERT_GE(detector.edgePoints().size(), 40u);
    ASSERT_LE(detector.edgePoints().size(), 80u);
    EXPECT_NEAR(detector.centre().x(), 300, 1);
    EXPECT_NEAR(detector.centre().y(), 250, 1);
    EXPECT_NEAR(detector.radius(), 62, 1.5);

    const std::vector<unsigned char> black(640 * 480 * 3, 0);
    LensCircleDetector none(640, 480);
    none.detect(black.data(), 24);
    EXPECT_EQ(none.radius(), 0);
    EXPECT_EQ(none.centre(), QPoint(320, 240));
}

TEST(LensCircleDetector, PointsOnLinesKeepTheCentreInsideTheFrame)
{
    // A bright band across the frame: edge points on two parallel lines, whose best "circle" lies
    // ever further away.
    cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);
    frame(cv::Rect(0, 400, 1920, 280)).setTo(cv::Scalar::all(255));
    LensCircleDetector detector(1920, 1080);
    detector.detect(frame.data, 24);
    EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(detector.centre()));
    EXPECT_GT(detector.radius(), 0);
}

TEST(LensCircleDetector, StepsRunFromAGivenCentreAsDetectDoes)
{
    // The steps by hand, from the frame's centre, reach the circle detect finds.
    const std::vector<unsigned char> frame = discFrame(1200, 900, {640, 430}, 380);
    LensCircleDetector whole(1200, 900);
    whole.detect(frame.data(), 24);

    LensCircleDetector steps(1200, 900);
    steps.setCentre(QPoint(600, 450));
    steps.findEdgePoints(frame.data(), 24);
    ASSERT_GT(steps.edgePoints().size(), 80u);
    while (steps.edgePoints().size() > 80u)
        steps.fitCircle(2);
    EXPECT_EQ(steps.centre(), whole.centre());
    EXPECT_EQ(steps.radius(), whole.radius());
    EXPECT_NEAR(steps.radius(), 380, 1);
}

TEST(LensCircleDetector, TheCircleStopsInsideASoftRim)
{
    // A circular fisheye's picture whose image circle (radius 345.6, a 691.2-pixel circle) fades
    // out over its last pixels: the circle found must stop inside that rim, where the picture is
    // whole, and only just inside it. Rims of one pixel (plain anti-aliasing) to five.
    const int side = 720;
    const double centre = side / 2 - 0.5, radius = 345.6;
    const cv::Mat rendered = synth::renderCamera(synth::cameraParam(3, 190, 0, 0, 0), side, side, 0.0, 2);
    for (double rim : {1.0, 2.5, 4.0, 5.0})
    {
        cv::Mat frame = rendered.clone();
        synth::softenLensRim(frame, centre, centre, radius, rim);
        cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
        LensCircleDetector detector(side, side);
        detector.detect(frame.data, 24);
        EXPECT_NEAR(detector.centre().x(), centre, 1) << rim;
        EXPECT_NEAR(detector.centre().y(), centre, 1) << rim;
        EXPECT_LE(detector.radius(), radius - rim) << rim;
        EXPECT_GE(detector.radius(), radius - rim - 2) << rim;
    }
}
