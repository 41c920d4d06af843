#pragma once

// GPU helpers of the whole-video render: the logo overlay and the conversion of the stitched
// BGR32 panorama into the encoders' input formats, so that only 1.5 bytes per pixel travel back
// to the host. Preconditions raise cv::Error::StsAssert (-215); CUDA failures raise
// cv::Error::GpuApiCallError (-217).

#include "CudaCore.h"

// target = target x (255 - a) / 255 + blender x a / 255 per colour byte, a the blender's fourth
// byte (rounded up as the CPU alphaBlend does). Waits for the device.
void alphaBlend8UC4(zcuda::GpuMat& target, const zcuda::GpuMat& blender);

// BGR32 (CV_8UC4, even rows and columns) to NV12: y rows x cols, uv rows / 2 x cols (U, V
// interleaved). On the null stream the call waits for the device and checks its errors; on
// another stream the work is only queued.
void cvtBGR32ToNV12(const zcuda::GpuMat& bgr32, zcuda::GpuMat& y, zcuda::GpuMat& uv, zcuda::Stream& stream);

// BGR32 to YUV420P: y rows x cols, u and v rows / 2 x cols / 2.
void cvtBGR32ToYUV420P(const zcuda::GpuMat& bgr32, zcuda::GpuMat& y, zcuda::GpuMat& u, zcuda::GpuMat& v,
                       zcuda::Stream& stream);
