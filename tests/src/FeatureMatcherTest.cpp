#include "FeatureMatcher.h"

#include "GuiApplication.h"
#include "MatchFixtures.h"
#include "SyntheticRig.h"

#include <QImage>
#include <QProgressBar>
#include <QProgressDialog>

#include <gtest/gtest.h>

#include <cmath>

using namespace matchfixtures;
using libsift::KeyPointPtr;
using libsift::KeyPointVector;

namespace
{

const DetectionInfo kFlat{0, 1000, 800, 68.0, 1.0};

// A rotation and scaling about the picture centre, then a shift.
const cv::Matx33d kTruth(0.95 * std::cos(0.087), -0.95 * std::sin(0.087), 60.0, 0.95 * std::sin(0.087),
                         0.95 * std::cos(0.087), -20.0, 0, 0, 1);

Scene scene(int consistent, int inconsistent, uint64_t seed)
{
    return makeScene(consistent, inconsistent, seed, kTruth, "a.jpg", "b.jpg");
}

struct Result
{
    int returned = -1;
    std::vector<ControlPoint> points;
    std::vector<ControlPoint> outliers;
};

Result match(Scene s, int imageCount = 2, const DetectionInfo& d = kFlat, QProgressDialog* dialog = nullptr)
{
    Result r;
    r.points.resize(2); // replaced
    r.returned = photomatch::matchPhotoKeyPoints(s.names, imageCount, s.keyPoints, d, 20, 40, dialog, r.outliers,
                                                 r.points, 5u);
    EXPECT_TRUE(s.keyPoints.empty());
    return r;
}

// A grey picture for the detector (it reads the red channel).
QImage detectionPicture(const cv::Mat& bgr)
{
    QImage out(bgr.cols, bgr.rows, QImage::Format_RGB32);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
        {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            const int v = static_cast<int>(0.587 * p[1] + 0.299 * p[2] + 0.114 * p[0]);
            out.setPixel(x, y, qRgb(v, v, v));
        }
    return out;
}

} // namespace

TEST(MatchPhotoKeyPoints, RealFeaturesOfTwoViewsFollowTheirHomography)
{
    // Two rectilinear views from one point are related by a homography; the renderer's own
    // camera model says where each point of the first view lies in the second.
    const PhotoParam a = synth::cameraParam(0, 70, 0, 0, 0);
    const PhotoParam b = synth::cameraParam(0, 70, 25, 3, 2);
    KeyPointVector keyPoints = libsift::detectKeyPoints(1, detectionPicture(synth::renderCamera(a, 640, 480)), 0, 20,
                                                        nullptr);
    const size_t firstCount = keyPoints.size();
    const KeyPointVector second =
        libsift::detectKeyPoints(1, detectionPicture(synth::renderCamera(b, 640, 480)), 0, 20, nullptr);
    keyPoints.insert(keyPoints.end(), second.begin(), second.end());
    std::vector<std::string> names;
    for (size_t i = 0; i < keyPoints.size(); ++i)
    {
        keyPoints[i]->imageIndex = i < firstCount ? 0 : 1;
        names.push_back(i < firstCount ? "a.jpg" : "b.jpg");
    }
    std::vector<ControlPoint> points;
    std::vector<ControlPoint> outliers;
    ASSERT_EQ(photomatch::matchPhotoKeyPoints(names, 2, keyPoints, DetectionInfo{0, 640, 480, 70, 1.0}, 20, 40,
                                              nullptr, outliers, points, 1u),
              1);
    ASSERT_GE(points.size(), 6u);
    for (const ControlPoint& p : points)
    {
        cv::Vec3d ray;
        ASSERT_TRUE(synth::cameraRay(a, 640, 480, p.x1, p.y1, ray));
        double x = 0, y = 0;
        ASSERT_TRUE(synth::projectToCamera(b, 640, 480, ray, x, y));
        EXPECT_LT(std::hypot(x - p.x2, y - p.y2), 4.0) << p.x1 << " " << p.y1;
    }
}

TEST(MatchPhotoKeyPoints, PairStageKeepsTheBestThirtyAndTheOutliersBesideThem)
{
    // 80 inliers: exactly the 30 of smallest distance ratio, in that order, and no outliers.
    const Scene many = scene(80, 0, 21);
    const std::vector<int> order = featuresByDistinctiveness(many, 80);
    ASSERT_EQ(order.size(), 80u);
    Result r = match(many);
    EXPECT_EQ(r.returned, 1);
    ASSERT_EQ(r.points.size(), 30u);
    EXPECT_TRUE(r.outliers.empty());
    for (size_t i = 0; i < r.points.size(); ++i)
    {
        const ControlPoint& p = r.points[i];
        EXPECT_EQ(p.x1, many.keyPoints[order[i]]->preciseX) << i;
        EXPECT_EQ(p.y1, many.keyPoints[order[i]]->preciseY) << i;
        EXPECT_EQ(p.x2, many.keyPoints[80 + order[i]]->preciseX) << i;
        EXPECT_EQ(p.firstImage, 0);
        EXPECT_EQ(p.secondImage, 1);
        EXPECT_TRUE(p.fromMatcher);
        EXPECT_EQ(p.mode, 0);
        EXPECT_EQ(p.error, 0.0);
    }

    // 20 inliers and 15 outliers: 20 points, and 10 outliers fill the pair's 30.
    r = match(scene(20, 15, 22));
    EXPECT_EQ(r.points.size(), 20u);
    ASSERT_EQ(r.outliers.size(), 10u);
    for (const ControlPoint& p : r.outliers)
    {
        const cv::Point2d truth = apply(kTruth, p.x1, p.y1);
        EXPECT_GT(std::hypot(truth.x - p.x2, truth.y - p.y2), 4.0);
    }

    struct Case
    {
        const char* name;
        int consistent, inconsistent;
        size_t points;
    };
    const Case cases[] = {
        {"five matches", 5, 0, 0},
        {"six matches, six inliers", 6, 0, 6},
        {"six matches, no model", 0, 6, 0},
    };
    for (const Case& c : cases)
    {
        r = match(scene(c.consistent, c.inconsistent, 30 + c.consistent));
        EXPECT_EQ(r.returned, 1) << c.name;
        EXPECT_EQ(r.points.size(), c.points) << c.name;
    }
}

TEST(MatchPhotoKeyPoints, WhichNeighboursBecomeMatches)
{
    // Nearest neighbours within the keypoint's own photo give nothing.
    Scene own = scene(20, 0, 40);
    for (const KeyPointPtr& kp : own.keyPoints)
        kp->imageIndex = 0;
    EXPECT_TRUE(match(own).points.empty());

    // One feature in three photos, the third copy closest to the second: photo 0 matches both
    // (two about equally close neighbours), photo 1 matches photo 2 and photo 0 again; that
    // second find of the 0-1 correspondence is dropped.
    cv::RNG rng(41);
    Scene three;
    const int count = 30;
    std::vector<Descriptor> d1;
    std::vector<Descriptor> d2;
    std::vector<cv::Point2d> positions;
    for (int f = 0; f < count; ++f)
    {
        // Squared distances 0.01 from the first to the second copy, 0.006 from the second to
        // the third, 0.016 from the first to the third.
        const Descriptor d0 = randomDescriptor(rng);
        Descriptor a = d0;
        a[(2 * f) % 128] += 0.1;
        Descriptor b = a;
        b[(2 * f + 1) % 128] += std::sqrt(0.006);
        positions.emplace_back(rng.uniform(50.0, 950.0), rng.uniform(50.0, 750.0));
        three.keyPoints.push_back(makeKeyPoint(0, positions[f].x, positions[f].y, d0));
        d1.push_back(a);
        d2.push_back(b);
    }
    for (int image = 1; image <= 2; ++image)
        for (int f = 0; f < count; ++f)
        {
            const cv::Point2d q = apply(kTruth, positions[f].x + image, positions[f].y);
            three.keyPoints.push_back(makeKeyPoint(image, q.x, q.y, image == 1 ? d1[f] : d2[f]));
        }
    three.names.assign(three.keyPoints.size(), "p.jpg");
    const Result r = match(three, 3);
    int pairs[3][3] = {};
    for (const ControlPoint& p : r.points)
        ++pairs[p.firstImage][p.secondImage];
    EXPECT_EQ(pairs[0][1], 30);
    EXPECT_EQ(pairs[0][2], 30);
    EXPECT_EQ(pairs[1][2], 30);
    EXPECT_EQ(pairs[1][0], 0);
    EXPECT_EQ(r.points.size(), 90u);
}

TEST(MatchPhotoKeyPoints, EmptyAndSinglePhotoRuns)
{
    Result r = match(Scene{});
    EXPECT_EQ(r.returned, 0);
    EXPECT_TRUE(r.points.empty());

    // One photo: nothing to pair; the count of the first pair is printed as 0.
    Scene one = scene(10, 0, 50);
    one.keyPoints.resize(10);
    one.names.resize(10);
    testing::internal::CaptureStdout();
    r = match(one, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n");
    EXPECT_EQ(r.returned, 1);
    EXPECT_TRUE(r.points.empty());

    testing::internal::CaptureStdout();
    match(scene(12, 0, 51));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "12\n");
}

TEST(MatchPhotoKeyPoints, ProgressRunsThroughSearchAndPairStage)
{
    guiApplication();
    QProgressDialog dialog("Matching", "Cancel", 0, 100);
    std::vector<int> values;
    QObject::connect(dialog.findChild<QProgressBar*>(), &QProgressBar::valueChanged,
                     [&values](int v) { values.push_back(v); });
    match(scene(50, 0, 60), 2, kFlat, &dialog);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 20 + 15 * 25 / 100);
    EXPECT_NE(std::find(values.begin(), values.end(), 35), values.end());
    EXPECT_EQ(values.back(), 40);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // The pair stage rounds: the first of four cells moves 35 to 36 (35 + 1.25).
    const auto at35 = std::find(values.begin(), values.end(), 35);
    ASSERT_NE(at35 + 1, values.end());
    EXPECT_EQ(*(at35 + 1), 36);
}

TEST(MatchPhotoKeyPoints, CancelledSearchKeepsWhatWasFound)
{
    guiApplication();
    QProgressDialog dialog("Matching", "Cancel", 0, 100);
    dialog.cancel();
    const Result r = match(scene(28, 0, 61), 2, kFlat, &dialog);
    EXPECT_EQ(r.returned, 1);
    EXPECT_EQ(r.points.size(), 24u); // the search stops before the 25th keypoint
}

TEST(RescalePhotoControlPoints, FisheyeViewAndScale)
{
    struct Case
    {
        const char* name;
        int lensType;
        double x, y, scale;
        double expectedX, expectedY;
    };
    const Case cases[] = {
        {"circular fisheye centre stays", 3, 500, 400, 1.0, 500, 400},
        {"circular fisheye centre, scale 0.5", 3, 500, 400, 0.5, 1000, 800},
        // On the horizon the view's longitude is the fisheye's angle from the axis.
        {"circular fisheye horizon", 3, 700, 400, 1.0, 700, 400},
        {"normal lens, scale 0.5", 0, 123.5, 77.25, 0.5, 247, 154.5},
        {"drum fisheye, scale 0.25", 2, 500, 400, 0.25, 2000, 1600},
    };
    for (const Case& c : cases)
    {
        ControlPoint p;
        p.x1 = p.x2 = c.x;
        p.y1 = p.y2 = c.y;
        std::vector<ControlPoint> points{p};
        photomatch::rescaleControlPoints(points, c.lensType, 180, 1000, 800, c.scale);
        EXPECT_NEAR(points[0].x1, c.expectedX, 1e-3) << c.name;
        EXPECT_NEAR(points[0].y1, c.expectedY, 1e-3) << c.name;
        EXPECT_NEAR(points[0].x2, c.expectedX, 1e-3) << c.name;
        EXPECT_NEAR(points[0].y2, c.expectedY, 1e-3) << c.name;
    }

    // Off the horizon the point moves towards the fisheye's centre line.
    ControlPoint p;
    p.x1 = p.x2 = 700;
    p.y1 = p.y2 = 600;
    std::vector<ControlPoint> points{p};
    photomatch::rescaleControlPoints(points, 3, 180, 1000, 800, 1.0);
    EXPECT_LT(points[0].x1, 700);
    EXPECT_GT(points[0].y1, 400);
}

TEST(MatchPhotoKeyPoints, EachPhotoMapsBackWithItsOwnScale)
{
    // The crops differ: photo 0 was detected at half size, photo 1 at a quarter.
    Scene s = scene(30, 0, 70);
    const double scales[2] = {0.5, 0.25};
    std::vector<cv::Point2d> truth;
    for (const KeyPointPtr& kp : s.keyPoints)
    {
        truth.emplace_back(kp->preciseX, kp->preciseY);
        kp->x = static_cast<float>(kp->preciseX * scales[kp->imageIndex]);
        kp->y = static_cast<float>(kp->preciseY * scales[kp->imageIndex]);
        kp->preciseX = kp->x;
        kp->preciseY = kp->y;
    }
    std::vector<DetectionInfo> detections(2, kFlat);
    detections[0].scale = 0.5;
    detections[1].scale = 0.25;
    std::vector<ControlPoint> points;
    std::vector<ControlPoint> outliers;
    ASSERT_EQ(photomatch::matchPhotoKeyPoints(s.names, 2, s.keyPoints, detections, 20, 40, nullptr, outliers, points,
                                              3u),
              1);
    ASSERT_EQ(points.size(), 30u);
    for (const ControlPoint& p : points)
    {
        // The feature is the one whose first keypoint lies at the mapped-back point.
        double best = 1e9;
        int feature = -1;
        for (int f = 0; f < 30; ++f)
        {
            const double d = std::hypot(truth[f].x - p.x1, truth[f].y - p.y1);
            if (d < best)
            {
                best = d;
                feature = f;
            }
        }
        EXPECT_LT(best, 1.0);
        EXPECT_LT(std::hypot(truth[30 + feature].x - p.x2, truth[30 + feature].y - p.y2), 1.0);
    }
}
