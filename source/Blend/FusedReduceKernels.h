#pragma once

// The row loops of the fused multiband blend's reduction, in the instruction set the
// reprojection uses (reprojectInstructions()): SSE2, AVX2 or AVX-512 BW. Every variant gives the
// plain loops' bits for any input; the blend's own rows hold samples 0 .. 255, so its 16-bit sums
// never wrap. A three-channel pixel is three consecutive shorts; a row split by parity holds its
// even pixels in one array and its odd pixels in another.

#include "ZReproject.h"

#include <opencv2/core.hpp>

namespace fused_reduce
{

struct RowKernels
{
    // t[i] = e[i] + 4 o[i] + 6 e[i + 3] + 4 o[i + 3] + e[i + 6] for i < n, in 16 bits: the 1 4 6 4 1
    // reduction of the row whose even pixels (from -2 on) are e and odd pixels (from -1 on) o.
    void (*reduceRow)(const short* e, const short* o, ushort* t, int n);
    // d[i] = columnSum(r, i) x 255 / 2^16, truncated, for i < n: the reduction's last step for
    // pixels whose alpha is full; the sums are at most 256 x 255.
    void (*reduceColumnsFullAlpha)(const ushort* const r[5], short* d, int n);
    // d[i] = columnSum(r, i) x 255 / alpha[i / 3], truncated and saturated to 16 bits, for pixels
    // x0 <= i / 3 < x1 of three values each, whose alpha is 1 .. 65536.
    void (*reduceColumnsPartialAlpha)(const ushort* const r[5], const int* alpha, short* d, int x0, int x1);
    // even[3m + c] = row[6m + c] and odd[3m + c] = row[6m + 3 + c] for m < pairs, c < 3.
    void (*splitPairs)(const short* row, short* even, short* odd, int pairs);
    // The reverse, each value cut to its low 8 bits: out[6m + c] = even[3m + c], out[6m + 3 + c] =
    // odd[3m + c].
    void (*joinPairsTo8U)(const short* even, const short* odd, uchar* out, int pairs);
};

// The vertical 1 4 6 4 1 sum of five reduced rows at i.
inline int columnSum(const ushort* const r[5], int i)
{
    return r[0][i] + r[4][i] + 4 * (r[1][i] + r[3][i]) + 6 * r[2][i];
}

// The loops of an instruction set the processor has, and those of one value at a time.
const RowKernels& rowKernels(ReprojectInstructions set);
const RowKernels& plainRowKernels();

} // namespace fused_reduce
