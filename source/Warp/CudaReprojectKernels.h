#pragma once

// The reprojection kernels, shared by the device code and the emulation. The device code is built
// without contraction into fused multiply-adds, so both compute the same single-precision sums.

#include "CudaLaunch.h"

#include <cmath>

namespace cudarep
{

using zcuda::PtrStep;

// A pass result rounded half up (in double precision), then held in 0..255.
ZC_HD inline int roundToByte(float r)
{
    const int v = static_cast<int>(static_cast<double>(r) + 0.5);
    return v > 255 ? 255 : (v < 0 ? 0 : v);
}

// Keys cubic weights (a = -1) of the taps at offsets -1, 0, +1, +2 for the fraction t.
ZC_HD inline void cubicWeights(float t, float* w)
{
    const float tm = t - 1.0f;
    w[0] = -t * tm * tm;
    w[1] = t * t * t - 2.0f * t * t + 1.0f;
    w[2] = t + t * t - t * t * t;
    w[3] = t * t * tm;
}

struct Frame
{
    PtrStep<unsigned char> data; // CV_8UC4
    int width, height;
};

// Channels 0..2 of the bicubic sample at (mx, my); false outside the frame (NaN included). The
// taps are clamped into the frame; rows are filtered first, each row result rounded and held in
// 0..255, then the column.
ZC_HD inline bool cubicSample(const Frame& f, float mx, float my, int* v)
{
    if (!(mx >= 0.0f && mx < f.width && my >= 0.0f && my < f.height))
        return false;
    const int x0 = static_cast<int>(mx), y0 = static_cast<int>(my);
    float wx[4], wy[4];
    cubicWeights(mx - x0, wx);
    cubicWeights(my - y0, wy);
    int xs[4], ys[4];
    for (int k = 0; k < 4; ++k)
    {
        const int xk = x0 - 1 + k, yk = y0 - 1 + k;
        xs[k] = (xk < 0 ? 0 : (xk > f.width - 1 ? f.width - 1 : xk)) * 4;
        ys[k] = yk < 0 ? 0 : (yk > f.height - 1 ? f.height - 1 : yk);
    }
    for (int c = 0; c < 3; ++c)
    {
        float r[4];
        for (int k = 0; k < 4; ++k)
        {
            const unsigned char* p = f.data.row(ys[k]) + c;
            const float sum = wx[1] * p[xs[1]] + wx[0] * p[xs[0]] + wx[2] * p[xs[2]] + wx[3] * p[xs[3]];
            r[k] = static_cast<float>(roundToByte(sum));
        }
        v[c] = roundToByte(wy[1] * r[1] + wy[0] * r[0] + wy[2] * r[2] + wy[3] * r[3]);
    }
    return true;
}

struct ReprojectCubic16S
{
    Frame src;
    PtrStep<float> xmap, ymap;
    PtrStep<short> dst;
    ZC_HD void operator()(int x, int y) const
    {
        short* d = dst.row(y) + 4 * x;
        int v[3];
        if (!cubicSample(src, xmap.row(y)[x], ymap.row(y)[x], v))
        {
            d[0] = d[1] = d[2] = d[3] = 0;
            return;
        }
        d[0] = static_cast<short>(v[0]);
        d[1] = static_cast<short>(v[1]);
        d[2] = static_cast<short>(v[2]);
        d[3] = 0;
    }
};

struct ReprojectWeightedAccumulate
{
    Frame src;
    PtrStep<float> xmap, ymap, weight;
    PtrStep<float> acc;
    ZC_HD void operator()(int x, int y) const
    {
        int v[3];
        if (!cubicSample(src, xmap.row(y)[x], ymap.row(y)[x], v))
            return;
        const float w = weight.row(y)[x];
        float* a = acc.row(y) + 4 * x;
        for (int c = 0; c < 3; ++c)
            a[c] = fmaf(w, static_cast<float>(v[c]), a[c]);
        a[3] = 0.0f;
    }
};

} // namespace cudarep
