/*
 * Checks the BGR32 to YUV conversions and the 8-bit alpha blend against results worked out on the
 * host. The per-block code is first run in a plain loop and compared with known colours and with a
 * floating-point formula. The same formula then judges the planar and NV12 conversions running on
 * the emulated device, where images go up, are converted and come back down before the comparison.
 * The blend is compared byte for byte with an integer loop written in the test.
 */
#include "CudaColorConvert.h"
#include "CudaColorConvertKernels.h"
#include "EmulatedDevice.h"
#include "ExpectCvError.h"

#include <gtest/gtest.h>

using zcuda::GpuMat;

namespace
{

using ColorConvert = EmulatedDevice;

// The per-block functions run over the image in a plain loop: the host reference.
void referenceYUV420P(const cv::Mat& bgr32, cv::Mat& y, cv::Mat& u, cv::Mat& v)
{
    // The callers pass even sizes. With an odd one the halved chroma size would end the loop early
    // and leave the last luma row or column unwritten.
    y.create(bgr32.rows, bgr32.cols, CV_8UC1);
    u.create(bgr32.rows / 2, bgr32.cols / 2, CV_8UC1);
    v.create(bgr32.rows / 2, bgr32.cols / 2, CV_8UC1);
    // Each pass handles one 2 x 2 block: two source rows and two luma rows go in with the block's
    // column index, and one U and one V sample come out.
    for (int ty = 0; ty < u.rows; ty++)
        for (int tx = 0; tx < u.cols; tx++)
            zcuda::convertBlock(bgr32.ptr(2 * ty), bgr32.ptr(2 * ty + 1), tx, y.ptr(2 * ty),
                                y.ptr(2 * ty + 1), u.ptr(ty)[tx], v.ptr(ty)[tx]);
}

cv::Mat bgr32Of(int rows, int cols, cv::Scalar colour)
{
    return cv::Mat(rows, cols, CV_8UC4, colour);
}

bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    // The size and type tests must come first, because cv::norm throws on matrices that do not
    // match. A mismatch then gives a plain false.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// BT.601 studio range in floating point, written from the standard's coefficients: Y of every
// pixel, U and V of each 2 x 2 block from the mean of its left column.
struct Bt601Planes
{
    // Kept unrounded, so that a comparison sees the full rounding error of the 8-bit planes.
    cv::Mat y, u, v; // CV_64FC1
};

Bt601Planes bt601(const cv::Mat& bgr32)
{
    Bt601Planes p;
    p.y.create(bgr32.rows, bgr32.cols, CV_64FC1);
    p.u.create(bgr32.rows / 2, bgr32.cols / 2, CV_64FC1);
    p.v.create(bgr32.rows / 2, bgr32.cols / 2, CV_64FC1);
    for (int r = 0; r < bgr32.rows; r++)
        for (int c = 0; c < bgr32.cols; c++)
        {
            // The bytes lie in the order B, G, R, so q[2] is red. Pure red gives 0.257 * 255 + 16
            // = 81.535, which an 8-bit plane holds as 82.
            const cv::Vec4b q = bgr32.at<cv::Vec4b>(r, c);
            p.y.at<double>(r, c) = 0.257 * q[2] + 0.504 * q[1] + 0.098 * q[0] + 16;
        }
    for (int r = 0; r < p.u.rows; r++)
        for (int c = 0; c < p.u.cols; c++)
        {
            // Both samples sit in the even column 2 * c, one in each row of the block. The odd
            // column never enters the chroma.
            const cv::Vec4b a = bgr32.at<cv::Vec4b>(2 * r, 2 * c), b = bgr32.at<cv::Vec4b>(2 * r + 1, 2 * c);
            const double R = (a[2] + b[2]) / 2.0, G = (a[1] + b[1]) / 2.0, B = (a[0] + b[0]) / 2.0;
            // The three weights add up to zero in U and in V, so any grey gives exactly the offset
            // 128. Pure red gives U = 128 - 37.74 = 90.26.
            p.u.at<double>(r, c) = -0.148 * R - 0.291 * G + 0.439 * B + 128;
            p.v.at<double>(r, c) = 0.439 * R - 0.368 * G - 0.071 * B + 128;
        }
    return p;
}

// An 8-bit plane equals the formula's plane within rounding.
testing::AssertionResult withinRounding(const cv::Mat& plane, const cv::Mat& formula)
{
    // Checked before the arithmetic, since cv::absdiff throws on differing sizes and the final
    // message reads the plane as unsigned bytes.
    if (plane.size() != formula.size() || plane.type() != CV_8UC1)
        return testing::AssertionFailure() << "plane " << plane.size() << " of type " << plane.type()
                                           << ", formula " << formula.size();
    cv::Mat widened, difference;
    // Widening to double keeps the fraction and sign of each difference, which 8-bit arithmetic
    // would lose.
    plane.convertTo(widened, CV_64F);
    cv::absdiff(widened, formula, difference);
    double worst = 0;
    cv::Point at;
    cv::minMaxLoc(difference, nullptr, &worst, nullptr, &at);
    // Correct rounding is off by at most 0.5. The extra 0.01 leaves room for small errors in the
    // coefficients, while a value rounded the wrong way by more than that fails.
    if (worst > 0.51)
        return testing::AssertionFailure() << "off by " << worst << " at " << at << ": "
                                           << int(plane.at<unsigned char>(at)) << " for "
                                           << formula.at<double>(at);
    return testing::AssertionSuccess();
}

} // namespace

TEST(ColorConvertReference, StudioRangeColours)
{
    const struct
    {
        const char* name;
        cv::Scalar bgr;
        int y, u, v;
    } cases[] = {{"white", {255, 255, 255, 0}, 235, 128, 128},
                 {"black", {0, 0, 0, 0}, 16, 128, 128},
                 {"red", {0, 0, 255, 0}, 82, 90, 240},
                 {"blue", {255, 0, 0, 0}, 41, 240, 110},
                 {"green", {0, 255, 0, 0}, 145, 54, 34}};
    // A uniform image makes every sample of a plane equal, so one number describes it. The
    // comparison yields a mask that is non-zero where a sample differs, hence the expected count
    // of 0.
    for (const auto& c : cases)
    {
        cv::Mat y, u, v;
        referenceYUV420P(bgr32Of(2, 4, c.bgr), y, u, v);
        EXPECT_EQ(cv::countNonZero(y != c.y), 0) << c.name << " Y " << y;
        EXPECT_EQ(cv::countNonZero(u != c.u), 0) << c.name << " U " << u;
        EXPECT_EQ(cv::countNonZero(v != c.v), 0) << c.name << " V " << v;
    }

    // The chroma of a block comes from its left column only.
    cv::Mat block = bgr32Of(2, 2, {0, 0, 255, 0});
    // The left column stays red and the right one turns blue. Chroma therefore remains 90 and 240,
    // whereas a mean over all four pixels would give U near 165. Luma is still per pixel: 82 on
    // the left, 41 on the right.
    block.col(1).setTo(cv::Scalar(255, 0, 0, 0));
    cv::Mat y, u, v;
    referenceYUV420P(block, y, u, v);
    EXPECT_EQ(u.at<unsigned char>(0, 0), 90);
    EXPECT_EQ(v.at<unsigned char>(0, 0), 240);
    EXPECT_EQ(y.at<unsigned char>(0, 0), 82);
    EXPECT_EQ(y.at<unsigned char>(1, 1), 41);

    // Against the floating-point formula: within rounding everywhere.
    cv::RNG rng(17);
    // The upper bound is exclusive, so 256 lets the bytes reach 255.
    cv::Mat random = randomMat(rng, 32, 48, CV_8UC4, 0, 256);
    referenceYUV420P(random, y, u, v);
    const Bt601Planes formula = bt601(random);
    EXPECT_TRUE(withinRounding(y, formula.y));
    EXPECT_TRUE(withinRounding(u, formula.u));
    EXPECT_TRUE(withinRounding(v, formula.v));
}

TEST_F(ColorConvert, EmulatedConversionsFollowTheBt601Formula)
{
    cv::RNG rng(5);
    // Width comes first, and all sizes are even as the conversions demand. Halving gives chroma
    // planes from a single sample up to 129 x 48, several of them with an odd width, such as 17 x
    // 9 from 34 x 18.
    const cv::Size sizes[] = {{2, 2}, {4, 2}, {34, 18}, {130, 66}, {258, 96}};
    for (const cv::Size size : sizes)
    {
        const cv::Mat source = randomMat(rng, size.height, size.width, CV_8UC4, 0, 256);
        const Bt601Planes formula = bt601(source);

        const GpuMat device = upload(source);
        GpuMat dy, du, dv, duv;
        cvtBGR32ToYUV420P(device, dy, du, dv, zcuda::Stream::Null());
        EXPECT_TRUE(withinRounding(download(dy), formula.y)) << size;
        EXPECT_TRUE(withinRounding(download(du), formula.u)) << size;
        EXPECT_TRUE(withinRounding(download(dv), formula.v)) << size;

        // NV12: the same luma, and U and V interleaved in one plane.
        zcuda::Stream stream;
        GpuMat ny;
        cvtBGR32ToNV12(device, ny, duv, stream);
        // The conversion was queued on this stream, while the downloads below do not name it, so
        // it has to finish first.
        stream.waitForCompletion();
        EXPECT_TRUE(sameMat(download(ny), download(dy))) << size;
        std::vector<cv::Mat> chroma;
        // Viewing the plane as two channels pairs its bytes: a row of 34 becomes 17 (U, V) pairs,
        // and the split gives planes of the same size as the formula's.
        cv::split(download(duv).reshape(2), chroma);
        ASSERT_EQ(chroma.size(), 2u);
        EXPECT_TRUE(withinRounding(chroma[0], formula.u)) << size;
        EXPECT_TRUE(withinRounding(chroma[1], formula.v)) << size;

        // The planes are made again only when the size changes.
        unsigned char* yData = dy.data;
        cvtBGR32ToYUV420P(device, dy, du, dv, zcuda::Stream::Null());
        EXPECT_EQ(dy.data, yData);
    }

    // Odd sizes, other types and empty sources are refused.
    GpuMat y, u, v, uv;
    // The sources fail in turn by an odd row count, an odd column count, three channels instead of
    // four, and no pixels at all. Zero is even, so a parity check alone would let the last one
    // through.
    expectCvError([&] { cvtBGR32ToNV12(GpuMat(961, 1920, CV_8UC4), y, uv, zcuda::Stream::Null()); },
                  cv::Error::StsAssert, "cvtBGR32ToNV12");
    expectCvError([&] { cvtBGR32ToYUV420P(GpuMat(4, 5, CV_8UC4), y, u, v, zcuda::Stream::Null()); },
                  cv::Error::StsAssert, "cvtBGR32ToYUV420P");
    expectCvError([&] { cvtBGR32ToYUV420P(GpuMat(4, 4, CV_8UC3), y, u, v, zcuda::Stream::Null()); },
                  cv::Error::StsAssert, "cvtBGR32ToYUV420P");
    expectCvError([&] { cvtBGR32ToNV12(GpuMat(), y, uv, zcuda::Stream::Null()); }, cv::Error::StsAssert,
                  "cvtBGR32ToNV12");
}

TEST_F(ColorConvert, AlphaBlendEqualsTheHostBlend)
{
    cv::RNG rng(9);
    const cv::Mat image = randomMat(rng, 37, 53, CV_8UC4, 0, 256);
    cv::Mat overlay = randomMat(rng, 37, 53, CV_8UC4, 0, 256);
    // Random alphas may miss the two extremes, so one patch is made fully opaque and another fully
    // transparent. The single-pixel checks at (5, 5) and (25, 25) fall inside them.
    overlay(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(10, 20, 30, 255));
    overlay(cv::Rect(20, 20, 10, 10)).setTo(cv::Scalar(10, 20, 30, 0));

    cv::Mat expected = image.clone();
    for (int r = 0; r < image.rows; r++)
        for (int c = 0; c < image.cols; c++)
        {
            cv::Vec4b& t = expected.at<cv::Vec4b>(r, c);
            const cv::Vec4b b = overlay.at<cv::Vec4b>(r, c);
            // Adding 254 before dividing by 255 rounds up. For 100 under 200 with alpha 128 the
            // sum is 38300, or 150.2 after division, and the result is 151. An alpha of 255
            // returns the overlay's value exactly. The loop stops before the fourth byte, which
            // stays the image's.
            for (int k = 0; k < 3; k++)
                t[k] = static_cast<unsigned char>((t[k] * (255 - b[3]) + b[k] * b[3] + 254) / 255);
        }

    GpuMat target = upload(image);
    // The target is both input and output, so the expected image was computed from the host copy.
    alphaBlend8UC4(target, upload(overlay));
    const cv::Mat result = download(target);
    EXPECT_TRUE(sameMat(result, expected));
    // Alpha 255 copies the overlay's colour and keeps the image's fourth byte; alpha 0 changes nothing.
    EXPECT_EQ(result.at<cv::Vec4b>(5, 5), cv::Vec4b(10, 20, 30, image.at<cv::Vec4b>(5, 5)[3]));
    EXPECT_EQ(result.at<cv::Vec4b>(25, 25), image.at<cv::Vec4b>(25, 25));

    // The overlay is one row short here. Below, the sizes agree but the target has three channels.
    expectCvError([&] { alphaBlend8UC4(target, GpuMat(36, 53, CV_8UC4)); }, cv::Error::StsAssert,
                  "alphaBlend8UC4");
    GpuMat three(37, 53, CV_8UC3);
    expectCvError([&] { alphaBlend8UC4(three, upload(overlay)); }, cv::Error::StsAssert, "alphaBlend8UC4");
}
