/*
 * Launches the table look-up over a whole frame, with the 256 table bytes copied into the kernel
 * object itself.
 */
#include "CudaGainAdjust.h"

#include "CudaGainAdjustKernels.h"
#include "ZAssert.h"

#include <cstring>

void cudaTransform(const zcuda::GpuMat& src, zcuda::GpuMat& dst, const std::vector<unsigned char>& lut)
{
    const char* func = "cudaTransform";
    Z_ASSERT(src.data && src.type() == CV_8UC4 && lut.size() == 256, func);
    const zcuda::GpuMat source = src; // dst may be src
    dst.create(source.rows, source.cols, CV_8UC4);
    cudagain::Transform8UC4 kernel{zcuda::ptrStep<unsigned char>(source), zcuda::ptrStep<unsigned char>(dst), {}};
    // The assert above guarantees 256 entries, exactly what the kernel's array holds.
    std::memcpy(kernel.lut, lut.data(), 256);
    zcuda::launch(kernel, source.cols, source.rows, 16, 16, zcuda::Stream::Null(), func);
}
