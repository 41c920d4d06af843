#pragma once

// Kernels of the device matrix operations (conversion and filling), shared by the device code and
// the emulation.

#include "CudaLaunch.h"

#include <cmath>
#include <cstdint>

namespace zcuda
{
namespace kernels
{

// OpenCV's saturate_cast for the conversions the device matrices offer.
template <typename D> struct Saturate;
template <> struct Saturate<short>
{
    ZC_HD static short from(unsigned char v) { return v; }
};
template <> struct Saturate<unsigned char>
{
    ZC_HD static unsigned char from(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
    // Nearest, ties to even (the default rounding mode); NaN gives 0 as cvRound's result does.
    ZC_HD static unsigned char from(float v)
    {
        if (!(v > 0.0f))
            return 0;
        if (v >= 255.0f)
            return 255;
        return static_cast<unsigned char>(rintf(v));
    }
};

// Every element (channels included) of a row: dst = saturate(src).
template <typename S, typename D> struct Convert
{
    PtrStep<S> src;
    PtrStep<D> dst;
    int cn;
    ZC_HD void operator()(int x, int y) const
    {
        const S* s = src.row(y) + x * cn;
        D* d = dst.row(y) + x * cn;
        for (int c = 0; c < cn; ++c)
            d[c] = Saturate<D>::from(s[c]);
    }
};

template <typename T> struct Fill
{
    PtrStep<T> dst;
    int cn;
    T value[4];
    ZC_HD void operator()(int x, int y) const
    {
        T* d = dst.row(y) + x * cn;
        for (int c = 0; c < cn; ++c)
            d[c] = value[c];
    }
};

template <typename T> struct FillMasked
{
    PtrStep<T> dst;
    PtrStep<unsigned char> mask;
    int cn;
    T value[4];
    ZC_HD void operator()(int x, int y) const
    {
        if (!mask.row(y)[x])
            return;
        T* d = dst.row(y) + x * cn;
        for (int c = 0; c < cn; ++c)
            d[c] = value[c];
    }
};

} // namespace kernels
} // namespace zcuda
