/*
 * Halves and doubles images for pyramids, allocating scratch on each call. A public function
 * settles the destination size, creates the destination and picks the source, sum and result types
 * by depth; the helper it calls then checks the sizes and runs the shared kernel over stripes of
 * rows. The destination must be created before a helper runs, because the helper reads the target
 * size from it.
 */
#include "Pyramid.h"

#include "PyramidKernels.h"
#include "ZAssert.h"

#include <algorithm>

namespace
{

using namespace zpyr;

// Scratch of up to 264 values stays on the stack.
template <typename WT> struct Scratch
{
    // In a one-channel reduction, 48 destination columns need 5 * 48 + 16 = 256 ring values and
    // stay on the stack; 49 columns round up to 64 per row, need 336 and go to the heap.
    Scratch(size_t ringValues, size_t tabValues) : ring(ringValues), tab(tabValues) {}
    cv::AutoBuffer<WT, 264> ring;
    cv::AutoBuffer<int, 264> tab;
};

template <typename T, typename WT, typename DT, typename Cast>
void pyrDown_(const cv::Mat& src, cv::Mat& dst, int horiBorderType)
{
    const cv::Size ssize = src.size(), dsize = dst.size();
    checkDownSizes(ssize, dsize, "pyrDown_");
    const int cn = src.channels();
    // The smaller of two limits decides: a 4096 x 2048 source with 3 channels allows 96 stripes by
    // elements but 1024 / 32 = 32 by rows, so 32 run. Each builds its scratch inside the lambda,
    // so concurrent stripes share none.
    runStripes(dsize.height, stripeCount(dsize.height, double(ssize.area()) * cn), [&](int, int y0, int y1) {
        Scratch<WT> s(downRingValues(dsize.width, cn), size_t(dsize.width) * cn);
        pyrDownDispatch<T, WT, DT, Cast>(src, dst, horiBorderType, s.ring.data(), s.tab.data(), y0, y1);
    });
}

template <typename T, typename WT, typename Cast>
void pyrUp_(const cv::Mat& src, cv::Mat& dst, int horiBorderType)
{
    const cv::Size ssize = src.size(), dsize = dst.size();
    checkUpSizes(ssize, dsize, "pyrUp_");
    const int cn = src.channels();
    // Stripes divide the source rows here: the pass for source row y writes destination rows 2y
    // and 2y + 1, so no two stripes write the same row.
    runStripes(ssize.height, stripeCount(ssize.height, double(dsize.area()) * cn), [&](int, int y0, int y1) {
        Scratch<WT> s(upRingValues(dsize.width, cn), size_t(ssize.width) * cn);
        pyrUpDispatch<T, WT, Cast>(src, dst, horiBorderType, s.ring.data(), s.tab.data(), y0, y1);
    });
}

cv::Size halved(const cv::Mat& src)
{
    return cv::Size((src.cols + 1) / 2, (src.rows + 1) / 2);
}

} // namespace

void pyramidDown(const cv::Mat& src, cv::Mat& dst, cv::Size dsize, int horiBorderType)
{
    Z_ASSERT(horiBorderType == cv::BORDER_DEFAULT || horiBorderType == cv::BORDER_WRAP, "pyramidDown");
    if (dsize == cv::Size())
        dsize = halved(src);
    dst.create(dsize, src.type());
    switch (src.depth())
    {
    case CV_8U:
        pyrDown_<uchar, int, uchar, DownCastInt<uchar>>(src, dst, horiBorderType);
        break;
    case CV_16U:
        pyrDown_<ushort, int, ushort, DownCastInt<ushort>>(src, dst, horiBorderType);
        break;
    case CV_16S:
        pyrDown_<short, int, short, DownCastInt<short>>(src, dst, horiBorderType);
        break;
    case CV_32S:
        // Exact while values stay below 2^23 in magnitude, as the sum carries a factor of 256.
        pyrDown_<int, unsigned, int, DownCastInt<int>>(src, dst, horiBorderType);
        break;
    case CV_32F:
        pyrDown_<float, float, float, DownCastFlt<float, float>>(src, dst, horiBorderType);
        break;
    case CV_64F:
        pyrDown_<double, double, double, DownCastFlt<double, double>>(src, dst, horiBorderType);
        break;
    default:
        Z_UNSUPPORTED_FORMAT("pyramidDown");
    }
}

void pyramidDownTo32S(const cv::Mat& src, cv::Mat& dst, cv::Size dsize)
{
    pyramidDownTo32S(src, dst, dsize, cv::BORDER_WRAP);
}

void pyramidDownTo32S(const cv::Mat& src, cv::Mat& dst, cv::Size dsize, int horiBorderType)
{
    Z_ASSERT(horiBorderType == cv::BORDER_DEFAULT || horiBorderType == cv::BORDER_WRAP, "pyramidDownTo32S");
    if (dsize == cv::Size())
        dsize = halved(src);
    const int depth = src.depth();
    if (depth != CV_8U && depth != CV_16U && depth != CV_16S)
        Z_UNSUPPORTED_FORMAT("pyramidDownTo32S");
    dst.create(dsize, CV_MAKETYPE(CV_32S, src.channels()));
    switch (depth)
    {
    case CV_8U:
        pyrDown_<uchar, int, int, DownNoScale>(src, dst, horiBorderType);
        break;
    case CV_16U:
        pyrDown_<ushort, int, int, DownNoScale>(src, dst, horiBorderType);
        break;
    // The depth test above leaves CV_16S for this case.
    default:
        pyrDown_<short, int, int, DownNoScale>(src, dst, horiBorderType);
        break;
    }
}

void pyramidUp(const cv::Mat& src, cv::Mat& dst, cv::Size dsize, int horiBorderType)
{
    Z_ASSERT(horiBorderType == cv::BORDER_DEFAULT || horiBorderType == cv::BORDER_WRAP, "pyramidUp");
    // An odd size must be passed in: 5 columns reduce to 3, and the default would expand those to
    // 6.
    if (dsize == cv::Size())
        dsize = cv::Size(src.cols * 2, src.rows * 2);
    dst.create(dsize, src.type());
    switch (src.depth())
    {
    case CV_8U:
        // Flat areas keep their value: 10 sums to 640, and (640 + 32) >> 6 is 10 again.
        pyrUp_<uchar, int, UpCastInt<uchar>>(src, dst, horiBorderType);
        break;
    case CV_16U:
        pyrUp_<ushort, int, UpCastInt<ushort>>(src, dst, horiBorderType);
        break;
    case CV_16S:
        pyrUp_<short, int, UpCastInt<short>>(src, dst, horiBorderType);
        break;
    case CV_32S:
        pyrUp_<int, unsigned, UpCastInt<int>>(src, dst, horiBorderType);
        break;
    case CV_32F:
        pyrUp_<float, float, UpCastFlt<float, float>>(src, dst, horiBorderType);
        break;
    case CV_64F:
        pyrUp_<double, double, UpCastFlt<double, double>>(src, dst, horiBorderType);
        break;
    default:
        Z_UNSUPPORTED_FORMAT("pyramidUp");
    }
}
