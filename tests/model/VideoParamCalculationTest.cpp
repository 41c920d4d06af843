#include "VideoParamCalculation.h"

#include "GuiApplication.h"
#include "RecordEquality.h"
#include "RigVideoFixture.h"
#include "ZReproject.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProgressDialog>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include <unistd.h>

namespace
{

constexpr double kDeg = M_PI / 180.0;

std::string scratchDirectory()
{
    QDir().mkpath(SPH_TEST_TMP);
    return SPH_TEST_TMP;
}

CPointVector sentinelPoints()
{
    ControlPoint cp;
    cp.firstImage = 7;
    cp.x1 = 12.5;
    return CPointVector(2, cp);
}

bool samePoints(const CPointVector& a, const CPointVector& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i].firstImage != b[i].firstImage || a[i].x1 != b[i].x1)
            return false;
    }
    return true;
}

bool sameRecords(const std::vector<PhotoParam>& a, const std::vector<PhotoParam>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i].hfov != b[i].hfov || a[i].yaw != b[i].yaw || a[i].pitch != b[i].pitch ||
            a[i].cropX != b[i].cropX)
            return false;
    }
    return true;
}

cv::Vec3d cameraAxis(const PhotoParam& p)
{
    return synth::direction(p.yaw * kDeg, p.pitch * kDeg);
}

double angleBetween(const cv::Vec3d& a, const cv::Vec3d& b)
{
    return std::acos(std::max(-1.0, std::min(1.0, a.dot(b)))) / kDeg;
}

} // namespace

// ---- The schedule and the frame preparation ----

TEST(VideoParamSchedule, StepsAndAttempts)
{
    struct Case
    {
        int shortest;
        int largestFrameNumber;
        int steps;
        std::vector<int> attempts;
    };
    const Case cases[] = {
        {1000, 10, 19, {9, 14}},      // frames 450 and 460, then 700 and 710; step 19 is not below S
        {5000, 0, 100, {50, 55, 60}}, // frames 2500, 2750, 3000, then no more
        {120, 3, 2, {1}},
        {600, 0, 12, {6, 11}}, // step 11 is one before the end
        {1050, 0, 21, {10, 15, 20}},
        {99, 0, 1, {0}},
        {49, 0, 0, {}}, // fewer than 50 frames left: nothing is sampled
        {500, 900, -8, {}},
    };
    for (const Case& c : cases)
    {
        const SampleSchedule s = sampleSchedule(c.shortest, c.largestFrameNumber);
        EXPECT_EQ(s.steps, c.steps) << c.shortest << " " << c.largestFrameNumber;
        EXPECT_EQ(s.attemptSteps, c.attempts) << c.shortest << " " << c.largestFrameNumber;
    }

    // An attempt whose cameras form one group ends the attempts when the next would start one
    // step before the end; after one that leaves several groups the next still runs.
    EXPECT_TRUE(lastAttemptAfterOneGroup(6, 12));
    EXPECT_TRUE(lastAttemptAfterOneGroup(15, 21));
    EXPECT_FALSE(lastAttemptAfterOneGroup(10, 21));
    EXPECT_FALSE(lastAttemptAfterOneGroup(9, 19));
    EXPECT_FALSE(lastAttemptAfterOneGroup(14, 19));
}

TEST(VideoParamSchedule, PlausibleLens)
{
    struct Case
    {
        double hfov, a, b, c, d, e;
        bool plausible;
    };
    const Case cases[] = {
        {150, 0, 0, 0, 0, 0, true},           {200, -0.8, 0.8, 0.8, -2000, 2000, true},
        {0.5, 0, 0, 0, 0, 0, false},          {150, 0.81, 0, 0, 0, 0, false},
        {150, 0, -0.9, 0, 0, 0, false},       {150, 0, 0, 1.2, 0, 0, false},
        {150, 0, 0, 0, 2500, 0, false},       {150, 0, 0, 0, 0, -2001, false},
        {std::nan(""), 0, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        PhotoParam lens;
        lens.hfov = c.hfov;
        lens.alpha = c.a;
        lens.beta = c.b;
        lens.gamma = c.c;
        lens.shiftX = c.d;
        lens.shiftY = c.e;
        // The lens of the first record is the rig's.
        PhotoParam wild = lens;
        wild.hfov = 0;
        EXPECT_EQ(isPlausibleLens({lens, wild}), c.plausible)
            << c.hfov << " " << c.a << " " << c.b << " " << c.c;
    }
    EXPECT_FALSE(isPlausibleLens({}));
}

TEST(VideoParamSchedule, FrameNames)
{
    EXPECT_EQ(sampleFrameName("D:/v/cam1.mp4", 9, 3), "D:/v/cam1_12.jpg");
    EXPECT_EQ(sampleFrameName("D:/v/cam1", 9, 3), "D:/v/cam1_12.jpg");
    EXPECT_EQ(sampleFrameName("/home/rig.2/cam1", 9, 3), "/home/rig.2/cam1_12.jpg");
    EXPECT_EQ(sampleFrameName("/home/rig/cam.1.mov", 0, 0), "/home/rig/cam.1_0.jpg");
}

TEST(VideoParamSchedule, DetectionScaleAndDefaultFieldOfView)
{
    struct ScaleCase
    {
        int width, height;
        double scale;
        int scaledWidth, scaledHeight;
    };
    const ScaleCase scales[] = {
        {1920, 1080, 1024.0 / 1920, 1024, 576}, {1000, 800, 1.0, 1000, 800},
        {1024, 1024, 1.0, 1024, 1024},          {1440, 1440, 1024.0 / 1440, 1024, 1024},
        {2000, 3000, 1024.0 / 3000, 682, 1024},
    };
    for (const ScaleCase& c : scales)
    {
        const double k = detectionScale(c.width, c.height);
        EXPECT_DOUBLE_EQ(k, c.scale) << c.width << "x" << c.height;
        EXPECT_EQ(detectionSize(c.width, c.height, k), QSize(c.scaledWidth, c.scaledHeight))
            << c.width << "x" << c.height;
    }

    struct FovCase
    {
        int imageType;
        float landscape, otherwise;
    };
    const FovCase fovs[] = {{0, 68, 48}, {1, 135, 88}, {2, 180, 110}, {3, 180, 180}, {4, 0, 0}, {-1, 0, 0}};
    for (const FovCase& c : fovs)
    {
        EXPECT_EQ(defaultFieldOfView(c.imageType, 1920, 1080), c.landscape) << c.imageType;
        EXPECT_EQ(defaultFieldOfView(c.imageType, 960, 960), c.landscape) << c.imageType;
        EXPECT_EQ(defaultFieldOfView(c.imageType, 1080, 1920), c.otherwise) << c.imageType;
    }
}

TEST(VideoParamSchedule, GreyConversion)
{
    struct Case
    {
        int r, g, b, grey;
    };
    const Case cases[] = {
        {255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 29}, {255, 255, 255, 255}, {10, 20, 30, 18}};
    QImage image(static_cast<int>(std::size(cases)), 1, QImage::Format_RGB888);
    for (int i = 0; i < image.width(); ++i)
        image.setPixel(i, 0, qRgb(cases[i].r, cases[i].g, cases[i].b));
    const QImage grey = greyForDetection(image);
    ASSERT_EQ(grey.format(), QImage::Format_RGB32);
    for (int i = 0; i < image.width(); ++i)
    {
        const QRgb p = grey.pixel(i, 0);
        EXPECT_EQ(qRed(p), cases[i].grey) << i;
        EXPECT_EQ(qGreen(p), cases[i].grey) << i;
        EXPECT_EQ(qBlue(p), cases[i].grey) << i;
        EXPECT_EQ(qAlpha(p), 255) << i;
    }
}

TEST(VideoParamSchedule, MatToQImage)
{
    cv::Mat grey(2, 3, CV_8UC1);
    grey.at<uchar>(1, 2) = 200;
    const QImage indexed = matToQImage(grey);
    ASSERT_EQ(indexed.format(), QImage::Format_Indexed8);
    EXPECT_EQ(indexed.size(), QSize(3, 2));
    EXPECT_EQ(indexed.colorTable().size(), 256);
    EXPECT_EQ(indexed.pixelIndex(2, 1), 200);
    EXPECT_EQ(indexed.pixel(2, 1), qRgb(200, 200, 200));

    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
    QImage rgb = matToQImage(bgr);
    bgr.setTo(cv::Scalar(0, 0, 0)); // the image owns its pixels
    EXPECT_EQ(rgb.size(), QSize(3, 2));
    EXPECT_EQ(rgb.pixel(1, 1), qRgb(30, 20, 10));

    cv::Mat bgra(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    const QImage four = matToQImage(bgra);
    bgra.setTo(cv::Scalar(0, 0, 0, 0));
    EXPECT_EQ(four.pixel(0, 0), qRgb(30, 20, 10));

    EXPECT_TRUE(matToQImage(cv::Mat(2, 3, CV_16UC1)).isNull());
    EXPECT_TRUE(matToQImage(cv::Mat(2, 3, CV_32FC3)).isNull());
}

TEST(VideoParamCalculation, EachCameraUsesItsOwnCropAndScale)
{
    guiApplication();
    // Captures that are not open give no frame size, so types 0 and 1 detect on the whole frame.
    const std::vector<cv::VideoCapture> captures(3);
    const std::vector<std::string> paths = {"a.mp4", "b.mp4", "c.mp4"};
    const QVector<QRect> crops = {QRect(100, 50, 2048, 1024), QRect(0, 0, 0, 0), QRect(10, 10, 600, 500)};
    QImage frame(2400, 1200, QImage::Format_RGB32);
    frame.fill(Qt::gray);

    videoParamCalculation circular(captures, {}, 3, crops, paths, QString());
    for (int i = 0; i < 3; ++i)
        circular.extractFeatures(frame, nullptr, 0, i);
    const std::vector<FrameDescription>& d = circular.getFrameDescriptions();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].width, 1024);
    EXPECT_EQ(d[0].height, 512);
    EXPECT_DOUBLE_EQ(d[0].scale, 0.5);
    // A crop without area stands for the whole frame.
    EXPECT_EQ(d[1].width, 1024);
    EXPECT_EQ(d[1].height, 512);
    EXPECT_DOUBLE_EQ(d[1].scale, 1024.0 / 2400);
    EXPECT_EQ(d[2].width, 600);
    EXPECT_EQ(d[2].height, 500);
    EXPECT_DOUBLE_EQ(d[2].scale, 1.0);
    for (const FrameDescription& f : d)
    {
        EXPECT_EQ(f.imageType, 3);
        EXPECT_EQ(f.fov, 180.0);
    }

    // Without keypoints there is nothing to optimise.
    circular.matchFeatures(nullptr);
    EXPECT_EQ(circular.optimize(nullptr), -1);

    videoParamCalculation fullFrame(captures, {}, 1, crops, paths, QString());
    fullFrame.extractFeatures(frame, nullptr, 0, 0);
    EXPECT_EQ(fullFrame.getFrameDescriptions()[0].width, 1024);
    EXPECT_EQ(fullFrame.getFrameDescriptions()[0].height, 512);
}

// The matcher's fits draw from a seed the calculation names, never from the clock: the repeat
// tests below see the same seed in every run, whatever second it starts in.
TEST(VideoParamCalculation, MatchesWithAFixedSeedUnlessGivenOne)
{
    guiApplication();
    const std::vector<cv::VideoCapture> captures(2);
    videoParamCalculation calculation(captures, {}, 1, {}, {"a.mp4", "b.mp4"}, QString());
    EXPECT_EQ(calculation.getMatchSeed(), kDefaultMatchSeed);
    calculation.setMatchSeed(5);
    EXPECT_EQ(calculation.getMatchSeed(), 5u);
}

TEST(VideoParamCalculation, CircularFisheyesWithTheirCirclesHoldTheLensShift)
{
    guiApplication();
    const std::vector<cv::VideoCapture> captures(2);
    const std::vector<std::string> paths = {"a.mp4", "b.mp4"};
    const QVector<QRect> circles = {QRect(72, 65, 1296, 1296), QRect(90, 65, 1280, 1280)};
    const QVector<QRect> oneMissing = {QRect(72, 65, 1296, 1296), QRect()};
    const struct
    {
        int imageType;
        QVector<QRect> crops;
        bool held;
    } cases[] = {
        {3, circles, true},  {3, oneMissing, false}, // that lens's centre is not known
        {2, circles, false}, {1, circles, false},    {0, circles, false},
    };
    for (const auto& c : cases)
    {
        const videoParamCalculation calculation(captures, {}, c.imageType, c.crops, paths, QString());
        EXPECT_EQ(calculation.getOptimizer()->holdLensShift, c.held) << "image type " << c.imageType;
    }
}

// ---- Whole rigs through their videos ----

namespace
{

struct RigCase
{
    const char* name;
    synth::Rig (*make)();
    int frameCount;
    std::vector<int> offsets;
    unsigned seed;
    double axisTolerance; // degrees
};

synth::Rig fourFullFrame()
{
    return rigvideo::fourSquareFisheyes(480);
}

synth::Rig twoCircular()
{
    // Full size: the two lenses share only a thin ring, which needs the detail of large circles.
    return rigvideo::twoCircularFisheyes(1440);
}

synth::Rig sixFullFrame()
{
    return synth::sixFullFrameFisheyes(1.5);
}

class RigVideoCalculation : public ::testing::TestWithParam<RigCase>
{};

void PrintTo(const RigCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<RigCase>& info)
{
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

} // namespace

namespace
{

// How far a result lies from the rig's truth.
struct RigOutcome
{
    double worstFovError = 0;          // degrees
    double worstAxisError = 0;         // degrees, over every pair of camera axes
    double worstOverlapDifference = 0; // mean absolute grey difference, worst overlap
    int overlaps = 0;
};

RigOutcome compareWithTruth(const synth::Rig& rig, const std::vector<PhotoParam>& records,
                            const std::vector<cv::Mat>& frames)
{
    RigOutcome outcome;
    for (size_t i = 0; i < records.size(); ++i)
    {
        outcome.worstFovError =
            std::max(outcome.worstFovError, std::fabs(records[i].hfov - rig.cameras[i].hfov));
        for (size_t j = i + 1; j < records.size(); ++j)
        {
            const double truth = angleBetween(cameraAxis(rig.cameras[i]), cameraAxis(rig.cameras[j]));
            const double found = angleBetween(cameraAxis(records[i]), cameraAxis(records[j]));
            outcome.worstAxisError = std::max(outcome.worstAxisError, std::fabs(found - truth));
        }
    }

    // The sampled frames reprojected with the result through the engine.
    const cv::Size pano(512, 256);
    const cv::Size frameSize(rig.frameWidth, rig.frameHeight);
    std::vector<cv::Mat> grey(records.size()), masks(records.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        cv::Mat map, mask, reprojected;
        getReprojectMapAndMask(records[i], frameSize, pano, map, mask);
        reprojectParallel(frames[i], reprojected, map);
        cv::cvtColor(reprojected, grey[i], cv::COLOR_BGR2GRAY);
        // Away from the lens edge, where bilinear samples mix in the black surround.
        cv::erode(mask, masks[i], cv::Mat(), cv::Point(-1, -1), 3);
    }
    for (size_t i = 0; i < records.size(); ++i)
    {
        for (size_t j = i + 1; j < records.size(); ++j)
        {
            const cv::Mat both = masks[i] & masks[j];
            if (cv::countNonZero(both) < 200)
                continue;
            ++outcome.overlaps;
            cv::Mat difference;
            cv::absdiff(grey[i], grey[j], difference);
            outcome.worstOverlapDifference =
                std::max(outcome.worstOverlapDifference, cv::mean(difference, both)[0]);
        }
    }
    return outcome;
}

} // namespace

TEST_P(RigVideoCalculation, RecoversLensAndOrientation)
{
    guiApplication();
    const RigCase& c = GetParam();
    const synth::Rig rig = c.make();
    const rigvideo::RigVideos videos =
        rigvideo::writeRigVideos(rig, scratchDirectory(), caseName({c, 0}), c.frameCount, 50, c.offsets);
    ASSERT_EQ(videos.paths.size(), static_cast<int>(rig.cameras.size())) << videos.error;

    std::vector<PhotoParam> records = rigvideo::recordsToFill(rig);
    CPointVector points = sentinelPoints();
    QProgressDialog dialog("Computing Video Parameter!", "Cancel", 0, 100);
    dialog.setAutoReset(false);
    ASSERT_EQ(computeVideoParameters(videos.paths, videos.frameNumbers, "param.xml", points, &dialog, records,
                                     c.seed),
              kVideoParamsComputed);
    EXPECT_EQ(dialog.value(), 100);
    ASSERT_FALSE(points.empty());
    for (const ControlPoint& cp : points)
    {
        EXPECT_TRUE(cp.fromMatcher);
        EXPECT_NE(cp.firstImage, cp.secondImage);
    }
    for (size_t i = 0; i < records.size(); ++i)
    {
        // The integers stay the caller's.
        EXPECT_EQ(records[i].imageType, rig.cameras[i].imageType);
        EXPECT_EQ(records[i].cropX, rig.cameras[i].cropX);
        EXPECT_EQ(records[i].circleR, rig.cameras[i].circleR);
        EXPECT_EQ(records[i].vfov, 180.0);
    }

    const RigOutcome outcome = compareWithTruth(rig, records, videos.sampledFrames);
    const double rayError = synth::meanRayError(rig, records, 3840);
    std::printf("%s: mean ray error %.3f px, field of view error %.4f degrees\n", c.name, rayError,
                outcome.worstFovError);
    RecordProperty("rayError", std::to_string(rayError));
    EXPECT_LT(outcome.worstFovError, 2.0);
    EXPECT_LT(outcome.worstAxisError, c.axisTolerance);
    if (rig.cameras[0].imageType == 3)
    {
        EXPECT_EQ(records[0].shiftX, 0.0);
        EXPECT_EQ(records[0].shiftY, 0.0);
    }
    EXPECT_LT(outcome.worstOverlapDifference, 8.0);
    EXPECT_GE(outcome.overlaps, static_cast<int>(records.size()) - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, RigVideoCalculation,
    ::testing::Values(RigCase{"four full-frame", &fourFullFrame, 110, {0, 3, 1, 2}, 1, 0.5},
                      // The lenses share only a thin ring, where every point
                      // lies near 90 degrees off both axes: a shared vertical
                      // lens shift there passes for a relative pitch, which
                      // is why the calculation holds the shifts of circular
                      // fisheyes whose circles are set.
                      RigCase{"two circular", &twoCircular, 110, {2, 0}, 1, 0.5},
                      RigCase{"six full-frame", &sixFullFrame, 110, {0, 1, 0, 2, 0, 1}, 1, 0.5}),
    caseName);

// A camera that lost frames 10 and 30 holds its sampled frame 53 as the 51st it holds, at the
// place its stamps give. The calculation reads it by that index, as the preview shows it; OpenCV's
// capture, sought by frame number, read the frame two places on (a frame of the scene turned
// away) and the alignment failed.
TEST(VideoParamCalculation, ACameraThatLostFramesIsReadAtItsFrameIndex)
{
    guiApplication();
    const synth::Rig rig = fourFullFrame();
    rigvideo::RigVideos videos = rigvideo::writeRigVideos(rig, scratchDirectory(), "lost-four", 110, 50, {0, 3, 1, 2});
    ASSERT_EQ(videos.paths.size(), 4) << videos.error;
    const std::string whole = videos.paths[1].toStdString();
    const std::string lost = scratchDirectory() + "/lost-four_1-lost10_30.mp4";
    if (!std::ifstream(lost).good())
    {
        const std::string partial = lost + ".part" + std::to_string(::getpid()) + ".mp4";
        const std::string command = "ffmpeg -v error -nostdin -y -copyts -i '" + whole +
                                    "' -vf 'select=not(eq(n\\,10)+eq(n\\,30))' -fps_mode passthrough "
                                    "-c:v libx264 -bf 0 -crf 12 '" + partial + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_EQ(std::rename(partial.c_str(), lost.c_str()), 0);
    }
    videos.frameNumbers[QString::fromStdString(lost)] = videos.frameNumbers.take(videos.paths[1]);
    videos.paths[1] = QString::fromStdString(lost);

    std::vector<PhotoParam> records = rigvideo::recordsToFill(rig);
    CPointVector points;
    QProgressDialog dialog("Computing Video Parameter!", "Cancel", 0, 100);
    dialog.setAutoReset(false);
    testing::internal::CaptureStdout();
    const int result = computeVideoParameters(videos.paths, videos.frameNumbers, QString(), points, &dialog, records, 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, kVideoParamsComputed) << printed;
    const RigOutcome outcome = compareWithTruth(rig, records, videos.sampledFrames);
    EXPECT_LT(outcome.worstAxisError, 0.5);
    EXPECT_LT(outcome.worstOverlapDifference, 8.0);
}

// ---- Failures leave the caller's values alone ----

namespace
{

// A cheap rig for the paths that end before any alignment.
rigvideo::RigVideos smallRigVideos(const std::string& name, int frameCount)
{
    return rigvideo::writeRigVideos(synth::fourFullFrameFisheyes(0.5), scratchDirectory(), name, frameCount,
                                    50, {0, 0, 0, 0});
}

} // namespace

TEST(VideoParamFailures, NothingChangesUnlessAResultIsFound)
{
    guiApplication();
    const rigvideo::RigVideos videos = smallRigVideos("small_rig", 60);
    ASSERT_EQ(videos.paths.size(), 4) << videos.error;
    const std::vector<PhotoParam> original = rigvideo::recordsToFill(synth::fourFullFrameFisheyes(0.5));
    const CPointVector originalPoints = sentinelPoints();

    const std::string corrupt = scratchDirectory() + "/corrupt.mp4";
    std::ofstream(corrupt) << "this is not a video";
    // An image sequence opens as a 60-frame video whose sampled frame 0 cannot be decoded.
    const std::string sequence = scratchDirectory() + "/sequence_%02d.png";
    const cv::Mat still = synth::renderCamera(synth::fourFullFrameFisheyes(0.5).cameras[3], 120, 160);
    for (int i = 0; i < 60; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "/sequence_%02d.png", i);
        if (i == 0)
            std::ofstream(scratchDirectory() + name) << "not a picture";
        else
            cv::imwrite(scratchDirectory() + name, still);
    }

    struct Case
    {
        const char* name;
        QStringList paths;
        std::vector<PhotoParam> records;
        bool cancel;
        int expected;
    };
    QStringList missing = videos.paths;
    missing[2] = QString::fromStdString(scratchDirectory() + "/no_such_video.mp4");
    QStringList broken = videos.paths;
    broken[1] = QString::fromStdString(corrupt);
    QStringList unreadable = videos.paths;
    unreadable[3] = QString::fromStdString(sequence);
    std::vector<PhotoParam> unknownType = original;
    unknownType[0].imageType = 7;
    const std::vector<PhotoParam> tooFewRecords(original.begin(), original.begin() + 2);

    const Case cases[] = {
        {"cancelled", videos.paths, original, true, kVideoParamsCancelled},
        {"missing video", missing, original, false, kVideoParamsUnreadable},
        {"corrupt video", broken, original, false, kVideoParamsUnreadable},
        {"unreadable frame", unreadable, original, false, kVideoParamsUnreadable},
        {"no videos", {}, original, false, kVideoParamsNotFound},
        {"too few records", videos.paths, tooFewRecords, false, kVideoParamsNotFound},
        {"unknown image type", videos.paths, unknownType, false, kVideoParamsNotFound},
    };
    for (const Case& c : cases)
    {
        QProgressDialog dialog("Computing Video Parameter!", "Cancel", 0, 100);
        if (c.cancel)
            dialog.cancel();
        std::vector<PhotoParam> records = c.records;
        CPointVector points = originalPoints;
        EXPECT_EQ(computeVideoParameters(c.paths, videos.frameNumbers, QString(), points, &dialog, records),
                  c.expected)
            << c.name;
        EXPECT_TRUE(sameRecords(records, c.records)) << c.name;
        EXPECT_TRUE(samePoints(points, originalPoints)) << c.name;
    }
}

TEST(VideoParamFailures, VideosTooShortForTheSchedule)
{
    guiApplication();
    // 60 frames, but camera 2 starts 20 frames late: fewer than 50 frames remain after it.
    rigvideo::RigVideos videos = smallRigVideos("short_rig", 60);
    ASSERT_EQ(videos.paths.size(), 4) << videos.error;
    videos.frameNumbers[videos.paths[2]] = 20;
    std::vector<PhotoParam> records = rigvideo::recordsToFill(synth::fourFullFrameFisheyes(0.5));
    const std::vector<PhotoParam> original = records;
    CPointVector points = sentinelPoints();
    QProgressDialog dialog("Computing Video Parameter!", "Cancel", 0, 100);
    dialog.setAutoReset(false);
    EXPECT_EQ(computeVideoParameters(videos.paths, videos.frameNumbers, QString(), points, &dialog, records),
              kVideoParamsNotFound);
    EXPECT_EQ(dialog.value(), 100);
    EXPECT_TRUE(sameRecords(records, original));
    EXPECT_TRUE(samePoints(points, sentinelPoints()));

    // A dialog that resets itself at its maximum still reports the cancellation.
    QProgressDialog cancelled("Computing Video Parameter!", "Cancel", 0, 100);
    cancelled.cancel();
    EXPECT_EQ(
        computeVideoParameters(videos.paths, videos.frameNumbers, QString(), points, &cancelled, records),
        kVideoParamsCancelled);
    EXPECT_TRUE(sameRecords(records, original));
    EXPECT_TRUE(samePoints(points, sentinelPoints()));
}

// Cameras read and searched side by side give, bit for bit, what one after the other gives.
TEST(VideoParamCalculation, ParallelRunEqualsSequentialRun)
{
    const synth::Rig rig = fourFullFrame();
    const rigvideo::RigVideos videos =
        rigvideo::writeRigVideos(rig, scratchDirectory(), "parallel-four", 110, 50, {0, 3, 1, 2});
    ASSERT_EQ(videos.paths.size(), 4) << videos.error;

    struct Run
    {
        std::vector<PhotoParam> params;
        CPointVector points;
    };
    auto run = [&](bool parallel) {
        std::vector<cv::VideoCapture> captures;
        std::vector<std::string> paths;
        QVector<QRect> crops;
        for (const QString& path : videos.paths)
        {
            paths.push_back(path.toStdString());
            captures.emplace_back(paths.back(), cv::CAP_FFMPEG);
            crops.push_back(QRect());
        }
        videoParamCalculation calculation(captures, videos.frameNumbers, 1, crops, paths, QString());
        calculation.setMatchSeed(5);
        calculation.setParallel(parallel);
        EXPECT_TRUE(calculation.calculate(nullptr));
        // Side by side, each camera's frame was read and searched on a thread of its own.
        EXPECT_EQ(calculation.getCameraThreads(), parallel ? 4 : 1);
        return Run{calculation.getPhotoParams(), calculation.getControlPoints()};
    };
    const Run sequential = run(false), parallel = run(true);
    ASSERT_FALSE(sequential.params.empty());
    ASSERT_EQ(parallel.params.size(), sequential.params.size());
    for (size_t i = 0; i < sequential.params.size(); ++i)
        EXPECT_TRUE(testrecords::sameParam(parallel.params[i], sequential.params[i])) << i;
    ASSERT_EQ(parallel.points.size(), sequential.points.size());
    for (size_t i = 0; i < sequential.points.size(); ++i)
        EXPECT_TRUE(testrecords::samePoint(parallel.points[i], sequential.points[i])) << i;
}

namespace
{

// A back-to-back pair of circular fisheyes in 1920 x 1920 frames, the lens circle set inside the
// whole-frame crop (as the video player leaves it), each lens turned a little off the ideal.
synth::Rig backToBackPair(const std::string& name, double fovAcrossFrame, int circleRadius, double beta,
                          double gamma)
{
    synth::Rig rig;
    rig.name = name;
    rig.frameWidth = 1920;
    rig.frameHeight = 1920;
    const double turns[2][3] = {{0, 1.5, -1}, {181, -2, 2}};
    for (const auto& turn : turns)
    {
        PhotoParam p = synth::cameraParam(3, fovAcrossFrame, turn[0], turn[1], turn[2]);
        p.beta = beta;
        p.gamma = gamma;
        p.cropWidth = rig.frameWidth;
        p.cropHeight = rig.frameHeight;
        p.circleX = rig.frameWidth / 2;
        p.circleY = rig.frameHeight / 2;
        p.circleR = circleRadius;
        rig.cameras.push_back(p);
    }
    return rig;
}

// The turn from the first lens to the second.
cv::Matx33d turnBetween(const PhotoParam& a, const PhotoParam& b)
{
    RotationMatrix ra, rb;
    getRotationMatrix(ra, a.yaw * kDeg, a.pitch * kDeg, a.roll * kDeg);
    getRotationMatrix(rb, b.yaw * kDeg, b.pitch * kDeg, b.roll * kDeg);
    return cv::Matx33d(&ra.m[0][0]).t() * cv::Matx33d(&rb.m[0][0]);
}

double turnAngle(const cv::Matx33d& turn)
{
    return std::acos(std::max(-1.0, std::min(1.0, (cv::trace(turn) - 1.0) / 2.0))) / kDeg;
}

struct PairCalibration
{
    double fovError = 0;  // degrees, worst camera
    double turnError = 0; // degrees
    double rayError = 0;  // pixels of a 3840-wide panorama
};

// Calibrates the rig three times from the same videos; every run must give the same records and
// points, bit for bit. The measures of the first run.
PairCalibration calibrateThreeTimes(const synth::Rig& rig, const std::string& videoName)
{
    const rigvideo::RigVideos videos =
        rigvideo::writeRigVideos(rig, scratchDirectory(), videoName, 110, 50, {0, 3});
    EXPECT_EQ(videos.paths.size(), 2) << videos.error;
    if (videos.paths.size() != 2)
        return {};
    const cv::Matx33d trueTurn = turnBetween(rig.cameras[0], rig.cameras[1]);

    PairCalibration first;
    std::vector<PhotoParam> firstRecords;
    CPointVector firstPoints;
    for (int run = 0; run < 3; ++run)
    {
        std::vector<PhotoParam> records = rigvideo::recordsToFill(rig);
        CPointVector points;
        QProgressDialog dialog("Computing Video Parameter!", "Cancel", 0, 100);
        dialog.setAutoReset(false);
        EXPECT_EQ(computeVideoParameters(videos.paths, videos.frameNumbers, "param.xml", points, &dialog, records),
                  kVideoParamsComputed)
            << rig.name << ", run " << run;
        if (points.empty())
            return {};

        PairCalibration measured;
        for (size_t i = 0; i < records.size(); ++i)
            measured.fovError = std::max(measured.fovError, std::fabs(records[i].hfov - rig.cameras[i].hfov));
        measured.turnError = turnAngle(trueTurn.t() * turnBetween(records[0], records[1]));
        measured.rayError = synth::meanRayError(rig, records, 3840);
        std::printf("%s, run %d: %zu points, field of view %.4f (true %.4f), a b c %.5f %.5f %.5f, turn error "
                    "%.4f degrees, mean ray error %.3f px; yaw, pitch, roll %.4f %.4f %.4f and %.4f %.4f %.4f\n",
                    rig.name.c_str(), run, points.size(), records[0].hfov, rig.cameras[0].hfov, records[0].alpha,
                    records[0].beta, records[0].gamma, measured.turnError, measured.rayError, records[0].yaw,
                    records[0].pitch, records[0].roll, records[1].yaw, records[1].pitch, records[1].roll);
        if (run == 0)
        {
            first = measured;
            firstRecords = records;
            firstPoints = points;
            continue;
        }
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_TRUE(testrecords::sameParam(records[i], firstRecords[i]))
                << rig.name << ", run " << run << ", camera " << i;
        EXPECT_EQ(points.size(), firstPoints.size()) << rig.name << ", run " << run;
        for (size_t i = 0; i < points.size() && i < firstPoints.size(); ++i)
            EXPECT_TRUE(testrecords::samePoint(points[i], firstPoints[i]))
                << rig.name << ", run " << run << ", point " << i;
    }
    return first;
}

} // namespace

// The most common 360 camera: two circular fisheyes of 200 degrees across their image circles,
// back to back, sharing only a narrow ring. Calibrated from the same frames, the rig comes out the
// same every time (the matcher's draws and the threads decide nothing), with its lens and the
// turn between the lenses right.
TEST(VideoParamCalculation, TwoFisheyeRigCalibratesTheSameEveryTime)
{
    guiApplication();
    const int circleRadius = 921;
    const synth::Rig rig = backToBackPair("two back-to-back fisheyes, 1920 x 1920",
                                          200.0 * 1920 / (2.0 * circleRadius), circleRadius, 0, 0);
    const PairCalibration result = calibrateThreeTimes(rig, "two-fisheyes-1920");
    RecordProperty("rayError", std::to_string(result.rayError));
    EXPECT_LT(result.fovError, 1.0);
    EXPECT_LT(result.turnError, 0.1);
    EXPECT_LT(result.rayError, 1.5);
}

// The same rig with lenses that bend like real ones. The matched points crowd onto the middle of
// the ring the lenses share (about 86 to 94 degrees off both axes), which cannot tell a lens
// coefficient from the field of view: the trial of "b" must not let the pair wander off, and the
// rig still comes out the same every time, its turn right.
TEST(VideoParamCurvature, TwoFisheyeRigWithBendingLensesCalibratesTheSameEveryTime)
{
    guiApplication();
    const synth::Rig rig = backToBackPair("two bending back-to-back fisheyes, 1920 x 1920", 208.934, 917, -0.06, 0.05);
    const PairCalibration result = calibrateThreeTimes(rig, "two-bending-fisheyes-1920");
    RecordProperty("fovError", std::to_string(result.fovError));
    RecordProperty("rayError", std::to_string(result.rayError));
    EXPECT_LT(result.fovError, 2.0);
    EXPECT_LT(result.turnError, 0.1);
    EXPECT_LT(result.rayError, 5.0);
}
