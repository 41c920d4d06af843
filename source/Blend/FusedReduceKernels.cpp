#include "FusedReduceKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define SPH_REDUCE_X86 1
#define SPH_AVX2 __attribute__((target("avx2")))
#define SPH_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2")))
#endif

namespace fused_reduce
{
namespace
{

// One value at a time: the reference of the vector loops and their tails.

void reduceRowPlain(const short* e, const short* o, ushort* t, int n)
{
    for (int i = 0; i < n; ++i)
        t[i] = static_cast<ushort>(e[i] + 4 * (o[i] + o[i + 3]) + 6 * e[i + 3] + e[i + 6]);
}

void reduceColumnsFullAlphaPlain(const ushort* const r[5], short* d, int n)
{
    for (int i = 0; i < n; ++i)
        d[i] = static_cast<short>((columnSum(r, i) * 255) >> 16);
}

void reduceColumnsPartialAlphaPlain(const ushort* const r[5], const int* alpha, short* d, int x0, int x1)
{
    // The product is at most 16 x 65535 x 255, inside 32 bits.
    for (int i = 3 * x0; i < 3 * x1; ++i)
        d[i] = cv::saturate_cast<short>(columnSum(r, i) * 255 / alpha[i / 3]);
}

void splitPairsPlain(const short* row, short* even, short* odd, int pairs)
{
    for (int m = 0; m < pairs; ++m)
        for (int c = 0; c < 3; ++c)
        {
            even[3 * m + c] = row[6 * m + c];
            odd[3 * m + c] = row[6 * m + 3 + c];
        }
}

void joinPairsTo8UPlain(const short* even, const short* odd, uchar* out, int pairs)
{
    for (int m = 0; m < pairs; ++m)
        for (int c = 0; c < 3; ++c)
        {
            out[6 * m + c] = static_cast<uchar>(even[3 * m + c]);
            out[6 * m + 3 + c] = static_cast<uchar>(odd[3 * m + c]);
        }
}

// Columns [i, n) of the plain column reduction.
void reduceColumnsFullAlphaFrom(const ushort* const r[5], short* d, int i, int n)
{
    const ushort* const rest[5] = {r[0] + i, r[1] + i, r[2] + i, r[3] + i, r[4] + i};
    reduceColumnsFullAlphaPlain(rest, d + i, n - i);
}

// SSE2: eight 16-bit lanes.

#if defined(__SSE2__)
inline __m128i load8(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// a + 4 (b + d) + 6 c + f in 16-bit lanes.
inline __m128i weigh14641(__m128i a, __m128i b, __m128i c, __m128i d, __m128i f)
{
    const __m128i inner = _mm_slli_epi16(_mm_add_epi16(b, d), 2);
    const __m128i six = _mm_add_epi16(_mm_slli_epi16(c, 2), _mm_slli_epi16(c, 1));
    return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a, f), inner), six);
}
#endif

void reduceRowSse2(const short* e, const short* o, ushort* t, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(t + i),
            weigh14641(load8(e + i), load8(o + i), load8(e + i + 3), load8(o + i + 3), load8(e + i + 6)));
#endif
    reduceRowPlain(e + i, o + i, t + i, n - i);
}

// The sum times 255 divided by 2^16 is the high half of the unsigned 16 x 16-bit product.
void reduceColumnsFullAlphaSse2(const ushort* const r[5], short* d, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i scale = _mm_set1_epi16(255);
    for (; i + 8 <= n; i += 8)
    {
        const __m128i sum =
            weigh14641(load8(r[0] + i), load8(r[1] + i), load8(r[2] + i), load8(r[3] + i), load8(r[4] + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_mulhi_epu16(sum, scale));
    }
#endif
    reduceColumnsFullAlphaFrom(r, d, i, n);
}

// A pixel and the first value of the next one at a time (the fourth value is overwritten by the
// next pair); the last pair stops at the row's end.
void splitPairsByWords(const short* row, short* even, short* odd, int pairs)
{
    for (int m = 0; m < pairs - 1; ++m)
    {
        std::memcpy(even + 3 * m, row + 6 * m, 4 * sizeof(short));
        std::memcpy(odd + 3 * m, row + 6 * m + 3, 4 * sizeof(short));
    }
    if (pairs > 0)
        splitPairsPlain(row + 6 * (pairs - 1), even + 3 * (pairs - 1), odd + 3 * (pairs - 1), 1);
}

const RowKernels sse2Kernels = {reduceRowSse2, reduceColumnsFullAlphaSse2, reduceColumnsPartialAlphaPlain,
                                splitPairsByWords, joinPairsTo8UPlain};
const RowKernels plainKernels = {reduceRowPlain, reduceColumnsFullAlphaPlain, reduceColumnsPartialAlphaPlain,
                                 splitPairsPlain, joinPairsTo8UPlain};

#if defined(SPH_REDUCE_X86)

// The lanes of the vector splits and joins, made by the compiler.
struct PairLanes
{
    // AVX-512, ten pairs (60 values of a row) a step, through permutes of two registers whose
    // lanes 32 and up index the second: the split's word lanes into the row's two registers, the
    // join's into the even values' register and the odd values', for joined values 0 .. 31 and
    // 32 .. 59.
    short splitEven[32], splitOdd[32], joinLow[32], joinHigh[32];
    // AVX2, eight pairs a step: the byte lanes of output block j (16 bytes) from packed block b
    // (bytes 0 .. 7 the even values 8b .. 8b + 7, bytes 8 .. 15 the odd ones); -128 gives 0.
    signed char joinBytes[3][3][16];
    // AVX-512, eight pixels a step: the pixel of each of their 24 values, eight to a vector.
    int alphaLanes[3][8];
};

constexpr PairLanes makePairLanes()
{
    PairLanes t{};
    for (int l = 0; l < 30; ++l)
    {
        t.splitEven[l] = static_cast<short>(6 * (l / 3) + l % 3);
        t.splitOdd[l] = static_cast<short>(t.splitEven[l] + 3);
    }
    for (int w = 0; w < 60; ++w)
    {
        const int m = w / 6, r = w % 6;
        const short lane = static_cast<short>(r < 3 ? 3 * m + r : 32 + 3 * m + r - 3);
        (w < 32 ? t.joinLow[w] : t.joinHigh[w - 32]) = lane;
    }
    for (int j = 0; j < 3; ++j)
        for (int b = 0; b < 3; ++b)
            for (int l = 0; l < 16; ++l)
                t.joinBytes[j][b][l] = -128;
    for (int w = 0; w < 48; ++w)
    {
        const int m = w / 6, r = w % 6;
        const int k = 3 * m + r % 3; // the value's index in its array
        t.joinBytes[w / 16][k / 8][w % 16] = static_cast<signed char>(k % 8 + (r < 3 ? 0 : 8));
    }
    for (int v = 0; v < 24; ++v)
        t.alphaLanes[v / 8][v % 8] = v / 3;
    return t;
}
constexpr PairLanes pairLanes = makePairLanes();

// AVX2: sixteen 16-bit lanes. A row of at least 16 values ends with a step that overlaps the one
// before (it writes the same values again); shorter rows take SSE2.

SPH_AVX2 inline __m256i load16(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

SPH_AVX2 inline __m256i weigh14641(__m256i a, __m256i b, __m256i c, __m256i d, __m256i f)
{
    const __m256i inner = _mm256_slli_epi16(_mm256_add_epi16(b, d), 2);
    const __m256i six = _mm256_add_epi16(_mm256_slli_epi16(c, 2), _mm256_slli_epi16(c, 1));
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(a, f), inner), six);
}

SPH_AVX2 void reduceRowAvx2(const short* e, const short* o, ushort* t, int n)
{
    if (n < 16)
        return reduceRowSse2(e, o, t, n);
    for (int step = 0; step < n; step += 16)
    {
        const int i = std::min(step, n - 16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i),
                            weigh14641(load16(e + i), load16(o + i), load16(e + i + 3), load16(o + i + 3),
                                       load16(e + i + 6)));
    }
}

SPH_AVX2 void reduceColumnsFullAlphaAvx2(const ushort* const r[5], short* d, int n)
{
    if (n < 16)
        return reduceColumnsFullAlphaSse2(r, d, n);
    const __m256i scale = _mm256_set1_epi16(255);
    for (int step = 0; step < n; step += 16)
    {
        const int i = std::min(step, n - 16);
        const __m256i sum = weigh14641(load16(r[0] + i), load16(r[1] + i), load16(r[2] + i), load16(r[3] + i),
                                       load16(r[4] + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_mulhi_epu16(sum, scale));
    }
}

// Eight pairs a step: the even and odd values packed to bytes side by side, in three blocks of
// eight pairs' values, and each 16-byte block of the output shuffled from the blocks it reads.
SPH_AVX2 void joinPairsTo8UAvx2(const short* even, const short* odd, uchar* out, int pairs)
{
    int m = 0;
    for (; m + 8 <= pairs; m += 8)
    {
        const short* e = even + 3 * m;
        const short* o = odd + 3 * m;
        // The values' low bytes: cleared high bytes keep the packs from saturating.
        const __m256i low16 = _mm256_set1_epi16(0xff);
        const __m128i low8 = _mm256_castsi256_si128(low16);
        const __m256i first = _mm256_packus_epi16(_mm256_and_si256(load16(e), low16),
                                                  _mm256_and_si256(load16(o), low16)); // blocks 0 and 1
        const __m128i block[3] = {
            _mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1),
            _mm_packus_epi16(_mm_and_si128(load8(e + 16), low8), _mm_and_si128(load8(o + 16), low8))};
        for (int j = 0; j < 3; ++j)
        {
            __m128i joined = _mm_setzero_si128();
            for (int b = std::max(j - 1, 0); b <= std::min(j + 1, 2); ++b)
                joined = _mm_or_si128(joined, _mm_shuffle_epi8(block[b], load8(pairLanes.joinBytes[j][b])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 6 * m + 16 * j), joined);
        }
    }
    joinPairsTo8UPlain(even + 3 * m, odd + 3 * m, out + 6 * m, pairs - m);
}

// AVX-512 BW: thirty-two 16-bit lanes, the last step of a row masked.

SPH_AVX512 inline __mmask32 firstLanes(int count)
{
    return count >= 32 ? ~__mmask32(0) : count <= 0 ? __mmask32(0) : (__mmask32(1) << count) - 1;
}

template <bool Masked> SPH_AVX512 inline __m512i load32(const void* p, __mmask32 lanes)
{
    return Masked ? _mm512_maskz_loadu_epi16(lanes, p) : _mm512_loadu_si512(p);
}

SPH_AVX512 inline __m512i weigh14641(__m512i a, __m512i b, __m512i c, __m512i d, __m512i f)
{
    const __m512i inner = _mm512_slli_epi16(_mm512_add_epi16(b, d), 2);
    const __m512i six = _mm512_add_epi16(_mm512_slli_epi16(c, 2), _mm512_slli_epi16(c, 1));
    return _mm512_add_epi16(_mm512_add_epi16(_mm512_add_epi16(a, f), inner), six);
}

template <bool Masked>
SPH_AVX512 inline void reduceRowStep(const short* e, const short* o, ushort* t, __mmask32 lanes)
{
    const __m512i sum =
        weigh14641(load32<Masked>(e, lanes), load32<Masked>(o, lanes), load32<Masked>(e + 3, lanes),
                   load32<Masked>(o + 3, lanes), load32<Masked>(e + 6, lanes));
    _mm512_mask_storeu_epi16(t, lanes, sum);
}

SPH_AVX512 void reduceRowAvx512(const short* e, const short* o, ushort* t, int n)
{
    int i = 0;
    for (; i + 32 <= n; i += 32)
        reduceRowStep<false>(e + i, o + i, t + i, firstLanes(32));
    if (i < n)
        reduceRowStep<true>(e + i, o + i, t + i, firstLanes(n - i));
}

template <bool Masked>
SPH_AVX512 inline void reduceColumnsStep(const ushort* const r[5], short* d, int i, __mmask32 lanes)
{
    const __m512i sum = weigh14641(load32<Masked>(r[0] + i, lanes), load32<Masked>(r[1] + i, lanes),
                                   load32<Masked>(r[2] + i, lanes), load32<Masked>(r[3] + i, lanes),
                                   load32<Masked>(r[4] + i, lanes));
    _mm512_mask_storeu_epi16(d + i, lanes, _mm512_mulhi_epu16(sum, _mm512_set1_epi16(255)));
}

SPH_AVX512 void reduceColumnsFullAlphaAvx512(const ushort* const r[5], short* d, int n)
{
    int i = 0;
    for (; i + 32 <= n; i += 32)
        reduceColumnsStep<false>(r, d, i, firstLanes(32));
    if (i < n)
        reduceColumnsStep<true>(r, d, i, firstLanes(n - i));
}

// The column sums of eight values in 32-bit lanes.
SPH_AVX512 inline __m256i columnSums8(const ushort* const r[5], int i, __mmask8 lanes)
{
    __m256i v[5];
    for (int k = 0; k < 5; ++k)
        v[k] = _mm256_cvtepu16_epi32(_mm_maskz_loadu_epi16(lanes, r[k] + i));
    const __m256i inner = _mm256_slli_epi32(_mm256_add_epi32(v[1], v[3]), 2);
    const __m256i six = _mm256_add_epi32(_mm256_slli_epi32(v[2], 2), _mm256_slli_epi32(v[2], 1));
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(v[0], v[4]), inner), six);
}

// Eight pixels a step, their 24 values in three vectors of eight lanes, each lane's alpha permuted
// from the eight pixels'. The quotient of two integers below 2^28 and 2^17 in double precision
// lies closer to the exact one than any other integer does, so truncated it is the integer
// division's.
SPH_AVX512 void reduceColumnsPartialAlphaAvx512(const ushort* const r[5], const int* alpha, short* d, int x0,
                                                int x1)
{
    const __m256i scale = _mm256_set1_epi32(255);
    const __mmask8 all = 0xff; // zero-masked forms: the plain ones warn of undefined lanes in GCC 12
    for (int x = x0; x < x1; x += 8)
    {
        const int values = 3 * std::min(8, x1 - x);
        const __m256i pixelAlpha =
            _mm256_maskz_loadu_epi32(static_cast<__mmask8>(firstLanes(values / 3)), alpha + x);
        for (int j = 0; 8 * j < values; ++j)
        {
            const int i = 3 * x + 8 * j;
            const __mmask8 lanes = static_cast<__mmask8>(firstLanes(values - 8 * j));
            const __m256i product = _mm256_mullo_epi32(columnSums8(r, i, lanes), scale);
            const __m256i divisor = _mm256_permutexvar_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairLanes.alphaLanes[j])), pixelAlpha);
            const __m512d quotient =
                _mm512_div_pd(_mm512_maskz_cvtepi32_pd(all, product), _mm512_maskz_cvtepi32_pd(all, divisor));
            _mm_mask_storeu_epi16(
                d + i, lanes, _mm256_maskz_cvtsepi32_epi16(all, _mm512_maskz_cvttpd_epi32(all, quotient)));
        }
    }
}

// Ten pairs a step, through word permutes across two registers; the loads and stores are masked
// to the pairs that are left.
SPH_AVX512 void splitPairsAvx512(const short* row, short* even, short* odd, int pairs)
{
    const __m512i toEven = _mm512_loadu_si512(pairLanes.splitEven);
    const __m512i toOdd = _mm512_loadu_si512(pairLanes.splitOdd);
    for (int m = 0; m < pairs; m += 10)
    {
        const int count = std::min(10, pairs - m);
        const short* p = row + 6 * m;
        const __m512i low = _mm512_maskz_loadu_epi16(firstLanes(6 * count), p);
        const __m512i high = _mm512_maskz_loadu_epi16(firstLanes(6 * count - 32), p + 32);
        const __mmask32 written = firstLanes(3 * count);
        _mm512_mask_storeu_epi16(even + 3 * m, written, _mm512_permutex2var_epi16(low, toEven, high));
        _mm512_mask_storeu_epi16(odd + 3 * m, written, _mm512_permutex2var_epi16(low, toOdd, high));
    }
}

SPH_AVX512 void joinPairsTo8UAvx512(const short* even, const short* odd, uchar* out, int pairs)
{
    const __m512i low = _mm512_loadu_si512(pairLanes.joinLow);
    const __m512i high = _mm512_loadu_si512(pairLanes.joinHigh);
    for (int m = 0; m < pairs; m += 10)
    {
        const int count = std::min(10, pairs - m);
        const __mmask32 read = firstLanes(3 * count);
        const __m512i e = _mm512_maskz_loadu_epi16(read, even + 3 * m);
        const __m512i o = _mm512_maskz_loadu_epi16(read, odd + 3 * m);
        uchar* to = out + 6 * m;
        _mm512_mask_cvtepi16_storeu_epi8(to, firstLanes(6 * count), _mm512_permutex2var_epi16(e, low, o));
        _mm512_mask_cvtepi16_storeu_epi8(to + 32, firstLanes(6 * count - 32),
                                         _mm512_permutex2var_epi16(e, high, o));
    }
}

const RowKernels avx2Kernels = {reduceRowAvx2, reduceColumnsFullAlphaAvx2, reduceColumnsPartialAlphaPlain,
                                splitPairsByWords, joinPairsTo8UAvx2};
const RowKernels avx512Kernels = {reduceRowAvx512, reduceColumnsFullAlphaAvx512,
                                  reduceColumnsPartialAlphaAvx512, splitPairsAvx512, joinPairsTo8UAvx512};

#endif

} // namespace

const RowKernels& rowKernels(ReprojectInstructions set)
{
#if defined(SPH_REDUCE_X86)
    if (set == ReprojectInstructions::Avx512)
        return avx512Kernels;
    if (set == ReprojectInstructions::Avx2)
        return avx2Kernels;
#else
    (void)set;
#endif
    return sse2Kernels;
}

const RowKernels& plainRowKernels()
{
    return plainKernels;
}

} // namespace fused_reduce
