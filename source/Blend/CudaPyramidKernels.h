#pragma once

// Per-output kernels of the GPU pyramids and fixed-point arithmetic (CudaPyramid2), shared by the
// device code and the emulation. Integer arithmetic in 32 bits; a store into a 16-bit element
// keeps the low 16 bits. 32-bit sums of 32-bit values are formed in unsigned arithmetic: the same
// values inside their exact range, wrap-around instead of undefined overflow outside it.

#include "CudaLaunch.h"

namespace cudapyr
{

using zcuda::PtrStep;

// Border rules, applied to source indices. Vertical borders reflect without repeating the edge
// (reflect-101); horizontal borders wrap around (the 360-degree seam) or reflect-101.
struct BrdColReflect101
{
    int last; // rows - 1
    ZC_HD int operator()(int r) const
    {
        if (r < 0)
            return (-r) % (last + 1);
        if (r > last)
        {
            const int back = last - r < 0 ? r - last : last - r;
            const int m = last - back;
            return (m < 0 ? -m : m) % (last + 1);
        }
        return r;
    }
};
struct BrdRowReflect101
{
    int last; // cols - 1
    ZC_HD int operator()(int c) const { return BrdColReflect101{last}(c); }
};
struct BrdRowWrap
{
    int width;
    ZC_HD int operator()(int c) const
    {
        if (c < 0)
            return c - ((c - width + 1) / width) * width;
        if (c >= width)
            return c % width;
        return c;
    }
};

// Binomial taps 1 4 6 4 1; a full 5 x 5 set weighs 256.
ZC_HD inline int tap(int i)
{
    return i == 0 ? 6 : (i == 1 || i == -1 ? 4 : 1);
}

// S = sum over i, j in -2..2 of k(i) k(j) src(2x + i, 2y + j), per channel, border-mapped.
template <int CN, typename BrdX>
ZC_HD inline void reduceSum(const PtrStep<short>& src, const BrdColReflect101& by, const BrdX& bx, int x, int y,
                            int* sum)
{
    int cols[5];
    for (int i = -2; i <= 2; ++i)
        cols[i + 2] = bx(2 * x + i) * CN;
    for (int c = 0; c < CN; ++c)
        sum[c] = 0;
    for (int j = -2; j <= 2; ++j)
    {
        const short* row = src.row(by(2 * y + j));
        const int kj = tap(j);
        for (int c = 0; c < CN; ++c)
        {
            int s = 0;
            for (int i = -2; i <= 2; ++i)
                s += tap(i) * row[cols[i + 2] + c];
            sum[c] += kj * s;
        }
    }
}

// E = the zero-inserted source filtered with the same taps: per direction an even position 2u
// takes 1 6 1 times source u - 1, u, u + 1, an odd one 4 4 times u, u + 1. Full weight 64.
template <int CN, typename T, typename WT, typename BrdX>
ZC_HD inline void expandSum(const PtrStep<T>& src, const BrdColReflect101& by, const BrdX& bx, int x, int y,
                            WT* sum)
{
    int rowIdx[3], colIdx[3];
    WT rowW[3], colW[3];
    int nr, nc;
    const int v = y >> 1, u = x >> 1;
    if (y & 1)
    {
        nr = 2;
        rowIdx[0] = by(v), rowIdx[1] = by(v + 1);
        rowW[0] = rowW[1] = 4;
    }
    else
    {
        nr = 3;
        rowIdx[0] = by(v - 1), rowIdx[1] = by(v), rowIdx[2] = by(v + 1);
        rowW[0] = 1, rowW[1] = 6, rowW[2] = 1;
    }
    if (x & 1)
    {
        nc = 2;
        colIdx[0] = bx(u) * CN, colIdx[1] = bx(u + 1) * CN;
        colW[0] = colW[1] = 4;
    }
    else
    {
        nc = 3;
        colIdx[0] = bx(u - 1) * CN, colIdx[1] = bx(u) * CN, colIdx[2] = bx(u + 1) * CN;
        colW[0] = 1, colW[1] = 6, colW[2] = 1;
    }
    for (int c = 0; c < CN; ++c)
        sum[c] = 0;
    for (int j = 0; j < nr; ++j)
    {
        const T* row = src.row(rowIdx[j]);
        for (int c = 0; c < CN; ++c)
        {
            WT s = 0;
            for (int i = 0; i < nc; ++i)
                s += colW[i] * WT(row[colIdx[i] + c]);
            sum[c] += rowW[j] * s;
        }
    }
}

// ---- Reductions --------------------------------------------------------------------------------

template <typename BrdX> struct PyrDown16SC1To16SC1
{
    PtrStep<short> src;
    PtrStep<short> dst;
    BrdColReflect101 by;
    BrdX bx;
    ZC_HD void operator()(int x, int y) const
    {
        int s;
        reduceSum<1>(src, by, bx, x, y, &s);
        dst.row(y)[x] = static_cast<short>((s + 128) >> 8);
    }
};

// Unscaled: a fully covered neighbourhood of 256-valued alpha sums to 65536.
template <typename BrdX> struct PyrDown16SC1To32SC1
{
    PtrStep<short> src;
    PtrStep<int> dst;
    BrdColReflect101 by;
    BrdX bx;
    ZC_HD void operator()(int x, int y) const
    {
        int s;
        reduceSum<1>(src, by, bx, x, y, &s);
        dst.row(y)[x] = s;
    }
};

// The masked reduction: the Gaussian sum times 256 over the covered share of the neighbourhood
// (scale, the unscaled reduction of the 0/256 alpha), truncating toward zero; 0 in all four
// channels where nothing covered is reached. Channel 3 is otherwise left as it was.
template <typename BrdX> struct PyrDown16SC4To16SC4
{
    PtrStep<short> src;
    PtrStep<int> scale;
    PtrStep<short> dst;
    BrdColReflect101 by;
    BrdX bx;
    ZC_HD void operator()(int x, int y) const
    {
        short* d = dst.row(y) + 4 * x;
        const int s = scale.row(y)[x];
        if (s == 0)
        {
            d[0] = d[1] = d[2] = d[3] = 0;
            return;
        }
        int sum[4];
        reduceSum<4>(src, by, bx, x, y, sum);
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<short>(sum[c] * 256 / s); // |sum| <= 32768 * 256: the product fits
    }
};

// ---- Expansions --------------------------------------------------------------------------------

template <typename BrdX> struct PyrUp16SC4To16SC4
{
    PtrStep<short> src;
    PtrStep<short> dst;
    BrdColReflect101 by;
    BrdX bx;
    ZC_HD void operator()(int x, int y) const
    {
        int e[4];
        expandSum<4, short, int>(src, by, bx, x, y, e);
        short* d = dst.row(y) + 4 * x;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<short>((e[c] + 32) >> 6);
    }
};

template <typename BrdX> struct PyrUp32SC4To32SC4
{
    PtrStep<int> src;
    PtrStep<int> dst;
    BrdColReflect101 by;
    BrdX bx;
    ZC_HD void operator()(int x, int y) const
    {
        unsigned e[4];
        expandSum<4, int, unsigned>(src, by, bx, x, y, e);
        int* d = dst.row(y) + 4 * x;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<int>(e[c] + 32u) >> 6;
    }
};

// ---- Element-wise ------------------------------------------------------------------------------

// Channel 3 of dst untouched; the difference wraps to 16 bits.
struct Subtract16SC4
{
    PtrStep<short> a, b, dst;
    ZC_HD void operator()(int x, int y) const
    {
        const short* pa = a.row(y) + 4 * x;
        const short* pb = b.row(y) + 4 * x;
        short* d = dst.row(y) + 4 * x;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<short>(pa[c] - pb[c]);
    }
};

struct Add32SC4
{
    PtrStep<int> a, b, dst;
    ZC_HD void operator()(int x, int y) const
    {
        const int* pa = a.row(y) + 4 * x;
        const int* pb = b.row(y) + 4 * x;
        int* d = dst.row(y) + 4 * x;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<int>(static_cast<unsigned>(pa[c]) + static_cast<unsigned>(pb[c]));
    }
};

struct Accumulate16SC4To32SC4
{
    PtrStep<short> src;
    PtrStep<short> weight;
    PtrStep<int> dst;
    ZC_HD void operator()(int x, int y) const
    {
        const short* s = src.row(y) + 4 * x;
        const int w = weight.row(y)[x];
        int* d = dst.row(y) + 4 * x;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<int>(static_cast<unsigned>(d[c]) + static_cast<unsigned>(s[c] * w));
    }
};

struct Accumulate16SC1To32SC1
{
    PtrStep<short> src;
    PtrStep<int> dst;
    ZC_HD void operator()(int x, int y) const
    {
        int* d = dst.row(y) + x;
        *d = static_cast<int>(static_cast<unsigned>(*d) + static_cast<unsigned>(int(src.row(y)[x])));
    }
};

// Weights summing to 256 everywhere: (v + 128) >> 8, channel 3 untouched.
struct Normalize32SC4
{
    PtrStep<int> image;
    ZC_HD void operator()(int x, int y) const
    {
        int* p = image.row(y) + 4 * x;
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<int>(static_cast<unsigned>(p[c]) + 128u) >> 8;
    }
};

// Division by the weight sum (1 where it is 0), truncating toward zero; channel 3 set to 0.
struct Normalize32SC4Weighted
{
    PtrStep<int> image;
    PtrStep<int> weight;
    ZC_HD void operator()(int x, int y) const
    {
        int* p = image.row(y) + 4 * x;
        int w = weight.row(y)[x];
        if (w == 0)
            w = 1;
        for (int c = 0; c < 3; ++c)
            p[c] = p[c] / w;
        p[3] = 0;
    }
};

struct ScaledSet16SC1Mask32SC1
{
    PtrStep<short> image;
    PtrStep<int> mask;
    short value;
    ZC_HD void operator()(int x, int y) const { image.row(y)[x] = mask.row(y)[x] ? value : short(0); }
};

} // namespace cudapyr
