#pragma once

// Row kernels shared by Pyramid.cpp and Pyramid3.cpp: the 5-tap binomial reduction and the
// zero-insertion expansion. Callers check the sizes (checkDownSizes, checkUpSizes) and hand in the
// scratch memory; the kernels only compute. Horizontal border: cv::BORDER_WRAP or cv::BORDER_DEFAULT
// (reflect-101); vertical border: always reflect-101.

#include "ZAssert.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace zpyr
{

// A reduction halves each side, rounding either way; an expansion doubles it, less one for an odd
// destination side (twice plus one would need a column and a row it does not compute).
inline void checkDownSizes(const cv::Size& ssize, const cv::Size& dsize, const char* func)
{
    Z_ASSERT(ssize.width > 0 && ssize.height > 0 && dsize.width > 0 && dsize.height > 0, func);
    Z_ASSERT(std::abs(dsize.width * 2 - ssize.width) <= 2 && std::abs(dsize.height * 2 - ssize.height) <= 2,
             func);
}
inline void checkUpSizes(const cv::Size& ssize, const cv::Size& dsize, const char* func)
{
    Z_ASSERT(ssize.width > 0 && ssize.height > 0 && dsize.width > 0 && dsize.height > 0, func);
    Z_ASSERT(std::abs(dsize.width - ssize.width * 2) == dsize.width % 2 &&
                 std::abs(dsize.height - ssize.height * 2) == dsize.height % 2,
             func);
    Z_ASSERT(dsize.width <= ssize.width * 2 && dsize.height <= ssize.height * 2, func);
}

// Last steps. Integer sums are shifted arithmetically (halves go toward positive infinity, also
// for negative sums); results are narrowed without saturation. 32-bit sources sum in unsigned
// arithmetic: the same values inside their exact range, and wrap-around instead of undefined
// overflow outside it.
template <typename T> struct DownCastInt
{
    template <typename WT> T operator()(WT s) const
    {
        return static_cast<T>(static_cast<int>(static_cast<unsigned>(s) + 128u) >> 8);
    }
};
template <typename T, typename WT> struct DownCastFlt
{
    T operator()(WT s) const { return static_cast<T>(s * (WT(1) / WT(256))); }
};
struct DownNoScale
{
    int operator()(int s) const { return s; }
};
template <typename T> struct UpCastInt
{
    template <typename WT> T operator()(WT s) const
    {
        return static_cast<T>(static_cast<int>(static_cast<unsigned>(s) + 32u) >> 6);
    }
};
template <typename T, typename WT> struct UpCastFlt
{
    T operator()(WT s) const { return static_cast<T>(s * (WT(1) / WT(64))); }
};

// Values of the working type a reduction's ring needs: five rows of W*cn values rounded up to 16,
// plus 16 values of slack for the 16-byte alignment of the ring start.
inline size_t downRingStride(int dstWidth, int cn)
{
    return (size_t(dstWidth) * cn + 15) & ~size_t(15);
}
inline size_t downRingValues(int dstWidth, int cn)
{
    return 5 * downRingStride(dstWidth, cn) + 16;
}
inline size_t upRingStride(int dstWidth, int cn)
{
    return (size_t(dstWidth + 1) * cn + 15) & ~size_t(15);
}
inline size_t upRingValues(int dstWidth, int cn)
{
    return 3 * upRingStride(dstWidth, cn) + 16;
}

template <typename WT> inline WT* alignRing(void* p)
{
    return reinterpret_cast<WT*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
}

// Horizontal reduction of one source row: t[X] = r[2X-2] + 4 r[2X-1] + 6 r[2X] + 4 r[2X+1] + r[2X+2].
// CN is the channel count, or 0 for any count (then the centre table is used).
template <typename T, typename WT, int CN>
inline void downRow(const T* s, WT* t, int w, int W, int cnRun, int border, const int* centreTab)
{
    const int cn = CN > 0 ? CN : cnRun;
    // Destination columns 1 .. xEnd-1 read only source columns inside the row.
    int xEnd = std::min((w - 3) / 2 + 1, W);
    if (xEnd < 1)
        xEnd = 1;
    if (CN > 0)
    {
        for (int X = 1; X < xEnd; ++X)
        {
            const T* p = s + 2 * X * CN;
            WT* o = t + X * CN;
            for (int c = 0; c < CN; ++c)
                o[c] = WT(p[c - 2 * CN]) + WT(p[c + 2 * CN]) + WT(4) * (WT(p[c - CN]) + WT(p[c + CN])) +
                       WT(6) * WT(p[c]);
        }
    }
    else
    {
        for (int x = cn; x < xEnd * cn; ++x)
        {
            const T* p = s + centreTab[x];
            t[x] = WT(p[-2 * cn]) + WT(p[2 * cn]) + WT(4) * (WT(p[-cn]) + WT(p[cn])) + WT(6) * WT(p[0]);
        }
    }
    // Column 0 and the columns from xEnd on map their taps through the border rule.
    auto edge = [&](int X) {
        int idx[5];
        for (int k = 0; k < 5; ++k)
            idx[k] = cv::borderInterpolate(2 * X + k - 2, w, border) * cn;
        for (int c = 0; c < cn; ++c)
            t[X * cn + c] = WT(s[idx[0] + c]) + WT(s[idx[4] + c]) +
                            WT(4) * (WT(s[idx[1] + c]) + WT(s[idx[3] + c])) + WT(6) * WT(s[idx[2] + c]);
    };
    if (W > 0)
        edge(0);
    for (int X = std::max(xEnd, 1); X < W; ++X)
        edge(X);
}

// The reduction: destination rows [yBegin, yEnd) of dst (already created) from src. ring holds
// downRingValues(W, cn) values of WT, tab W*cn ints.
template <typename T, typename WT, typename DT, typename Cast, int CN>
void pyrDownRun(const cv::Mat& src, cv::Mat& dst, int border, WT* ringStorage, int* tab, int yBegin, int yEnd)
{
    const int cn = src.channels();
    const int w = src.cols, h = src.rows, W = dst.cols;
    const size_t stride = downRingStride(W, cn);
    WT* ring = alignRing<WT>(ringStorage);
    const int n = W * cn;
    for (int x = 0; x < n; ++x)
        tab[x] = (x / cn) * 2 * cn + x % cn;

    Cast cast;
    // Last virtual source row held in the ring; row s lives in slot (s + 2) % 5.
    int computed = 2 * yBegin - 3;
    for (int Y = yBegin; Y < yEnd; ++Y)
    {
        for (; computed < 2 * Y + 2;)
        {
            ++computed;
            int sy = cv::borderInterpolate(computed, h, cv::BORDER_REFLECT_101);
            downRow<T, WT, CN>(src.ptr<T>(sy), ring + ((computed + 2) % 5) * stride, w, W, cn, border, tab);
        }
        const WT* r0 = ring + ((2 * Y) % 5) * stride; // source row 2Y - 2
        const WT* r1 = ring + ((2 * Y + 1) % 5) * stride;
        const WT* r2 = ring + ((2 * Y + 2) % 5) * stride;
        const WT* r3 = ring + ((2 * Y + 3) % 5) * stride;
        const WT* r4 = ring + ((2 * Y + 4) % 5) * stride;
        DT* d = dst.ptr<DT>(Y);
        for (int x = 0; x < n; ++x)
            d[x] = cast(r0[x] + r4[x] + WT(4) * (r1[x] + r3[x]) + WT(6) * r2[x]);
    }
}

// Horizontal expansion of one source row of w pixels into 2w values per channel:
// t[2x] = r[x-1] + 6 r[x] + r[x+1], t[2x+1] = 4 (r[x] + r[x+1]).
template <typename T, typename WT, int CN>
inline void upRow(const T* s, WT* t, int w, int cnRun, int border, const int* evenTab)
{
    const int cn = CN > 0 ? CN : cnRun;
    const int left = w == 1 ? 0 : (border == cv::BORDER_WRAP ? w - 1 : 1);
    const int right = w == 1 ? 0 : (border == cv::BORDER_WRAP ? 0 : w - 2);
    auto one = [&](int x, int xl, int xr) {
        for (int c = 0; c < cn; ++c)
        {
            WT a = WT(s[xl * cn + c]), b = WT(s[x * cn + c]), cc = WT(s[xr * cn + c]);
            t[2 * x * cn + c] = a + WT(6) * b + cc;
            t[2 * x * cn + cn + c] = WT(4) * (b + cc);
        }
    };
    one(0, left, w == 1 ? 0 : 1);
    if (CN > 0)
    {
        for (int x = 1; x < w - 1; ++x)
        {
            const T* p = s + x * CN;
            WT* o = t + 2 * x * CN;
            for (int c = 0; c < CN; ++c)
            {
                WT b = WT(p[c]), cc = WT(p[c + CN]);
                o[c] = WT(p[c - CN]) + WT(6) * b + cc;
                o[c + CN] = WT(4) * (b + cc);
            }
        }
    }
    else
    {
        for (int x = cn; x < (w - 1) * cn; ++x)
        {
            const T* p = s + x;
            WT b = WT(p[0]), cc = WT(p[cn]);
            t[evenTab[x]] = WT(p[-cn]) + WT(6) * b + cc;
            t[evenTab[x] + cn] = WT(4) * (b + cc);
        }
    }
    if (w > 1)
        one(w - 1, w - 2, right);
}

// The expansion from source rows [yBegin, yEnd) (destination rows 2 yBegin .. 2 yEnd - 1) of dst
// (already created, W in {2w - 1, 2w}, H in {2h - 1, 2h}). ring holds upRingValues(W, cn) values of
// WT, tab w*cn ints.
template <typename T, typename WT, typename Cast, int CN>
void pyrUpRun(const cv::Mat& src, cv::Mat& dst, int border, WT* ringStorage, int* tab, int yBegin, int yEnd)
{
    const int cn = src.channels();
    const int w = src.cols, h = src.rows, H = dst.rows;
    const int n = dst.cols * cn;
    const size_t stride = upRingStride(dst.cols, cn);
    WT* ring = alignRing<WT>(ringStorage);
    for (int x = 0; x < w * cn; ++x)
        tab[x] = (x / cn) * 2 * cn + x % cn;

    auto srcRow = [&](int s) {
        if (h == 1)
            return 0;
        if (s < 0)
            return 1;
        if (s >= h)
            return h - 2;
        return s;
    };
    Cast cast;
    int computed = yBegin - 2; // virtual source row s lives in slot (s + 1) % 3
    for (int y = yBegin; y < yEnd; ++y)
    {
        for (; computed < y + 1;)
        {
            ++computed;
            upRow<T, WT, CN>(src.ptr<T>(srcRow(computed)), ring + ((computed + 1) % 3) * stride, w, cn,
                             border, tab);
        }
        const WT* a = ring + (y % 3) * stride;
        const WT* b = ring + ((y + 1) % 3) * stride;
        const WT* c = ring + ((y + 2) % 3) * stride;
        // Odd row first: for H = 2h - 1 the last odd row falls outside and the even row wins.
        if (2 * y + 1 < H)
        {
            T* d = dst.ptr<T>(2 * y + 1);
            for (int x = 0; x < n; ++x)
                d[x] = cast(WT(4) * (b[x] + c[x]));
        }
        T* d = dst.ptr<T>(2 * y);
        for (int x = 0; x < n; ++x)
            d[x] = cast(a[x] + WT(6) * b[x] + c[x]);
    }
}

// Large images run in stripes of destination rows on OpenCV's threads, each stripe with scratch
// of its own; every row gets the values a single pass would give it. Stripes cover at least 32
// rows and about 256K elements each.
inline int stripeCount(int rows, double elements)
{
    const int stripes = std::min(rows / 32, static_cast<int>(elements / 262144));
    return std::max(stripes, 1);
}

// run(stripe, firstRow, endRow) for every stripe of rows.
template <typename Run> void runStripes(int rows, int stripes, const Run& run)
{
    if (stripes <= 1)
    {
        run(0, 0, rows);
        return;
    }
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range& r) {
            for (int k = r.start; k < r.end; ++k)
                run(k, rows * k / stripes, rows * (k + 1) / stripes);
        },
        stripes);
}

template <typename T, typename WT, typename DT, typename Cast>
void pyrDownDispatch(const cv::Mat& src, cv::Mat& dst, int border, WT* ring, int* tab, int yBegin, int yEnd)
{
    switch (src.channels())
    {
    case 1:
        pyrDownRun<T, WT, DT, Cast, 1>(src, dst, border, ring, tab, yBegin, yEnd);
        break;
    case 3:
        pyrDownRun<T, WT, DT, Cast, 3>(src, dst, border, ring, tab, yBegin, yEnd);
        break;
    case 4:
        pyrDownRun<T, WT, DT, Cast, 4>(src, dst, border, ring, tab, yBegin, yEnd);
        break;
    default:
        pyrDownRun<T, WT, DT, Cast, 0>(src, dst, border, ring, tab, yBegin, yEnd);
        break;
    }
}

template <typename T, typename WT, typename Cast>
void pyrUpDispatch(const cv::Mat& src, cv::Mat& dst, int border, WT* ring, int* tab, int yBegin, int yEnd)
{
    switch (src.channels())
    {
    case 1:
        pyrUpRun<T, WT, Cast, 1>(src, dst, border, ring, tab, yBegin, yEnd);
        break;
    case 3:
        pyrUpRun<T, WT, Cast, 3>(src, dst, border, ring, tab, yBegin, yEnd);
        break;
    case 4:
        pyrUpRun<T, WT, Cast, 4>(src, dst, border, ring, tab, yBegin, yEnd);
        break;
    default:
        pyrUpRun<T, WT, Cast, 0>(src, dst, border, ring, tab, yBegin, yEnd);
        break;
    }
}

} // namespace zpyr
