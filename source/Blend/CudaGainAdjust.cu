// Device code of the colour correction (CudaGainAdjust.cpp launches it).
#include "CudaGainAdjustKernels.h"

ZC_INSTANTIATE_KERNEL(cudagain::Transform8UC4)
