/*
 * Checks the matrices, sizes the outputs and starts one kernel per call. The two conversions run
 * one thread per 2 x 2 block of the source, which is why odd sizes are refused, and leave the
 * waiting to finish. The overlay runs one thread per pixel on the null stream and returns with the
 * target done.
 */
#include "CudaColorConvert.h"

#include "CudaColorConvertKernels.h"
#include "ZAssert.h"

namespace
{

// Streams made under the emulation have a null handle as well, but waiting on them does nothing.
void finish(zcuda::Stream& stream)
{
    // Work on a stream of its own is only queued; the null stream's is waited for and checked.
    if (stream.handle() == nullptr)
        stream.waitForCompletion();
}

} // namespace

void alphaBlend8UC4(zcuda::GpuMat& target, const zcuda::GpuMat& blender)
{
    const char* func = "alphaBlend8UC4";
    Z_ASSERT(target.data && target.type() == CV_8UC4 && blender.data && blender.type() == CV_8UC4 &&
                 target.size() == blender.size(),
             func);
    zcuda::AlphaBlend8UC4Kernel kernel{zcuda::ptrStep<unsigned char>(target),
                                       zcuda::ptrStep<unsigned char>(blender)};
    zcuda::launch(kernel, target.cols, target.rows, 16, 16, zcuda::Stream::Null(), func);
    zcuda::Stream::Null().waitForCompletion();
}

void cvtBGR32ToNV12(const zcuda::GpuMat& bgr32, zcuda::GpuMat& y, zcuda::GpuMat& uv, zcuda::Stream& stream)
{
    const char* func = "cvtBGR32ToNV12";
    Z_ASSERT(bgr32.data && bgr32.type() == CV_8UC4 && ((bgr32.rows & 1) == 0) && ((bgr32.cols & 1) == 0),
             func);
    // An output that already has this size and type keeps its buffer, so reusing it from frame to
    // frame costs no allocation.
    y.create(bgr32.rows, bgr32.cols, CV_8UC1);
    uv.create(bgr32.rows / 2, bgr32.cols, CV_8UC1);
    zcuda::BGR32ToNV12Kernel kernel{zcuda::ptrStep<unsigned char>(bgr32), zcuda::ptrStep<unsigned char>(y),
                                    zcuda::ptrStep<unsigned char>(uv)};
    // A 1920 x 1080 source gives a uv of 1920 columns and 540 rows, hence 960 x 540 threads, each
    // writing two neighbouring bytes of uv.
    zcuda::launch(kernel, uv.cols / 2, uv.rows, 16, 16, stream, func);
    finish(stream);
}

void cvtBGR32ToYUV420P(const zcuda::GpuMat& bgr32, zcuda::GpuMat& y, zcuda::GpuMat& u, zcuda::GpuMat& v,
                       zcuda::Stream& stream)
{
    const char* func = "cvtBGR32ToYUV420P";
    Z_ASSERT(bgr32.data && bgr32.type() == CV_8UC4 && ((bgr32.rows & 1) == 0) && ((bgr32.cols & 1) == 0),
             func);
    y.create(bgr32.rows, bgr32.cols, CV_8UC1);
    u.create(bgr32.rows / 2, bgr32.cols / 2, CV_8UC1);
    v.create(bgr32.rows / 2, bgr32.cols / 2, CV_8UC1);
    zcuda::BGR32ToYUV420PKernel kernel{zcuda::ptrStep<unsigned char>(bgr32), zcuda::ptrStep<unsigned char>(y),
                                       zcuda::ptrStep<unsigned char>(u), zcuda::ptrStep<unsigned char>(v)};
    zcuda::launch(kernel, u.cols, u.rows, 16, 16, stream, func);
    finish(stream);
}
