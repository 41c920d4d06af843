#pragma once

// The per-frame inner loops of the reprojection over one covered column range of a panorama row,
// in the widest instruction set the processor has. Every variant gives the plain loops' bits: it
// computes, pixel by pixel, the same double-precision bilinear sample with the same operations in
// the same order (no fused multiply-add), or, in the AVX2 and AVX-512 spans split by parity, a
// single-precision one where it provably rounds to the same level, the double one elsewhere.

#include "ZReproject.h"

#include <opencv2/core.hpp>

#include <cstddef>

namespace reproject_spans
{

// An 8-bit three-channel frame.
struct SourceFrame
{
    const uchar* data;
    size_t step;
    int cols, rows;
};

// Columns [c0, c1) of a panorama row: the frame's bilinear sample at map[j], rounded and
// saturated, into the three-channel row dst (CV_16SC3 or CV_8UC3); 0 where map[j] lies outside
// the frame.
template <typename T>
using SpanTo = void (*)(const SourceFrame& src, const cv::Point2d* map, T* dst, int c0, int c1);

// Columns [c0, c1): the sample, rounded and saturated to 8 bits, times weight[j] added in single
// precision to sums[j], sums[plane + j] and sums[2 * plane + j] (the three channels' planes);
// nothing is added where map[j] lies outside the frame or weight[j] is 0 (the sums rounded to 8
// bits are the same).
using SpanAccumulate = void (*)(const SourceFrame& src, const cv::Point2d* map, const float* weight,
                                float* sums, size_t plane, int c0, int c1);

// Columns [c0, c1) of a panorama row as a SpanTo<short> gives them, pixel j written to
// even + 3 (j / 2) when j is even and to odd + 3 (j / 2) when it is odd.
using SplitTo16S = void (*)(const SourceFrame& src, const cv::Point2d* map, short* even, short* odd, int c0,
                            int c1);

struct Spans
{
    SpanTo<short> to16S;
    SpanTo<uchar> to8U;
    SpanAccumulate accumulate;
    SplitTo16S split16S;
};

// The spans of the instruction set chosen now (see setReprojectInstructions), for this frame:
// frames too large for 32-bit byte offsets take the SSE2 spans.
Spans spansFor(const SourceFrame& src);

} // namespace reproject_spans
