#include "MotionSync.h"

#include "GuiApplication.h"
#include "SyncFixtures.h"
#include "TestVideo.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QStringList>
#include <QVector>

#include <cmath>
#include <filesystem>

namespace
{

using syncfixtures::fisheye;
using syncfixtures::RigMotion;

std::string fixtureDirectory()
{
    const std::string directory = std::string(SPH_TEST_TMP) + "/motionsync";
    std::filesystem::create_directories(directory);
    return directory;
}

// The extension picks the container.
std::string rigVideo(const std::string& name, const PhotoParam& camera, const RigMotion& motion, int delay,
                     int frameCount, const std::string& extension = ".mp4")
{
    std::string error;
    const std::string path = syncfixtures::rigCameraVideo(fixtureDirectory() + "/" + name + extension, camera,
                                                          motion, delay, frameCount, &error);
    EXPECT_FALSE(path.empty()) << error;
    return path;
}

std::vector<float> ramp(int length, float scale)
{
    std::vector<float> x(length);
    for (int t = 0; t < length; t++)
        x[t] = scale * std::sin(0.7f * t);
    return x;
}

} // namespace

TEST(Smooth3, ThreeTapsWithUnnormalisedEnds)
{
    const float kernel[3] = {0.25f, 0.5f, 0.25f};
    struct Case
    {
        std::vector<float> input, expected;
    };
    const Case cases[] = {
        {{4, 8, 0, 4}, {4, 5, 3, 2}},
        {{2, 6}, {2.5f, 3.5f}},
        {{8}, {4}},
        {{}, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<float> out;
        smooth3(c.input, kernel, out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(DotProduct, NormalisedAndZeroForSilentVectors)
{
    EXPECT_FLOAT_EQ(dotProduct({1, 0, 0}, {2, 0, 0}), 1.0f);
    EXPECT_FLOAT_EQ(dotProduct({1, 0, 0}, {0, 3, 0}), 0.0f);
    EXPECT_NEAR(dotProduct({1, 1, 0}, {1, 0, 0}), 1.0f / std::sqrt(2.0f), 1e-6);
    EXPECT_EQ(dotProduct({0, 0, 0}, {1, 2, 3}), 0.0f);
}

TEST(MotionAxisSignals, ChoosesTheAxisByHowTheVideosAgree)
{
    // Each video: yaw, pitch and roll series with the given energies.
    auto video = [](float yaw, float pitch, float roll) {
        return MotionSeries{ramp(40, yaw), ramp(40, pitch), ramp(40, roll)};
    };
    auto axisOf = [](const MotionSeries& series, const std::vector<float>& signal) {
        const float kernel[3] = {0.25f, 0.5f, 0.25f};
        for (int k = 0; k < 3; k++)
        {
            std::vector<float> smoothed;
            smooth3(series[k], kernel, smoothed);
            if (smoothed == signal)
                return k;
        }
        return -1;
    };
    // sameWay: whether the signals turn the same way where they align (turning speeds and yaw;
    // a camera facing backwards sees pitch and roll reversed).
    struct Case
    {
        const char* name;
        std::vector<MotionSeries> series;
        std::vector<int> axes;
        bool moving;
        bool sameWay;
    };
    const Case cases[] = {
        {"consistent, pitch strongest",
         {video(1, 3, 1), video(1, 3.2f, 1.1f), video(0.9f, 3, 1)},
         {1, 1, 1},
         true,
         false},
        {"consistent, yaw strongest", {video(3, 1, 1), video(3.2f, 1, 1.1f)}, {0, 0}, true, true},
        {"six consistent use yaw", std::vector<MotionSeries>(6, video(1, 3, 1)), {0, 0, 0, 0, 0, 0}, true, true},
        {"five consistent use the strongest",
         std::vector<MotionSeries>(5, video(1, 3, 1)),
         {1, 1, 1, 1, 1},
         true,
         false},
        // Upright cameras facing different ways: each reads the rig's yaw as its own and the
        // rig's pitch as pitch or as roll. Yaw is every camera's strongest axis, and theirs alike.
        {"yaw strongest in each, the rest apart",
         {video(3, 2, 0.1f), video(3, 0.1f, 2), video(2.8f, 0.2f, 2.1f)},
         {0, 0, 0},
         true,
         true},
        // A camera turned 90 degrees reads the rig's yaw as pitch: where yaw and pitch come near in
        // strength, its energies point like the upright camera's (0.95), but neither axis is both
        // cameras' strongest.
        {"strongest axes apart", {video(3, 2.2f, 0.1f), video(2.2f, 3, 0.1f)}, {-1, -1}, true, true},
        // Each camera's turning speed, not an axis (see below).
        {"inconsistent", {video(3, 0.5f, 0.5f), video(0.5f, 0.5f, 3), video(0.5f, 3, 0.5f)}, {-1, -1, -1}, true, true},
        // Energies of zero agree with none: the moving video gives its speed, the still one zeros.
        {"a still video", {video(1, 3, 1), video(0, 0, 0)}, {-1, 0}, false, true},
        {"all still", {video(0, 0, 0), video(0, 0, 0)}, {0, 0}, false, true},
    };
    for (const Case& c : cases)
    {
        std::vector<std::vector<float>> axisSignals;
        bool sameWay = !c.sameWay;
        testing::internal::CaptureStdout();
        const bool moving = motionAxisSignals(c.series, axisSignals, static_cast<int>(c.series.size()), &sameWay);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(moving, c.moving) << c.name;
        EXPECT_EQ(sameWay, c.sameWay) << c.name;
        ASSERT_EQ(axisSignals.size(), c.series.size()) << c.name;
        for (size_t v = 0; v < c.series.size(); v++)
        {
            EXPECT_EQ(axisOf(c.series[v], axisSignals[v]), c.axes[v]) << c.name << " video " << v;
            for (float x : axisSignals[v])
                EXPECT_TRUE(std::isfinite(x)) << c.name;
        }
    }
}

TEST(MotionAxisSignals, CamerasFacingDifferentWaysAllGiveTheTurningSpeed)
{
    // One turn of the rig seen by a front camera as yaw and pitch and by a side camera as yaw
    // and roll: their strongest axes differ, their speeds do not.
    const std::vector<float> yaw = ramp(40, 3), pitch = ramp(40, 0.5f);
    std::vector<float> still(40, 0.0f);
    const std::vector<MotionSeries> series = {{yaw, pitch, still}, {pitch, still, yaw}};
    std::vector<std::vector<float>> turns;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(motionAxisSignals(series, turns, 2));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("correlation result:"), std::string::npos);
    ASSERT_EQ(turns.size(), 2u);
    std::vector<float> speed;
    rotationSpeed(series[0], speed);
    EXPECT_EQ(turns[0], speed);
    ASSERT_EQ(turns[1].size(), speed.size());
    double mean = 0;
    for (size_t t = 0; t < speed.size(); t++)
    {
        EXPECT_NEAR(turns[1][t], speed[t], 1e-5) << t;
        mean += speed[t];
    }
    EXPECT_NEAR(mean / speed.size(), 0.0, 1e-5);
}

TEST(MedianOfEstimates, AnEstimateOutOfLineWithItsNeighboursIsReplaced)
{
    // Estimates at even indexes; index 0 and the odd ones hold none.
    std::vector<float> values = {0, 0, 1.0f, 0, 1.2f, 0, 5.0f, 0, 1.4f, 0, 1.6f, 0, 9.0f};
    medianOfEstimates(values);
    // Medians of the estimates as read: 4 of 1.0, 1.2, 5.0; 6 of 1.2, 5.0, 1.4; 8 of 5.0, 1.4,
    // 1.6; 10 of 1.4, 1.6, 9.0. The first estimate (2) and the last (12) have one neighbour only
    // and stay.
    EXPECT_EQ(values, (std::vector<float>{0, 0, 1.0f, 0, 1.2f, 0, 1.4f, 0, 1.6f, 0, 1.6f, 0, 9.0f}));
    // A missing estimate (0) between two turns takes the smaller of them.
    std::vector<float> gap = {0, 0, 0.5f, 0, 0.6f, 0, 0.0f, 0, 0.7f, 0};
    medianOfEstimates(gap);
    EXPECT_FLOAT_EQ(gap[6], 0.6f);
    std::vector<float> shortSeries = {0, 0, 3};
    medianOfEstimates(shortSeries);
    EXPECT_EQ(shortSeries, (std::vector<float>{0, 0, 3}));
}

TEST(LensImage, TheSquareAboutACircularFisheyesCircleOrTheWholeFrame)
{
    struct Case
    {
        const char* name;
        cv::Size frame;
        cv::Point centre;
        int radius; // 0: a full-frame picture
        cv::Rect expected;
    };
    const Case cases[] = {
        {"circle in a 4:3 frame", {300, 225}, {150, 112}, 99, {51, 13, 199, 199}},
        {"circle off centre", {300, 225}, {120, 120}, 80, {40, 40, 161, 161}},
        {"drum: the circle runs past top and bottom", {300, 225}, {150, 112}, 130, {20, -18, 261, 261}},
        {"full frame", {300, 225}, {0, 0}, 0, {0, 0, 300, 225}},
        {"a small bright spot on black", {300, 225}, {150, 112}, 20, {0, 0, 300, 225}},
    };
    for (const Case& c : cases)
    {
        cv::Mat luma(c.frame, CV_8UC1, cv::Scalar(16));
        if (c.radius > 0)
            cv::circle(luma, c.centre, c.radius, cv::Scalar(120), cv::FILLED);
        else
            luma.setTo(cv::Scalar(120));
        EXPECT_EQ(lensImage(luma), c.expected) << c.name;
    }
    // A dark scene through a full-frame lens: nothing is left of the frame.
    EXPECT_EQ(lensImage(cv::Mat(225, 300, CV_8UC1, cv::Scalar(10))), cv::Rect(0, 0, 300, 225));
}

TEST(TwoFrameRotation, RecoversTheTurnBetweenTwoFisheyeFrames)
{
    // Control points of a 300 x 225 full-frame fisheye of 135 degrees before and after a turn,
    // projected by the independent renderer.
    const int width = 300, height = 225;
    const PhotoParam before = fisheye(0.0);
    struct Case
    {
        double yaw, pitch;
    };
    for (const Case& c : {Case{4.0, 0.0}, Case{0.0, -3.0}, Case{-2.5, 1.5}})
    {
        PhotoParam after = before;
        after.yaw = c.yaw;
        after.pitch = c.pitch;
        CPointVector points;
        for (int gy = 1; gy < 6; gy++)
        {
            for (int gx = 1; gx < 8; gx++)
            {
                cv::Vec3d ray;
                double x2, y2;
                const double x1 = gx * width / 8.0, y1 = gy * height / 6.0;
                if (!synth::cameraRay(before, width, height, x1, y1, ray) ||
                    !synth::projectToCamera(after, width, height, ray, x2, y2))
                    continue;
                ControlPoint point;
                point.secondImage = 1;
                point.x1 = x1;
                point.y1 = y1;
                point.x2 = x2;
                point.y2 = y2;
                point.fromMatcher = true;
                points.push_back(point);
            }
        }
        float rotation[3];
        twoFrameRotation(width, height, points, rotation);
        EXPECT_NEAR(std::fabs(rotation[0]), std::fabs(c.yaw), 0.2) << c.yaw << " " << c.pitch;
        EXPECT_NEAR(std::fabs(rotation[1]), std::fabs(c.pitch), 0.2) << c.yaw << " " << c.pitch;
        EXPECT_NEAR(rotation[2], 0.0, 0.2) << c.yaw << " " << c.pitch;
    }
}

TEST(TwoFrameRotation, ACircularFisheyeIsReadAcrossItsCircle)
{
    // A circular fisheye of 190 degrees whose circle (200 pixels) sits in a 300 x 225 frame:
    // read as a 135-degree lens across the whole frame, a turn comes out about half as large;
    // read across the square about its circle, as it is.
    const int width = 300, height = 225, diameter = 200;
    PhotoParam before = synth::cameraParam(3, 190.0, 0, 0, 0);
    before.cropX = (width - diameter) / 2;
    before.cropY = (height - diameter) / 2;
    before.cropWidth = diameter;
    before.cropHeight = diameter;
    PhotoParam after = before;
    after.yaw = 3.0;
    after.pitch = -2.0;
    after.roll = 1.0;
    CPointVector points;
    for (int gy = 1; gy < 8; gy++)
    {
        for (int gx = 1; gx < 8; gx++)
        {
            cv::Vec3d ray;
            double x2, y2;
            const double x1 = before.cropX + gx * diameter / 8.0, y1 = before.cropY + gy * diameter / 8.0;
            if (!synth::cameraRay(before, width, height, x1, y1, ray) ||
                !synth::projectToCamera(after, width, height, ray, x2, y2))
                continue;
            ControlPoint point;
            point.secondImage = 1;
            point.x1 = x1 - before.cropX;
            point.y1 = y1 - before.cropY;
            point.x2 = x2 - before.cropX;
            point.y2 = y2 - before.cropY;
            point.fromMatcher = true;
            points.push_back(point);
        }
    }
    ASSERT_GE(points.size(), 30u);
    float rotation[3];
    twoFrameRotation(diameter, diameter, points, rotation, 190.0f);
    EXPECT_NEAR(std::fabs(rotation[0]), 3.0, 0.15);
    EXPECT_NEAR(std::fabs(rotation[1]), 2.0, 0.15);
    EXPECT_NEAR(std::fabs(rotation[2]), 1.0, 0.15);
}

TEST(SyncVideosByMotion, FindsTheDelaysOfATurningRig)
{
    const RigMotion motion(5);
    const std::vector<int> delays = {0, 8, 14};
    const int frameCount = 90;
    QStringList paths;
    for (size_t i = 0; i < delays.size(); i++)
        paths << QString::fromStdString(
            rigVideo("rig" + std::to_string(i), fisheye(120.0 * i), motion, delays[i], frameCount));

    // Frame 0 and the last (odd) frame carry no estimate; the turn found at every even frame is
    // shared with the odd frame before it.
    std::vector<MotionSeries> series;
    ASSERT_TRUE(motionSignal({paths[0].toStdString()}, 20, {0}, nullptr, 1.0f, series));
    ASSERT_EQ(series.size(), 1u);
    ASSERT_EQ(series[0][0].size(), 20u);
    int turns = 0;
    for (int j = 0; j < 20; j++)
    {
        const bool still = series[0][0][j] == 0 && series[0][1][j] == 0 && series[0][2][j] == 0;
        if (j == 0 || j == 19)
            EXPECT_TRUE(still) << j;
        else if (j % 2 == 1)
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(series[0][k][j], series[0][k][j + 1]) << j;
        else
            turns += still ? 0 : 1;
    }
    EXPECT_GE(turns, 8);

    const SyncResult result = syncVideosByMotion(paths, QVector<qint64>(paths.size(), 0), 3, nullptr);
    ASSERT_EQ(result.offsets.size(), paths.size());
    for (int i = 0; i < paths.size(); i++)
        EXPECT_NEAR(result.offsets.value(paths[i]), delays[i], 1) << "video " << i;
    // Motion vouches for no offsets over less than 4 s of turn.
    EXPECT_FALSE(result.reliable);

    // From second 1 on, the videos are read from frame 25.
    const SyncResult later = syncVideosByMotion(paths, QVector<qint64>(paths.size(), 1), 3, nullptr);
    ASSERT_EQ(later.offsets.size(), paths.size());
    for (int i = 0; i < paths.size(); i++)
        EXPECT_NEAR(later.offsets.value(paths[i]), delays[i], 1) << "from second 1, video " << i;

    // A camcorder's MPEG-TS file among them: its stamps start where the muxer puts them (1.4 s),
    // yet second 1 is still frame 25 of that video.
    paths[1] = QString::fromStdString(rigVideo("rig1", fisheye(120.0), motion, delays[1], frameCount, ".ts"));
    const SyncResult mixed = syncVideosByMotion(paths, QVector<qint64>(paths.size(), 1), 3, nullptr);
    ASSERT_EQ(mixed.offsets.size(), paths.size());
    for (int i = 0; i < paths.size(); i++)
        EXPECT_NEAR(mixed.offsets.value(paths[i]), delays[i], 1) << "with MPEG-TS, video " << i;
}

// A camera that lost frames 20 and 61 (its other frames keep their stamps): its series hold no
// turn of their own at the lost places, nor where the turn from 18 to 22 is shared across 20,
// nor where that shared turn reaches through the median of neighbouring estimates and the
// smoothing (16 to 25).
TEST(MotionSignal, LostPlacesAndTurnsSharedAcrossThemAreNotHeld)
{
    testsupport::TestVideoSpec spec;
    spec.fpsNum = 30;
    spec.frameCount = 70;
    spec.gop = 30;
    std::string error;
    const std::string path =
        testsupport::phoneStampedVideoFixture(fixtureDirectory(), "lost20and61.mp4", spec, &error, {20, 61});
    ASSERT_FALSE(path.empty()) << error;
    std::vector<MotionSeries> series;
    std::vector<std::vector<unsigned char>> held;
    ASSERT_TRUE(motionSignal({path}, 70, {0}, nullptr, 1.0f, series, &held));
    ASSERT_EQ(held.size(), 1u);
    ASSERT_EQ(held[0].size(), series[0][0].size());
    ASSERT_EQ(held[0].size(), 70u);
    for (int t = 0; t < 70; t++)
    {
        const bool lost = (t >= 16 && t <= 25) || t == 61;
        EXPECT_EQ(held[0][t], lost ? 0 : 1) << t;
    }
}

TEST(SyncVideosByMotion, UnreadableOrTooShortVideosGiveNoVote)
{
    const RigMotion motion(9);
    const std::string video = rigVideo("short", fisheye(0.0), motion, 0, 12);
    const QString path = QString::fromStdString(video);
    struct Case
    {
        const char* name;
        QStringList paths;
        int range;
    };
    const Case cases[] = {
        {"zero range", {path, path}, 0},
        {"missing file", {path, "/nonexistent/video.mp4"}, 1},
        {"not a video", {path, QString::fromStdString(fixtureDirectory())}, 1},
    };
    for (const Case& c : cases)
    {
        const SyncResult result =
            syncVideosByMotion(c.paths, QVector<qint64>(c.paths.size(), 0), c.range, nullptr);
        EXPECT_TRUE(result.offsets.isEmpty()) << c.name;
        EXPECT_FALSE(result.reliable) << c.name;
    }
}

TEST(SyncVideosByMotion, CancelWhileReadingOrBeforeTheVoteGivesAnEmptyMap)
{
    guiApplication();
    const RigMotion motion(4);
    const QString path = QString::fromStdString(rigVideo("cancel", fisheye(0.0), motion, 0, 12));
    const QStringList paths = {path, path};
    for (int cancelFrom : {1, 99})
    {
        QProgressDialog dialog("Synchronising", "Cancel", 0, 100);
        cancelWhen(dialog, [cancelFrom](int value) { return value >= cancelFrom; });
        const SyncResult result = syncVideosByMotion(paths, {0, 0}, 1, &dialog);
        EXPECT_TRUE(result.offsets.isEmpty()) << cancelFrom;
    }
    QProgressDialog dialog("Synchronising", "Cancel", 0, 100);
    const SyncResult result = syncVideosByMotion(paths, {0, 0}, 1, &dialog);
    EXPECT_EQ(result.offsets.value(path), 0);
}
