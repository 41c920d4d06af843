#include "FusedLevelKernels.h"

#include "ZReproject.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined" vector, which
// -Wuninitialized and -Wmaybe-uninitialized may report where they are inlined; the warnings point
// into the header, where this silences them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define SPH_LEVEL_X86 1
#define SPH_AVX2 __attribute__((target("avx2")))
#define SPH_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2")))
#endif

namespace fused_level
{
namespace
{

// A chunk is at most this many pixel pairs of the finer row; its column sums, coarse columns
// first = u0 - 1 .. last = u1 for the pairs [u0, u1), fit the first-level cache beside the rows.
constexpr int kChunkPairs = 128;
// The vector expansions load up to 13 values past a chunk's last column sum, into lanes they
// discard; the padding is zeroed.
constexpr int kSumsPadding = 16;
constexpr int kSumsSize = 3 * (kChunkPairs + 2) + kSumsPadding;

// The column sum of value i (3 x + channel) of the coarse rows. WT is int for 16-bit levels and
// unsigned for 32-bit ones, whose sums wrap around.
template <typename WT, typename T> inline WT columnSum(const CoarseRows<T>& r, int i)
{
    if (r.even)
        return WT(r.row[0][i]) + WT(6) * WT(r.row[1][i]) + WT(r.row[2][i]);
    return WT(4) * (WT(r.row[0][i]) + WT(r.row[1][i]));
}

template <typename WT, typename T> void sumValuesPlain(const CoarseRows<T>& r, int offset, int count, WT* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = columnSum<WT>(r, offset + i);
}

// The column sums of coarse columns first .. last (unwrapped) into sums[3 (column - first) +
// channel]: those inside the level at unit stride by sumValues, the wrapped ones one by one.
template <typename WT, typename T, typename SumValues>
void chunkSums(const CoarseRows<T>& r, int first, int last, WT* sums, SumValues sumValues)
{
    const auto column = [&](int u) {
        const int c = 3 * columnOf(u, r.cols);
        for (int k = 0; k < 3; ++k)
            sums[3 * (u - first) + k] = columnSum<WT>(r, c + k);
    };
    const int innerFirst = std::max(first, 0), innerLast = std::min(last, r.cols - 1);
    for (int u = first; u <= last && u < innerFirst; ++u)
        column(u);
    if (innerFirst <= innerLast)
        sumValues(r, 3 * innerFirst, 3 * (innerLast - innerFirst + 1), sums + 3 * (innerFirst - first));
    for (int u = std::max(innerLast + 1, first); u <= last; ++u)
        column(u);
    std::fill(sums + 3 * (last - first + 1), sums + 3 * (last - first + 1) + kSumsPadding, WT(0));
}

// The expansion's sum for value i = 3 x + channel of the finer row, from column sums that start at
// coarse column first: 1 6 1 about x / 2 for an even x, 4 4 after x / 2 for an odd one.
template <typename WT> inline WT expansionSum(const WT* sums, int first, int i)
{
    const int x = i / 3;
    const WT* p = sums + 3 * (x / 2 - first) + (i - 3 * x);
    return x % 2 == 0 ? p[-3] + WT(6) * p[0] + p[3] : WT(4) * (p[0] + p[3]);
}

// The expansion's last step, for sums of 64 times the value: a 16-bit level's expansion is 16-bit.
inline short shortExpansion(int sum)
{
    return static_cast<short>(static_cast<int>(static_cast<unsigned>(sum) + 32u) >> 6);
}
inline int intExpansion(unsigned sum)
{
    return static_cast<int>(sum + 32u) >> 6;
}

// What the passes make of one value.
inline short laplacian(short g, short e)
{
    return cv::saturate_cast<short>(g - e);
}
inline int wrappingSum(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
inline uchar addBand(uchar g, short e, int c)
{
    return cv::saturate_cast<uchar>(wrappingSum(cv::saturate_cast<short>(g - e), c));
}
inline int normalised(int v, const int* weightSum, int x)
{
    if (!weightSum)
        return v >> 8;
    const int sum = weightSum[x];
    return sum == 0 || sum == 1 ? v : v / sum;
}

// Values [i0, i1) of a chunk one by one: the ends of the vector loops.
inline void bandsPlain(const int* ownerSums, const unsigned* collapsedSums, int first, const uchar* g,
                       uchar* d, int i0, int i1)
{
    for (int i = i0; i < i1; ++i)
        d[i] = addBand(g[i], shortExpansion(expansionSum(ownerSums, first, i)),
                       intExpansion(expansionSum(collapsedSums, first, i)));
}
template <bool Laplacian>
inline void weightedPlain(const int* sums, int first, const short* g, const short* w, int* d, int i0, int i1)
{
    for (int i = i0; i < i1; ++i)
        d[i] += (Laplacian ? laplacian(g[i], shortExpansion(expansionSum(sums, first, i))) : g[i]) * w[i / 3];
}
inline void normalisePlain(int* d, const int* weightSum, const unsigned* collapsedSums, int first, int i0,
                           int i1)
{
    for (int i = i0; i < i1; ++i)
    {
        const int v = normalised(d[i], weightSum, i / 3);
        d[i] = collapsedSums ? wrappingSum(v, intExpansion(expansionSum(collapsedSums, first, i))) : v;
    }
}

// ---- SSE2: the expansion of a chunk's pairs into a row piece, then the pass over it.

// The expansions of the finer columns 2u and 2u + 1 for u in [u0, u1), from column sums that start
// at coarse column first, cast (the last step) into out[6 (u - u0) + 3 parity + channel].
template <typename WT, typename OT, typename Cast>
inline void expandPairs(const WT* sums, int first, int u0, int u1, OT* out, Cast cast)
{
    for (int u = u0; u < u1; ++u)
    {
        const WT* p = sums + 3 * (u - first);
        OT* o = out + 6 * (u - u0);
        for (int k = 0; k < 3; ++k)
        {
            o[k] = cast(p[k - 3] + WT(6) * p[k] + p[k + 3]);
            o[k + 3] = cast(WT(4) * (p[k] + p[k + 3]));
        }
    }
}

// d[i] = addBand(g[i], e[i], c[i]) for i < n, 16 values at a time in SSE2, whose saturating packs
// of the 32-bit sums clamp them to 0 .. 255 in two steps.
inline void addBandsSse2(const uchar* g, const short* e, const int* c, uchar* d, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    // Sign extension of the low and high halves of eight 16-bit values.
    const auto low = [](__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); };
    const auto high = [](__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); };
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
    {
        const __m128i samples = load(g + i);
        const __m128i band0 = _mm_subs_epi16(_mm_unpacklo_epi8(samples, zero), load(e + i));
        const __m128i band1 = _mm_subs_epi16(_mm_unpackhi_epi8(samples, zero), load(e + i + 8));
        const int* ci = c + i;
        const __m128i sum0 =
            _mm_packs_epi32(_mm_add_epi32(low(band0), load(ci)), _mm_add_epi32(high(band0), load(ci + 4)));
        const __m128i sum1 = _mm_packs_epi32(_mm_add_epi32(low(band1), load(ci + 8)),
                                             _mm_add_epi32(high(band1), load(ci + 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(sum0, sum1));
    }
#endif
    for (; i < n; ++i)
        d[i] = addBand(g[i], e[i], c[i]);
}

// d += laplacian(g, e) x w (Laplacian) or d += g x w (no e, the top level) over n pixels of three
// channels, the weight one per pixel. SSE2 takes eight pixels at a time: the weights spread over
// their three channels by shuffles of 32-bit lanes packed back to 16 bits, the products exact in
// 32 bits from their low and high halves.
template <bool Laplacian>
inline void addWeightedSse2(const short* g, const short* e, const short* w, int* d, int n)
{
    int x = 0;
#if defined(__SSE2__)
    const auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    for (; x + 8 <= n; x += 8)
    {
        const __m128i weights = load(w + x);
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(weights, weights), 16);  // w0 .. w3
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(weights, weights), 16); // w4 .. w7
        const __m128i spread[3] = {_mm_packs_epi32(_mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 0, 0)),
                                                   _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 2, 1, 1))),
                                   _mm_packs_epi32(_mm_shuffle_epi32(low, _MM_SHUFFLE(3, 3, 3, 2)),
                                                   _mm_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 0, 0))),
                                   _mm_packs_epi32(_mm_shuffle_epi32(high, _MM_SHUFFLE(2, 2, 1, 1)),
                                                   _mm_shuffle_epi32(high, _MM_SHUFFLE(3, 3, 3, 2)))};
        for (int j = 0; j < 3; ++j)
        {
            const int i = 3 * x + 8 * j;
            const __m128i value = Laplacian ? _mm_subs_epi16(load(g + i), load(e + i)) : load(g + i);
            const __m128i productLow = _mm_mullo_epi16(value, spread[j]);
            const __m128i productHigh = _mm_mulhi_epi16(value, spread[j]);
            __m128i* out = reinterpret_cast<__m128i*>(d + i);
            _mm_storeu_si128(out, _mm_add_epi32(load(out), _mm_unpacklo_epi16(productLow, productHigh)));
            _mm_storeu_si128(out + 1,
                             _mm_add_epi32(load(out + 1), _mm_unpackhi_epi16(productLow, productHigh)));
        }
    }
#endif
    for (int i = 3 * x; i < 3 * n; ++i)
        d[i] += (Laplacian ? laplacian(g[i], e[i]) : g[i]) * w[i / 3];
}

void bandsSse2(const int* ownerSums, const unsigned* collapsedSums, int first, const uchar* g, uchar* d,
               int x0, int x1)
{
    short e[6 * kChunkPairs];
    int c[6 * kChunkPairs];
    const int u0 = x0 / 2, u1 = (x1 - 1) / 2 + 1, skip = 3 * (x0 - 2 * u0);
    expandPairs(ownerSums, first, u0, u1, e, shortExpansion);
    expandPairs(collapsedSums, first, u0, u1, c, intExpansion);
    addBandsSse2(g + 3 * x0, e + skip, c + skip, d + 3 * x0, 3 * (x1 - x0));
}

void weightedSse2(const int* sums, int first, const short* g, const short* w, int* d, int x0, int x1)
{
    short e[6 * kChunkPairs];
    const int u0 = x0 / 2, u1 = (x1 - 1) / 2 + 1;
    expandPairs(sums, first, u0, u1, e, shortExpansion);
    addWeightedSse2<true>(g + 3 * x0, e + 3 * (x0 - 2 * u0), w + x0, d + 3 * x0, x1 - x0);
}

void weightedTopSse2(const short* g, const short* w, int* d, int x0, int x1)
{
    addWeightedSse2<false>(g + 3 * x0, nullptr, w + x0, d + 3 * x0, x1 - x0);
}

void normaliseSse2(int* d, const int* weightSum, const unsigned* collapsedSums, int first, int x0, int x1)
{
    if (!weightSum)
    {
        for (int i = 3 * x0; i < 3 * x1; ++i)
            d[i] >>= 8;
    }
    else
    {
        for (int x = x0; x < x1; ++x)
            for (int i = 3 * x; i < 3 * x + 3; ++i)
                d[i] = normalised(d[i], weightSum, x);
    }
    if (!collapsedSums)
        return;
    int c[6 * kChunkPairs];
    const int u0 = x0 / 2, u1 = (x1 - 1) / 2 + 1, skip = 3 * (x0 - 2 * u0);
    expandPairs(collapsedSums, first, u0, u1, c, intExpansion);
    for (int i = 3 * x0; i < 3 * x1; ++i)
        d[i] = wrappingSum(d[i], c[i - 3 * x0 + skip]);
}

#if defined(SPH_LEVEL_X86)

// ---- AVX2 and AVX-512: the expansion made in registers. A block of 4 (AVX2) or 8 (AVX-512) pixel
// pairs, 24 or 48 values of the finer row from value 6 u, is three vectors of Lanes values. Vector
// q starts at value 6 (u + pairOffset) + r0: its even- and odd-column expansions are made at unit
// stride from the column sums of coarse column u + pairOffset on, and interleaved by channel
// triples. Weights (one per pixel) are spread over their channels by a permutation of the
// block's pixels.

template <int Lanes> struct BlockLayout
{
    int pairOffset[3];
    int interleave[3][Lanes]; // lane t of vector q: lane j of the even expansion, or Lanes + j of the odd
    int oddLanes[3];          // bit t set where vector q takes the odd expansion
    int spread[3][Lanes];     // lane t of vector q: its pixel within the block
    constexpr BlockLayout() : pairOffset(), interleave(), oddLanes(), spread()
    {
        for (int q = 0; q < 3; ++q)
        {
            pairOffset[q] = Lanes * q / 6;
            const int r0 = Lanes * q - 6 * pairOffset[q];
            for (int t = 0; t < Lanes; ++t)
            {
                const int s = r0 + t;
                const bool odd = s % 6 >= 3;
                interleave[q][t] = 3 * (s / 6) + s % 3 + (odd ? Lanes : 0);
                oddLanes[q] |= odd ? 1 << t : 0;
                spread[q][t] = (Lanes * q + t) / 3;
            }
        }
    }
};
constexpr BlockLayout<8> kBlock8;
constexpr BlockLayout<16> kBlock16;

// ---- AVX2

SPH_AVX2 inline __m256i oneSixOne8(__m256i a, __m256i b, __m256i c)
{
    return _mm256_add_epi32(_mm256_add_epi32(a, c),
                            _mm256_add_epi32(_mm256_slli_epi32(b, 2), _mm256_slli_epi32(b, 1)));
}
SPH_AVX2 inline __m256i fourFour8(__m256i a, __m256i b)
{
    return _mm256_slli_epi32(_mm256_add_epi32(a, b), 2);
}
SPH_AVX2 inline __m256i load8(const short* p)
{
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
SPH_AVX2 inline __m256i load8(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

template <typename WT, typename T>
SPH_AVX2 void sumValuesAvx2(const CoarseRows<T>& r, int offset, int count, WT* out)
{
    int i = 0;
    const T* r0 = r.row[0] + offset;
    const T* r1 = r.row[1] + offset;
    if (r.even)
    {
        const T* r2 = r.row[2] + offset;
        for (; i + 8 <= count; i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                oneSixOne8(load8(r0 + i), load8(r1 + i), load8(r2 + i)));
    }
    else
    {
        for (; i + 8 <= count; i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), fourFour8(load8(r0 + i), load8(r1 + i)));
    }
    for (; i < count; ++i)
        out[i] = columnSum<WT>(r, offset + i);
}

// The expansion's sums of vector Q of a block whose coarse column u + pairOffset has its sums at p
// (int or unsigned: the same bits), rounded: (sum + 32) >> 6.
template <int Q> SPH_AVX2 inline __m256i expansion8(const void* sums)
{
    const int* p = static_cast<const int*>(sums);
    const __m256i b = load8(p), c = load8(p + 3);
    const __m256i even = oneSixOne8(load8(p - 3), b, c), odd = fourFour8(b, c);
    const __m256i index = load8(kBlock8.interleave[Q]); // the odd lanes' indexes 8 + j read lane j
    constexpr int oddLanes = kBlock8.oddLanes[Q];
    const __m256i sum = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(even, index),
                                           _mm256_permutevar8x32_epi32(odd, index), oddLanes);
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32)), 6);
}

SPH_AVX2 inline __m256i clamp8(__m256i v, int low, int high)
{
    return _mm256_max_epi32(_mm256_min_epi32(v, _mm256_set1_epi32(high)), _mm256_set1_epi32(low));
}

template <int Q>
SPH_AVX2 inline void bandsVector8(const int* ownerSums, const unsigned* collapsedSums, int at, const uchar* g,
                                  uchar* d)
{
    const __m256i e = expansion8<Q>(ownerSums + at), c = expansion8<Q>(collapsedSums + at);
    const __m256i samples = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)));
    // g - e >= -32767: only the top saturates. The packs clamp the sum in two steps.
    const __m256i band = _mm256_min_epi32(_mm256_sub_epi32(samples, e), _mm256_set1_epi32(32767));
    const __m256i sum16 = _mm256_packs_epi32(_mm256_add_epi32(band, c), _mm256_setzero_si256());
    const __m256i bytes = _mm256_packus_epi16(sum16, sum16); // four bytes at the start of each half
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d),
                     _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
}

SPH_AVX2 void bandsAvx2(const int* ownerSums, const unsigned* collapsedSums, int first, const uchar* g,
                        uchar* d, int x0, int x1)
{
    int x = x0;
    if (x & 1)
        bandsPlain(ownerSums, collapsedSums, first, g, d, 3 * x, 3 * x + 3), ++x;
    for (; x + 8 <= x1; x += 8)
    {
        const int at = 3 * (x / 2 - first), i = 3 * x;
        bandsVector8<0>(ownerSums, collapsedSums, at + 3 * kBlock8.pairOffset[0], g + i, d + i);
        bandsVector8<1>(ownerSums, collapsedSums, at + 3 * kBlock8.pairOffset[1], g + i + 8, d + i + 8);
        bandsVector8<2>(ownerSums, collapsedSums, at + 3 * kBlock8.pairOffset[2], g + i + 16, d + i + 16);
    }
    bandsPlain(ownerSums, collapsedSums, first, g, d, 3 * x, 3 * x1);
}

// The block's eight weights (zero-extended: madd's products of a 16-bit value sign-extended to 32
// bits with them are exact) spread over vector Q's values.
template <int Q> SPH_AVX2 inline __m256i spread8(__m256i pixels)
{
    return _mm256_permutevar8x32_epi32(pixels, load8(kBlock8.spread[Q]));
}

template <bool Laplacian, int Q>
SPH_AVX2 inline void weightedVector8(const int* sums, const short* g, __m256i weights, int* d)
{
    __m256i band = load8(g);
    if (Laplacian)
        band = clamp8(_mm256_sub_epi32(band, expansion8<Q>(sums)), -32768, 32767);
    const __m256i product = _mm256_madd_epi16(band, spread8<Q>(weights));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_add_epi32(load8(d), product));
}

template <bool Laplacian>
SPH_AVX2 void weightedAvx2(const int* sums, int first, const short* g, const short* w, int* d, int x0, int x1)
{
    int x = x0;
    if (x & 1)
        weightedPlain<Laplacian>(sums, first, g, w, d, 3 * x, 3 * x + 3), ++x;
    for (; x + 8 <= x1; x += 8)
    {
        const int at = 3 * (x / 2 - first), i = 3 * x;
        const __m256i weights =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + x)));
        const auto sumsAt = [&](int q) {
            return Laplacian ? sums + at + 3 * kBlock8.pairOffset[q] : nullptr;
        };
        weightedVector8<Laplacian, 0>(sumsAt(0), g + i, weights, d + i);
        weightedVector8<Laplacian, 1>(sumsAt(1), g + i + 8, weights, d + i + 8);
        weightedVector8<Laplacian, 2>(sumsAt(2), g + i + 16, weights, d + i + 16);
    }
    weightedPlain<Laplacian>(sums, first, g, w, d, 3 * x, 3 * x1);
}

void weightedLaplacianAvx2(const int* sums, int first, const short* g, const short* w, int* d, int x0, int x1)
{
    weightedAvx2<true>(sums, first, g, w, d, x0, x1);
}
void weightedTopAvx2(const short* g, const short* w, int* d, int x0, int x1)
{
    weightedAvx2<false>(nullptr, 0, g, w, d, x0, x1);
}

// Division of 32-bit integers through doubles is exact: the quotient's rounding error is below
// 1 / |divisor|, the least distance of a non-integer quotient from an integer.
SPH_AVX2 inline __m128i divided4(__m128i v, __m128i divisor)
{
    return _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(v), _mm256_cvtepi32_pd(divisor)));
}
SPH_AVX2 inline __m256i divided8(__m256i v, __m256i divisor)
{
    return _mm256_set_m128i(divided4(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(divisor, 1)),
                            divided4(_mm256_castsi256_si128(v), _mm256_castsi256_si128(divisor)));
}

template <int Q>
SPH_AVX2 inline void normaliseVector8(int* d, const int* weightSums, __m256i blockSums,
                                      const unsigned* collapsed)
{
    __m256i v = load8(d);
    if (!weightSums)
    {
        v = _mm256_srai_epi32(v, 8);
    }
    else
    {
        const __m256i sum = spread8<Q>(blockSums);
        const __m256i kept = _mm256_or_si256(_mm256_cmpeq_epi32(sum, _mm256_setzero_si256()),
                                             _mm256_cmpeq_epi32(sum, _mm256_set1_epi32(1)));
        v = _mm256_blendv_epi8(divided8(v, sum), v, kept);
    }
    if (collapsed)
        v = _mm256_add_epi32(v, expansion8<Q>(collapsed));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}

SPH_AVX2 void normaliseAvx2(int* d, const int* weightSum, const unsigned* collapsedSums, int first, int x0,
                            int x1)
{
    int x = x0;
    if (x & 1)
        normalisePlain(d, weightSum, collapsedSums, first, 3 * x, 3 * x + 3), ++x;
    for (; x + 8 <= x1; x += 8)
    {
        const int at = 3 * (x / 2 - first), i = 3 * x;
        const __m256i sums = weightSum ? load8(weightSum + x) : _mm256_setzero_si256();
        const auto collapsedAt = [&](int q) {
            return collapsedSums ? collapsedSums + at + 3 * kBlock8.pairOffset[q] : nullptr;
        };
        normaliseVector8<0>(d + i, weightSum, sums, collapsedAt(0));
        normaliseVector8<1>(d + i + 8, weightSum, sums, collapsedAt(1));
        normaliseVector8<2>(d + i + 16, weightSum, sums, collapsedAt(2));
    }
    normalisePlain(d, weightSum, collapsedSums, first, 3 * x, 3 * x1);
}

// ---- AVX-512: the blocks at the ends of a chunk masked, no value one by one.

SPH_AVX512 inline __m512i oneSixOne16(__m512i a, __m512i b, __m512i c)
{
    return _mm512_add_epi32(_mm512_add_epi32(a, c),
                            _mm512_add_epi32(_mm512_slli_epi32(b, 2), _mm512_slli_epi32(b, 1)));
}
SPH_AVX512 inline __m512i fourFour16(__m512i a, __m512i b)
{
    return _mm512_slli_epi32(_mm512_add_epi32(a, b), 2);
}
SPH_AVX512 inline __m512i load16(const short* p, __mmask16 m)
{
    return _mm512_cvtepi16_epi32(_mm256_maskz_loadu_epi16(m, p));
}
SPH_AVX512 inline __m512i load16(const int* p, __mmask16 m)
{
    return _mm512_maskz_loadu_epi32(m, p);
}
SPH_AVX512 inline __m512i load16(const void* p)
{
    return _mm512_loadu_si512(p);
}
// Lanes [begin, end) of 16.
SPH_AVX512 inline __mmask16 lanes16(int begin, int end)
{
    const unsigned below = (1u << std::clamp(begin, 0, 16)) - 1;
    return static_cast<__mmask16>(((1u << std::clamp(end, 0, 16)) - 1) & ~below);
}
constexpr __mmask16 kAllLanes16 = 0xffff;

template <typename WT, typename T>
SPH_AVX512 void sumValuesAvx512(const CoarseRows<T>& r, int offset, int count, WT* out)
{
    const T* r0 = r.row[0] + offset;
    const T* r1 = r.row[1] + offset;
    const T* r2 = r.even ? r.row[2] + offset : nullptr;
    for (int i = 0; i < count; i += 16)
    {
        const __mmask16 m = i + 16 <= count ? kAllLanes16 : lanes16(0, count - i);
        const __m512i a = load16(r0 + i, m), b = load16(r1 + i, m);
        const __m512i v = r2 ? oneSixOne16(a, b, load16(r2 + i, m)) : fourFour16(a, b);
        _mm512_mask_storeu_epi32(out + i, m, v);
    }
}

SPH_AVX512 inline __m512i expansion16(const void* sums, __m512i interleave)
{
    const int* p = static_cast<const int*>(sums);
    const __m512i b = load16(p), c = load16(p + 3);
    const __m512i sum =
        _mm512_permutex2var_epi32(oneSixOne16(load16(p - 3), b, c), interleave, fourFour16(b, c));
    return _mm512_srai_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(32)), 6);
}

// The index vectors of a block's three vectors.
struct Tables16
{
    __m512i interleave[3], spread[3];
    SPH_AVX512 Tables16()
    {
        for (int q = 0; q < 3; ++q)
            interleave[q] = load16(kBlock16.interleave[q]), spread[q] = load16(kBlock16.spread[q]);
    }
};

// Vector q of the block from pixel x: its values' lanes, masked to the values [begin, end) of the
// row unless the block is Full (all its values inside), and skipped without any; op.vector(i, at,
// lanes, q, pixels) with its first value i, the offset `at` of its coarse column's sums and the
// block's pixel values.
template <bool Full, typename Op>
SPH_AVX512 inline void vector16(Op& op, int x, int q, int begin, int end, __m512i pixels)
{
    const int i = 3 * x + 16 * q;
    const __mmask16 m = Full ? kAllLanes16 : lanes16(begin - i, end - i);
    if (m)
        op.vector(i, 3 * (x / 2 + kBlock16.pairOffset[q] - op.first), m, q, pixels);
}
template <bool Full, typename Op> SPH_AVX512 inline void block16(Op& op, int x, int begin, int end)
{
    const __m512i pixels = op.template pixels<Full>(x);
    vector16<Full>(op, x, 0, begin, end, pixels);
    vector16<Full>(op, x, 1, begin, end, pixels);
    vector16<Full>(op, x, 2, begin, end, pixels);
}

// The blocks of 16 pixels over pixels [x0, x1) of a chunk, the whole ones unmasked.
template <typename Op> SPH_AVX512 inline void forBlocks16(Op& op, int x0, int x1)
{
    const int begin = 3 * x0, end = 3 * x1;
    int x = x0 & ~1;
    if (x < x0)
    {
        block16<false>(op, x, begin, end);
        x += 16;
    }
    for (; x + 16 <= x1; x += 16)
        block16<true>(op, x, begin, end);
    if (x < x1)
        block16<false>(op, x, begin, end);
}

// Up to 16 pixel values of a row from pixel x, those from x1 on left out.
template <bool Full> SPH_AVX512 inline __m512i pixels16(const short* p, int x, int x1)
{
    // Zero-extended: madd's products of a 16-bit value sign-extended to 32 bits with them are exact.
    return _mm512_cvtepu16_epi32(Full ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x))
                                      : _mm256_maskz_loadu_epi16(lanes16(0, x1 - x), p + x));
}
template <bool Full> SPH_AVX512 inline __m512i pixels16(const int* p, int x, int x1)
{
    return Full ? load16(p + x) : load16(p + x, lanes16(0, x1 - x));
}

struct Bands16 : Tables16
{
    const int* ownerSums;
    const unsigned* collapsedSums;
    int first;
    const uchar* g;
    uchar* d;

    template <bool Full> SPH_AVX512 inline __m512i pixels(int) { return _mm512_setzero_si512(); }
    SPH_AVX512 inline void vector(int i, int at, __mmask16 m, int q, __m512i)
    {
        const __m512i e = expansion16(ownerSums + at, interleave[q]),
                      c = expansion16(collapsedSums + at, interleave[q]);
        const __m512i samples = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, g + i));
        // g - e >= -32767: only the top saturates.
        const __m512i band = _mm512_min_epi32(_mm512_sub_epi32(samples, e), _mm512_set1_epi32(32767));
        const __m512i sum = _mm512_max_epi32(_mm512_add_epi32(band, c), _mm512_setzero_si512());
        _mm_mask_storeu_epi8(d + i, m, _mm512_cvtusepi32_epi8(sum));
    }
};

SPH_AVX512 void bandsAvx512(const int* ownerSums, const unsigned* collapsedSums, int first, const uchar* g,
                            uchar* d, int x0, int x1)
{
    Bands16 op{{}, ownerSums, collapsedSums, first, g, d};
    forBlocks16(op, x0, x1);
}

template <bool Laplacian> struct Weighted16 : Tables16
{
    const int* sums;
    int first;
    const short* g;
    const short* w;
    int* d;
    int x1;

    template <bool Full> SPH_AVX512 inline __m512i pixels(int x) { return pixels16<Full>(w, x, x1); }
    SPH_AVX512 inline void vector(int i, int at, __mmask16 m, int q, __m512i weights)
    {
        __m512i band = load16(g + i, m);
        if (Laplacian)
            band = _mm512_max_epi32(
                _mm512_min_epi32(_mm512_sub_epi32(band, expansion16(sums + at, interleave[q])),
                                 _mm512_set1_epi32(32767)),
                _mm512_set1_epi32(-32768));
        const __m512i product = _mm512_madd_epi16(band, _mm512_permutexvar_epi32(spread[q], weights));
        _mm512_mask_storeu_epi32(d + i, m, _mm512_add_epi32(load16(d + i, m), product));
    }
};

template <bool Laplacian>
SPH_AVX512 void weightedAvx512(const int* sums, int first, const short* g, const short* w, int* d, int x0,
                               int x1)
{
    Weighted16<Laplacian> op{{}, sums, first, g, w, d, x1};
    forBlocks16(op, x0, x1);
}

void weightedLaplacianAvx512(const int* sums, int first, const short* g, const short* w, int* d, int x0,
                             int x1)
{
    weightedAvx512<true>(sums, first, g, w, d, x0, x1);
}
void weightedTopAvx512(const short* g, const short* w, int* d, int x0, int x1)
{
    weightedAvx512<false>(nullptr, 0, g, w, d, x0, x1);
}

// As divided8.
SPH_AVX512 inline __m512i divided16(__m512i v, __m512i divisor)
{
    const __m256i low = _mm512_cvttpd_epi32(_mm512_div_pd(
        _mm512_cvtepi32_pd(_mm512_castsi512_si256(v)), _mm512_cvtepi32_pd(_mm512_castsi512_si256(divisor))));
    const __m256i high =
        _mm512_cvttpd_epi32(_mm512_div_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)),
                                          _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(divisor, 1))));
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

struct Normalise16 : Tables16
{
    int* d;
    const int* weightSum;
    const unsigned* collapsedSums;
    int first, x1;

    template <bool Full> SPH_AVX512 inline __m512i pixels(int x)
    {
        return weightSum ? pixels16<Full>(weightSum, x, x1) : _mm512_setzero_si512();
    }
    SPH_AVX512 inline void vector(int i, int at, __mmask16 m, int q, __m512i weightSums)
    {
        __m512i v = load16(d + i, m);
        if (!weightSum)
        {
            v = _mm512_srai_epi32(v, 8);
        }
        else
        {
            const __m512i sum = _mm512_permutexvar_epi32(spread[q], weightSums);
            const __mmask16 divide = _mm512_cmpneq_epi32_mask(sum, _mm512_setzero_si512()) &
                                     _mm512_cmpneq_epi32_mask(sum, _mm512_set1_epi32(1));
            v = _mm512_mask_mov_epi32(v, divide, divided16(v, sum));
        }
        if (collapsedSums)
            v = _mm512_add_epi32(v, expansion16(collapsedSums + at, interleave[q]));
        _mm512_mask_storeu_epi32(d + i, m, v);
    }
};

SPH_AVX512 void normaliseAvx512(int* d, const int* weightSum, const unsigned* collapsedSums, int first,
                                int x0, int x1)
{
    Normalise16 op{{}, d, weightSum, collapsedSums, first, x1};
    forBlocks16(op, x0, x1);
}

#endif // SPH_LEVEL_X86

// The loops of one instruction set.
struct Kernels
{
    void (*sums16)(const CoarseRows<short>&, int offset, int count, int* out);
    void (*sums32)(const CoarseRows<int>&, int offset, int count, unsigned* out);
    void (*bands)(const int* ownerSums, const unsigned* collapsedSums, int first, const uchar* g, uchar* d,
                  int x0, int x1);
    void (*weighted)(const int* sums, int first, const short* g, const short* w, int* d, int x0, int x1);
    void (*weightedTop)(const short* g, const short* w, int* d, int x0, int x1);
    void (*normalise)(int* d, const int* weightSum, const unsigned* collapsedSums, int first, int x0, int x1);
};

const Kernels& kernels()
{
    static const Kernels sse2 = {sumValuesPlain<int, short>,
                                 sumValuesPlain<unsigned, int>,
                                 bandsSse2,
                                 weightedSse2,
                                 weightedTopSse2,
                                 normaliseSse2};
#if defined(SPH_LEVEL_X86)
    static const Kernels avx2 = {sumValuesAvx2<int, short>,
                                 sumValuesAvx2<unsigned, int>,
                                 bandsAvx2,
                                 weightedLaplacianAvx2,
                                 weightedTopAvx2,
                                 normaliseAvx2};
    static const Kernels avx512 = {sumValuesAvx512<int, short>,
                                   sumValuesAvx512<unsigned, int>,
                                   bandsAvx512,
                                   weightedLaplacianAvx512,
                                   weightedTopAvx512,
                                   normaliseAvx512};
    switch (reprojectInstructions())
    {
    case ReprojectInstructions::Avx512:
        return avx512;
    case ReprojectInstructions::Avx2:
        return avx2;
    default:
        break;
    }
#endif
    return sse2;
}

// body(x0, x1, first, last) for the chunks of pixels [start, end): coarse columns first .. last.
template <typename Body> void forChunks(int start, int end, Body body)
{
    for (int x0 = start; x0 < end;)
    {
        const int x1 = std::min(end, 2 * (x0 / 2 + kChunkPairs));
        body(x0, x1, x0 / 2 - 1, (x1 - 1) / 2 + 1);
        x0 = x1;
    }
}

} // namespace

void addBands(const CoarseRows<short>& owner, const CoarseRows<int>& collapsed, const uchar* g, uchar* d,
              int start, int end)
{
    const Kernels& k = kernels();
    alignas(64) int ownerSums[kSumsSize];
    alignas(64) unsigned collapsedSums[kSumsSize];
    forChunks(start, end, [&](int x0, int x1, int first, int last) {
        chunkSums(owner, first, last, ownerSums, k.sums16);
        chunkSums(collapsed, first, last, collapsedSums, k.sums32);
        k.bands(ownerSums, collapsedSums, first, g, d, x0, x1);
    });
}

void addWeighted(const CoarseRows<short>& next, const short* g, const short* w, int* d, int start, int end)
{
    const Kernels& k = kernels();
    alignas(64) int sums[kSumsSize];
    forChunks(start, end, [&](int x0, int x1, int first, int last) {
        chunkSums(next, first, last, sums, k.sums16);
        k.weighted(sums, first, g, w, d, x0, x1);
    });
}

void addWeightedTop(const short* g, const short* w, int* d, int start, int end)
{
    kernels().weightedTop(g, w, d, start, end);
}

void normaliseAndCollapse(int* d, const int* weightSum, const CoarseRows<int>* collapsed, int width)
{
    const Kernels& k = kernels();
    alignas(64) unsigned sums[kSumsSize];
    forChunks(0, width, [&](int x0, int x1, int first, int last) {
        if (collapsed)
            chunkSums(*collapsed, first, last, sums, k.sums32);
        k.normalise(d, weightSum, collapsed ? sums : nullptr, first, x0, x1);
    });
}

} // namespace fused_level
