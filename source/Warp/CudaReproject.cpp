/*
 * Checks the input matrices, sizes the output like the maps and launches a per-pixel kernel that
 * either overwrites 16-bit samples or adds weighted ones to float sums.
 */
#include "CudaReproject.h"

#include "CudaReprojectKernels.h"
#include "ZAssert.h"

using zcuda::GpuMat;
using zcuda::ptrStep;

namespace
{

const int kBlock = 16;

// Borrows src's memory; as the launch does not wait, src must stay allocated and unchanged until
// the kernel has run.
cudarep::Frame frameOf(const GpuMat& src)
{
    return cudarep::Frame{ptrStep<unsigned char>(src), src.cols, src.rows};
}

} // namespace

void cudaReprojectTo16S(const GpuMat& src, GpuMat& dst, const GpuMat& xmap, const GpuMat& ymap,
                        zcuda::Stream& stream)
{
    const char* func = "cudaReprojectTo16S";
    // The kernel indexes both maps by output pixel without bounds checks, so their sizes must
    // agree; src may differ.
    Z_ASSERT(src.data && src.type() == CV_8UC4 && xmap.data && xmap.type() == CV_32FC1 && ymap.data &&
                 ymap.type() == CV_32FC1 && xmap.size() == ymap.size(),
             func);
    // Needs no clearing: the kernel writes zeros where not covered.
    dst.create(xmap.size(), CV_16SC4);
    zcuda::launch(cudarep::ReprojectCubic16S{frameOf(src), ptrStep<float>(xmap), ptrStep<float>(ymap),
                                             ptrStep<short>(dst)},
                  dst.cols, dst.rows, kBlock, kBlock, stream, func);
}

void cudaReprojectWeightedAccumulateTo32F(const GpuMat& src, GpuMat& acc, const GpuMat& xmap, const GpuMat& ymap,
                                          const GpuMat& weight, zcuda::Stream& stream)
{
    const char* func = "cudaReprojectWeightedAccumulateTo32F";
    Z_ASSERT(src.data && src.type() == CV_8UC4 && xmap.data && xmap.type() == CV_32FC1 && ymap.data &&
                 ymap.type() == CV_32FC1 && weight.data && weight.type() == CV_32FC1 &&
                 xmap.size() == ymap.size() && xmap.size() == weight.size(),
             func);
    // Nothing here clears acc, so the caller must zero it before the first camera: weight 0.25 on
    // sample 200 turns 10 into 60.
    acc.create(xmap.size(), CV_32FC4);
    zcuda::launch(cudarep::ReprojectWeightedAccumulate{frameOf(src), ptrStep<float>(xmap), ptrStep<float>(ymap),
                                                       ptrStep<float>(weight), ptrStep<float>(acc)},
                  acc.cols, acc.rows, kBlock, kBlock, stream, func);
}
