/*
 * Checks a two-image blend in 16.16 fixed point against results that can be worked out by hand.
 * Each seam mask is blurred by the radius, cut to its image's coverage and turned into an integer
 * weight; the weighted pixels are summed and shifted right by 16. The first two tests drive that
 * whole path through linearBlend, with flat images, noise and circular coverages. The last one
 * calls the stages prepareBlendWeights, accumulate and normalize directly, then feeds them and
 * linearBlend arguments they must reject.
 */
#include "LinearBlend.h"

#include "PhotoBlendTestUtil.h"

#include <opencv2/imgproc.hpp>

using photoblend::linearBlend;

TEST(LinearBlend, WorkedExampleAndHardSwitch)
{
    const cv::Size size(40, 20);
    const cv::Mat black(size, CV_8UC3, cv::Scalar::all(0)), white(size, CV_8UC3, cv::Scalar::all(255));
    const cv::Mat full(size, CV_8UC1, cv::Scalar(255)), none(size, CV_8UC1, cv::Scalar(0));
    cv::Mat result;
    // Both weights 255: 32769 each, and 255 x 32769 >> 16 = 127.
    linearBlend(black, white, full, full, full, full, 0, result);
    EXPECT_TRUE(identical(result, cv::Mat(size, CV_8UC3, cv::Scalar::all(127))));
    // Only the first image weighted: its pixels exactly, also with a blur.
    const cv::Mat image1 = noise(size, CV_8UC3, 61);
    // The second mask is zero everywhere, so blurring it cannot give it weight. With weights 65537
    // and 1 a value v becomes (65537 v + 255) >> 16, which is v because the extra v + 255 is at
    // most 510, far below 65536.
    linearBlend(image1, white, full, full, full, none, 7, result);
    EXPECT_TRUE(identical(result, image1));

    // Radius 0: the seam masks themselves, cut to the coverage; a hard switch at the seam, the
    // mean (rounded down) where both seam masks are set, black outside both coverages.
    const cv::Mat image2 = noise(size, CV_8UC3, 62);
    // The end column is exclusive, so the masks cover columns 0 to 20 and 20 to 39 and share
    // column 20 alone.
    const cv::Mat mask1 = columnMask(size, 0, 21), mask2 = columnMask(size, 20, 40);
    cv::Mat alpha1 = full.clone();
    alpha1.col(0).setTo(0);
    // Cloned after column 0 was cleared, so neither image covers that column although mask1 is set
    // there.
    cv::Mat alpha2 = alpha1.clone();
    linearBlend(image1, image2, alpha1, alpha2, mask1, mask2, 0, result);
    EXPECT_TRUE(identical(result.colRange(1, 20), image1.colRange(1, 20)));
    EXPECT_TRUE(identical(result.colRange(21, 40), image2.colRange(21, 40)));
    for (int r = 0; r < size.height; ++r)
    {
        const cv::Vec3b a = image1.at<cv::Vec3b>(r, 20), b = image2.at<cv::Vec3b>(r, 20),
                        got = result.at<cv::Vec3b>(r, 20);
        // The shift drops the fraction: 255 and 254 give 32769 x 509 >> 16 = 254, not 255. The
        // formula is spelled out here so that a change of rounding shows up.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(got[k], (32769 * a[k] + 32769 * b[k]) >> 16);
        EXPECT_EQ(result.at<cv::Vec3b>(r, 0), cv::Vec3b(0, 0, 0));
    }
}

// Blending an image with itself must not change it, whatever the mix of weights, so a pair of
// weights that adds up to less than 65536 would show as darker pixels. The discs overlap around
// the seam at column 32, which puts feathered, fully weighted and uncovered pixels into one image.
TEST(LinearBlend, IdenticalImagesComeBack)
{
    const cv::Size size(64, 48);
    const cv::Mat image = noise(size, CV_8UC3, 63);
    cv::Mat alpha1(size, CV_8UC1, cv::Scalar(0)), alpha2 = alpha1.clone();
    cv::circle(alpha1, {24, 24}, 20, cv::Scalar(255), cv::FILLED);
    cv::circle(alpha2, {40, 24}, 20, cv::Scalar(255), cv::FILLED);
    const cv::Mat mask1 = columnMask(size, 0, 32), mask2 = columnMask(size, 32, 64);
    cv::Mat result;
    photoblend::linearBlend(image, image, alpha1, alpha2, mask1, mask2, 6, result);
    // Wherever a soft weight is nonzero the image comes back; elsewhere black.
    cv::Mat soft1, soft2;
    // Radius 6 corresponds to a kernel of 2 x 6 + 1 = 13 and a sigma of 6 / 3 = 2. Kernel, sigma
    // and border mode all decide where the 8-bit blur rounds to zero, and thus which pixels are
    // expected to be black.
    cv::GaussianBlur(mask1, soft1, cv::Size(13, 13), 2.0, 2.0, cv::BORDER_REFLECT_101);
    cv::GaussianBlur(mask2, soft2, cv::Size(13, 13), 2.0, 2.0, cv::BORDER_REFLECT_101);
    // The coverages hold 0 or 255, so the bitwise AND keeps a soft weight unchanged or clears it.
    const cv::Mat weighted = (soft1 & alpha1) | (soft2 & alpha2);
    cv::Mat expected(size, CV_8UC3, cv::Scalar::all(0));
    image.copyTo(expected, weighted);
    EXPECT_TRUE(identical(result, expected));
    // Keeps the comparison from passing on a nearly black image: the two discs together cover
    // roughly 1900 of the 3072 pixels.
    EXPECT_GT(cv::countNonZero(weighted), 1500);
}

TEST(LinearBlend, FixedPointWeightsAndChecks)
{
    std::vector<cv::Mat> weights;
    // Three pixels, one per case: both masks set, the first alone, and neither.
    photoblend::prepareBlendWeights(
        {(cv::Mat_<uchar>(1, 3) << 255, 255, 0), (cv::Mat_<uchar>(1, 3) << 255, 0, 0)}, weights);
    ASSERT_EQ(weights.size(), 2u);
    EXPECT_EQ(weights[0].type(), CV_32SC1);
    EXPECT_EQ(weights[0].at<int>(0), 32769);
    EXPECT_EQ(weights[1].at<int>(0), 32769);
    EXPECT_EQ(weights[0].at<int>(1), 65537);
    EXPECT_EQ(weights[1].at<int>(1), 1);
    // Weights of 1 still give black, since 255 + 255 = 510 shifts down to 0.
    EXPECT_EQ(weights[0].at<int>(2), 1); // nothing weighted: 1 from each, no division by zero
    EXPECT_EQ(weights[1].at<int>(2), 1);

    // Division would truncate -65537 / 65536 to -1, while the shift gives -2. 65535 lies one below
    // a full unit and must drop to 0.
    cv::Mat accum = (cv::Mat_<cv::Vec3i>(1, 1) << cv::Vec3i(-65537, 65535, 131072));
    photoblend::normalize(accum);
    EXPECT_EQ(accum.at<cv::Vec3i>(0), cv::Vec3i(-2, 0, 2)); // an arithmetic shift: floor

    const cv::Size size(8, 8);
    const cv::Mat img(size, CV_8UC3, cv::Scalar::all(0)), m(size, CV_8UC1, cv::Scalar(255));
    // Size and contents differ from what a blend of 8 x 8 images would produce, so a rejected call
    // that had already touched its output would be noticed.
    cv::Mat result(3, 3, CV_8UC3, cv::Scalar::all(9));
    const cv::Mat before = result.clone();
    expectCvErrorText([&] { photoblend::linearBlend(img, img, m, cv::Mat(), m, m, 2, result); },
                      cv::Error::StsAssert, "linearBlend",
                      "image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && "
                      "alpha1.data && alpha1.type() == CV_8UC1 && alpha2.data && alpha2.type() == CV_8UC1 && "
                      "mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1");
    // The small mask has data and the right type, so it passes the first check and reaches the one
    // on sizes.
    expectCvErrorText([&] { photoblend::linearBlend(img, img, m, m, m, cv::Mat(4, 4, CV_8UC1), 2, result); },
                      cv::Error::StsAssert, "linearBlend",
                      "size == image2.size() && size == mask1.size() && size == mask2.size()");
    EXPECT_TRUE(identical(result, before));
    cv::Mat acc(size, CV_32SC3, cv::Scalar::all(0));
    expectCvErrorText([&] { photoblend::accumulate(img, cv::Mat(size, CV_16SC1), acc); },
                      cv::Error::StsAssert, "accumulate",
                      "image.data && image.type() == CV_8UC3 && weight.data && weight.type() == CV_32SC1 && "
                      "accumImage.data && accumImage.type() == CV_32SC3");
    // The type is right this time, which leaves the size as the reason for the failure.
    expectCvErrorText([&] { photoblend::accumulate(img, cv::Mat(4, 4, CV_32SC1), acc); },
                      cv::Error::StsAssert, "accumulate",
                      "weight.size() == size && accumImage.size() == size");
    cv::Mat wrong(size, CV_32SC1);
    expectCvErrorText([&] { photoblend::normalize(wrong); }, cv::Error::StsAssert, "normalize",
                      "accumImage.data && accumImage.type() == CV_32SC3");
}
