#pragma once

// The look-up kernel of cudaTransform, shared by the device code and the emulation.

#include "CudaLaunch.h"

namespace cudagain
{

struct Transform8UC4
{
    zcuda::PtrStep<unsigned char> src, dst;
    unsigned char lut[256];
    ZC_HD void operator()(int x, int y) const
    {
        const unsigned char* s = src.row(y) + 4 * x;
        unsigned char* d = dst.row(y) + 4 * x;
        const unsigned char b0 = s[0], b1 = s[1], b2 = s[2];
        d[0] = lut[b0];
        d[1] = lut[b1];
        d[2] = lut[b2];
        d[3] = 0;
    }
};

} // namespace cudagain
