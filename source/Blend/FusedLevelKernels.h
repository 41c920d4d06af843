#pragma once

// The row loops of FusedMultibandBlend's level passes: the expansion of a coarser level (column
// sums of its rows, then the 1 6 1 / 4 4 sums of its columns, three channels interleaved) fused
// with what each pass does with it, in chunks of pixel pairs whose sums stay in the first-level
// cache. The loops follow reprojectInstructions(): SSE2, AVX2 or AVX-512 (F, DQ, BW, VL), all with
// the same bits.

#include <opencv2/core.hpp>

namespace fused_level
{

// The expansion of Pyramid.h at single pixels. A coarse level of n rows or columns is read at
// index s - 1, s, s + 1: rows reflect without repeating the edge, columns wrap around.
inline int rowOf(int s, int n)
{
    return n == 1 ? 0 : s < 0 ? 1 : s >= n ? n - 2 : s;
}
inline int columnOf(int s, int n)
{
    return n == 1 ? 0 : s < 0 ? n - 1 : s >= n ? 0 : s;
}

// The rows of a coarse level (CV_16SC3 or CV_32SC3) whose expansion gives row y of the finer one:
// 1 6 1 about y / 2 for an even row, 4 4 after (y - 1) / 2 for an odd one (row[2] unused).
template <typename T> struct CoarseRows
{
    const T* row[3];
    bool even;
    int cols;
};

template <typename T> CoarseRows<T> coarseRows(const cv::Mat& level, int y)
{
    const int s = y / 2, rows = level.rows;
    if (y % 2 == 0)
        return {{level.ptr<T>(rowOf(s - 1, rows)), level.ptr<T>(s), level.ptr<T>(rowOf(s + 1, rows))},
                true,
                level.cols};
    return {{level.ptr<T>(s), level.ptr<T>(rowOf(s + 1, rows)), nullptr}, false, level.cols};
}

// Level 0, pixels [start, end) of a panorama row of three channels: the sample g minus the
// expansion of its owner's level 1, saturated to 16 bits, plus the expansion of the collapsed
// level 1, saturated to 8 bits, into d.
void addBands(const CoarseRows<short>& owner, const CoarseRows<int>& collapsed, const uchar* g, uchar* d,
              int start, int end);

// A level's weighted Laplacian values over pixels [start, end): d += saturate<short>(g - the
// expansion of `next`) x w, the weight one per pixel, in 32 bits.
void addWeighted(const CoarseRows<short>& next, const short* g, const short* w, int* d, int start, int end);

// The same for the top level, which has no next: d += g x w.
void addWeightedTop(const short* g, const short* w, int* d, int start, int end);

// A level's row of `width` pixels once every camera is added: divided by the weight sum (by 256,
// an arithmetic shift, when weightSum is null: full coverage; pixels whose sum is 0 or 1 kept as
// they are), then, unless collapsed is null (the top level), the expansion of the collapsed level
// above added, wrapping around in 32 bits.
void normaliseAndCollapse(int* d, const int* weightSum, const CoarseRows<int>* collapsed, int width);

} // namespace fused_level
