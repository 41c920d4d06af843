// Device code of the GPU reprojection (CudaReproject.cpp launches it).
#include "CudaReprojectKernels.h"

ZC_INSTANTIATE_KERNEL(cudarep::ReprojectCubic16S)
ZC_INSTANTIATE_KERNEL(cudarep::ReprojectWeightedAccumulate)
