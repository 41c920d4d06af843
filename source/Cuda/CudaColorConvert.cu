// Device code of the logo overlay and the colour conversions (CudaColorConvert.cpp launches it).
#include "CudaColorConvertKernels.h"

ZC_INSTANTIATE_KERNEL(zcuda::AlphaBlend8UC4Kernel)
ZC_INSTANTIATE_KERNEL(zcuda::BGR32ToYUV420PKernel)
ZC_INSTANTIATE_KERNEL(zcuda::BGR32ToNV12Kernel)
