#include "KeyPointMatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

#include <gtest/gtest.h>
#include <QProgressDialog>

#include "GuiApplication.h"
#include "MatchFixtures.h"
#include "MatcherCore.h"
#include "SiftFixtures.h"

using libsift::KeyPoint;
using libsift::KeyPointPtr;
using libsift::KeyPointVector;

namespace
{

using namespace matchfixtures;

Scene makeScene(int consistent, int inconsistent, uint64_t seed)
{
    return matchfixtures::makeScene(consistent, inconsistent, seed,
                                    fixtures::similarity(1000, 800, 5, 0.95, 12.5, -7.25));
}

const FrameDescription kFlatFrame{0, 1000, 800, 68.0, 1.0};

} // namespace

TEST(MatchKeyPoints, PairRulesOnSyntheticFeatures)
{
    struct Case
    {
        const char* name;
        int consistent;
        int inconsistent;
        size_t expected;
    };
    const Case cases[] = {
        {"five ratio matches", 5, 0, 0},
        {"six matches, no model", 0, 6, 0},
        {"twelve inliers", 12, 3, 12},
        {"forty inliers", 40, 10, 30},
    };
    for (const Case& c : cases)
    {
        const Scene s = makeScene(c.consistent, c.inconsistent, 100 + c.consistent);
        CPointVector cps(3);
        EXPECT_EQ(matchKeyPoints(s.names, 2, s.keyPoints, kFlatFrame, 40, 80, nullptr, cps, 7u), 1) << c.name;
        ASSERT_EQ(cps.size(), c.expected) << c.name;
        for (const ControlPoint& cp : cps)
        {
            EXPECT_EQ(cp.firstImage, 0);
            EXPECT_EQ(cp.secondImage, 1);
            EXPECT_TRUE(cp.fromMatcher);
            EXPECT_EQ(cp.mode, 0);
            EXPECT_EQ(cp.error, 0.0);
        }
    }
}

TEST(MatchKeyPoints, KeepsTheThirtyMostDistinctiveInOrder)
{
    const int count = 40;
    const Scene s = makeScene(count, 0, 140);
    // distance1 / (distance2 - distance1) for each feature, by brute force.
    const std::vector<int> order = featuresByDistinctiveness(s, count);
    ASSERT_EQ(order.size(), static_cast<size_t>(count));

    CPointVector cps;
    matchKeyPoints(s.names, 2, s.keyPoints, kFlatFrame, 40, 80, nullptr, cps, 11u);
    ASSERT_EQ(cps.size(), 30u);
    for (size_t i = 0; i < cps.size(); ++i)
    {
        const KeyPoint& kp = *s.keyPoints[order[i]];
        EXPECT_EQ(cps[i].x1, kp.preciseX) << i;
        EXPECT_EQ(cps[i].y1, kp.preciseY) << i;
    }
}

TEST(MatchKeyPoints, NothingToMatch)
{
    CPointVector cps(2);
    EXPECT_EQ(matchKeyPoints({}, 2, {}, kFlatFrame, 40, 80, nullptr, cps), 0);
    EXPECT_TRUE(cps.empty());

    // All good matches within one image.
    Scene s = makeScene(20, 0, 5);
    for (auto& kp : s.keyPoints)
        kp->imageIndex = 0;
    EXPECT_EQ(matchKeyPoints(s.names, 1, s.keyPoints, kFlatFrame, 40, 80, nullptr, cps, 1u), 1);
    EXPECT_TRUE(cps.empty());

    // Image numbers outside the image count are not matched.
    s = makeScene(20, 0, 6);
    EXPECT_EQ(matchKeyPoints(s.names, 1, s.keyPoints, kFlatFrame, 40, 80, nullptr, cps, 1u), 1);
    EXPECT_TRUE(cps.empty());
}

TEST(MatchKeyPoints, DuplicatedKeypointsNeverMatchThemselves)
{
    // Image 1 holds exact copies of image 0's keypoints: every copy is at distance zero.
    Scene s = makeScene(30, 0, 12);
    for (int f = 0; f < 30; ++f)
        s.keyPoints[30 + f]->descriptor = s.keyPoints[f]->descriptor;
    CPointVector cps;
    EXPECT_EQ(matchKeyPoints(s.names, 2, s.keyPoints, kFlatFrame, 40, 80, nullptr, cps, 2u), 1);
    EXPECT_TRUE(cps.empty());

    // One feature in three images: the two equally close partners are both kept.
    s = makeScene(30, 0, 13);
    KeyPointVector third;
    for (int f = 0; f < 30; ++f)
    {
        KeyPointPtr c(new KeyPoint(*s.keyPoints[30 + f]));
        c->imageIndex = 2;
        c->x += 0.5f;
        c->preciseX = c->x;
        third.push_back(c);
    }
    s.keyPoints.insert(s.keyPoints.end(), third.begin(), third.end());
    s.names.resize(s.keyPoints.size(), "cam2_12.jpg");
    matchKeyPoints(s.names, 3, s.keyPoints, kFlatFrame, 40, 80, nullptr, cps, 2u);
    int toSecond = 0;
    int toThird = 0;
    for (const ControlPoint& cp : cps)
    {
        EXPECT_EQ(cp.firstImage, 0);
        toSecond += cp.secondImage == 1;
        toThird += cp.secondImage == 2;
    }
    EXPECT_EQ(toSecond, 30);
    EXPECT_EQ(toThird, 30);
}

TEST(MatchKeyPoints, CancelledSearchKeepsWhatWasFound)
{
    guiApplication();
    QProgressDialog dialog("Matching", "Cancel", 0, 100);
    dialog.cancel();
    const Scene s = makeScene(28, 0, 8);
    CPointVector cps;
    EXPECT_EQ(matchKeyPoints(s.names, 2, s.keyPoints, kFlatFrame, 40, 80, &dialog, cps, 3u), 1);
    // The search stops before the 25th keypoint.
    ASSERT_EQ(cps.size(), 24u);
    for (const ControlPoint& cp : cps)
    {
        const auto f = std::find_if(s.keyPoints.begin(), s.keyPoints.end(), [&](const KeyPointPtr& kp) {
            return kp->preciseX == cp.x1 && kp->preciseY == cp.y1;
        });
        EXPECT_LT(f - s.keyPoints.begin(), 24);
    }
}

TEST(MatchKeyPoints, ProgressRunsToTheEnd)
{
    guiApplication();
    QProgressDialog dialog("Matching", "Cancel", 0, 100);
    const Scene s = makeScene(60, 0, 9);
    CPointVector cps;
    matchKeyPoints(s.names, 2, s.keyPoints, kFlatFrame, 40, 80, &dialog, cps, 3u);
    EXPECT_EQ(dialog.value(), 80);
}

TEST(ComparePointMatch, EqualDistancesSortLast)
{
    const KeyPointPtr kp(new KeyPoint);
    const PointMatchPtr tie(new PointMatch(kp, kp, 0.3, 0.3));
    const PointMatchPtr good(new PointMatch(kp, kp, 0.1, 1.0));
    const PointMatchPtr weak(new PointMatch(kp, kp, 0.3, 0.5));
    std::vector<PointMatchPtr> v = {tie, weak, good};
    std::sort(v.begin(), v.end(), comparePointMatch);
    EXPECT_EQ(v[0], good);
    EXPECT_EQ(v[1], weak);
    EXPECT_EQ(v[2], tie);
}

TEST(RescaleControlPoints, OnlyTheDetectionScaleIsUndone)
{
    CPointVector empty;
    EXPECT_EQ(rescaleControlPoints(empty, 3, 180, 1024, 1024, 0.5), 0);
    EXPECT_EQ(rescaleControlPoints(empty, std::vector<FrameDescription>{}), 0);

    struct Case
    {
        int imageType;
        double x, y;
        double scale;
        double expectedX, expectedY;
    };
    const Case cases[] = {
        // A circular fisheye point stays in the frame's own projection, off the centre too.
        // Pixel centres at whole numbers: detection pixel 0 of a half-size frame covers pixels 0
        // and 1 of the full frame, and its centre lies between them.
        {3, 500, 400, 1.0, 500, 400},       {3, 800, 150, 1.0, 800, 150},    {3, 500, 700, 0.5, 1000.5, 1400.5},
        {0, 123.5, 77.25, 0.5, 247.5, 155}, {2, 500, 400, 0.25, 2001.5, 1601.5}, {0, 0, -0.5, 0.5, 0.5, -0.5},
    };
    for (const Case& c : cases)
    {
        CPointVector cps(1);
        cps[0].x1 = cps[0].x2 = c.x;
        cps[0].y1 = cps[0].y2 = c.y;
        EXPECT_EQ(rescaleControlPoints(cps, c.imageType, 180.0, 1000, 800, c.scale), 1);
        EXPECT_DOUBLE_EQ(cps[0].x1, c.expectedX) << c.imageType << " " << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(cps[0].y1, c.expectedY) << c.imageType << " " << c.x << "," << c.y;
        EXPECT_EQ(cps[0].x1, cps[0].x2);
        EXPECT_EQ(cps[0].y1, cps[0].y2);
    }
}

TEST(RescaleControlPoints, EachImageWithItsOwnScale)
{
    // Cameras with different crops are scaled differently for detection.
    const std::vector<FrameDescription> frames = {
        {3, 1024, 1024, 180, 0.5}, {3, 1000, 1000, 180, 1.0}, {3, 1024, 768, 180, 0.25}};
    CPointVector cps(3);
    cps[0].firstImage = 0;
    cps[0].secondImage = 2;
    cps[1].firstImage = 2;
    cps[1].secondImage = 1;
    cps[2].firstImage = 1;
    cps[2].secondImage = 5; // no description: left as it is
    for (ControlPoint& cp : cps)
    {
        cp.x1 = cp.x2 = 100;
        cp.y1 = cp.y2 = 40;
    }
    EXPECT_EQ(rescaleControlPoints(cps, frames), 1);
    const double expected[3][4] = {{200.5, 80.5, 401.5, 161.5}, {401.5, 161.5, 100, 40}, {100, 40, 100, 40}};
    for (size_t i = 0; i < cps.size(); ++i)
    {
        EXPECT_DOUBLE_EQ(cps[i].x1, expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(cps[i].y1, expected[i][1]) << i;
        EXPECT_DOUBLE_EQ(cps[i].x2, expected[i][2]) << i;
        EXPECT_DOUBLE_EQ(cps[i].y2, expected[i][3]) << i;
    }
}

// A textured frame and its copy under a known homography with noise, as two cameras see it.
class MatchTexturedPair : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const cv::Mat a = fixtures::texture(1024, 768, 1);
        truth_ = fixtures::similarity(1024, 768, 7.0, 0.92, 0.37, -0.61);
        const cv::Mat b = fixtures::warp(a, truth_, 2.0, 2);
        first_ = libsift::detectKeyPoints(0, fixtures::toQImage(a), 0, 20, nullptr);
        second_ = libsift::detectKeyPoints(1, fixtures::toQImage(b), 0, 20, nullptr);
    }
    static void TearDownTestSuite()
    {
        first_.clear();
        second_.clear();
    }

    static CPointVector match(const KeyPointVector& a, const KeyPointVector& b, unsigned seed)
    {
        KeyPointVector all = a;
        all.insert(all.end(), b.begin(), b.end());
        std::vector<std::string> names(a.size(), "cam0_100.jpg");
        names.resize(all.size(), "cam1_100.jpg");
        CPointVector cps;
        EXPECT_EQ(matchKeyPoints(names, 2, all, FrameDescription{0, 1024, 768, 68.0, 1.0}, 40, 80, nullptr,
                                 cps, seed),
                  1);
        return cps;
    }

    static cv::Matx33d truth_;
    static KeyPointVector first_;
    static KeyPointVector second_;
};

cv::Matx33d MatchTexturedPair::truth_;
KeyPointVector MatchTexturedPair::first_;
KeyPointVector MatchTexturedPair::second_;

TEST_F(MatchTexturedPair, ControlPointsObeyTheHomography)
{
    ASSERT_GT(first_.size(), 200u);
    ASSERT_GT(second_.size(), 200u);
    const CPointVector cps = match(first_, second_, 42);
    EXPECT_GE(cps.size(), 6u);
    EXPECT_LE(cps.size(), 30u);
    const cv::Matx33d inverse = truth_.inv();
    for (const ControlPoint& cp : cps)
    {
        const bool forward = cp.firstImage == 0;
        const cv::Point2d p = fixtures::apply(forward ? truth_ : inverse, cp.x1, cp.y1);
        EXPECT_LT(std::hypot(p.x - cp.x2, p.y - cp.y2), 1.5) << cp.x1 << "," << cp.y1;
    }

    // Fixed seeds: the same points again.
    const CPointVector again = match(first_, second_, 42);
    ASSERT_EQ(again.size(), cps.size());
    for (size_t i = 0; i < cps.size(); ++i)
    {
        EXPECT_EQ(again[i].x1, cps[i].x1);
        EXPECT_EQ(again[i].y2, cps[i].y2);
    }
}

TEST_F(MatchTexturedPair, IdenticalFramesNeverMatchAKeypointWithItsCopy)
{
    // Identical descriptors are at distance zero and never match. What may still match is a
    // keypoint with the copy of a different keypoint of the same feature (found again one
    // level or octave away, a pixel or two from it): those are true correspondences.
    KeyPointVector copy;
    for (const auto& kp : first_)
    {
        KeyPointPtr c(new KeyPoint(*kp));
        c->imageIndex = 1;
        copy.push_back(c);
    }
    for (const ControlPoint& cp : match(first_, copy, 5))
    {
        EXPECT_FALSE(cp.x1 == cp.x2 && cp.y1 == cp.y2) << cp.x1 << "," << cp.y1;
        EXPECT_LT(std::hypot(cp.x1 - cp.x2, cp.y1 - cp.y2), 4.0);
    }
}

TEST_F(MatchTexturedPair, PairsFittedSideBySideGiveTheSamePointsBitForBit)
{
    // Three images, every pair with candidates: the second frame once more, its descriptors
    // moved a little so that no keypoint is an exact copy of another.
    KeyPointVector all = first_;
    for (int image = 1; image <= 2; ++image)
    {
        for (const auto& kp : second_)
        {
            KeyPointPtr c(new KeyPoint(*kp));
            c->imageIndex = image;
            c->descriptor[image] += static_cast<float>(image) * 1e-3f;
            all.push_back(c);
        }
    }
    std::vector<std::string> names;
    for (const auto& kp : all)
        names.push_back("cam" + std::to_string(kp->imageIndex) + "_100.jpg");
    matchcore::PairMatches found;
    ASSERT_TRUE(matchcore::searchMatches(names, 3, all, 40, 80, nullptr, found));
    int filled = 0;
    for (const auto& row : found)
        for (const auto& cell : row)
            filled += cell.size() >= 6 ? 1 : 0;
    ASSERT_GE(filled, 3);

    auto fit = [&](bool parallel, CPointVector& outliers) {
        matchcore::PairMatches pairs = found;
        matchcore::PairFitSettings settings;
        settings.parallel = parallel;
        CPointVector points;
        matchcore::fitPairs(pairs, settings, 80, nullptr, points, &outliers, 7u);
        for (const auto& row : pairs)
            for (const auto& cell : row)
                EXPECT_TRUE(cell.empty());
        return points;
    };
    auto sameBits = [](const CPointVector& a, const CPointVector& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
        {
            const double x[5] = {a[i].x1, a[i].y1, a[i].x2, a[i].y2, a[i].error};
            const double y[5] = {b[i].x1, b[i].y1, b[i].x2, b[i].y2, b[i].error};
            if (std::memcmp(x, y, sizeof x) != 0 || a[i].firstImage != b[i].firstImage ||
                a[i].secondImage != b[i].secondImage || a[i].mode != b[i].mode ||
                a[i].fromMatcher != b[i].fromMatcher)
                return false;
        }
        return true;
    };
    CPointVector sequentialOutliers, parallelOutliers;
    const CPointVector sequential = fit(false, sequentialOutliers);
    ASSERT_GE(sequential.size(), 3u * 6);
    for (int run = 0; run < 3; ++run)
    {
        parallelOutliers.clear();
        EXPECT_TRUE(sameBits(fit(true, parallelOutliers), sequential)) << "run " << run;
        EXPECT_TRUE(sameBits(parallelOutliers, sequentialOutliers)) << "run " << run;
    }
}

// A job that throws (an allocation failing in one pair's fit) reaches the caller once every
// worker has ended, whichever thread it was thrown on.
TEST(ForEachIndex, TheFirstExceptionReachesTheCallerAfterEveryThreadEnds)
{
    struct Case
    {
        const char* name;
        bool parallel;
        std::function<bool(size_t)> throwsAt;
    };
    const Case cases[] = {
        {"one job of many, side by side", true, [](size_t k) { return k == 37; }},
        {"every job, side by side", true, [](size_t) { return true; }},
        {"one job, one after the other", false, [](size_t k) { return k == 5; }},
    };
    // Side by side, each other thread may have taken one index before the failure stopped the
    // handing out: a job started after the throw holds its thread long enough (200 ms) for the
    // failing thread to stop it, so that no thread gets a second one.
    const size_t threads = std::min<size_t>(2000, std::max(1u, std::thread::hardware_concurrency()));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::atomic<size_t> ran{0};
        std::atomic<bool> thrown{false};
        std::atomic<size_t> startedAfter{0};
        bool caught = false;
        try
        {
            matchcore::forEachIndex(2000, c.parallel, [&](size_t k) {
                if (c.throwsAt(k))
                {
                    thrown = true;
                    throw std::bad_alloc();
                }
                if (thrown)
                {
                    if (++startedAfter <= threads)
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                ++ran;
            });
        }
        catch (const std::bad_alloc&)
        {
            caught = true;
        }
        EXPECT_TRUE(caught);
        EXPECT_LE(startedAfter.load(), c.parallel ? threads - 1 : 0);
        if (!c.parallel)
        {
            EXPECT_EQ(ran.load(), 5u); // nothing after the failed job
        }
    }

    // Without a failure every index runs once.
    std::vector<std::atomic<int>> runs(500);
    matchcore::forEachIndex(runs.size(), true, [&](size_t k) { ++runs[k]; });
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n == 1; }));
}

// Detection gives a spot one keypoint per orientation, each with its own descriptor: two
// orientations of one spot match the same spot of the other image twice. The correspondence is
// kept once, in either direction.
TEST(MatchKeyPoints, ASpotSeenAtTwoOrientationsGivesOnePoint)
{
    const int count = 12;
    Scene s = makeScene(count, 0, 21);
    cv::RNG rng(22);
    KeyPointVector second;
    for (int f = 0; f < count; ++f)
    {
        const Descriptor other = randomDescriptor(rng);
        const KeyPoint& a = *s.keyPoints[f];
        const KeyPoint& b = *s.keyPoints[count + f];
        second.push_back(makeKeyPoint(0, a.preciseX, a.preciseY, other));
        second.push_back(makeKeyPoint(1, b.preciseX, b.preciseY, perturbed(other, 0.01, rng)));
    }
    for (const KeyPointPtr& kp : second)
    {
        s.keyPoints.push_back(kp);
        s.names.push_back(kp->imageIndex == 0 ? "cam0_12.jpg" : "cam1_12.jpg");
    }

    CPointVector cps;
    EXPECT_EQ(matchKeyPoints(s.names, 2, s.keyPoints, kFlatFrame, 40, 80, nullptr, cps, 5u), 1);
    EXPECT_EQ(cps.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < cps.size(); ++i)
        for (size_t j = i + 1; j < cps.size(); ++j)
        {
            const ControlPoint& p = cps[i];
            ControlPoint q = cps[j];
            if (q.firstImage != p.firstImage)
                q.swapSides();
            EXPECT_FALSE(q.firstImage == p.firstImage && q.x1 == p.x1 && q.y1 == p.y1 && q.x2 == p.x2 && q.y2 == p.y2)
                << i << " and " << j;
        }
}
