#include "Mask.h"

#include "BlendTestUtil.h"
#include "SyntheticRig.h"
#include "ZReproject.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <string>

namespace
{

cv::Mat columns(cv::Size size, int from, int to) // columns [from, to), wrapping
{
    cv::Mat m(size, CV_8UC1, cv::Scalar(0));
    for (int c = from; c < to; ++c)
        m.col(((c % size.width) + size.width) % size.width).setTo(255);
    return m;
}

struct MaskCase
{
    std::string name;
    std::vector<cv::Mat> masks;
};

// The coverage masks of each rig at its panorama size, then noiseCount noise masks of noiseSize with
// values 0 .. noiseValues - 1.
std::vector<MaskCase> rigAndNoiseMasks(const std::vector<std::pair<synth::Rig, cv::Size>>& rigs, int noiseCount,
                                       cv::Size noiseSize, int noiseValues, uint64_t seed)
{
    std::vector<MaskCase> cases;
    for (const auto& [rig, pano] : rigs)
    {
        std::vector<cv::Mat> maps, masks;
        getReprojectMapsAndMasks(rig.cameras, cv::Size(rig.frameWidth, rig.frameHeight), pano, maps, masks);
        cases.push_back({rig.name + " " + std::to_string(pano.width) + "x" + std::to_string(pano.height), masks});
    }
    cv::RNG random(seed);
    std::vector<cv::Mat> noise(noiseCount);
    for (cv::Mat& m : noise)
    {
        m = cv::Mat(noiseSize, CV_8UC1);
        random.fill(m, cv::RNG::UNIFORM, 0, noiseValues);
    }
    cases.push_back({"noise", noise});
    return cases;
}

} // namespace

TEST(Mask, OneMaskIsItsOwnSeamWithFullWeight)
{
    cv::Mat mask(40, 80, CV_8UC1, cv::Scalar(0));
    cv::circle(mask, cv::Point(40, 20), 15, cv::Scalar(255), cv::FILLED);
    std::vector<cv::Mat> seams, weights;
    getNonIntersectingMasks({mask}, seams);
    ASSERT_EQ(seams.size(), 1u);
    EXPECT_TRUE(sameMat(seams[0], mask));
    getLinearBlendWeights({mask}, 5, weights);
    ASSERT_EQ(weights.size(), 1u);
    cv::Mat expected;
    mask.convertTo(expected, CV_32F, 1.0 / 255);
    EXPECT_TRUE(sameMat(weights[0], expected)); // no speck inside the coverage
}

TEST(Mask, IdenticalMasksKeepTheFirstOwner)
{
    cv::Mat mask = columns(cv::Size(64, 32), 10, 40);
    std::vector<cv::Mat> seams, weights;
    getNonIntersectingMasks({mask, mask.clone()}, seams);
    EXPECT_TRUE(sameMat(seams[0], mask));
    EXPECT_EQ(cv::countNonZero(seams[1]), 0);
    getLinearBlendWeights({mask, mask.clone()}, 4, weights);
    EXPECT_EQ(cv::countNonZero(weights[1]), 0);
}

TEST(Mask, OverlapBandIsSplitAndFeathered)
{
    const cv::Size size(200, 60);
    const int r = 6;
    // A covers rows 0..35, B rows 20..59: the band 20..35 is split at equal depth (row 27/28).
    cv::Mat a(size, CV_8UC1, cv::Scalar(0)), b(size, CV_8UC1, cv::Scalar(0));
    a.rowRange(0, 36).setTo(255);
    b.rowRange(20, 60).setTo(255);
    std::vector<cv::Mat> seams, weights;
    getNonIntersectingMasks({a, b}, seams);
    cv::Mat both = seams[0] & seams[1], all = seams[0] | seams[1];
    EXPECT_EQ(cv::countNonZero(both), 0);
    EXPECT_TRUE(sameMat(all, a | b));
    EXPECT_EQ(seams[0].at<uchar>(27, 100), 255);
    EXPECT_EQ(seams[1].at<uchar>(29, 100), 255);

    getLinearBlendWeights({a, b}, r, weights);
    for (int y = 0; y < size.height; ++y)
    {
        const float wa = weights[0].at<float>(y, 100), wb = weights[1].at<float>(y, 100);
        EXPECT_NEAR(wa + wb, 1.0f, 1e-6) << y;
        if (y < 28 - r)
        {
            EXPECT_EQ(wa, 1.0f) << y;
        }
        if (y > 28 + r)
        {
            EXPECT_EQ(wb, 1.0f) << y;
        }
    }
    EXPECT_GT(weights[0].at<float>(28, 100), 0.2f);
    EXPECT_GT(weights[1].at<float>(28, 100), 0.2f);
}

TEST(Mask, AnyNonzeroValueIsCoverage)
{
    // Masks marked with 1 instead of 255 feather exactly like masks of 255.
    const cv::Size size(64, 32);
    std::vector<cv::Mat> full = {columns(size, 0, 30), columns(size, 20, 50)}, ones(2), a, b;
    for (int i = 0; i < 2; ++i)
        ones[i] = full[i] / 255;
    getLinearBlendWeights(full, 4, a);
    getLinearBlendWeights(ones, 4, b);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(sameMat(a[i], b[i])) << i;
}

TEST(Mask, UncoveredPixelsHaveNoWeight)
{
    const cv::Size size(64, 32);
    std::vector<cv::Mat> masks = {columns(size, 0, 20), columns(size, 15, 40)}, weights;
    getLinearBlendWeights(masks, 3, weights);
    for (const cv::Mat& w : weights)
        EXPECT_EQ(cv::countNonZero(w.colRange(40, 64)), 0);
    cv::Mat sum = weights[0] + weights[1];
    EXPECT_LE(cv::norm(sum.colRange(0, 40), cv::Mat(32, 40, CV_32F, cv::Scalar(1)), cv::NORM_INF), 1e-6);
}

TEST(Mask, LeftAndRightEdgesAreNeighbours)
{
    // Camera 0 spans the 0/360 column, camera 1 the middle; seams must lie in the overlaps only.
    const cv::Size size(256, 32);
    std::vector<cv::Mat> masks = {columns(size, -60, 60), columns(size, 40, 220)}, seams, weights;
    getNonIntersectingMasks(masks, seams);
    for (int c : {0, 1, 254, 255, 225})
        EXPECT_EQ(seams[0].at<uchar>(16, c), 255) << c;
    for (int c : {70, 128, 190})
        EXPECT_EQ(seams[1].at<uchar>(16, c), 255) << c;
    getLinearBlendWeights(masks, 5, weights);
    for (int c : {0, 255})
        EXPECT_EQ(weights[0].at<float>(16, c), 1.0f) << c;
}

// The seam masks against OpenCV's distance transform of the padded masks, in cases where a
// faster transform on the cylinder could go wrong: odd sizes, a camera over the 0/360 column,
// ties everywhere (noise), masks without any zero pixel or with nothing, one row or column, and
// distances beyond 8192, where OpenCV's saturate.
TEST(Mask, SeamMasksEqualThoseOfThePaddedDistanceTransform)
{
    std::vector<MaskCase> cases = rigAndNoiseMasks({{synth::fourCircularFisheyes(0.5), cv::Size(255, 127)},
                                                    {synth::sixFullFrameFisheyes(0.5), cv::Size(97, 49)},
                                                    {synth::twoBackToBackFisheyes(0.5), cv::Size(320, 161)},
                                                    {synth::fourFullFrameFisheyes(0.5), cv::Size(130, 64)}},
                                                   4, cv::Size(61, 37), 2, 5);
    const cv::Size size(45, 23);
    cases.push_back({"full, band, empty, full",
                     {cv::Mat(size, CV_8UC1, cv::Scalar(255)), columns(size, 40, 60), cv::Mat::zeros(size, CV_8UC1),
                      cv::Mat(size, CV_8UC1, cv::Scalar(255))}});
    cases.push_back({"band, full", {columns(size, -5, 5), cv::Mat(size, CV_8UC1, cv::Scalar(7))}});
    cases.push_back({"one row", {columns(cv::Size(50, 1), 0, 30), columns(cv::Size(50, 1), 20, 45)}});
    cv::Mat column(31, 1, CV_8UC1, cv::Scalar(0)), column2 = column.clone();
    column.rowRange(0, 20).setTo(255);
    column2.rowRange(12, 31).setTo(255);
    cases.push_back({"one column", {column, column2}});
    // Around column 20000 both distances pass 8192: saturated they tie and the first mask keeps it.
    const cv::Size wide(40000, 3);
    cv::Mat far1(wide, CV_8UC1, cv::Scalar(255)), far2 = far1.clone();
    far1.col(1000).setTo(0);
    far2.col(0).setTo(0);
    cases.push_back({"distances beyond 8192", {far1, far2}});

    for (const MaskCase& c : cases)
    {
        std::vector<cv::Mat> seams;
        getNonIntersectingMasks(c.masks, seams);
        const std::vector<cv::Mat> expected = paddedTransformSeamMasks(c.masks);
        ASSERT_EQ(seams.size(), expected.size()) << c.name;
        for (size_t i = 0; i < seams.size(); ++i)
            EXPECT_TRUE(sameMat(seams[i], expected[i])) << c.name << ", mask " << i;
    }
}

// getLinearBlendWeights as a straightforward sequence of whole-image steps: each seam mask padded
// with the opposite columns and blurred whole, cut back to the coverage, normalised, and the
// covered pixels no blurred mask reaches given to their seam owner.
std::vector<cv::Mat> wholeImageBlendWeights(const std::vector<cv::Mat>& masks, int radius)
{
    std::vector<cv::Mat> seams, blurred(masks.size()), weights;
    getNonIntersectingMasks(masks, seams);
    const int cols = masks[0].cols;
    cv::Mat anyBlurred = cv::Mat::zeros(masks[0].size(), CV_8UC1);
    for (size_t i = 0; i < masks.size(); ++i)
    {
        cv::Mat padded, b;
        cv::copyMakeBorder(seams[i], padded, 0, 0, radius, radius, cv::BORDER_WRAP);
        cv::GaussianBlur(padded, b, cv::Size(2 * radius + 1, 2 * radius + 1), radius / 3.0, radius / 3.0,
                         cv::BORDER_REFLECT_101);
        cv::bitwise_and(b.colRange(radius, radius + cols), masks[i] != 0, blurred[i]);
        anyBlurred |= blurred[i] != 0;
    }
    normalizeBlendWeights(blurred, weights);
    for (size_t i = 0; i < masks.size(); ++i)
        weights[i].setTo(1.0f, seams[i] & ~anyBlurred);
    return weights;
}

// The feather weights against the whole-image steps: rig masks of odd sizes (some lower than the
// blur), noise, and several radii.
TEST(Mask, FeatherWeightsEqualThoseOfWholeImageBlurs)
{
    // Noise of 0, 1 and 2: any nonzero value is coverage.
    const std::vector<MaskCase> cases = rigAndNoiseMasks({{synth::fourCircularFisheyes(0.5), cv::Size(1100, 550)},
                                                          {synth::sixFullFrameFisheyes(0.5), cv::Size(517, 259)},
                                                          {synth::twoBackToBackFisheyes(0.5), cv::Size(97, 49)}},
                                                         3, cv::Size(600, 71), 3, 9);
    for (const MaskCase& c : cases)
        for (int radius : {50, 7, 1})
        {
            std::vector<cv::Mat> weights;
            getLinearBlendWeights(c.masks, radius, weights);
            const std::vector<cv::Mat> expected = wholeImageBlendWeights(c.masks, radius);
            ASSERT_EQ(weights.size(), expected.size());
            for (size_t i = 0; i < weights.size(); ++i)
                EXPECT_TRUE(sameMat(weights[i], expected[i])) << c.name << ", radius " << radius << ", mask " << i;
        }
}

TEST(Mask, BadListsRaise)
{
    cv::Mat m(8, 8, CV_8UC1, cv::Scalar(255));
    std::vector<cv::Mat> out;
    const std::vector<std::vector<cv::Mat>> bad = {
        {}, {cv::Mat(8, 8, CV_8UC3)}, {m, cv::Mat(8, 9, CV_8UC1, cv::Scalar(0))}};
    for (const auto& masks : bad)
    {
        expectCvError([&] { getNonIntersectingMasks(masks, out); }, cv::Error::StsAssert,
                      "getNonIntersectingMasks");
        expectCvError([&] { getLinearBlendWeights(masks, 3, out); }, cv::Error::StsAssert,
                      "getNonIntersectingMasks");
    }
    expectCvError(
        [&] {
            normalizeBlendWeights({m, cv::Mat(4, 4, CV_8UC1, cv::Scalar(1))}, out);
        },
        cv::Error::StsAssert, "normalizeBlendWeights");
    expectCvError(
        [&] {
            normalizeBlendWeights({m, cv::Mat(8, 8, CV_8UC3)}, out);
        },
        cv::Error::StsAssert, "normalizeBlendWeights");
    EXPECT_FALSE(checkSize({}));
    EXPECT_TRUE(checkSize({m, m}));
}
