/*
 * Tests the homography fit on point matches, the least squares solver and the random source.
 * Matches are generated from a known homography, so the right split into inliers and outliers is
 * known beforehand. The fit rewrites the match list it is given, so tests keep a copy of the list;
 * the copy shares the same match objects, which lets them compare by pointer and read the errors
 * afterwards. Where the sampling order matters, the fitter's random function is replaced by a
 * scripted one.
 */
#include "HomographyRansac.h"

#include <cmath>
#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace
{

// Coordinates are rounded to float here, so a caller that needs an exact relation between both
// points must compute it from the rounded values.
PointMatchPtr makeMatch(double x1, double y1, double x2, double y2)
{
    auto a = boost::shared_ptr<libsift::KeyPoint>(new libsift::KeyPoint);
    auto b = boost::shared_ptr<libsift::KeyPoint>(new libsift::KeyPoint);
    a->x = static_cast<float>(x1);
    a->y = static_cast<float>(y1);
    b->x = static_cast<float>(x2);
    b->y = static_cast<float>(y2);
    a->preciseX = a->x;
    a->preciseY = a->y;
    b->preciseX = b->x;
    b->preciseY = b->y;
    auto m = boost::shared_ptr<PointMatch>(new PointMatch(a, b, 0.1, 1.0));
    m->error = -1; // marks "never tested"
    return m;
}

// The last entry is 1, the same scaling the fitted model is expected to have. Over the generated
// range of x up to 1000 and y up to 800 the divisor stays between 0.992 and 1.02, so projecting
// never divides by a value near zero.
const cv::Matx33d kTruth(0.95, -0.12, 31.5, 0.1, 0.97, -12.25, 2e-5, -1e-5, 1);

cv::Point2d project(const cv::Matx33d& h, double x, double y)
{
    const cv::Vec3d p = h * cv::Vec3d(x, y, 1);
    return {p[0] / p[2], p[1] / p[2]};
}

// Matches exactly under kTruth at the given first points.
PointMatchVector exactMatches(int count, uint64_t seed)
{
    cv::RNG rng(seed);
    PointMatchVector v;
    for (int i = 0; i < count; ++i)
    {
        const double x = rng.uniform(0.0, 1000.0);
        const double y = rng.uniform(0.0, 800.0);
        // Projects the float value that makeMatch will store, not the double drawn above, so only
        // the rounding of the second point separates the match from kTruth.
        const cv::Point2d q = project(kTruth, static_cast<float>(x), static_cast<float>(y));
        v.push_back(makeMatch(x, y, q.x, q.y));
    }
    return v;
}

// Replays a fixed list of draws, then repeats its last value.
std::function<int()> scripted(std::vector<int> values)
{
    // The position is shared, so copies of the returned function continue one sequence instead of
    // each starting over. The list needs at least one value.
    auto pos = std::make_shared<size_t>(0);
    return [values, pos]() {
        const int v = values[std::min(*pos, values.size() - 1)];
        ++*pos;
        return v;
    };
}

} // namespace

TEST(GivensLeastSquares, AgreesWithSvdOnRandomOverdeterminedSystems)
{
    cv::RNG rng(3);
    for (int rows : {8, 10, 24})
    {
        cv::Mat a(rows, 8, CV_64FC1);
        cv::Mat b(rows, 1, CV_64FC1);
        rng.fill(a, cv::RNG::UNIFORM, -10, 10);
        rng.fill(b, cv::RNG::UNIFORM, -10, 10);
        cv::Mat expected;
        // The solver's convention is a * x + b = 0, hence the minus sign for the OpenCV reference.
        // With 8 rows the system is square; with 10 and 24 it is a real least squares problem.
        cv::solve(a, -b, expected, cv::DECOMP_SVD);

        cv::Mat aw = a.clone();
        cv::Mat bw = b.clone();
        double x[8];
        ASSERT_TRUE(givensLeastSquares(aw.ptr<double>(), bw.ptr<double>(), rows, x));
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(x[i], expected.at<double>(i), 1e-9) << rows << " rows, unknown " << i;
    }
    // A zero column cannot be solved.
    double a[10 * 8] = {};
    double b[10] = {};
    // Columns start at 1, so the first unknown has only zero coefficients and no value of it can
    // be determined.
    for (int r = 0; r < 10; ++r)
        for (int c = 1; c < 8; ++c)
            a[r * 8 + c] = (r * 7 + c * 3) % 11 + 1;
    double x[8];
    EXPECT_FALSE(givensLeastSquares(a, b, 10, x));
}

// The 40 false matches go in at positions 1, 4, 7 and so on up to 118, leaving two true matches
// between neighbours, so the fit cannot rely on the true ones standing together.
TEST(HomographyRansac, KeepsExactlyTheTrueMatches)
{
    PointMatchVector matches = exactMatches(100, 1);
    const PointMatchVector truth = matches;
    cv::RNG rng(2);
    PointMatchVector falseMatches;
    while (falseMatches.size() < 40)
    {
        const double x = rng.uniform(0.0, 1000.0);
        const double y = rng.uniform(0.0, 800.0);
        const cv::Point2d q(rng.uniform(0.0, 1000.0), rng.uniform(0.0, 800.0));
        const cv::Point2d p = project(kTruth, x, y);
        // A false match must miss its true position by more than 20, well beyond the threshold of
        // 4 used below, so it cannot pass as an inlier of a good fit.
        if (std::hypot(p.x - q.x, p.y - q.y) > 20)
            falseMatches.push_back(makeMatch(x, y, q.x, q.y));
    }
    // Interleave the false matches.
    for (size_t i = 0; i < falseMatches.size(); ++i)
        matches.insert(matches.begin() + static_cast<std::ptrdiff_t>(3 * i + 1), falseMatches[i]);

    seedRansacRandom(1234);
    HomographyRansac fitter;
    // The defaults are checked before the threshold is changed.
    EXPECT_EQ(fitter.iterations, 1000);
    EXPECT_EQ(fitter.threshold, 5);
    fitter.threshold = 4;
    PointMatchVector outliers;
    fitter.fit(matches, outliers);

    ASSERT_EQ(matches.size(), 100u);
    ASSERT_EQ(outliers.size(), 40u);
    std::set<PointMatch*> expected;
    for (const auto& m : truth)
        expected.insert(m.get());
    for (const auto& m : matches)
        EXPECT_TRUE(expected.count(m.get()));
    for (const auto& m : truth)
    {
        double x2;
        double y2;
        fitter.model.map(m->x1, m->y1, x2, y2);
        EXPECT_NEAR(x2, m->x2, 1e-3);
        EXPECT_NEAR(y2, m->y2, 1e-3);
    }
    EXPECT_EQ(fitter.model.h33, 1.0);
}

// Pins down how draws become samples. Each iteration takes five matches without repetition, a draw
// choosing among those still left, and the sampled ones lead the inlier list in the order drawn.
TEST(HomographyRansac, DrawRules)
{
    struct Case
    {
        const char* name;
        int matchCount;
        int iterations;
        std::vector<int> draws;
        // Left empty when there is no order to check.
        std::vector<int> expectedPrefix; // indices into the original list, in inlier order
        size_t expectedInliers;
        bool errorsWritten;
    };
    // In "exactly five", 32767 takes the last of five (4), 0 the first one left (0), 16384 the
    // middle of 1, 2 and 3 (2), and the two zeros take 1 and 3. Later iterations see only zeros
    // and would give 0 to 4, but they also count five inliers, so the first result stays.
    const Case cases[] = {
        {"no iterations", 10, 0, {0}, {}, 0, false},
        // Every iteration samples all five; nothing is tested.
        {"exactly five", 5, 3, {32767, 0, 16384, 0, 0}, {4, 0, 2, 1, 3}, 5, false},
        {"generator always 0", 10, 4, {0}, {0, 1, 2, 3, 4}, 10, true},
        // 32767 reaches the last entry of what is left.
        {"generator always 32767", 10, 2, {32767}, {9, 8, 7, 6, 5}, 10, true},
        // All iterations count all ten: the first one wins.
        {"ties keep the earlier", 10, 2, {0, 0, 0, 0, 0, 32767}, {0, 1, 2, 3, 4}, 10, true},
    };
    for (const Case& c : cases)
    {
        PointMatchVector list = exactMatches(c.matchCount, 9);
        const PointMatchVector original = list;
        HomographyRansac fitter;
        fitter.iterations = c.iterations;
        fitter.random = scripted(c.draws);
        // Starts with unrelated matches to show that the fit discards what the outlier list held
        // before, even when it runs no iteration.
        PointMatchVector outliers = exactMatches(2, 10);
        fitter.fit(list, outliers);
        ASSERT_EQ(list.size(), c.expectedInliers) << c.name;
        EXPECT_TRUE(outliers.empty()) << c.name;
        for (size_t i = 0; i < c.expectedPrefix.size(); ++i)
            EXPECT_EQ(list[i], original[c.expectedPrefix[i]]) << c.name << " position " << i;
        // One error that differs from the -1 set by makeMatch is enough to show that matches
        // outside the sample were tested.
        bool written = false;
        for (const auto& m : original)
            written = written || m->error != -1;
        EXPECT_EQ(written, c.errorsWritten) << c.name;
    }
}

TEST(HomographyRansac, ErrorEqualToThresholdIsAnOutlier)
{
    // A pure shift of whole numbers: the fit is exact, and the sixth and seventh matches are
    // off by exactly the threshold (squared error 16 = 4 x 4).
    PointMatchVector list;
    const double pts[7][2] = {{0, 0}, {64, 0}, {0, 64}, {64, 64}, {32, 16}, {16, 48}, {48, 32}};
    for (int i = 0; i < 7; ++i)
        list.push_back(makeMatch(pts[i][0], pts[i][1], pts[i][0] + 8, pts[i][1] + 8));
    // Only x is moved, so the squared error is 4 x 4 + 0 = 16.
    list[5]->x2 += 4;
    list[6]->x2 -= 4;
    const PointMatchVector original = list;

    HomographyRansac fitter;
    fitter.iterations = 1;
    fitter.threshold = 4;
    // Drawing 0 each time samples the first five matches, which leaves the two shifted ones to be
    // tested against the fit.
    fitter.random = [] { return 0; };
    PointMatchVector outliers;
    fitter.fit(list, outliers);
    ASSERT_EQ(outliers.size(), 2u);
    EXPECT_EQ(original[5]->error, 16.0);
    EXPECT_EQ(original[6]->error, 16.0);
    EXPECT_EQ(list.size(), 5u);
}

TEST(HomographyRansac, UnsolvableAndTooShortListsComeBackEmpty)
{
    PointMatchVector same;
    // All eight matches share the first point (100, 200), so no sample of five can determine a
    // homography.
    for (int i = 0; i < 8; ++i)
        same.push_back(makeMatch(100, 200, 10 * i, 3 * i));
    HomographyRansac fitter;
    fitter.iterations = 3;
    fitter.random = [] { return 0; };
    PointMatchVector outliers = exactMatches(1, 4);
    testing::internal::CaptureStderr();
    fitter.fit(same, outliers);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(same.empty());
    EXPECT_TRUE(outliers.empty());
    // The message is printed once for each of the three iterations, with no line break between
    // them.
    EXPECT_EQ(err, "Failed to solve the linear systemFailed to solve the linear systemFailed to solve the "
                   "linear system");

    // Four matches are one fewer than the five an iteration draws. The outlier list is filled
    // again so that its clearing is checked on this path too.
    PointMatchVector four = exactMatches(4, 5);
    outliers = exactMatches(1, 6);
    testing::internal::CaptureStderr();
    fitter.fit(four, outliers);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("At least 4 matches are needed for homography"),
              std::string::npos);
    EXPECT_TRUE(four.empty());
    EXPECT_TRUE(outliers.empty());
}

TEST(RansacRandom, SeededSequencesRepeatAndStayInFifteenBits)
{
    seedRansacRandom(77);
    std::vector<int> first;
    for (int i = 0; i < 1000; ++i)
    {
        first.push_back(ransacRandom());
        ASSERT_GE(first.back(), 0);
        ASSERT_LE(first.back(), 32767);
    }
    // Seeding again with the same value must restart the sequence from its first number.
    seedRansacRandom(77);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(ransacRandom(), first[i]);
}

TEST(HomographyRansac, EarlyStopEndsAtTheFirstFitWithoutOutliers)
{
    // Exact matches: every iteration leaves no outlier. With the early stop one iteration (five
    // draws) is run; without it all of them.
    for (const bool stop : {false, true})
    {
        PointMatchVector matches = exactMatches(20, 3);
        HomographyRansac fitter;
        fitter.iterations = 50;
        fitter.stopWithoutOutliers = stop;
        int draws = 0;
        // Counts the calls while giving varied draws: 7919, 15838, 23757, 31676, then 39595 -
        // 32768 = 6827. The factor is odd, so no value repeats within the 250 calls.
        fitter.random = [&draws]() {
            ++draws;
            return (draws * 7919) % 32768;
        };
        PointMatchVector outliers;
        fitter.fit(matches, outliers);
        EXPECT_EQ(matches.size(), 20u);
        EXPECT_TRUE(outliers.empty());
        // Five draws for one iteration, or 50 x 5 = 250 for the full run.
        EXPECT_EQ(draws, stop ? 5 : 250) << stop;
    }

    // One false match: an iteration that keeps it out never stops the fit early.
    PointMatchVector matches = exactMatches(20, 4);
    // kTruth takes (10, 10) to about (39.8, -1.5), so (900, 700) is far off. A fit from true
    // matches alone still leaves this one as an outlier, and all 250 draws are made.
    matches.push_back(makeMatch(10, 10, 900, 700));
    HomographyRansac fitter;
    fitter.iterations = 50;
    fitter.stopWithoutOutliers = true;
    int draws = 0;
    fitter.random = [&draws]() {
        ++draws;
        return (draws * 7919) % 32768;
    };
    PointMatchVector outliers;
    fitter.fit(matches, outliers);
    EXPECT_EQ(matches.size(), 20u);
    EXPECT_EQ(outliers.size(), 1u);
    EXPECT_EQ(draws, 250);
}
