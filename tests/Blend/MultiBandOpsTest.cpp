/*
 * Pins down the integer arithmetic, level geometry and buffer sharing of the multi-band operations
 * on small hand-computed cases. Level counts and sizes come first, since the work images, alpha
 * pyramid and result pyramid are laid out from them. The round-trip test then runs the full order
 * of calls: sizes, work images, alpha pyramid, Laplacian pyramid, result pyramid, collapse.
 * Further tests fix which images share memory and which function name each refused call reports.
 */
#include "MultiBandBlend.h"
#include "Pyramid.h"

#include "BlendTestUtil.h"

#include <opencv2/imgproc.hpp>

// The level count depends on the shorter side, so each case is also run with rows and columns
// exchanged.
TEST(MultiBandOps, LevelCounts)
{
    struct
    {
        int rows, cols, maxLevels, minLength, expected;
    } cases[] = {
        {512, 1024, 16, 2, 8}, {1920, 3840, 20, 2, 9},  {2048, 4096, 16, 2, 10},  {2048, 4096, 5, 2, 5},
        {2048, 4096, 0, 2, 0}, {2048, 4096, -1, 2, 10}, {2048, 4096, 16, 100, 5}, {2048, 4096, 16, -3, 10},
        {3, 100, 16, 2, 0},    {1, 100, 16, 2, -1},
    };
    // The expected counts fit the difference of the whole binary logarithms of the shorter side
    // and the minimum length: 2048 and 100 give 11 - 6 = 5, whereas halving 2048 / 100 = 20.48
    // down to 1 would give 4. A limit of -1 does not restrict the count, a minimum of -3 acts like
    // 2, and a side of 1 yields -1, which callers have to expect.
    for (auto c : cases)
    {
        EXPECT_EQ(calcNumLevels(c.rows, c.cols, c.maxLevels, c.minLength), c.expected)
            << c.rows << "x" << c.cols << " max " << c.maxLevels << " min " << c.minLength;
        EXPECT_EQ(calcNumLevels(c.cols, c.rows, c.maxLevels, c.minLength), c.expected);
    }
    std::vector<cv::Size> sizes;
    // There is one size more than there are levels, because level 0 is the full image. Odd sides
    // round up, as in 125 to 63. The second call must replace the earlier contents of the vector.
    calcLevelSizes(cv::Size(1000, 500), calcNumLevels(500, 1000, 7, 2), sizes);
    EXPECT_EQ(sizes,
              (std::vector<cv::Size>{
                  {1000, 500}, {500, 250}, {250, 125}, {125, 63}, {63, 32}, {32, 16}, {16, 8}, {8, 4}}));
    calcLevelSizes(cv::Size(5, 3), 2, sizes);
    EXPECT_EQ(sizes, (std::vector<cv::Size>{{5, 3}, {3, 2}, {2, 1}}));
}

// Works through the per-pixel formulas with values that expose their rounding, which differs from
// one operation to the next.
TEST(MultiBandOps, PixelArithmetic)
{
    // Without a weight the division by 256 rounds down, like an arithmetic shift: -1 stays -1 and
    // -257 becomes -2.
    cv::Mat image = (cv::Mat_<cv::Vec3i>(1, 1) << cv::Vec3i(-1, -257, 65535));
    normalize(image);
    EXPECT_EQ(image.at<cv::Vec3i>(0, 0), cv::Vec3i(-1, -2, 255));

    // With a weight the quotient is cut toward zero, so 7 / 2 and -7 / 2 give 3 and -3. A weight
    // of zero leaves the pixel as it was instead of dividing.
    cv::Mat byWeight = (cv::Mat_<cv::Vec3i>(1, 2) << cv::Vec3i(7, -7, 5), cv::Vec3i(9, -9, 123));
    cv::Mat weight = (cv::Mat_<int>(1, 2) << 2, 0);
    normalize(byWeight, weight);
    EXPECT_EQ(byWeight.at<cv::Vec3i>(0, 0), cv::Vec3i(3, -3, 2));
    EXPECT_EQ(byWeight.at<cv::Vec3i>(0, 1), cv::Vec3i(9, -9, 123));

    // The expected values fit sum * 256 / (alpha + 1), cut toward zero: 25600 * 256 / 65537 is
    // just below 100 and gives 99, and 1000 * 256 / 301 gives 850. Zero alpha yields 0 whatever
    // the sum is.
    struct
    {
        int sum, alpha;
        short expected;
    } dst[] = {
        {65280, 65536, 254}, {25600, 65536, 99}, {-25600, 65536, -99},  {12345, 0, 0},
        {1000, 300, 850},    {-1000, 300, -850}, {8388352, 256, 32767}, // beyond 16 bits saturates
    };
    for (auto c : dst)
    {
        cv::Mat s(1, 1, CV_32SC3, cv::Scalar::all(c.sum)), a(1, 1, CV_32SC1, cv::Scalar(c.alpha)), out;
        calcDstImage(s, a, out);
        ASSERT_EQ(out.type(), CV_16SC3);
        EXPECT_EQ(out.at<cv::Vec3s>(0, 0)[0], c.expected) << c.sum << " / " << c.alpha;
    }

    // Validity becomes binary: a non-zero 32-bit alpha turns into 256, however large it is.
    cv::Mat alpha32 = (cv::Mat_<int>(1, 3) << 0, 256, 65536), alpha16;
    setAlpha16SAccordingToAlpha32S(alpha32, alpha16);
    EXPECT_TRUE(sameMat(alpha16, (cv::Mat_<short>(1, 3) << 0, 256, 256)));

    // Accumulation adds source times weight without scaling back, so a weight of 256 leaves the
    // sum 256 times too large until it is normalised. A zero weight adds nothing.
    cv::Mat src = (cv::Mat_<cv::Vec3s>(1, 2) << cv::Vec3s(-3, 1, 2), cv::Vec3s(100, 100, 100));
    cv::Mat w = (cv::Mat_<short>(1, 2) << 256, 0);
    cv::Mat acc(1, 2, CV_32SC3, cv::Scalar::all(10));
    accumulate(src, w, acc);
    EXPECT_EQ(acc.at<cv::Vec3i>(0, 0), cv::Vec3i(10 - 768, 10 + 256, 10 + 512));
    EXPECT_EQ(acc.at<cv::Vec3i>(0, 1), cv::Vec3i(10, 10, 10));

    cv::Mat wsum(1, 2, CV_32SC1, cv::Scalar(1));
    accumulateWeight(w, wsum);
    EXPECT_TRUE(sameMat(wsum, (cv::Mat_<int>(1, 2) << 257, 1)));
}

// Each refused call must report the function that was called, also where overloads share one name.
TEST(MultiBandOps, ChecksNameTheirOperation)
{
    // The pixels are never set, since these calls are meant to be refused on type, size or count
    // alone.
    cv::Mat s16(2, 2, CV_16SC3), w16(2, 2, CV_16SC1), d32(2, 2, CV_32SC3), w32(2, 2, CV_32SC1), out;
    std::vector<cv::Mat> one(1), two(2), three(3);
    struct
    {
        std::function<void()> f;
        const char* func;
    } cases[] = {
        {[&] { accumulate(s16, w16, out); }, "accumulate"},
        {[&] { accumulate(s16, cv::Mat(3, 2, CV_16SC1), d32); }, "accumulate"},
        {[&] { accumulate(two, two, three); }, "accumulate"},
        {[&] { normalize(s16); }, "normalize"},
        {[&] { normalize(d32, w16); }, "normalize"},
        {[&] { normalize(two, three); }, "normalize"},
        {[&] { accumulateWeight(d32, w32); }, "accumulateWeight"},
        {[&] { accumulateWeight(two, three); }, "accumulateWeight"},
        {[&] { setAlpha16SAccordingToAlpha32S(w16, out); }, "setAlpha16SAccordingToAlpha32S"},
        {[&] { calcDstImage(d32, cv::Mat(3, 3, CV_32SC1), out); }, "calcDstImage"},
        // A negative level count (masks below half the minimum length) and views that do not fit
        // into the level-0 buffer.
        {[&] { buildWeightPyramid(w16, -1, two); }, "buildWeightPyramid"},
        {[&] { buildAlphaPyramid(cv::Mat(2, 2, CV_8UC1), -1, two); }, "buildAlphaPyramid"},
        {[&] { buildLaplacianPyramid(s16, two, two, two, -1, three); }, "buildLaplacianPyramid"},
        {[&] { buildLaplacianPyramid(s16, two, two, two, 2, three); }, "buildLaplacianPyramid"},
        {[&] { collapsePyramid(three, one); }, "collapsePyramid"},
        {[&] {
             // Level 1 needs 12 bytes per pixel (three 32-bit channels) and shares a level-0
             // buffer with 6 bytes per pixel. Two 1 x 1 levels therefore do not fit, while
             // properly halved sizes such as 20 x 10 and 10 x 5 need 600 of 1200 bytes.
             createWorkImages({{1, 1}, {1, 1}}, two, three);
         },
         "createWorkImages"},
    };
    for (auto& c : cases)
        expectCvError(c.f, cv::Error::StsAssert, c.func);
}

// The reduced levels are views into the level-0 expansion buffer, so writing one of them
// overwrites the others. Code that uses them must be finished with one level before it fills the
// next.
TEST(MultiBandOps, WorkImagesAliasOneBuffer)
{
    std::vector<cv::Size> sizes;
    calcLevelSizes(cv::Size(20, 10), 3, sizes);
    std::vector<cv::Mat> reduced, expanded, result, collapse;
    createWorkImages(sizes, reduced, expanded);
    ASSERT_EQ(reduced.size(), 4u);
    ASSERT_EQ(expanded.size(), 4u);
    // The unused ends stay empty: level 0 is never the result of a reduction, and nothing is
    // expanded into the coarsest level.
    EXPECT_TRUE(reduced[0].empty());
    EXPECT_TRUE(expanded[3].empty());
    EXPECT_EQ(expanded[0].type(), CV_16SC3);
    for (int k = 1; k <= 3; ++k)
    {
        EXPECT_EQ(reduced[k].size(), sizes[k]);
        EXPECT_EQ(reduced[k].type(), CV_32SC3);
        EXPECT_EQ(reduced[k].data, expanded[0].data);
    }
    const uchar* before = expanded[0].data;
    createWorkImages(sizes, reduced, expanded); // a repeated prepare keeps its memory
    EXPECT_EQ(expanded[0].data, before);

    createResultPyramid(sizes, result, collapse);
    ASSERT_EQ(result.size(), 4u);
    for (int k = 0; k <= 3; ++k)
        EXPECT_EQ(result[k].size(), sizes[k]);
    // The collapse images share memory in the same way, and the coarsest level again needs none.
    EXPECT_EQ(collapse[2].data, collapse[0].data);
    EXPECT_TRUE(collapse[3].empty());
}

// Taking the image apart and collapsing it must be lossless, both with internally managed memory
// and with caller-supplied ring and table buffers.
TEST(MultiBandOps, LaplacianThenCollapseGivesTheImageBack)
{
    cv::RNG rng(5);
    cv::Mat image(37, 64, CV_8UC3);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    const int numLevels = calcNumLevels(image.rows, image.cols, 16, 2);
    // The shorter side is 37, whose whole binary logarithm is 5, less 1 for the minimum length of
    // 2.
    ASSERT_EQ(numLevels, 4);
    std::vector<cv::Size> sizes;
    calcLevelSizes(image.size(), numLevels, sizes);
    std::vector<cv::Mat> reduced, expanded, alpha, pyr, result, collapse;
    createWorkImages(sizes, reduced, expanded);
    buildAlphaPyramid(cv::Mat(image.size(), CV_8UC1, cv::Scalar(255)), numLevels, alpha);
    for (int withBuffers = 0; withBuffers < 2; ++withBuffers)
    {
        std::vector<unsigned char> ring, table;
        if (withBuffers)
            buildLaplacianPyramid(image, alpha, reduced, expanded, numLevels, pyr, ring, table);
        else
            buildLaplacianPyramid(image, alpha, reduced, expanded, numLevels, pyr);
        createResultPyramid(sizes, result, collapse);
        // The collapse works in place on 32-bit levels, so the 16-bit bands are widened first and
        // the image is read from level 0 afterwards.
        for (int k = 0; k <= numLevels; ++k)
            pyr[k].convertTo(result[k], CV_32S);
        if (withBuffers)
            collapsePyramid(result, collapse, ring, table);
        else
            collapsePyramid(result, collapse);
        cv::Mat back;
        result[0].convertTo(back, CV_8U);
        EXPECT_TRUE(sameMat(back, image));
    }
    // A 16-bit source becomes level 0 itself and holds the finest band-pass level afterwards.
    cv::Mat image16;
    image.convertTo(image16, CV_16S);
    // A deep copy is needed for the comparison, because the build overwrites the source it is
    // given.
    const cv::Mat original = image16.clone();
    buildLaplacianPyramid(image16, alpha, reduced, expanded, numLevels, pyr);
    EXPECT_EQ(pyr[0].data, image16.data);
    EXPECT_FALSE(sameMat(image16, original));
    // An 8-bit source afterwards gets a level 0 of its own again.
    buildLaplacianPyramid(image, alpha, reduced, expanded, numLevels, pyr);
    // The pyramid still shared memory with the 16-bit image from the previous call. Writing into
    // that level 0 would have changed the caller's image.
    EXPECT_NE(pyr[0].data, image16.data);
}

// Follows a mask covering columns 0 to 3 through one reduction, showing that the alpha spreads by
// the kernel reach and wraps horizontally.
TEST(MultiBandOps, AlphaGrowsByTheKernelReach)
{
    cv::Mat mask(16, 16, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(0, 0, 4, 16)).setTo(255);
    std::vector<cv::Mat> alpha;
    buildAlphaPyramid(mask, 2, alpha);
    ASSERT_EQ(alpha.size(), 3u);
    // Level 0 of the alpha pyramid is left empty, so users of the pyramid must not read it.
    EXPECT_TRUE(alpha[0].empty());
    // Level 1 column X sees source columns 2X-2 .. 2X+2: present for X <= 2, and at X = 7 by wrap.
    for (int X = 0; X < 8; ++X)
        EXPECT_EQ(alpha[1].at<int>(3, X) != 0, X <= 2 || X == 7) << X;
    // Full alpha 256 times the vertical tap sum 16 times the horizontal taps that hit the mask, 15
    // of 16, gives 61440. Full cover would give 65536.
    EXPECT_EQ(alpha[1].at<int>(3, 1), 256 * 16 * (1 + 4 + 6 + 4)); // columns 0..3 of 0..4 present
}
