// The buffered forms of pyramidDownTo32S and pyramidUp: scratch comes from the caller's two
// byte buffers, resized on every call to exactly what the call needs (a smaller size keeps the
// storage), so repeated calls at one size allocate nothing. Large images run in stripes of rows,
// each stripe with its own part of both buffers.

#include "Pyramid3.h"

#include "PyramidKernels.h"
#include "ZAssert.h"

#include <algorithm>

namespace
{

using namespace zpyr;

// Sizes both buffers for all stripes at once and hands back typed pointers to their starts. A
// resize may move the storage, so the pointers are taken after both calls and hold only until the
// next one. Old contents do no harm: the kernels fill the table and each ring row before reading
// them.
template <typename WT>
void sizeBuffers(std::vector<unsigned char>& ringBuffer, std::vector<unsigned char>& tableBuffer,
                 size_t ringValues, size_t tabValues, int stripes, WT*& ring, int*& tab)
{
    ringBuffer.resize(stripes * ringValues * sizeof(WT));
    tableBuffer.resize(stripes * tabValues * sizeof(int));
    ring = reinterpret_cast<WT*>(ringBuffer.data()); // each stripe's ring is aligned inside the kernel
    tab = reinterpret_cast<int*>(tableBuffer.data());
}

template <typename T, typename DT, typename Cast>
void pyrDown_(const cv::Mat& src, cv::Mat& dst, std::vector<unsigned char>& ringBuffer,
              std::vector<unsigned char>& tableBuffer)
{
    const cv::Size ssize = src.size(), dsize = dst.size();
    checkDownSizes(ssize, dsize, "pyrDown_");
    const int cn = src.channels();
    int* ring = nullptr;
    int* tab = nullptr;
    // For example, 100 destination columns of 3 channels give 300 values a row, rounded up to 304,
    // so one stripe's ring takes 5 * 304 + 16 = 1536 ints.
    const size_t ringValues = downRingValues(dsize.width, cn),
                 tabValues = size_t(std::max(dsize.width, 0)) * cn;
    const int stripes = stripeCount(dsize.height, double(ssize.area()) * cn);
    sizeBuffers(ringBuffer, tableBuffer, ringValues, tabValues, stripes, ring, tab);
    // Stripe k works in the k-th part of both buffers, so stripes share no scratch. Each fills its
    // ring afresh from source row 2 * y0 - 2, which filters a few rows twice at the seams but
    // needs nothing from its neighbour.
    runStripes(dsize.height, stripes, [&](int k, int y0, int y1) {
        pyrDownDispatch<T, int, DT, Cast>(src, dst, cv::BORDER_WRAP, ring + k * ringValues,
                                          tab + k * tabValues, y0, y1);
    });
}

template <typename T, typename WT, typename Cast>
void pyrUp_(const cv::Mat& src, cv::Mat& dst, int horiBorderType, std::vector<unsigned char>& ringBuffer,
            std::vector<unsigned char>& tableBuffer)
{
    const cv::Size ssize = src.size(), dsize = dst.size();
    checkUpSizes(ssize, dsize, "pyrUp_");
    const int cn = src.channels();
    WT* ring = nullptr;
    int* tab = nullptr;
    // The ring follows the destination width with one pixel to spare: 3 source columns expand to 6
    // values per channel even when the destination has only 5 columns. The table is indexed by
    // source element and follows the source width.
    const size_t ringValues = upRingValues(dsize.width, cn),
                 tabValues = size_t(std::max(ssize.width, 0)) * cn;
    const int stripes = stripeCount(ssize.height, double(dsize.area()) * cn);
    sizeBuffers(ringBuffer, tableBuffer, ringValues, tabValues, stripes, ring, tab);
    runStripes(ssize.height, stripes, [&](int k, int y0, int y1) {
        pyrUpDispatch<T, WT, Cast>(src, dst, horiBorderType, ring + k * ringValues, tab + k * tabValues, y0,
                                   y1);
    });
}

} // namespace

void pyramidDownTo32S(const cv::Mat& src, cv::Mat& dst, std::vector<unsigned char>& ringBuffer,
                      std::vector<unsigned char>& tableBuffer, cv::Size dsize)
{
    // Rounds up, so 5 columns become 3 and a single column stays 1.
    if (dsize == cv::Size())
        dsize = cv::Size((src.cols + 1) / 2, (src.rows + 1) / 2);
    dst.create(dsize, CV_MAKETYPE(CV_32S, src.channels()));
    switch (src.depth())
    {
    case CV_8U:
        pyrDown_<uchar, int, DownNoScale>(src, dst, ringBuffer, tableBuffer);
        break;
    case CV_16U:
        // The largest sum, 65535 * 256 = 16776960, fits an int with room to spare.
        pyrDown_<ushort, int, DownNoScale>(src, dst, ringBuffer, tableBuffer);
        break;
    case CV_16S:
        pyrDown_<short, int, DownNoScale>(src, dst, ringBuffer, tableBuffer);
        break;
    default:
        Z_UNSUPPORTED_FORMAT("pyramidDownTo32S");
    }
}

void pyramidUp(const cv::Mat& src, cv::Mat& dst, std::vector<unsigned char>& ringBuffer,
               std::vector<unsigned char>& tableBuffer, cv::Size dsize, int horiBorderType)
{
    Z_ASSERT(horiBorderType == cv::BORDER_DEFAULT || horiBorderType == cv::BORDER_WRAP, "pyramidUp");
    if (dsize == cv::Size())
        dsize = cv::Size(src.cols * 2, src.rows * 2);
    // Storage of the right size and type is kept, which lets repeated calls at one size run
    // without allocating.
    dst.create(dsize, src.type());
    switch (src.depth())
    {
    case CV_8U:
        pyrUp_<uchar, int, UpCastInt<uchar>>(src, dst, horiBorderType, ringBuffer, tableBuffer);
        break;
    case CV_16U:
        pyrUp_<ushort, int, UpCastInt<ushort>>(src, dst, horiBorderType, ringBuffer, tableBuffer);
        break;
    case CV_16S:
        pyrUp_<short, int, UpCastInt<short>>(src, dst, horiBorderType, ringBuffer, tableBuffer);
        break;
    case CV_32S:
        // A level made by pyramidDownTo32S keeps its factor of 256, because only the expansion's
        // own 64 is divided out. Results are exact while values stay below 2^25 in magnitude.
        pyrUp_<int, unsigned, UpCastInt<int>>(src, dst, horiBorderType, ringBuffer, tableBuffer);
        break;
    case CV_32F:
        pyrUp_<float, float, UpCastFlt<float, float>>(src, dst, horiBorderType, ringBuffer, tableBuffer);
        break;
    case CV_64F:
        pyrUp_<double, double, UpCastFlt<double, double>>(src, dst, horiBorderType, ringBuffer, tableBuffer);
        break;
    default:
        Z_UNSUPPORTED_FORMAT("pyramidUp");
    }
}
