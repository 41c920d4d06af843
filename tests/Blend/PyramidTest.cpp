/*
 * Verifies the 5 x 5 pyramid reduction and expansion against slow reference loops, against
 * OpenCV's own reduction and against hand-computed rows. The references form each output element
 * straight from its 25 taps in double precision, then share one rounding step, so they have no
 * intermediate rows that could hide an ordering mistake. Random images of many sizes, depths and
 * channel counts go through both sides and are compared exactly for integers. The remaining tests
 * cover caller-supplied buffers, rounding of halves, extreme values and the function names
 * reported for refused input.
 */
#include "Pyramid.h"
#include "Pyramid3.h"

#include "BlendTestUtil.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <vector>

namespace
{

// The taps sum to 16, so the two-dimensional kernel sums to 256, the divisor of the reduction.
const int kTaps[5] = {1, 4, 6, 4, 1};

// Fills an image with noise over the full range of the small integer types. The upper bound of the
// generator is exclusive for integers.
cv::Mat randomImage(cv::RNG& rng, cv::Size size, int type)
{
    cv::Mat m(size, type);
    switch (CV_MAT_DEPTH(type))
    {
    case CV_8U:
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        break;
    case CV_16U:
        rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
        break;
    case CV_16S:
        rng.fill(m, cv::RNG::UNIFORM, -32768, 32768);
        break;
    case CV_32S:
        // Full-range 32-bit values would overflow the kernel sum. A magnitude of 2^22 times the
        // weight of 256 is 2^30, which still fits into a signed 32-bit integer.
        rng.fill(m, cv::RNG::UNIFORM, -(1 << 22), 1 << 22);
        break;
    default:
        rng.fill(m, cv::RNG::UNIFORM, -1000.0, 1000.0);
        break;
    }
    return m;
}

// Reads one channel of one pixel as a double, which represents each of the integer depths exactly,
// so the reference sums of integer images carry no rounding error.
double at(const cv::Mat& m, int r, int c, int ch)
{
    const int cn = m.channels();
    switch (m.depth())
    {
    case CV_8U:
        return m.ptr<uchar>(r)[c * cn + ch];
    case CV_16U:
        return m.ptr<ushort>(r)[c * cn + ch];
    case CV_16S:
        return m.ptr<short>(r)[c * cn + ch];
    case CV_32S:
        return m.ptr<int>(r)[c * cn + ch];
    case CV_32F:
        return m.ptr<float>(r)[c * cn + ch];
    default:
        return m.ptr<double>(r)[c * cn + ch];
    }
}

// The last step of a kernel: integers round with halves toward positive infinity, floating-point
// values are scaled.
void storeScaled(cv::Mat& dst, int row, int idx, double sum, double divisor)
{
    // Adding half the divisor before rounding down sends halves upward for both signs: with a
    // divisor of 256, a sum of 128 gives 1 and -128 gives 0. Plain integer division would cut
    // negative sums toward zero instead.
    const double q = std::floor((sum + divisor / 2) / divisor);
    switch (dst.depth())
    {
    // The casts need no saturation, because positive weights that add up to the divisor form an
    // average, which cannot leave the range of the source type.
    case CV_8U:
        dst.ptr<uchar>(row)[idx] = static_cast<uchar>(q);
        break;
    case CV_16U:
        dst.ptr<ushort>(row)[idx] = static_cast<ushort>(q);
        break;
    case CV_16S:
        dst.ptr<short>(row)[idx] = static_cast<short>(q);
        break;
    case CV_32S:
        dst.ptr<int>(row)[idx] = static_cast<int>(q);
        break;
    case CV_32F:
        dst.ptr<float>(row)[idx] = static_cast<float>(sum / divisor);
        break;
    default:
        dst.ptr<double>(row)[idx] = sum / divisor;
        break;
    }
}

// Plain 5x5 reduction: the two-dimensional weighted sum of every destination element, then the
// last step of the element type (shift with rounding toward positive infinity, or a scale).
cv::Mat referenceDown(const cv::Mat& src, cv::Size dsize, int border, bool rawSums)
{
    const int cn = src.channels();
    // Raw sums need 32-bit elements: a 16-bit value of 65535 times 256 is 16776960.
    cv::Mat dst(dsize, rawSums ? CV_MAKETYPE(CV_32S, cn) : src.type());
    for (int Y = 0; Y < dsize.height; ++Y)
        for (int X = 0; X < dsize.width; ++X)
            for (int ch = 0; ch < cn; ++ch)
            {
                double s = 0;
                for (int i = 0; i < 5; ++i)
                    for (int j = 0; j < 5; ++j)
                    {
                        // Rows are always reflected, and only columns follow the requested border.
                        // An image of width 8 read at column -1 thus gives column 1 with
                        // reflection and column 7 with wrap.
                        int r = cv::borderInterpolate(2 * Y + i - 2, src.rows, cv::BORDER_REFLECT_101);
                        int c = cv::borderInterpolate(2 * X + j - 2, src.cols, border);
                        s += kTaps[i] * kTaps[j] * at(src, r, c, ch);
                    }
                const int idx = X * cn + ch;
                if (rawSums)
                {
                    // Raw sums skip the final division, so they stay 256 times the average.
                    dst.ptr<int>(Y)[idx] = static_cast<int>(s);
                    continue;
                }
                storeScaled(dst, Y, idx, s, 256);
            }
    return dst;
}

// Zero insertion followed by the 5x5 filter with a gain of 4, the border applied to source positions.
cv::Mat referenceUp(const cv::Mat& src, cv::Size dsize, int border)
{
    const int cn = src.channels();
    cv::Mat dst(dsize, src.type());
    for (int Y = 0; Y < dsize.height; ++Y)
        for (int X = 0; X < dsize.width; ++X)
            for (int ch = 0; ch < cn; ++ch)
            {
                double s = 0;
                for (int i = 0; i < 5; ++i)
                    for (int j = 0; j < 5; ++j)
                    {
                        int py = Y + i - 2, px = X + j - 2;
                        // Odd positions are the inserted zeros and add nothing. The test also
                        // holds for negative positions, and the halving below is exact because
                        // just even ones get past it.
                        if ((py & 1) || (px & 1))
                            continue;
                        // The border acts on source indices, not on positions in the enlarged
                        // image: position -2 is source index -1, which reflects to 1 or wraps to
                        // the last column.
                        int r = cv::borderInterpolate(py / 2, src.rows, cv::BORDER_REFLECT_101);
                        int c = cv::borderInterpolate(px / 2, src.cols, border);
                        s += kTaps[i] * kTaps[j] * at(src, r, c, ch);
                    }
                const int idx = X * cn + ch;
                // In each direction the taps that meet source pixels are 1, 6, 1 or 4, 4, which
                // sum to 8 either way. The divisor is therefore 8 * 8 = 64, or 256 divided by the
                // gain of 4.
                storeScaled(dst, Y, idx, s, 64);
            }
    return dst;
}

// Sizes and types are asserted first because the norm needs matching images. A failed assertion
// leaves just this helper, so the calling test carries on with its next case.
void expectEqual(const cv::Mat& a, const cv::Mat& b, const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    ASSERT_EQ(a.type(), b.type()) << what;
    if (a.depth() == CV_32F || a.depth() == CV_64F)
    {
        // Floating-point results may differ by the order of summation, so they get a small
        // tolerance, while integer results must match exactly.
        EXPECT_LE(cv::norm(a, b, cv::NORM_INF), 1e-3) << what;
    }
    else
    {
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << what;
    }
}

// Flattens one row, channels interleaved, into integers so that it can be compared with a literal
// list and printed on failure.
std::vector<int> row(const cv::Mat& m, int r)
{
    std::vector<int> v;
    cv::Mat converted;
    m.row(r).convertTo(converted, CV_32S);
    for (int c = 0; c < converted.cols * converted.channels(); ++c)
        v.push_back(converted.ptr<int>(0)[c]);
    return v;
}

cv::Mat row8u(std::vector<uchar> values)
{
    // The data is copied because the vector dies on return. The matrix made from it is a single
    // column, which the reshape turns into one row.
    return cv::Mat(values, true).reshape(1, 1);
}

} // namespace

// OpenCV serves as the reference for the default border, which is reflect-101. Sizes start at one
// pixel, where the whole kernel falls back on a single row or column.
TEST(Pyramid, DownWithDefaultBorderEqualsOpenCV)
{
    cv::RNG rng(12345);
    for (int trial = 0; trial < 40; ++trial)
    {
        const cv::Size size(rng.uniform(1, 70), rng.uniform(1, 50));
        const int cn = rng.uniform(1, 5);
        for (int depth : {CV_8U, CV_16U, CV_16S})
        {
            cv::Mat src = randomImage(rng, size, CV_MAKETYPE(depth, cn));
            cv::Mat ours, theirs;
            pyramidDown(src, ours);
            cv::pyrDown(src, theirs);
            expectEqual(ours, theirs, cv::format("%dx%d cn %d depth %d", size.width, size.height, cn, depth));
        }
    }
}

// Runs the full grid of sizes, depths, channel counts and borders against the reference loops,
// including images smaller than the kernel.
TEST(Pyramid, AllDepthsAndBordersEqualPlainReference)
{
    cv::RNG rng(777);
    const cv::Size sizes[] = {{1, 1}, {2, 3}, {5, 3}, {8, 4}, {13, 9}, {32, 17}};
    for (cv::Size size : sizes)
        for (int depth : {CV_8U, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F})
            for (int cn : {1, 3, 4, 5})
                for (int border : {cv::BORDER_DEFAULT, cv::BORDER_WRAP})
                {
                    const std::string what = cv::format("%dx%d depth %d cn %d border %d", size.width,
                                                        size.height, depth, cn, border);
                    cv::Mat src = randomImage(rng, size, CV_MAKETYPE(depth, cn));
                    cv::Size half((size.width + 1) / 2, (size.height + 1) / 2);
                    cv::Mat down;
                    pyramidDown(src, down, cv::Size(), border);
                    expectEqual(down, referenceDown(src, half, border, false), "down " + what);
                    // Explicit sizes the size check admits, also beyond the halved default.
                    cv::Size other(size.width / 2 + 1, std::max(size.height / 2, 1));
                    pyramidDown(src, down, other, border);
                    expectEqual(down, referenceDown(src, other, border, false), "down explicit " + what);

                    // The reduction to 32-bit sums takes sources of up to 16 bits. Its short form
                    // wraps, so the reference uses wrap whatever the loop's border is.
                    if (depth == CV_8U || depth == CV_16U || depth == CV_16S)
                    {
                        cv::Mat sums;
                        pyramidDownTo32S(src, sums);
                        expectEqual(sums, referenceDown(src, half, cv::BORDER_WRAP, true), "to32S " + what);
                    }
                    cv::Mat up;
                    pyramidUp(src, up, cv::Size(), border);
                    expectEqual(up, referenceUp(src, cv::Size(2 * size.width, 2 * size.height), border),
                                "up " + what);
                    // One less than twice the size is needed to get back to an odd-sized finer
                    // level: 3 columns expand to 5 as well as to 6.
                    cv::Size odd(2 * size.width - 1, 2 * size.height - 1);
                    pyramidUp(src, up, odd, border);
                    expectEqual(up, referenceUp(src, odd, border), "up odd " + what);
                }
}

// The results must not depend on the size or contents of the caller's ring and table buffers.
TEST(Pyramid, BufferedFormsEqualUnbuffered)
{
    cv::RNG rng(99);
    // The buffers outlive the trials, so in every third trial they arrive as the previous calls
    // left them, sized for another image or element type.
    std::vector<unsigned char> ring, table;
    for (int trial = 0; trial < 30; ++trial)
    {
        // Empty, dirty and oversized buffers alike.
        if (trial % 3 == 0)
        {
            ring.clear();
            table.clear();
        }
        else if (trial % 3 == 1)
        {
            // The non-zero fill makes a read of memory that the call has not written show up as a
            // wrong pixel.
            ring.assign(rng.uniform(0, 100000), 0xAB);
            table.assign(rng.uniform(0, 100000), 0xCD);
        }
        const cv::Size size(rng.uniform(1, 60), rng.uniform(1, 40));
        const int cn = rng.uniform(1, 5);
        for (int depth : {CV_8U, CV_16U, CV_16S})
        {
            cv::Mat src = randomImage(rng, size, CV_MAKETYPE(depth, cn));
            cv::Mat a, b;
            pyramidDownTo32S(src, a);
            pyramidDownTo32S(src, b, ring, table);
            expectEqual(a, b, "down");
        }
        for (int depth : {CV_8U, CV_16S, CV_32S, CV_32F, CV_64F})
            for (int border : {cv::BORDER_DEFAULT, cv::BORDER_WRAP})
            {
                cv::Mat src = randomImage(rng, size, CV_MAKETYPE(depth, cn));
                // Odd trials ask for one column less than twice the width, so both permitted
                // widths are covered.
                cv::Size dsize(2 * size.width - (trial & 1), 2 * size.height);
                cv::Mat a, b;
                pyramidUp(src, a, dsize, border);
                pyramidUp(src, b, ring, table, dsize, border);
                expectEqual(a, b, "up");
            }
    }
    // Large images run in stripes of rows, also with buffers.
    {
        const cv::Size size(641, 481);
        cv::Mat src = randomImage(rng, size, CV_16SC3), a, b;
        // The halves of 641 and 481 round up to 321 and 241. The enlarged size takes twice the
        // width but one row less than twice the height, 961.
        const cv::Mat down = referenceDown(src, cv::Size(321, 241), cv::BORDER_WRAP, true);
        pyramidDownTo32S(src, a);
        pyramidDownTo32S(src, b, ring, table);
        expectEqual(a, down, "large down");
        expectEqual(b, down, "large down buffered");
        const cv::Mat up = referenceUp(src, cv::Size(1282, 961), cv::BORDER_WRAP);
        pyramidUp(src, a, cv::Size(1282, 961), cv::BORDER_WRAP);
        pyramidUp(src, b, ring, table, cv::Size(1282, 961), cv::BORDER_WRAP);
        expectEqual(a, up, "large up");
        expectEqual(b, up, "large up buffered");
        cv::Mat src8 = randomImage(rng, size, CV_8UC3);
        pyramidDown(src8, a);
        cv::pyrDown(src8, b);
        expectEqual(a, b, "large down 8-bit");
    }
    // Oversized buffers shrink to what the call needs without losing their storage.
    ring.assign(1 << 20, 1);
    // Shrinking a vector keeps its capacity, so an unchanged capacity shows that the call resized
    // the buffer without giving its memory back.
    const size_t capacity = ring.capacity();
    cv::Mat src(4, 8, CV_16SC3, cv::Scalar::all(5)), dst;
    pyramidDownTo32S(src, dst, ring, table);
    EXPECT_LT(ring.size(), size_t(1 << 20));
    EXPECT_EQ(ring.capacity(), capacity);
}

// Since the weights add up to the divisor, a flat image must stay flat up to its edges, with
// either border and in each depth.
TEST(Pyramid, ConstantImagesStayConstant)
{
    for (int depth : {CV_8U, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F})
        for (int border : {cv::BORDER_DEFAULT, cv::BORDER_WRAP})
        {
            cv::Mat src(7, 11, CV_MAKETYPE(depth, 3), cv::Scalar::all(200)), down, up;
            pyramidDown(src, down, cv::Size(), border);
            pyramidUp(src, up, cv::Size(), border);
            EXPECT_EQ(cv::norm(down, cv::Mat(down.size(), down.type(), cv::Scalar::all(200)), cv::NORM_INF),
                      0);
            EXPECT_EQ(cv::norm(up, cv::Mat(up.size(), up.type(), cv::Scalar::all(200)), cv::NORM_INF), 0);
        }
    cv::Mat sums;
    pyramidDownTo32S(cv::Mat(6, 6, CV_8UC1, cv::Scalar(7)), sums);
    // Without the final division the flat value 7 becomes 256 * 7 = 1792.
    EXPECT_EQ(cv::norm(sums, cv::Mat(3, 3, CV_32SC1, cv::Scalar(256 * 7)), cv::NORM_INF), 0);
}

// Fixes outputs that can be worked out by hand, so a changed border or rounding rule shows as
// specific numbers.
TEST(Pyramid, DocumentedValues)
{
    const cv::Mat step = row8u({0, 0, 0, 0, 255, 255, 255, 255});
    cv::Mat d;
    pyramidDown(step, d, cv::Size(), cv::BORDER_DEFAULT);
    // A single row is weighted by 16 vertically, which leaves the horizontal taps. The third
    // output is centred on column 4 and sees taps 6, 4 and 1 on 255: 11 * 255 / 16 = 175.3, stored
    // as 175.
    EXPECT_EQ(row(d, 0), (std::vector<int>{0, 16, 175, 255}));
    pyramidDown(step, d, cv::Size(), cv::BORDER_WRAP);
    // With wrap, the first output also sees columns 6 and 7 with taps 1 and 4: 5 * 255 / 16 =
    // 79.7, stored as 80. The last one loses a tap to column 0 and drops to 15 * 255 / 16, stored
    // as 239.
    EXPECT_EQ(row(d, 0), (std::vector<int>{80, 16, 175, 239}));
    pyramidDownTo32S(step, d);
    // The same wrapped sums before division: 5 * 16 * 255 = 20400 for the first element.
    EXPECT_EQ(row(d, 0), (std::vector<int>{20400, 4080, 44880, 61200}));
    std::vector<unsigned char> ring, table;
    pyramidDownTo32S(step, d, ring, table);
    EXPECT_EQ(row(d, 0), (std::vector<int>{20400, 4080, 44880, 61200}));

    const cv::Mat ramp = row8u({0, 0, 255});
    pyramidUp(ramp, d, cv::Size(6, 2), cv::BORDER_DEFAULT);
    // The fourth value lies between the sources 0 and 255 with taps 4 and 4: 4 * 255 / 8 = 127.5,
    // which rounds up to 128. The fifth has tap 6 on 255 and gives 191.25, stored as 191.
    EXPECT_EQ(row(d, 0), (std::vector<int>{0, 0, 32, 128, 191, 128}));
    EXPECT_EQ(row(d, 1), row(d, 0));
    pyramidUp(ramp, d, cv::Size(6, 2), cv::BORDER_WRAP);
    // Wrapping changes just the first value: its left neighbour is now the 255 at the far end,
    // with tap 1, and 255 / 8 = 31.9 is stored as 32.
    EXPECT_EQ(row(d, 0), (std::vector<int>{32, 0, 32, 128, 191, 128}));
    pyramidUp(ramp, d, cv::Size(5, 2), cv::BORDER_WRAP);
    EXPECT_EQ(row(d, 0), (std::vector<int>{32, 0, 32, 128, 191}));
    // The transposed ramp runs the same numbers through the vertical pass, where the border is
    // reflection.
    pyramidUp(ramp.t(), d, cv::Size(2, 6), cv::BORDER_DEFAULT);
    cv::Mat col0 = d.col(0).t(), col1 = d.col(1).t();
    EXPECT_EQ(row(col0, 0), (std::vector<int>{0, 0, 32, 128, 191, 128}));
    EXPECT_EQ(row(col1, 0), row(col0, 0));

    // A one-pixel source.
    pyramidDown(cv::Mat(1, 1, CV_8UC1, cv::Scalar(77)), d);
    EXPECT_EQ(row(d, 0), (std::vector<int>{77}));
    pyramidUp(cv::Mat(1, 1, CV_8UC1, cv::Scalar(77)), d);
    EXPECT_EQ(d.size(), cv::Size(2, 2));
    EXPECT_EQ(cv::countNonZero(d != 77), 0);

    // Halves go toward positive infinity, for negative sums too.
    struct
    {
        short a, b;
        int expected;
    } halves[] = {{-1, 0, 0}, {1, 0, 1}, {-1, -1, -1}};
    for (auto h : halves)
    {
        // With two columns, reflection gives each of them a total tap weight of 8, so the result
        // is the mean of the two: -0.5 becomes 0 and 0.5 becomes 1.
        cv::Mat src = (cv::Mat_<short>(1, 2) << h.a, h.b);
        pyramidDown(src, d, cv::Size(), cv::BORDER_DEFAULT);
        EXPECT_EQ(d.at<short>(0, 0), h.expected) << h.a << ", " << h.b;
    }

    // 32-bit values beyond the exact range of the kernels are defined behaviour (they wrap).
    cv::Mat extreme(6, 6, CV_32SC1, cv::Scalar(INT_MAX));
    // The smallest value next to the largest makes neighbouring sums differ as far as possible.
    // The pixel results are left open, and what is checked is that both calls complete with the
    // right size.
    extreme.at<int>(2, 2) = INT_MIN;
    pyramidDown(extreme, d);
    pyramidUp(extreme, d);
    EXPECT_EQ(d.size(), cv::Size(12, 12));

    // A 5 x 3 source reduces to 3 x 2 and expands back to exactly 5 x 3.
    cv::Mat five(3, 5, CV_16SC3, cv::Scalar::all(3)), up;
    pyramidDown(five, d);
    EXPECT_EQ(d.size(), cv::Size(3, 2));
    pyramidUp(d, up, cv::Size(5, 3));
    EXPECT_EQ(up.size(), cv::Size(5, 3));
}

// The reported name depends on the kind of error: unsupported borders and depths are reported by
// the public function, size mismatches and empty sources by the inner pyrDown_ or pyrUp_.
TEST(Pyramid, ErrorsNameTheirOperation)
{
    // The source has 4 rows and 8 columns, so a requested 2 x 2 result misses the width by 4 when
    // doubled and is refused.
    cv::Mat src8(4, 8, CV_8UC1, cv::Scalar(1)), dst;
    cv::Mat src3(3, 3, CV_8UC1, cv::Scalar(1));
    std::vector<unsigned char> ring, table;
    struct Case
    {
        std::function<void()> f;
        int code;
        const char* func;
    } cases[] = {
        {[&] { pyramidDown(src8, dst, cv::Size(2, 2)); }, cv::Error::StsAssert, "pyrDown_"},
        {[&] { pyramidUp(src3, dst, cv::Size(8, 6)); }, cv::Error::StsAssert, "pyrUp_"},
        {[&] { pyramidUp(src3, dst, cv::Size(7, 6)); }, cv::Error::StsAssert, "pyrUp_"}, // twice plus one
        {[&] { pyramidUp(src3, dst, ring, table, cv::Size(8, 6)); }, cv::Error::StsAssert, "pyrUp_"},
        {[&] { pyramidDownTo32S(src8, dst, ring, table, cv::Size(2, 2)); }, cv::Error::StsAssert, "pyrDown_"},
        {[&] { pyramidDown(src8, dst, cv::Size(), cv::BORDER_CONSTANT); }, cv::Error::StsAssert,
         "pyramidDown"},
        {[&] { pyramidDown(src8, dst, cv::Size(), cv::BORDER_REPLICATE); }, cv::Error::StsAssert,
         "pyramidDown"},
        {[&] { pyramidUp(src8, dst, cv::Size(), cv::BORDER_REFLECT); }, cv::Error::StsAssert, "pyramidUp"},
        {[&] { pyramidUp(src8, dst, ring, table, cv::Size(), cv::BORDER_REFLECT); }, cv::Error::StsAssert,
         "pyramidUp"},
        {[&] { pyramidDown(cv::Mat(4, 4, CV_8SC1), dst); }, cv::Error::StsUnsupportedFormat, "pyramidDown"},
        {[&] { pyramidUp(cv::Mat(4, 4, CV_8SC1), dst); }, cv::Error::StsUnsupportedFormat, "pyramidUp"},
        {[&] { pyramidDownTo32S(cv::Mat(4, 4, CV_8SC1), dst); }, cv::Error::StsUnsupportedFormat,
         "pyramidDownTo32S"},
        {[&] { pyramidDownTo32S(cv::Mat(4, 4, CV_32SC1), dst); }, cv::Error::StsUnsupportedFormat,
         "pyramidDownTo32S"},
        {[&] { pyramidDownTo32S(cv::Mat(4, 4, CV_32FC1), dst, ring, table); },
         cv::Error::StsUnsupportedFormat, "pyramidDownTo32S"},
        {[&] { pyramidDown(cv::Mat(), dst); }, cv::Error::StsAssert, "pyrDown_"},
    };
    // An empty matrix reports the type CV_8UC1, so the last case passes the depth selection and is
    // refused by pyrDown_ rather than as an unsupported format.
    for (auto& c : cases)
        expectCvError(c.f, c.code, c.func);
    // dsize (5, 6) for a 3 x 3 source passes.
    pyramidUp(src3, dst, cv::Size(5, 6));
    EXPECT_EQ(dst.size(), cv::Size(5, 6));
}
