#include "Pano.h"

#include "ControlPointFixture.h"

#include "FeatureMatcher.h"
#include "PanoFixtures.h"
#include "PanoStepsFixtures.h"
#include "RecordEquality.h"
#include "SyntheticRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QTextCodec>

namespace
{

// A preview stitch that stops after the step under test.
class StoppingPano : public PreViewPano
{
public:
    using PreViewPano::PreViewPano;
    bool stopAtMatch = false;
    std::vector<ControlPoint> optimised; // what the optimisation step was given

    int Match(QProgressDialog* dialog) override { return stopAtMatch ? -1 : PreViewPano::Match(dialog); }
    int optimize(QProgressDialog*) override
    {
        optimised = workPoints;
        return -1;
    }
};

// A preview stitch that aligns and links its photos but renders nothing.
class LinkingPano : public PreViewPano
{
public:
    using PreViewPano::PreViewPano;
    int render(QProgressDialog*) override { return 0; }
};

ControlPoint point(int first, int second, double x1, double y1, double x2, double y2, bool fromMatcher)
{
    ControlPoint p = testcp::controlPoint(first, second, x1, y1, x2, y2);
    p.fromMatcher = fromMatcher;
    return p;
}

} // namespace

TEST(CropOfCircle, WholePhotoOrTheCircleCutAtTheBorder)
{
    struct Case
    {
        const char* name;
        double cx, cy, r;
        int x, y, width, height;
    };
    const Case cases[] = {
        {"no circle", 100, 100, 0, 0, 0, 4000, 3000},
        {"past the top-left corner", 100, 100, 150, 0, 0, 251, 251},
        {"inside", 2000, 1500, 1000.7, 999, 499, 2002, 2002},
        {"past the bottom-right corner", 3900, 2950, 200, 3700, 2750, 300, 250},
        {"off the photo", -5000, 100, 10, 0, 0, 4000, 3000},
    };
    for (const Case& c : cases)
    {
        const CropRect r = cropOfCircle(circleRecord(4000, 3000, c.cx, c.cy, c.r), 4000, 3000);
        EXPECT_EQ(r.x, c.x) << c.name;
        EXPECT_EQ(r.y, c.y) << c.name;
        EXPECT_EQ(r.width, c.width) << c.name;
        EXPECT_EQ(r.height, c.height) << c.name;
    }
}

TEST(FisheyeDetectionView, ViewAndMatcherMappingsAgree)
{
    const float f = 1000 / static_cast<float>(200 * 2 * 3.1415926 / 360);
    const float points[][2] = {{0, 0}, {120, 0}, {0, -200}, {-300, 250}, {280, 280}, {-5, 400}, {450, -10}};
    for (const auto& p : points)
    {
        const QPointF view = equirectToFisheyePoint(p[0], p[1], f);
        float x = p[0] + 500;
        float y = p[1] + 500;
        photomatch::mapToFisheye(x, y, f, 500, 500);
        EXPECT_NEAR(view.x() + 500, x, 1e-3) << p[0] << " " << p[1];
        EXPECT_NEAR(view.y() + 500, y, 1e-3) << p[0] << " " << p[1];
    }
}

TEST(FisheyeDetectionView, GreySamplingRoundsEachStage)
{
    QImage picture(4, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            picture.setPixel(x, y, qRgb(x == 1 || x == 2 ? 100 : 0, 7, 9)); // only red counts
    EXPECT_EQ(sampleBicubicGrey(picture, 1, 2), 100);
    // t = 0.5: weights (-0.0625, 0.5625, 0.5625, -0.0625): 112.5 rounds up, then the column is flat.
    EXPECT_EQ(sampleBicubicGrey(picture, 1.5f, 1), 113);
    EXPECT_EQ(sampleBicubicGrey(picture, 1.5f, 1.5f), 113);
    // Outside the picture the border repeats.
    EXPECT_EQ(sampleBicubicGrey(picture, 3, 3), 0);
}

TEST(FisheyeDetectionView, KeypointsOfTheViewLandOnTheirFeatures)
{
    // A circular fisheye photo of 180 degrees whose crop is the picture: the view's keypoints,
    // mapped back, lie where the photo shows their direction.
    PhotoParam camera = synth::cameraParam(3, 180, 0, 0, 0);
    camera.cropWidth = 600;
    camera.cropHeight = 600;
    const cv::Mat photo = synth::renderCamera(camera, 600, 600);
    QImage grey(600, 600, QImage::Format_RGB32);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x)
        {
            const cv::Vec3b p = photo.at<cv::Vec3b>(y, x);
            const int v = static_cast<int>(0.587 * p[1] + 0.299 * p[2] + 0.114 * p[0]);
            grey.setPixel(x, y, qRgb(v, v, v));
        }
    unwarpFisheyeForDetection(grey, 180);
    const libsift::KeyPointVector keyPoints = libsift::detectKeyPoints(1, grey, 0, 20, nullptr);
    ASSERT_GT(keyPoints.size(), 50u);

    const float f = 600 / static_cast<float>(180 * 2 * 3.1415926 / 360);
    int within = 0;
    int counted = 0;
    for (const libsift::KeyPointPtr& kp : keyPoints)
    {
        // The view's direction of the keypoint: longitude right, latitude down from the axis.
        const double lon = (kp->preciseX - 300) / f;
        const double lat = (kp->preciseY - 300) / f;
        if (std::hypot(lon, lat) > 1.4)
            continue; // near the rim of the circle
        // The camera looks along the world's forward axis, upright.
        const cv::Vec3d world(std::sin(lon) * std::cos(lat), -std::sin(lat), std::cos(lon) * std::cos(lat));
        double x = 0, y = 0;
        ASSERT_TRUE(synth::projectToCamera(camera, 600, 600, world, x, y));
        float mx = static_cast<float>(kp->preciseX);
        float my = static_cast<float>(kp->preciseY);
        photomatch::mapToFisheye(mx, my, f, 300, 300);
        ++counted;
        within += std::hypot(mx - x, my - y) < 1.0;
    }
    ASSERT_GT(counted, 30);
    RecordProperty("withinOnePixel", std::to_string(within) + " of " + std::to_string(counted));
    EXPECT_GE(within, counted * 9 / 10);
}

TEST_F(PanoTest, DetectionCropsScalesAndStepsTheProgress)
{
    // Four photos: the detector of photo k starts at 5 k.
    for (int k = 0; k < 4; ++k)
        addPhoto(QString("p%1.jpg").arg(k), synth::renderCamera(synth::cameraParam(0, 80, 90 * k, 0, 0), 320, 240, 0, 1),
                 0, 80);
    StoppingPano pano(document, &receiver);
    pano.stopAtMatch = true;
    RecordingDialog progress;
    EXPECT_EQ(pano.stitch(&progress.dialog), -1);
    EXPECT_EQ(progress.values, (std::vector<int>{0, 5, 10, 15}));
    for (const QString& p : document->imagePaths())
        EXPECT_FALSE(document->image(p)->keyPoints().empty());
    EXPECT_EQ(pano.detectInfo.width, 320);
    EXPECT_EQ(pano.detectInfo.scale, 1.0);
    EXPECT_EQ(receiver.delivered(), 0);
}

TEST_F(PanoTest, LargeCropsAreDetectedAtMostOneThousandPixelsWide)
{
    addPhoto("a.jpg", synth::renderCamera(synth::cameraParam(0, 80, 0, 0, 0), 3000, 2000, 0, 1), 0, 80);
    addPhoto("b.jpg", synth::renderCamera(synth::cameraParam(0, 80, 0, 0, 0), 1000, 800, 0, 1), 0, 60);
    StoppingPano pano(document, &receiver);
    pano.cropRects = {CropRect{0, 0, 3000, 2000}, CropRect{0, 0, 1000, 800}};
    pano.detectInfos.resize(2);
    const QStringList paths = document->imagePaths();
    ASSERT_EQ(pano.detect(document->image(paths[0]), nullptr, 10, 0), 0);
    EXPECT_EQ(pano.detectInfo.width, 1024);
    EXPECT_EQ(pano.detectInfo.height, 682);
    EXPECT_DOUBLE_EQ(pano.detectInfo.scale, 1024.0 / 3000);
    ASSERT_EQ(pano.detect(document->image(paths[1]), nullptr, 10, 1), 0);
    EXPECT_EQ(pano.detectInfo.width, 1000);
    EXPECT_EQ(pano.detectInfo.height, 800);
    EXPECT_EQ(pano.detectInfo.scale, 1.0);
    EXPECT_EQ(pano.detectInfo.hfov, 60.0);
    // Each photo keeps its own description.
    EXPECT_EQ(pano.detectInfos[0].width, 1024);
    EXPECT_EQ(pano.detectInfos[1].width, 1000);
}

TEST_F(PanoTest, DocumentPointsMoveIntoCropsAndMatchedPointsBack)
{
    // Drum-fisheye photos whose circles start their crops at (250, 0) and (300, 10).
    const cv::Mat picture(1000, 1500, CV_8UC3, cv::Scalar(90, 120, 150));
    addPhoto("a.jpg", picture, 2, 180, circleRecord(1500, 1000, 750, 500, 500));
    addPhoto("b.jpg", picture, 2, 180, circleRecord(1500, 1000, 790, 500, 490));

    // Without image changes the document's points are the optimiser's, in crop coordinates;
    // points naming photos the project does not have never reach it.
    document->imagesChanged = false;
    document->controlPoints = {point(0, 1, 1200, 900, 400, 300, false), point(0, 5, 1, 1, 1, 1, false)};
    {
        StoppingPano pano(document, &receiver);
        EXPECT_EQ(pano.stitch(nullptr), -1);
        ASSERT_EQ(pano.optimised.size(), 1u);
        EXPECT_EQ(pano.optimised[0].x1, 950);
        EXPECT_EQ(pano.optimised[0].y1, 900);
        EXPECT_EQ(pano.optimised[0].x2, 100);
        EXPECT_EQ(pano.optimised[0].y2, 290);
        EXPECT_EQ(pano.cropRects[0].x, 250);
        EXPECT_EQ(pano.cropRects[1].y, 10);
    }

    // Matching moves the new points back to the photos; user points stay after them and the
    // earlier automatic points go.
    document->imagesChanged = true;
    document->controlPoints = {point(0, 1, 5, 5, 5, 5, true), point(1, 0, 7, 8, 9, 10, false)};
    StoppingPano pano(document, &receiver);
    EXPECT_TRUE(pano.workPoints.empty());
    pano.cropRects = {CropRect{250, 0, 1001, 1000}, CropRect{300, 10, 981, 981}};
    pano.workPoints = {point(0, 1, 10, 20, 30, 40, true)};
    ASSERT_EQ(pano.Match(nullptr), 0);
    const std::vector<ControlPoint> points = document->getControlPoints();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].x1, 260);
    EXPECT_EQ(points[0].y1, 20);
    EXPECT_EQ(points[0].x2, 330);
    EXPECT_EQ(points[0].y2, 50);
    EXPECT_FALSE(points[1].fromMatcher);
    EXPECT_EQ(points[1].x1, 7);
    EXPECT_FALSE(document->imagesChanged);
    EXPECT_EQ(pano.workPoints[0].x1, 10); // the optimiser's copy stays in the crop
}

// Photos with accented names stay linked to their neighbours when the locale's encoding is not
// UTF-8: the alignment's names and the document's lookup of them use one encoding.
TEST_F(PanoTest, LinkedPhotosAreFoundWhateverTheLocaleEncoding)
{
    const cv::Mat picture(150, 200, CV_8UC3, cv::Scalar(90, 120, 150));
    for (const char* name : {"\xc3\xa9t\xc3\xa9 0.jpg", "\xc3\xbc 1.jpg", "Stra\xc3\x9f" "e 2.jpg"})
        addPhoto(QString::fromUtf8(name), picture, 0, 60);
    document->imagesChanged = false;
    for (int k = 0; k < 4; ++k)
    {
        document->controlPoints.push_back(point(0, 1, 150 + k, 20 + 30 * k, 10 + k, 25 + 30 * k, false));
        document->controlPoints.push_back(point(1, 2, 160 + k, 15 + 30 * k, 20 + k, 18 + 30 * k, false));
    }

    QTextCodec* const localeCodec = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    LinkingPano pano(document, &receiver);
    const int result = pano.stitch(nullptr);
    QTextCodec::setCodecForLocale(localeCodec);
    ASSERT_EQ(result, 0);

    const std::vector<std::vector<int>> linked = {{0, 1}, {1, 0, 2}, {2, 1}};
    for (int n = 0; n < 3; ++n)
    {
        std::vector<int> numbers = document->groupImageIndices(n);
        ASSERT_FALSE(numbers.empty()) << n;
        EXPECT_EQ(numbers.front(), n);
        std::sort(numbers.begin() + 1, numbers.end());
        EXPECT_EQ(numbers, linked[static_cast<size_t>(n)]) << n;
    }
}

// A stitch that matches the same photos anew gives the same points, whenever it runs: the
// matcher's fits are seeded with the stitcher's fixed seed, never with the clock.
TEST_F(PanoTest, MatchingTheSamePhotosAnewGivesTheSamePoints)
{
    for (int k = 0; k < 3; ++k)
    {
        const PhotoParam camera = synth::cameraParam(0, 90, 50.0 * k, k == 1 ? 4 : 0, k == 2 ? -3 : 0);
        addPhoto(QString("p%1.jpg").arg(k), synth::renderCamera(camera, 480, 360), 0, 90);
    }
    std::vector<ControlPoint> first;
    for (int run = 0; run < 2; ++run)
    {
        document->imagesChanged = true;
        StoppingPano pano(document, &receiver);
        EXPECT_EQ(pano.matchSeed, kDefaultMatchSeed) << "run " << run;
        EXPECT_EQ(pano.stitch(nullptr), -1); // stops after the matching
        const std::vector<ControlPoint> points = document->getControlPoints();
        ASSERT_GE(points.size(), 12u) << "run " << run;
        if (run == 0)
        {
            first = points;
            continue;
        }
        ASSERT_EQ(points.size(), first.size());
        for (size_t i = 0; i < points.size(); ++i)
            EXPECT_TRUE(testrecords::samePoint(points[i], first[i])) << "point " << i;
    }
}
