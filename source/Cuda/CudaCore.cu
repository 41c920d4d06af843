// Device code of the device matrix operations.
#include "CudaCoreKernels.h"

using namespace zcuda::kernels;

ZC_INSTANTIATE_KERNEL(Convert<unsigned char, short>)
ZC_INSTANTIATE_KERNEL(Convert<int, unsigned char>)
ZC_INSTANTIATE_KERNEL(Convert<float, unsigned char>)
ZC_INSTANTIATE_KERNEL(Fill<unsigned char>)
ZC_INSTANTIATE_KERNEL(Fill<short>)
ZC_INSTANTIATE_KERNEL(Fill<int>)
ZC_INSTANTIATE_KERNEL(Fill<float>)
ZC_INSTANTIATE_KERNEL(FillMasked<unsigned char>)
ZC_INSTANTIATE_KERNEL(FillMasked<short>)
ZC_INSTANTIATE_KERNEL(FillMasked<int>)
ZC_INSTANTIATE_KERNEL(FillMasked<float>)
