/*
 * Runs the GPU reprojection functions on an emulated device and compares them with values computed
 * on the CPU. A frame and two position maps are uploaded; cudaReprojectTo16S samples the frame at
 * each mapped position into 16-bit pixels, and cudaReprojectWeightedAccumulateTo32F adds the
 * weighted sample to a float accumulator. Pixels mapped outside the frame must come out as zero in
 * the first and unchanged in the second. Further tests watch for writes outside the result and for
 * the errors raised on bad arguments.
 */
#include "CudaReproject.h"
#include "EmulatedDevice.h"
#include "ExpectCvError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zcuda::GpuMat;

namespace
{

using CudaReproject = EmulatedDevice;

// Double-precision bicubic (Keys, a = -1, in its piecewise form) with clamped taps: rows first,
// each row result rounded and held in 0..255, then the column. The GPU sums in single precision,
// so the two may differ by one.
double keys(double t)
{
    // The kernel is even. Halfway between pixels the taps weigh keys(0.5) = 0.625 and keys(1.5) =
    // -0.125, twice each, which sum to 1; the negative ones cause the overshoot at edges.
    t = std::abs(t);
    if (t < 1)
        return t * t * t - 2 * t * t + 1;
    if (t < 2)
        return -t * t * t + 5 * t * t - 8 * t + 4;
    return 0;
}

double toByte(double v)
{
    return std::clamp(std::floor(v + 0.5), 0.0, 255.0);
}

cv::Vec3d referenceSample(const cv::Mat& frame, double x, double y)
{
    // The cast rounds down because the positions passed in are not negative. x = 3.25 gives x0 = 3
    // and taps 2 to 5, at distances 1.25, 0.25, 0.75 and 1.75.
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    cv::Vec3d out(0, 0, 0);
    for (int c = 0; c < 3; ++c)
    {
        double column = 0;
        for (int j = -1; j <= 2; ++j)
        {
            const int yj = std::clamp(y0 + j, 0, frame.rows - 1);
            double row = 0;
            for (int i = -1; i <= 2; ++i)
            {
                const int xi = std::clamp(x0 + i, 0, frame.cols - 1);
                row += keys(x - (x0 + i)) * frame.at<cv::Vec4b>(yj, xi)[c];
            }
            // The row result is rounded before it is weighted; rounding the final sum alone would
            // give other values.
            column += keys(y - (y0 + j)) * toByte(row);
        }
        out[c] = toByte(column);
    }
    return out;
}

struct Maps
{
    cv::Mat x, y;
};

// Lays the points out as a map one row high, so result pixel (0, i) belongs to points[i].
Maps mapsOf(const std::vector<cv::Point2f>& points)
{
    Maps m{cv::Mat(1, int(points.size()), CV_32FC1), cv::Mat(1, int(points.size()), CV_32FC1)};
    for (size_t i = 0; i < points.size(); ++i)
    {
        m.x.at<float>(0, int(i)) = points[i].x;
        m.y.at<float>(0, int(i)) = points[i].y;
    }
    return m;
}

cv::Mat reproject16S(const cv::Mat& frame, const Maps& maps)
{
    GpuMat dst;
    cudaReprojectTo16S(upload(frame), dst, upload(maps.x), upload(maps.y));
    return download(dst);
}

} // namespace

TEST_F(CudaReproject, CubicSamplesAgreeWithTheKernelAndStayInRange)
{
    cv::RNG rng(105);
    const cv::Mat frame = randomMat(rng, 37, 53, CV_8UC4, 0, 256);
    const float w = float(frame.cols), h = float(frame.rows);

    // Integer positions give the pixel itself; the last column and row are inside, their outer
    // taps clamped.
    std::vector<cv::Point2f> exact = {{0, 0}, {w - 1, 5}, {7, h - 1}, {w - 1, h - 1}, {12, 30}};
    cv::Mat out = reproject16S(frame, mapsOf(exact));
    for (size_t i = 0; i < exact.size(); ++i)
    {
        const cv::Vec4b p = frame.at<cv::Vec4b>(int(exact[i].y), int(exact[i].x));
        // The fourth channel is expected to be 0 whatever the frame holds there.
        EXPECT_EQ(out.at<cv::Vec4s>(0, int(i)), cv::Vec4s(p[0], p[1], p[2], 0)) << exact[i];
    }

    // Random positions, the clamped right and bottom edges included, within one of the
    // double-precision kernel.
    std::vector<cv::Point2f> points;
    for (int k = 0; k < 2000; ++k)
        points.emplace_back(rng.uniform(0.f, w), rng.uniform(0.f, h));
    // With 53 columns this is x = 52.75: taps 51 to 54, of which 53 and 54 are clamped to 52.
    points.emplace_back(w - 0.25f, 3.5f);
    points.emplace_back(0.75f, h - 0.001f);
    out = reproject16S(frame, mapsOf(points));
    int worst = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const cv::Vec3d ref = referenceSample(frame, points[i].x, points[i].y);
        const cv::Vec4s got = out.at<cv::Vec4s>(0, int(i));
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(got[c] - int(ref[c])));
        EXPECT_EQ(got[3], 0);
    }
    EXPECT_LE(worst, 1);

    // A sharp 0/255 edge overshoots in the cubic; every pass is held in 0..255.
    cv::Mat edge(8, 8, CV_8UC4, cv::Scalar::all(0));
    edge.colRange(4, 8).setTo(cv::Scalar::all(255));
    // Overwrites the lower rows across the full width, so the channels step up in some places and
    // down in others, along both axes. That provokes overshoot above 255 and below 0.
    edge.rowRange(4, 8).setTo(cv::Scalar(255, 0, 255, 0));
    std::vector<cv::Point2f> nearEdge;
    for (float x = 2; x < 6; x += 0.125f)
        for (float y = 2; y < 6; y += 0.5f)
            nearEdge.emplace_back(x, y);
    out = reproject16S(edge, mapsOf(nearEdge));
    double lo, hi;
    cv::minMaxLoc(out.reshape(1), &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
}

TEST_F(CudaReproject, PositionsOutsideTheFrameAreNotCovered)
{
    cv::RNG rng(7);
    const cv::Mat frame = randomMat(rng, 10, 12, CV_8UC4, 1, 256);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Covered positions run from 0 up to, but not including, the width 12 and height 10. -0.001
    // would truncate to column 0, so the sign has to be tested before the cast. The last point,
    // (2, 4), is inside and serves as the control.
    const std::vector<cv::Point2f> outside = {{-1, -1}, {nan, 3}, {3, nan}, {12, 3}, {3, 10}, {-0.001f, 3}, {2, 4}};
    const Maps maps = mapsOf(outside);
    const cv::Mat out = reproject16S(frame, maps);
    for (size_t i = 0; i + 1 < outside.size(); ++i)
        EXPECT_EQ(out.at<cv::Vec4s>(0, int(i)), cv::Vec4s(0, 0, 0, 0)) << i;
    EXPECT_NE(out.at<cv::Vec4s>(0, int(outside.size()) - 1), cv::Vec4s(0, 0, 0, 0));

    // The accumulator: untouched where not covered; acc + w x V as one fused multiply-add, and
    // channel 3 set to 0, where covered.
    cv::Mat acc(1, int(outside.size()), CV_32FC4, cv::Scalar(0.1, 0.2, 0.3, 9));
    const cv::Mat weight(1, int(outside.size()), CV_32FC1, cv::Scalar(0.37));
    GpuMat gacc = upload(acc);
    cudaReprojectWeightedAccumulateTo32F(upload(frame), gacc, upload(maps.x), upload(maps.y), upload(weight));
    const cv::Mat got = download(gacc);
    for (size_t i = 0; i + 1 < outside.size(); ++i)
        EXPECT_EQ(got.at<cv::Vec4f>(0, int(i)), acc.at<cv::Vec4f>(0, int(i))) << i;
    const int last = int(outside.size()) - 1;
    const cv::Vec4s v = out.at<cv::Vec4s>(0, last);
    const cv::Vec4f a = acc.at<cv::Vec4f>(0, last);
    // Exact equality needs std::fma, which rounds once; a separate product and sum could differ in
    // the last bit.
    EXPECT_EQ(got.at<cv::Vec4f>(0, last),
              cv::Vec4f(std::fma(0.37f, float(v[0]), a[0]), std::fma(0.37f, float(v[1]), a[1]),
                        std::fma(0.37f, float(v[2]), a[2]), 0.f));
}

TEST_F(CudaReproject, APanoramaOfOddSizeWritesNothingOutside)
{
    // 1000 x 500 is no multiple of the 16 x 16 blocks. The result is a view inside a larger
    // matrix whose frame must keep its sentinel, and the allocations' guard bands stay intact.
    cv::RNG rng(3);
    const cv::Mat frame = randomMat(rng, 64, 80, CV_8UC4, 0, 256);
    // 1000 = 62 x 16 + 8 and 500 = 31 x 16 + 4, so the last blocks are partial in both directions.
    const cv::Size pano(1000, 500);
    cv::Mat xmap(pano, CV_32FC1), ymap(pano, CV_32FC1);
    // The positions reach about 5 pixels past the 80 x 64 frame on each side, which mixes covered
    // and uncovered pixels.
    rng.fill(xmap, cv::RNG::UNIFORM, -5.f, 85.f);
    rng.fill(ymap, cv::RNG::UNIFORM, -5.f, 69.f);
    GpuMat big(pano.height + 2, pano.width + 2, CV_16SC4);
    // 0x7777 is 30583, far outside 0..255, so no result pixel can be mistaken for the sentinel.
    big.setTo(cv::Scalar::all(0x7777));
    GpuMat dst = big(cv::Rect(1, 1, pano.width, pano.height));
    const unsigned char* inside = dst.data;
    cudaReprojectTo16S(upload(frame), dst, upload(xmap), upload(ymap));
    // The view already has the right size and type and must be written in place; a new allocation
    // would make the check of the ring meaningless.
    EXPECT_EQ(dst.data, inside);
    const cv::Mat all = download(big);
    cv::Mat frameRing = all.clone();
    // Blanks the interior of the copy, so a remaining difference from the sentinel can come from
    // the ring alone.
    frameRing(cv::Rect(1, 1, pano.width, pano.height)).setTo(cv::Scalar::all(0x7777));
    EXPECT_EQ(cv::countNonZero(frameRing.reshape(1) != 0x7777), 0);
    EXPECT_EQ(cv::countNonZero(all(cv::Rect(1, 1, pano.width, pano.height)).reshape(1) == 0x7777), 0);

    GpuMat acc;
    cudaReprojectWeightedAccumulateTo32F(upload(frame), acc, upload(xmap), upload(ymap),
                                         upload(cv::Mat(pano, CV_32FC1, cv::Scalar(1))));
    EXPECT_EQ(acc.size(), pano);
    EXPECT_TRUE(zcuda::emulatedGuardsIntact());
}

TEST_F(CudaReproject, ArgumentChecksCarryTheirCondition)
{
    const GpuMat frame(4, 4, CV_8UC4), frame3(4, 4, CV_8UC3), map(3, 5, CV_32FC1), map2(3, 6, CV_32FC1),
        map64(3, 5, CV_64FC1);
    GpuMat dst;
    const std::string reprojectText = "src.data && src.type() == CV_8UC4 && xmap.data && xmap.type() == CV_32FC1 && "
                                      "ymap.data && ymap.type() == CV_32FC1 && xmap.size() == ymap.size()";
    // Each call breaks one condition: the frame's type, a map's type, equal map sizes, a source
    // with data.
    for (auto call : std::vector<std::function<void()>>{
             [&] { cudaReprojectTo16S(frame3, dst, map, map); }, [&] { cudaReprojectTo16S(frame, dst, map64, map); },
             [&] { cudaReprojectTo16S(frame, dst, map, map2); }, [&] { cudaReprojectTo16S(GpuMat(), dst, map, map); }})
    {
        try
        {
            call();
            ADD_FAILURE() << "no error";
        }
        catch (const cv::Exception& e)
        {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            // The error text is the condition as written, so rewording that condition means
            // changing this string too.
            EXPECT_EQ(e.err, reprojectText);
            EXPECT_EQ(e.func, "cudaReprojectTo16S");
        }
    }
    expectCvError([&] { cudaReprojectWeightedAccumulateTo32F(frame, dst, map, map, map2); }, cv::Error::StsAssert,
                  "cudaReprojectWeightedAccumulateTo32F");
    // Still empty after the failed calls, so the checks come before the result is allocated.
    EXPECT_TRUE(dst.empty());
}
