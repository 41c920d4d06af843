/*
 * Exercises the multi-band blend of two 8-bit images under free-form masks and alphas, first
 * through its building blocks and then end to end. The tests follow the path of the data:
 * reduction to 32-bit sums, reduction normalised by alpha, a band pyramid that collapses again,
 * and the complete blend. The plain reduction is compared with an independent floating-point
 * filter, and a later test uses that reduction to predict where alpha survives. Refused input is
 * checked down to error code, function name and condition text, so rewording a checked condition
 * in the operations also means changing the strings here.
 */
#include "MultiBandBlend.h"
#include "Pyramid.h"

#include "PhotoBlendTestUtil.h"

#include <opencv2/imgproc.hpp>

namespace
{

// Unnormalised 1 4 6 4 1 reduction in 64-bit floats: reflect-101 vertically, the given border
// horizontally, sampled at even positions.
cv::Mat referenceDownTo32S(const cv::Mat& src, int horiBorder)
{
    cv::Mat padded, wide, f;
    // Border modes other than wrap fall back to reflect-101 here, so this helper does not reject a
    // mode that the tested function refuses.
    cv::copyMakeBorder(src, wide, 0, 0, 2, 2,
                       horiBorder == cv::BORDER_WRAP ? cv::BORDER_WRAP : cv::BORDER_REFLECT_101);
    cv::copyMakeBorder(wide, padded, 2, 2, 0, 0, cv::BORDER_REFLECT_101);
    padded.convertTo(f, CV_64F);
    const cv::Mat k = (cv::Mat_<double>(5, 1) << 1, 4, 6, 4, 1);
    cv::Mat filtered;
    // The two pixels of padding equal the reach of the five taps, so the filter's own border
    // handling never enters a sampled value. The taps sum to 16 per direction and the result is
    // not divided, which leaves a gain of 256.
    cv::sepFilter2D(f, filtered, CV_64F, k, k, cv::Point(-1, -1), 0, cv::BORDER_ISOLATED);
    const cv::Size half((src.cols + 1) / 2, (src.rows + 1) / 2);
    cv::Mat out(half, CV_MAKETYPE(CV_32S, src.channels()));
    const int cn = src.channels();
    // Source pixel (2r, 2c) sits at (2r + 2, 2c + 2) of the padded image. With 13 columns the last
    // c is 6, which samples padded column 14 and reaches column 16, the last one there is.
    for (int r = 0; r < half.height; ++r)
        for (int c = 0; c < half.width; ++c)
            for (int k2 = 0; k2 < cn; ++k2)
                out.ptr<int>(r)[c * cn + k2] =
                    cv::saturate_cast<int>(filtered.ptr<double>(2 * r + 2)[(2 * c + 2) * cn + k2]);
    return out;
}

// The condition text must match the reported one character for character, spaces included, because
// expectCvErrorText compares the strings for equality.
const char* const kTypes =
    "image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && "
    "alpha1.data && alpha1.type() == CV_8UC1 && alpha2.data && alpha2.type() == CV_8UC1 && "
    "mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1";

} // namespace

// Compares the 32-bit reduction with the reference for three source depths, both accepted borders
// and odd as well as even sizes, then checks the default border, the reuse of the destination and
// the refused arguments.
TEST(PyramidDownTo32S, BorderForm)
{
    for (int depth : {CV_8U, CV_16S, CV_16U})
        for (int border : {cv::BORDER_DEFAULT, cv::BORDER_WRAP})
            for (cv::Size size : {cv::Size(13, 9), cv::Size(64, 31), cv::Size(5, 4)})
            {
                // The upper bound is exclusive, so 8-bit noise covers 0 to 255. Signed sources
                // also get negative values, and 4000 times the gain of 256 is about a million,
                // well inside 32 bits.
                const int high = depth == CV_8U ? 256 : 4000, low = depth == CV_16S ? -4000 : 0;
                const cv::Mat src = noise(size, CV_MAKETYPE(depth, 3), 71 + depth + size.width, low, high);
                cv::Mat dst;
                pyramidDownTo32S(src, dst, cv::Size(), border);
                EXPECT_TRUE(identical(dst, referenceDownTo32S(src, border)))
                    << "depth " << depth << " border " << border << " " << size;
            }
    // The three-argument form keeps wrapping.
    const cv::Mat src = noise(cv::Size(20, 10), CV_8UC1, 72);
    cv::Mat a, b;
    pyramidDownTo32S(src, a);
    pyramidDownTo32S(src, b, cv::Size(), cv::BORDER_WRAP);
    EXPECT_TRUE(identical(a, b));
    // A destination of the right size and type keeps its buffer.
    const uchar* data = b.data;
    pyramidDownTo32S(src, b, cv::Size(), cv::BORDER_DEFAULT);
    EXPECT_EQ(b.data, data);

    // Replicate is a valid OpenCV border but not one of the two this reduction accepts, so it has
    // to be refused by name.
    expectCvErrorText([&] { pyramidDownTo32S(src, a, cv::Size(), cv::BORDER_REPLICATE); },
                      cv::Error::StsAssert, "pyramidDownTo32S",
                      "horiBorderType == cv::BORDER_DEFAULT || horiBorderType == cv::BORDER_WRAP");
    // A float source fails on its depth with a different error code. The empty text skips the
    // comparison of the message.
    expectCvErrorText([&] { pyramidDownTo32S(cv::Mat(8, 8, CV_32FC1), a, cv::Size(), cv::BORDER_DEFAULT); },
                      cv::Error::StsUnsupportedFormat, "pyramidDownTo32S", "");
}

// Dividing by the reduced alpha must undo the darkening that black invalid pixels cause. If half
// the kernel weight falls on valid pixels, a channel of 130 sums to half its full value, and so
// does the alpha, so the quotient is 130 again.
TEST(MultiBandAnyMask, ReductionAveragesValidPixelsOnly)
{
    // A constant colour where the alpha is set, garbage elsewhere made black: every valid reduced
    // pixel is that colour, and valid exactly where a valid pixel lies within the 5 x 5 reach.
    const cv::Size size(40, 30);
    cv::Mat alpha8(size, CV_8UC1, cv::Scalar(0));
    cv::circle(alpha8, {12, 14}, 9, cv::Scalar(255), cv::FILLED);
    cv::Mat image(size, CV_16SC3, cv::Scalar(0, 0, 0)), alpha(size, CV_16SC1, cv::Scalar(0));
    image.setTo(cv::Scalar(17, 130, 250), alpha8);
    // Full alpha is 256 in the 16-bit form, not 255, so the 255 of the mask cannot simply be
    // converted.
    alpha.setTo(256, alpha8);
    for (bool wrap : {false, true})
    {
        cv::Mat down, downAlpha;
        pyrDownPrecise(image, alpha, wrap, down, downAlpha);
        ASSERT_EQ(down.size(), cv::Size(20, 15));
        cv::Mat reach;
        cv::Mat sums;
        // The taps are positive and the alpha is never negative, so a sum is non-zero exactly when
        // at least one valid pixel lies under the kernel. That makes the plain reduction a
        // predictor for the valid area.
        pyramidDownTo32S(alpha, sums, cv::Size(), wrap ? cv::BORDER_WRAP : cv::BORDER_DEFAULT);
        reach = sums != 0;
        EXPECT_TRUE(identical(downAlpha != 0, reach));
        // The reduced alpha is binary again: a pixel with partial support counts as fully valid,
        // with 256, rather than keeping its fraction.
        EXPECT_EQ(cv::countNonZero((downAlpha != 0) & (downAlpha != 256)), 0);
        cv::Mat expected(down.size(), CV_16SC3, cv::Scalar(0, 0, 0));
        expected.setTo(cv::Scalar(17, 130, 250), reach);
        EXPECT_TRUE(identical(down, expected));
    }
    cv::Mat d, a;
    // The 8 x 8 alpha has the right type, so it is the size comparison at the end of the condition
    // that fails.
    expectCvErrorText(
        [&] { pyrDownPrecise(image, cv::Mat(8, 8, CV_16SC1), false, d, a); }, cv::Error::StsAssert,
        "pyrDownPrecise",
        "srcImage.data && srcImage.type() == CV_16SC3 && srcAlpha.data && srcAlpha.type() == CV_16SC1 "
        "&& srcImage.size() == srcAlpha.size()");
    expectCvErrorText([&] { calcDstImageAndAlpha(cv::Mat(4, 4, CV_32SC3), cv::Mat(4, 5, CV_32SC1), d, a); },
                      cv::Error::StsAssert, "calcDstImageAndAlpha",
                      "srcImage32S.data && srcImage32S.type() == CV_32SC3 && srcAlpha32S.data && "
                      "srcAlpha32S.type() == CV_32SC1 && srcImage32S.size() == srcAlpha32S.size()");
}

// Splitting into bands and summing them again must return the 8-bit image bit for bit, with and
// without wrap. Full alpha keeps validity out of the picture.
TEST(MultiBandAnyMask, BandPyramidCollapsesToTheImage)
{
    const cv::Mat image = noise(cv::Size(77, 45), CV_8UC3, 73);
    const cv::Mat alpha(image.size(), CV_16SC1, cv::Scalar(256));
    for (bool wrap : {false, true})
    {
        std::vector<cv::Mat> pyr;
        buildBandPyramid(image, alpha, 4, wrap, pyr);
        // Four reductions give five entries, level 0 included. Halves round up: 77, 39, 20, 10, 5
        // columns and 45, 23, 12, 6, 3 rows.
        ASSERT_EQ(pyr.size(), 5u);
        EXPECT_EQ(pyr[4].size(), cv::Size(5, 3));
        // The sum is formed in place and ends up in level 0, which is why the image is read back
        // from there.
        sumImages(pyr, wrap);
        cv::Mat back;
        pyr[0].convertTo(back, CV_8U);
        EXPECT_TRUE(identical(back, image)) << wrap;
    }
}

// On a 3 x 3 image the blend must act as two masked copies, with hard edges and no mixing.
TEST(MultiBandAnyMask, TinyImagesAreCopiedUnderTheirMasks)
{
    const cv::Size size(3, 3);
    const cv::Mat image1(size, CV_8UC3, cv::Scalar(10, 20, 30)),
        image2(size, CV_8UC3, cv::Scalar(200, 100, 50));
    const cv::Mat full(size, CV_8UC1, cv::Scalar(255));
    // The masks overlap in the middle column of the upper two rows, and the bottom row belongs to
    // neither.
    const cv::Mat mask1 = (cv::Mat_<uchar>(3, 3) << 255, 255, 0, 255, 255, 0, 0, 0, 0);
    const cv::Mat mask2 = (cv::Mat_<uchar>(3, 3) << 0, 255, 255, 0, 255, 255, 0, 0, 0);
    cv::Mat result;
    multibandBlendAnyMask(image1, image2, full, full, mask1, mask2, true, 16, 2, result);
    cv::Mat expected(size, CV_8UC3, cv::Scalar::all(0));
    // The order of the copies matters: the second image wins where both masks are set, and pixels
    // in neither mask stay black.
    image1.copyTo(expected, mask1);
    image2.copyTo(expected, mask2);
    EXPECT_TRUE(identical(result, expected));
}

// The seam lies at column 512, and the compared ranges stay 256 columns away from it, where the
// blend must return the source pixels exactly.
TEST(MultiBandAnyMask, FarFromTheSeamEachImageKeepsItsPixels)
{
    // 1024 x 64: 5 levels. Complementary halves, full alphas.
    const cv::Size size(1024, 64);
    const cv::Mat image1 = noise(size, CV_8UC3, 74), image2 = noise(size, CV_8UC3, 75);
    const cv::Mat full(size, CV_8UC1, cv::Scalar(255));
    const cv::Mat mask1 = columnMask(size, 0, 512), mask2 = columnMask(size, 512, 1024);
    cv::Mat result;
    multibandBlendAnyMask(image1, image2, full, full, mask1, mask2, false, 16, 2, result);
    EXPECT_TRUE(identical(result.colRange(0, 256), image1.colRange(0, 256)));
    EXPECT_TRUE(identical(result.colRange(768, 1024), image2.colRange(768, 1024)));
    // Near the seam the images mix.
    EXPECT_FALSE(identical(result.colRange(500, 512), image1.colRange(500, 512)));

    // With wrap the left edge borders the second image's right edge: column 0 mixes too.
    const cv::Mat black(size, CV_8UC3, cv::Scalar::all(0)), grey(size, CV_8UC3, cv::Scalar::all(200));
    cv::Mat plain, wrapped;
    multibandBlendAnyMask(black, grey, full, full, mask1, mask2, false, 16, 2, plain);
    multibandBlendAnyMask(black, grey, full, full, mask1, mask2, true, 16, 2, wrapped);
    EXPECT_EQ(plain.at<cv::Vec3b>(32, 0), cv::Vec3b(0, 0, 0));
    // The bounds are loose on purpose of the check: the value must lie clearly between 0 and 200,
    // without fixing the blend weights. Column 256 is equally far from the seams at 0 and 512, so
    // it stays black even with wrap.
    EXPECT_GT(wrapped.at<cv::Vec3b>(32, 0)[0], 40);
    EXPECT_LT(wrapped.at<cv::Vec3b>(32, 0)[0], 160);
    EXPECT_EQ(wrapped.at<cv::Vec3b>(32, 256), cv::Vec3b(0, 0, 0));
}

// Blends the same images twice with different colours in the pixels their alphas exclude, and
// requires identical results.
TEST(MultiBandAnyMask, PixelsOutsideTheAlphaHaveNoInfluence)
{
    const cv::Size size(200, 120);
    cv::Mat image1 = noise(size, CV_8UC3, 76);
    // The alphas overlap in columns 80 to 119 around the mask seam at 100. With wrap there is a
    // second seam between columns 199 and 0, where the alphas do not overlap.
    cv::Mat alpha1 = columnMask(size, 0, 120), alpha2 = columnMask(size, 80, 200);
    cv::Mat image2 = noise(size, CV_8UC3, 77);
    // The bitwise inverse of a 0/255 mask is again a 0/255 mask, so it selects exactly the
    // excluded pixels.
    image2.setTo(cv::Scalar::all(0), ~alpha2);
    image1.setTo(cv::Scalar::all(0), ~alpha1);
    cv::Mat bright2 = image2.clone(), bright1 = image1.clone();
    bright2.setTo(cv::Scalar::all(255), ~alpha2);
    bright1.setTo(cv::Scalar(255, 0, 255), ~alpha1);
    const cv::Mat mask1 = columnMask(size, 0, 100), mask2 = columnMask(size, 100, 200);
    for (bool wrap : {false, true})
    {
        cv::Mat clean, dirty;
        multibandBlendAnyMask(image1, image2, alpha1, alpha2, mask1, mask2, wrap, 16, 2, clean);
        multibandBlendAnyMask(bright1, bright2, alpha1, alpha2, mask1, mask2, wrap, 16, 2, dirty);
        EXPECT_TRUE(identical(clean, dirty)) << wrap;
    }
}

// Each call breaks one condition while the earlier ones hold, so the expected text also fixes the
// order in which types and sizes are tested.
TEST(MultiBandAnyMask, Checks)
{
    const cv::Size size(16, 16);
    const cv::Mat img(size, CV_8UC3, cv::Scalar::all(0)), m(size, CV_8UC1, cv::Scalar(255));
    cv::Mat result;
    expectCvErrorText(
        [&] { multibandBlendAnyMask(img, img, m, m, m, cv::Mat(size, CV_8UC3), false, 16, 2, result); },
        cv::Error::StsAssert, "multibandBlendAnyMask", kTypes);
    expectCvErrorText(
        [&] { multibandBlendAnyMask(img, img, m, m, cv::Mat(8, 16, CV_8UC1), m, false, 16, 2, result); },
        cv::Error::StsAssert, "multibandBlendAnyMask",
        "size == image2.size() && size == mask1.size() && size == mask2.size()");
    // Both refused calls must leave the output untouched, which means the checks run before the
    // result is allocated.
    EXPECT_TRUE(result.empty());

    // The vectors hold empty images, so the level counts have to be compared before an individual
    // level is looked at.
    std::vector<cv::Mat> a(2), b(2), c(3), d(2);
    expectCvErrorText([&] { accumulate(a, b, c, d); }, cv::Error::StsAssert, "accumulate",
                      "srcWeightPyr.size() == size && dstPyr.size() == size && dstWeightPyr.size() == size");
    std::vector<cv::Mat> pyr(2), weights(3);
    expectCvErrorText([&] { normalize(pyr, weights); }, cv::Error::StsAssert, "normalize",
                      "pyr.size() == weightPyr.size()");
    // The 8-bit mask stands where a 32-bit weight sum belongs and fails the type condition. The 8
    // x 8 sum below has the right type and gets as far as the size condition.
    cv::Mat band(size, CV_16SC3), w(size, CV_16SC1), sum(size, CV_32SC3), mask8 = m.clone();
    expectCvErrorText(
        [&] { accumulate(band, w, sum, mask8); }, cv::Error::StsAssert, "accumulate",
        "src.data && src.type() == CV_16SC3 && srcWeight.data && srcWeight.type() == CV_16SC1 && "
        "dst.data && dst.type() == CV_32SC3 && dstWeight.data && dstWeight.type() == CV_32SC1");
    cv::Mat smallSum(8, 8, CV_32SC1);
    expectCvErrorText([&] { accumulate(band, w, sum, smallSum); }, cv::Error::StsAssert, "accumulate",
                      "srcWeight.size() == size && dst.size() == size && dstWeight.size() == size");
}
