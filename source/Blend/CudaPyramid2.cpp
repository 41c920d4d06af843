/*
 * Runs the per-pixel steps of the multiband pyramid on the device. Each function checks types and
 * sizes, wraps the matrices as typed row pointers and launches one kernel over the output on the
 * given stream. Reductions and expansions pass through launchBordered, which picks the border rule
 * for the sides; the element-wise functions launch directly. Accumulators and images changed in
 * place must already exist, whereas other destinations are created to fit. Nothing here waits for
 * a stream, so callers order dependent steps by using the same one.
 */
#include "CudaPyramid2.h"

#include "CudaLaunch.h"
#include "CudaPyramidKernels.h"
#include "ZAssert.h"

using namespace cudapyr;
using zcuda::GpuMat;
using zcuda::ptrStep;
using zcuda::Stream;

namespace
{

// Block shapes: element-wise and reductions 32 x 8, expansions 16 x 16 (one thread per output).
const int kBlockX = 32, kBlockY = 8, kUpBlock = 16;

// Rounds up, so odd sides keep their last pixel and a side of 1 stays 1: 5 x 4 becomes 3 x 2.
cv::Size reducedSize(const GpuMat& src)
{
    return cv::Size((src.cols + 1) / 2, (src.rows + 1) / 2);
}

// Launches kernel<BrdRowWrap> or kernel<BrdRowReflect101> over dst, with the borders of src.
template <template <typename> class Kernel, typename... Args>
void launchBordered(bool horizontalWrap, const GpuMat& src, const GpuMat& dst, int blockX, int blockY,
                    Stream& stream, const char* func, Args... args)
{
    // Rows are reflected at top and bottom in both cases; only the sides can wrap, as the left and
    // right edges of a full panorama meet.
    const BrdColReflect101 by{src.rows - 1};
    // The braces fill the kernel's members in order, so args must match its pointers, followed by
    // the vertical and then the horizontal border. Wrapping takes the column count, reflection the
    // last index: 8 and 7 for 8 columns.
    if (horizontalWrap)
        zcuda::launch(Kernel<BrdRowWrap>{args..., by, BrdRowWrap{src.cols}}, dst.cols, dst.rows, blockX, blockY,
                      stream, func);
    else
        zcuda::launch(Kernel<BrdRowReflect101>{args..., by, BrdRowReflect101{src.cols - 1}}, dst.cols, dst.rows,
                      blockX, blockY, stream, func);
}

} // namespace

// src and dst must be different objects, because create runs on dst before the pointer to src is
// taken.
void pyramidDown16SC1To16SC1(const GpuMat& src, GpuMat& dst, cv::Size dstSize, bool horizontalWrap, Stream& stream)
{
    const char* func = "pyramidDown16SC1To16SC1";
    Z_ASSERT(src.data && src.type() == CV_16SC1, func);
    if (dstSize == cv::Size())
        dstSize = reducedSize(src);
    dst.create(dstSize, CV_16SC1);
    launchBordered<PyrDown16SC1To16SC1>(horizontalWrap, src, dst, kBlockX, kBlockY, stream, func, ptrStep<short>(src),
                                        ptrStep<short>(dst));
}

// The 32-bit result is the type pyramidDown16SC4To16SC4 expects as its scale.
void pyramidDown16SC1To32SC1(const GpuMat& src, GpuMat& dst, cv::Size dstSize, bool horizontalWrap, Stream& stream)
{
    const char* func = "pyramidDown16SC1To32SC1";
    Z_ASSERT(src.data && src.type() == CV_16SC1, func);
    if (dstSize == cv::Size())
        dstSize = reducedSize(src);
    dst.create(dstSize, CV_32SC1);
    launchBordered<PyrDown16SC1To32SC1>(horizontalWrap, src, dst, kBlockX, kBlockY, stream, func, ptrStep<short>(src),
                                        ptrStep<int>(dst));
}

void pyramidDown16SC4To16SC4(const GpuMat& src, const GpuMat& scale, GpuMat& dst, bool horizontalWrap,
                             Stream& stream)
{
    const char* func = "pyramidDown16SC4To16SC4";
    Z_ASSERT(src.data && src.type() == CV_16SC4 && scale.data && scale.type() == CV_32SC1, func);
    // Without this the reduction would read source rows and columns beyond src.
    Z_ASSERT(scale.cols == (src.cols + 1) / 2 && scale.rows == (src.rows + 1) / 2, func);
    // The output takes its size from scale, which holds one entry per reduced pixel.
    dst.create(scale.size(), CV_16SC4);
    launchBordered<PyrDown16SC4To16SC4>(horizontalWrap, src, dst, kBlockX, kBlockY, stream, func, ptrStep<short>(src),
                                        ptrStep<int>(scale), ptrStep<short>(dst));
}

void pyramidUp16SC4To16SC4(const GpuMat& src, GpuMat& dst, cv::Size dstSize, bool horizontalWrap, Stream& stream)
{
    const char* func = "pyramidUp16SC4To16SC4";
    Z_ASSERT(src.data && src.type() == CV_16SC4, func);
    // Doubling cannot restore an odd side: 5 reduces to 3 and doubles to 6, so callers that go
    // back to an odd level pass its size.
    if (dstSize == cv::Size())
        dstSize = cv::Size(src.cols * 2, src.rows * 2);
    dst.create(dstSize, CV_16SC4);
    launchBordered<PyrUp16SC4To16SC4>(horizontalWrap, src, dst, kUpBlock, kUpBlock, stream, func, ptrStep<short>(src),
                                      ptrStep<short>(dst));
}

void pyramidUp32SC4To32SC4(const GpuMat& src, GpuMat& dst, cv::Size dstSize, bool horizontalWrap, Stream& stream)
{
    const char* func = "pyramidUp32SC4To32SC4";
    Z_ASSERT(src.data && src.type() == CV_32SC4, func);
    if (dstSize == cv::Size())
        dstSize = cv::Size(src.cols * 2, src.rows * 2);
    dst.create(dstSize, CV_32SC4);
    launchBordered<PyrUp32SC4To32SC4>(horizontalWrap, src, dst, kUpBlock, kUpBlock, stream, func, ptrStep<int>(src),
                                      ptrStep<int>(dst));
}

void subtract16SC4(const GpuMat& a, const GpuMat& b, GpuMat& dst, Stream& stream)
{
    const char* func = "subtract16SC4";
    Z_ASSERT(a.data && a.type() == CV_16SC4 && b.data && b.type() == CV_16SC4 && a.size() == b.size(), func);
    const GpuMat ka = a, kb = b; // dst may be one of them
    // When dst is an operand, its size and type already match, so create keeps the buffer and the
    // kernel writes in place.
    dst.create(ka.size(), CV_16SC4);
    zcuda::launch(Subtract16SC4{ptrStep<short>(ka), ptrStep<short>(kb), ptrStep<short>(dst)}, ka.cols, ka.rows,
                  kBlockX, kBlockY, stream, func);
}

void add32SC4(const GpuMat& a, const GpuMat& b, GpuMat& dst, Stream& stream)
{
    const char* func = "add32SC4";
    Z_ASSERT(a.data && a.type() == CV_32SC4 && b.data && b.type() == CV_32SC4 && a.size() == b.size(), func);
    const GpuMat ka = a, kb = b;
    dst.create(ka.size(), CV_32SC4);
    zcuda::launch(Add32SC4{ptrStep<int>(ka), ptrStep<int>(kb), ptrStep<int>(dst)}, ka.cols, ka.rows, kBlockX,
                  kBlockY, stream, func);
}

void accumulate16SC4To32SC4(const GpuMat& src, const GpuMat& weight, GpuMat& dst, Stream& stream)
{
    const char* func = "accumulate16SC4To32SC4";
    // dst is an accumulator and is not created here: a fresh buffer would hold undefined sums, so
    // the caller allocates and clears it.
    Z_ASSERT(src.data && src.type() == CV_16SC4 && weight.data && weight.type() == CV_16SC1 && dst.data &&
                 dst.type() == CV_32SC4 && src.size() == weight.size() && src.size() == dst.size(),
             func);
    zcuda::launch(Accumulate16SC4To32SC4{ptrStep<short>(src), ptrStep<short>(weight), ptrStep<int>(dst)}, src.cols,
                  src.rows, kBlockX, kBlockY, stream, func);
}

void accumulate16SC1To32SC1(const GpuMat& src, GpuMat& dst, Stream& stream)
{
    const char* func = "accumulate16SC1To32SC1";
    Z_ASSERT(src.data && src.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC1 && src.size() == dst.size(),
             func);
    zcuda::launch(Accumulate16SC1To32SC1{ptrStep<short>(src), ptrStep<int>(dst)}, src.cols, src.rows, kBlockX, kBlockY,
                  stream, func);
}

// Fits sums whose weights add up to 256; it rounds by adding 128 before the shift by 8, so 383
// gives 1 and 384 gives 2.
void normalize32SC4(GpuMat& image, Stream& stream)
{
    const char* func = "normalize32SC4";
    Z_ASSERT(image.data && image.type() == CV_32SC4, func);
    zcuda::launch(Normalize32SC4{ptrStep<int>(image)}, image.cols, image.rows, kBlockX, kBlockY, stream, func);
}

// Divides by a weight sum per pixel, for panoramas with gaps, where the sums can differ from 256
// near the edges of coverage.
void normalize32SC4(GpuMat& image, const GpuMat& weight, Stream& stream)
{
    const char* func = "normalize32SC4";
    Z_ASSERT(image.data && image.type() == CV_32SC4 && weight.data && weight.type() == CV_32SC1 &&
                 image.size() == weight.size(),
             func);
    zcuda::launch(Normalize32SC4Weighted{ptrStep<int>(image), ptrStep<int>(weight)}, image.cols, image.rows, kBlockX,
                  kBlockY, stream, func);
}

// image must be allocated by the caller in the mask's size; it is written, not created.
void scaledSet16SC1Mask32SC1(GpuMat& image, short value, const GpuMat& mask, Stream& stream)
{
    const char* func = "scaledSet16SC1Mask32SC1";
    Z_ASSERT(image.data && image.type() == CV_16SC1 && mask.data && mask.type() == CV_32SC1 &&
                 image.size() == mask.size(),
             func);
    zcuda::launch(ScaledSet16SC1Mask32SC1{ptrStep<short>(image), ptrStep<int>(mask), value}, image.cols, image.rows,
                  kBlockX, kBlockY, stream, func);
}
