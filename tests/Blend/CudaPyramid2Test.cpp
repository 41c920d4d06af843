/*
 * Tests the GPU pyramid kernels on an emulated device against the CPU pyramids and against values
 * worked out by hand. Random images of many sizes are reduced and expanded with wrapped and
 * reflected borders and must match to the last bit. The masked reduction needs a scale image,
 * which the 32-bit reduction of a 0/256 mask makes first. Small fixed rows cover the arithmetic of
 * the blending kernels, and marker values in channel 3 show whether a kernel keeps or clears it.
 * The last test pins the condition text of failed preconditions.
 */
#include "CudaPyramid2.h"
#include "CudaPyramidKernels.h"
#include "EmulatedDevice.h"
#include "ExpectCvError.h"
#include "Pyramid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

using zcuda::GpuMat;

namespace
{

using CudaPyramid2 = EmulatedDevice;

// Size and type are compared first: cv::norm throws on images that differ in them, and the &&
// keeps it from being reached.
bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// BORDER_DEFAULT is OpenCV's BORDER_REFLECT_101, the rule the kernels are compared with when they
// do not wrap.
int border(bool wrap)
{
    return wrap ? cv::BORDER_WRAP : cv::BORDER_DEFAULT;
}

// The 5 x 5 binomial sums S of a reduction, from the CPU pyramid in double precision (exact).
cv::Mat cpuReductionSums(const cv::Mat& src, bool wrap)
{
    // The weights 1 4 6 4 1 in both directions sum to 256, and pyramidDown divides by that.
    // Dividing by a power of two is exact in double, so the scaling by 256 below gives back the
    // whole-number sum: a constant image of 256 has the mean 256 and the sum 65536.
    cv::Mat d, sums;
    src.convertTo(d, CV_64F);
    pyramidDown(d, sums, cv::Size(), border(wrap));
    sums.convertTo(sums, CV_32S, 256);
    return sums;
}

// Width x height. With sides of 1 and 2 a single pixel needs the border rule on both sides of the
// five-tap filter at once; odd sides test the rounding up of the reduced size.
const cv::Size kSizes[] = {{1, 1}, {2, 1}, {1, 2}, {3, 3}, {5, 3}, {4, 7}, {9, 2}, {16, 16}, {33, 17}, {70, 45}};

} // namespace

TEST(CudaPyramidBorders, EqualOpenCVsInterpolation)
{
    for (int w = 1; w <= 9; ++w)
        for (int p = -2; p <= w + 1; ++p)
        {
            // The reflecting rule is built from the last index, w - 1, the wrapping one from the
            // width w. For w = 4, position 4 reflects to 2 and wraps to 0.
            EXPECT_EQ(cudapyr::BrdColReflect101{w - 1}(p), cv::borderInterpolate(p, w, cv::BORDER_REFLECT_101))
                << w << " " << p;
            EXPECT_EQ(cudapyr::BrdRowReflect101{w - 1}(p), cv::borderInterpolate(p, w, cv::BORDER_REFLECT_101));
            EXPECT_EQ(cudapyr::BrdRowWrap{w}(p), cv::borderInterpolate(p, w, cv::BORDER_WRAP)) << w << " " << p;
        }
}

TEST_F(CudaPyramid2, ReductionsAndExpansionsEqualTheCpuPyramids)
{
    cv::RNG rng(116);
    std::vector<cv::Size> sizes(std::begin(kSizes), std::end(kSizes));
    for (int k = 0; k < 6; ++k)
        sizes.emplace_back(rng.uniform(1, 60), rng.uniform(1, 60));
    for (const cv::Size size : sizes)
        for (bool wrap : {true, false})
        {
            SCOPED_TRACE(::testing::Message() << size << (wrap ? " wrap" : " reflect"));
            const cv::Mat s1 = randomMat(rng, size.height, size.width, CV_16SC1, -32768, 32768);
            GpuMat d;
            pyramidDown16SC1To16SC1(upload(s1), d, cv::Size(), wrap);
            cv::Mat want;
            pyramidDown(s1, want, cv::Size(), border(wrap));
            EXPECT_TRUE(sameMat(download(d), want));

            const cv::Mat alpha = randomMat(rng, size.height, size.width, CV_16SC1, 0, 2) * 256;
            // The 32-bit reduction keeps the undivided sum: a fully covered neighbourhood gives
            // 256 * 256 = 65536, too large for 16 bits. That is why it is compared with
            // cpuReductionSums and not with pyramidDown.
            pyramidDown16SC1To32SC1(upload(alpha), d, cv::Size(), wrap);
            EXPECT_TRUE(sameMat(download(d), cpuReductionSums(alpha, wrap)));

            // Expansions to twice the size and to the odd sizes a pyramid restores. Channel 3 of
            // the destination is left as it was.
            const cv::Mat s4 = randomMat(rng, size.height, size.width, CV_16SC4, -32768, 32768);
            const cv::Mat i4 = randomMat(rng, size.height, size.width, CV_32SC4, -1000000, 1000000);
            // A reduced width n comes from 2n or 2n - 1, so both must be restorable: 3 goes back
            // to 6 or to 5.
            for (cv::Size up : {cv::Size(2 * size.width, 2 * size.height),
                                cv::Size(2 * size.width - 1, 2 * size.height - 1)})
            {
                for (const cv::Mat& src : {s4, i4})
                {
                    // Created with the final size and type so that the kernel can keep the buffer;
                    // a fresh one would lose the 77s.
                    GpuMat out(up, src.type());
                    out.setTo(cv::Scalar(0, 0, 0, 77));
                    if (src.depth() == CV_16S)
                        pyramidUp16SC4To16SC4(upload(src), out, up, wrap);
                    else
                        pyramidUp32SC4To32SC4(upload(src), out, up, wrap);
                    cv::Mat cpu;
                    pyramidUp(src, cpu, up, border(wrap));
                    const cv::Mat got = download(out);
                    EXPECT_TRUE(sameMat(firstThreeChannels(got), firstThreeChannels(cpu))) << up;
                    EXPECT_EQ(cv::countNonZero(channelOf(got, 3) != 77), 0);
                }
            }
        }
}

TEST_F(CudaPyramid2, MaskedReductionIsTheNormalisedSumScaledBy256)
{
    cv::RNG rng(256);
    for (const cv::Size size : kSizes)
        for (bool wrap : {true, false})
        {
            SCOPED_TRACE(::testing::Message() << size << (wrap ? " wrap" : " reflect"));
            cv::Mat mask = randomMat(rng, size.height, size.width, CV_8UC1, 0, 3) != 0;
            cv::Mat image = randomMat(rng, size.height, size.width, CV_16SC4, 0, 256);
            image.setTo(cv::Scalar::all(0), mask == 0); // a Gaussian level is 0 where uncovered
            cv::Mat alpha16(size, CV_16SC1, cv::Scalar(0));
            alpha16.setTo(256, mask);

            GpuMat scale, dst;
            pyramidDown16SC1To32SC1(upload(alpha16), scale, cv::Size(), wrap);
            dst.create(scale.size(), CV_16SC4);
            dst.setTo(cv::Scalar(0, 0, 0, 55));
            pyramidDown16SC4To16SC4(upload(image), scale, dst, wrap);
            const cv::Mat got = download(dst), s = download(scale);

            std::vector<cv::Mat> planes;
            cv::split(image, planes);
            for (int c = 0; c < 3; ++c)
            {
                const cv::Mat sums = cpuReductionSums(planes[c], wrap);
                for (int y = 0; y < sums.rows; ++y)
                    for (int x = 0; x < sums.cols; ++x)
                    {
                        const int a = s.at<int>(y, x);
                        // Dividing by the mask's sum averages over covered pixels only. With
                        // colour 100 and half the weight covered, the sum is 100 * 128 = 12800 and
                        // a is 256 * 128 = 32768, and 12800 * 256 / 32768 is 100 again, not
                        // darkened to 50. With a = 0 nothing is covered and the result is 0.
                        const int want = a == 0 ? 0 : cv::saturate_cast<short>(int64_t(sums.at<int>(y, x)) * 256 / a);
                        ASSERT_EQ(got.at<cv::Vec4s>(y, x)[c], want) << x << "," << y;
                    }
            }
            for (int y = 0; y < s.rows; ++y)
                for (int x = 0; x < s.cols; ++x)
                    ASSERT_EQ(got.at<cv::Vec4s>(y, x)[3], s.at<int>(y, x) == 0 ? 0 : 55);
        }
}

TEST_F(CudaPyramid2, EdgeCases)
{
    // 5 x 3 reduces to 3 x 2 and expands back to exactly 5 x 3.
    GpuMat small, back;
    pyramidDown16SC1To16SC1(upload(cv::Mat(3, 5, CV_16SC1, cv::Scalar(256))), small, cv::Size(), true);
    EXPECT_EQ(small.size(), cv::Size(3, 2));
    pyramidUp16SC4To16SC4(upload(cv::Mat(2, 3, CV_16SC4, cv::Scalar::all(9))), back, cv::Size(5, 3), true);
    EXPECT_EQ(back.size(), cv::Size(5, 3));

    // A left column of 256 reaches the rightmost destination column only through the wrap.
    cv::Mat left(6, 8, CV_16SC1, cv::Scalar(0));
    left.col(0).setTo(256);
    for (bool wrap : {true, false})
    {
        // Destination column 3 is centred on source column 6 and reads columns 4 to 8. Column 8
        // wraps to 0, where the 256s are, but reflects to 6, which holds 0.
        pyramidDown16SC1To16SC1(upload(left), small, cv::Size(), wrap);
        EXPECT_EQ(cv::countNonZero(download(small).col(3)) > 0, wrap);
    }

    // An all-zero scale clears all four channels.
    GpuMat dst;
    pyramidDown16SC4To16SC4(upload(cv::Mat(6, 8, CV_16SC4, cv::Scalar(10, 20, 30, 40))),
                            upload(cv::Mat(3, 4, CV_32SC1, cv::Scalar(0))), dst, true);
    EXPECT_EQ(cv::countNonZero(download(dst).reshape(1)), 0);

    struct Case
    {
        const char* name;
        std::function<cv::Mat()> run;
        cv::Mat want;
    };
    const cv::Mat a16 = (cv::Mat_<cv::Vec4s>(1, 3) << cv::Vec4s(30000, -30000, 5, 11), cv::Vec4s(1, 2, 3, 12),
                         cv::Vec4s(-7, 0, 7, 13));
    const cv::Mat b16 = (cv::Mat_<cv::Vec4s>(1, 3) << cv::Vec4s(-10000, 10000, 6, 99), cv::Vec4s(1, 1, 1, 99),
                         cv::Vec4s(0, 0, 0, 99));
    const cv::Mat w16 = (cv::Mat_<short>(1, 3) << 256, -3, 0);
    const cv::Mat acc = (cv::Mat_<cv::Vec4i>(1, 3) << cv::Vec4i(1, 2, 3, 4), cv::Vec4i(5, 6, 7, 8),
                         cv::Vec4i(9, 10, 11, 12));
    // Values around the rounding limits of a division by 256: (383 + 128) >> 8 is 1 and (384 +
    // 128) >> 8 is 2; -129 gives -1 but -128 gives 0; -1000 gives -872 >> 8 = -4, since the shift
    // rounds down.
    const cv::Mat sums = (cv::Mat_<cv::Vec4i>(1, 3) << cv::Vec4i(383, 384, -129, 5), cv::Vec4i(-128, 0, 255, 6),
                          cv::Vec4i(1000, -1000, 7, 7));
    const cv::Mat wsum = (cv::Mat_<int>(1, 3) << 0, 3, 256);
    Case cases[] = {
        // The difference wraps to 16 bits; channel 3 of the minuend stays.
        {"subtract16SC4 in place",
         [&] {
             // 30000 - (-10000) = 40000 does not fit 16 bits and becomes 40000 - 65536 = -25536
             // rather than saturating at 32767. Destination and minuend are the same image.
             GpuMat a = upload(a16);
             subtract16SC4(a, upload(b16), a);
             return download(a);
         },
         (cv::Mat_<cv::Vec4s>(1, 3) << cv::Vec4s(-25536, 25536, -1, 11), cv::Vec4s(0, 1, 2, 12),
          cv::Vec4s(-7, 0, 7, 13))},
        {"add32SC4",
         [&] {
             GpuMat out(1, 3, CV_32SC4);
             out.setTo(cv::Scalar(0, 0, 0, -1));
             add32SC4(upload(acc), upload(sums), out);
             return download(out);
         },
         (cv::Mat_<cv::Vec4i>(1, 3) << cv::Vec4i(384, 386, -126, -1), cv::Vec4i(-123, 6, 262, -1),
          cv::Vec4i(1009, -990, 18, -1))},
        {"accumulate16SC4To32SC4 keeps channel 3",
         [&] {
             GpuMat out = upload(acc);
             // 30000 * 256 = 7680000 needs the 32-bit sum; weight -3 shows that weights are
             // signed, and weight 0 leaves the third pixel unchanged.
             accumulate16SC4To32SC4(upload(a16), upload(w16), out);
             return download(out);
         },
         (cv::Mat_<cv::Vec4i>(1, 3) << cv::Vec4i(1 + 30000 * 256, 2 - 30000 * 256, 3 + 5 * 256, 4),
          cv::Vec4i(5 - 3, 6 - 6, 7 - 9, 8), cv::Vec4i(9, 10, 11, 12))},
        {"accumulate16SC1To32SC1",
         [&] {
             GpuMat out = upload((cv::Mat_<int>(1, 3) << 10, 20, 30));
             accumulate16SC1To32SC1(upload(w16), out);
             return download(out);
         },
         (cv::Mat_<int>(1, 3) << 266, 17, 30)},
        // (v + 128) >> 8, arithmetic shift; channel 3 stays.
        {"normalize32SC4 fixed",
         [&] {
             GpuMat out = upload(sums);
             normalize32SC4(out);
             return download(out);
         },
         (cv::Mat_<cv::Vec4i>(1, 3) << cv::Vec4i(1, 2, -1, 5), cv::Vec4i(0, 0, 1, 6), cv::Vec4i(4, -4, 0, 7))},
        // Weight 0 divides by 1; truncation toward zero; channel 3 becomes 0.
        {"normalize32SC4 weighted",
         [&] {
             GpuMat out = upload(sums);
             // Unlike the fixed form this one does not round to nearest: 1000 / 256 gives 3 here
             // and 4 there, and -128 / 3 gives -42.
             normalize32SC4(out, upload(wsum));
             return download(out);
         },
         (cv::Mat_<cv::Vec4i>(1, 3) << cv::Vec4i(383, 384, -129, 0), cv::Vec4i(-42, 0, 85, 0),
          cv::Vec4i(3, -3, 0, 0))},
        {"scaledSet16SC1Mask32SC1",
         [&] {
             GpuMat out(1, 3, CV_16SC1);
             // The mask only decides between 0 and the value: 5 gives the full 256 just as 65536
             // does.
             scaledSet16SC1Mask32SC1(out, 256, upload((cv::Mat_<int>(1, 3) << 0, 5, 65536)));
             return download(out);
         },
         (cv::Mat_<short>(1, 3) << 0, 256, 256)},
    };
    for (Case& c : cases)
    {
        const cv::Mat got = c.run();
        EXPECT_TRUE(sameMat(got, c.want)) << c.name << "\n" << got << "\n" << c.want;
    }
}

TEST_F(CudaPyramid2, PreconditionsCarryTheirCondition)
{
    // Sizes are rows x columns here. scale has the true reduced size of the 4 x 6 images,
    // wrongScale is a column short, and s4b differs from s4 only in width.
    const GpuMat s1(4, 6, CV_16SC1), i1(4, 6, CV_32SC1), s4(4, 6, CV_16SC4), i4(4, 6, CV_32SC4), s4b(4, 5, CV_16SC4),
        scale(2, 3, CV_32SC1), wrongScale(2, 2, CV_32SC1);
    // none is an image without data, used as input and as the destination of the accumulating
    // kernels, which add to what is there and so need an existing image.
    GpuMat dst, none;
    struct
    {
        std::function<void()> call;
        const char* func;
        const char* text;
    } cases[] = {
        {[&] { pyramidDown16SC1To16SC1(i1, dst, cv::Size(), true); }, "pyramidDown16SC1To16SC1",
         "src.data && src.type() == CV_16SC1"},
        {[&] { pyramidDown16SC1To32SC1(none, dst, cv::Size(), true); }, "pyramidDown16SC1To32SC1",
         "src.data && src.type() == CV_16SC1"},
        {[&] { pyramidDown16SC4To16SC4(s4, s1, dst, true); }, "pyramidDown16SC4To16SC4",
         "src.data && src.type() == CV_16SC4 && scale.data && scale.type() == CV_32SC1"},
        {[&] { pyramidUp16SC4To16SC4(i4, dst, cv::Size(), true); }, "pyramidUp16SC4To16SC4",
         "src.data && src.type() == CV_16SC4"},
        {[&] { pyramidUp32SC4To32SC4(s4, dst, cv::Size(), true); }, "pyramidUp32SC4To32SC4",
         "src.data && src.type() == CV_32SC4"},
        {[&] { subtract16SC4(s4, s4b, dst); }, "subtract16SC4",
         "a.data && a.type() == CV_16SC4 && b.data && b.type() == CV_16SC4 && a.size() == b.size()"},
        {[&] { add32SC4(i4, s4, dst); }, "add32SC4",
         "a.data && a.type() == CV_32SC4 && b.data && b.type() == CV_32SC4 && a.size() == b.size()"},
        {[&] { accumulate16SC4To32SC4(s4, s1, none); }, "accumulate16SC4To32SC4",
         "src.data && src.type() == CV_16SC4 && weight.data && weight.type() == CV_16SC1 && dst.data && "
         "dst.type() == CV_32SC4 && src.size() == weight.size() && src.size() == dst.size()"},
        {[&] { accumulate16SC1To32SC1(s1, none); }, "accumulate16SC1To32SC1",
         "src.data && src.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC1 && src.size() == dst.size()"},
        {[&] { normalize32SC4(none); }, "normalize32SC4", "image.data && image.type() == CV_32SC4"},
        {[&] {
             GpuMat image = i4;
             normalize32SC4(image, scale);
         },
         "normalize32SC4",
         "image.data && image.type() == CV_32SC4 && weight.data && weight.type() == CV_32SC1 && "
         "image.size() == weight.size()"},
        {[&] {
             GpuMat image = s1;
             scaledSet16SC1Mask32SC1(image, 256, scale);
         },
         "scaledSet16SC1Mask32SC1",
         "image.data && image.type() == CV_16SC1 && mask.data && mask.type() == CV_32SC1 && "
         "image.size() == mask.size()"},
    };
    for (auto& c : cases)
    {
        try
        {
            c.call();
            ADD_FAILURE() << "no error from " << c.func;
        }
        catch (const cv::Exception& e)
        {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.func, c.func);
            // Compared with the whole condition as text, so rewording a kernel's assertion, even
            // without changing its meaning, means changing the table too.
            EXPECT_EQ(e.err, c.text);
        }
    }
    EXPECT_TRUE(dst.empty()); // checks come before any destination is created
    // The scale must have src's reduced size.
    expectCvError([&] { pyramidDown16SC4To16SC4(s4, wrongScale, dst, true); }, cv::Error::StsAssert,
                  "pyramidDown16SC4To16SC4");
}
