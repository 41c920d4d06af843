#include "ReprojectSpans.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define SPH_REPROJECT_X86 1
#define SPH_AVX2 __attribute__((target("avx2")))
#define SPH_AVX512 __attribute__((target("avx512f,avx512dq,avx2")))
#define SPH_AVX512BW __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx2")))
#endif

namespace reproject_spans
{
namespace
{

// The bilinear sample of channels 0..2 at (x, y), 0 <= x < cols, 0 <= y < rows, rounded to
// integers as cvRound does (to nearest, ties to even); the right and bottom neighbours of the
// last column and row are that column and row again. With SSE2 channels 0 and 1 share one
// register and channel 2 has another: the same products summed in the same order give the same
// doubles as the plain loops' bilinear.
inline void bilinear3Rounded(const SourceFrame& f, double x, double y, int* out)
{
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, f.cols - 1), y1 = std::min(y0 + 1, f.rows - 1);
    const double fx = x - x0, fy = y - y0;
    const double w00 = (1 - fy) * (1 - fx), w01 = (1 - fy) * fx, w10 = fy * (1 - fx), w11 = fy * fx;
    const uchar* p00 = f.data + y0 * f.step + x0 * 3;
    const uchar* p01 = f.data + y0 * f.step + x1 * 3;
    const uchar* p10 = f.data + y1 * f.step + x0 * 3;
    const uchar* p11 = f.data + y1 * f.step + x1 * 3;
#if defined(__SSE2__)
    const auto low = [](const uchar* p) { return _mm_cvtepi32_pd(_mm_setr_epi32(p[0], p[1], 0, 0)); };
    const auto high = [](const uchar* p) { return _mm_cvtepi32_pd(_mm_cvtsi32_si128(p[2])); };
    const __m128d a = _mm_set1_pd(w00), b = _mm_set1_pd(w01), c = _mm_set1_pd(w10), d = _mm_set1_pd(w11);
    const __m128d v01 = _mm_add_pd(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(low(p00), a), _mm_mul_pd(low(p01), b)), _mm_mul_pd(low(p10), c)),
        _mm_mul_pd(low(p11), d));
    const __m128d v2 = _mm_add_pd(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(high(p00), a), _mm_mul_pd(high(p01), b)), _mm_mul_pd(high(p10), c)),
        _mm_mul_pd(high(p11), d));
    alignas(16) int rounded[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(rounded),
                    _mm_unpacklo_epi64(_mm_cvtpd_epi32(v01), _mm_cvtpd_epi32(v2)));
    out[0] = rounded[0];
    out[1] = rounded[1];
    out[2] = rounded[2];
#else
    for (int k = 0; k < 3; ++k)
        out[k] = cvRound(p00[k] * w00 + p01[k] * w01 + p10[k] * w10 + p11[k] * w11);
#endif
}

inline bool inFrame(const SourceFrame& f, double x, double y)
{
    return x >= 0 && y >= 0 && x < f.cols && y < f.rows;
}

template <typename T> inline void pixelTo(const SourceFrame& f, const cv::Point2d& p, T* d)
{
    if (inFrame(f, p.x, p.y))
    {
        int v[3];
        bilinear3Rounded(f, p.x, p.y, v);
        for (int c = 0; c < 3; ++c)
            d[c] = cv::saturate_cast<T>(v[c]);
    }
    else
        d[0] = d[1] = d[2] = 0;
}

// A weight of 0 adds a signed zero, which leaves every sum as it is but may turn -0 into +0, and
// both round to 0 in 8 bits: such pixels are skipped, map and frame unread. Away from the seams
// this is most of a camera's coverage in a feathered blend.
inline void pixelAccumulate(const SourceFrame& f, const cv::Point2d& p, float weight, float* sum,
                            size_t plane)
{
    if (weight != 0 && inFrame(f, p.x, p.y))
    {
        int v[3];
        bilinear3Rounded(f, p.x, p.y, v);
        for (int c = 0; c < 3; ++c)
            sum[c * plane] += cv::saturate_cast<uchar>(v[c]) * weight;
    }
}

template <typename T> void spanToSse2(const SourceFrame& f, const cv::Point2d* m, T* d, int c0, int c1)
{
    for (int j = c0; j < c1; ++j)
        pixelTo(f, m[j], d + 3 * j);
}

void spanAccumulateSse2(const SourceFrame& f, const cv::Point2d* m, const float* w, float* sums, size_t plane,
                        int c0, int c1)
{
    for (int j = c0; j < c1; ++j)
        pixelAccumulate(f, m[j], w[j], sums + j, plane);
}

// A span's pixels split by parity, in chunks through a row piece that stays in the first-level
// cache.
template <SpanTo<short> span>
void splitThroughPiece(const SourceFrame& src, const cv::Point2d* map, short* even, short* odd, int c0,
                       int c1)
{
    constexpr int chunk = 256;
    short piece[3 * chunk];
    for (int start = c0; start < c1; start += chunk)
    {
        const int n = std::min(chunk, c1 - start);
        span(src, map + start, piece, 0, n);
        for (int i = 0; i < n; ++i)
        {
            const int j = start + i;
            std::memcpy((j & 1 ? odd : even) + 3 * (j >> 1), piece + 3 * i, 3 * sizeof(short));
        }
    }
}

#if defined(SPH_REPROJECT_X86)

// Frame constants of the vector spans. Byte offsets are 32-bit (spansFor keeps larger frames on
// the SSE2 spans). A pixel's left and right neighbours are read together, as the eight bytes from
// the left one's first: a block in which some pixel lies in the last column (its right neighbour
// is itself) or reads beyond the frame's last byte goes pixel by pixel.
struct Frame
{
    SourceFrame f;
    int lastPairOffset; // the last offset at which eight bytes lie inside the frame
};

inline Frame frameOf(const SourceFrame& f)
{
    return {f, static_cast<int>((f.rows - 1) * f.step + f.cols * 3) - 8};
}

// The byte at bit Shift of each 64-bit lane, as doubles: exact through the bits of 2^52 + byte.
template <int Shift> SPH_AVX2 inline __m256d byte4(__m256i q)
{
    const __m256i twoTo52 = _mm256_set1_epi64x(0x4330000000000000);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi64(q, Shift), _mm256_set1_epi64x(0xff));
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(b, twoTo52)), _mm256_castsi256_pd(twoTo52));
}

inline long long eightBytes(const uchar* p)
{
    long long v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The eight bytes at data + at[i] in lane i: plain loads, which beat the gather instructions on
// the processors measured.
SPH_AVX2 inline __m256i pairs4(const uchar* data, const int* at)
{
    return _mm256_setr_epi64x(eightBytes(data + at[0]), eightBytes(data + at[1]), eightBytes(data + at[2]),
                              eightBytes(data + at[3]));
}

// The masked forms of the 512-bit operations, with every lane kept: the unmasked ones start from
// an undefined register, of which GCC 12 warns.
constexpr __mmask8 allLanes = 0xff;
constexpr __mmask16 allLanes16 = 0xffff;

SPH_AVX512 inline __m512i pairs8(const uchar* data, const int* at)
{
    return _mm512_maskz_inserti64x4(allLanes, _mm512_castsi256_si512(pairs4(data, at)), pairs4(data, at + 4),
                                    1);
}

template <int Shift> SPH_AVX512 inline __m512d byte8(__m512i q)
{
    return _mm512_maskz_cvtepi64_pd(
        allLanes, _mm512_and_si512(_mm512_maskz_srli_epi64(allLanes, q, Shift), _mm512_set1_epi64(0xff)));
}

// The four neighbours' values times their weights, summed in the plain loops' order and rounded.
SPH_AVX2 inline __m128i rounded4(__m256d v00, __m256d v01, __m256d v10, __m256d v11, const __m256d* w)
{
    return _mm256_cvtpd_epi32(
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(v00, w[0]), _mm256_mul_pd(v01, w[1])),
                                    _mm256_mul_pd(v10, w[2])),
                      _mm256_mul_pd(v11, w[3])));
}

SPH_AVX512 inline __m256i rounded8(__m512d v00, __m512d v01, __m512d v10, __m512d v11, const __m512d* w)
{
    return _mm512_maskz_cvtpd_epi32(
        allLanes,
        _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(v00, w[0]), _mm512_mul_pd(v01, w[1])),
                                    _mm512_mul_pd(v10, w[2])),
                      _mm512_mul_pd(v11, w[3])));
}

// All-ones 32-bit lanes for the set bits of a lane mask.
SPH_AVX2 inline __m128i laneMask4(int bits)
{
    const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(bits), lane), lane);
}

SPH_AVX2 inline __m256i laneMask8(int bits)
{
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), lane), lane);
}

// The rounded samples of the four pixels at m[0..3], one register per channel, 0 in the lanes
// outside the frame. Returns the mask of the lanes inside the frame, or -1 when the block must go
// pixel by pixel.
SPH_AVX2 inline int bilinear4(const Frame& k, const cv::Point2d* m, __m128i* out)
{
    const __m256d a = _mm256_loadu_pd(&m[0].x), b = _mm256_loadu_pd(&m[2].x);
    __m256d x = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8);
    __m256d y = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8);
    const __m256d zero = _mm256_setzero_pd();
    // Ordered comparisons: a NaN position lies outside, as in the plain loops.
    const __m256d valid =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, zero, _CMP_GE_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(k.f.cols), _CMP_LT_OQ),
                                    _mm256_cmp_pd(y, _mm256_set1_pd(k.f.rows), _CMP_LT_OQ)));
    const int bits = _mm256_movemask_pd(valid);
    if (!bits)
    {
        out[0] = out[1] = out[2] = _mm_setzero_si128();
        return 0;
    }
    // Lanes outside read pixel (0, 0) and are cleared at the end.
    x = _mm256_and_pd(x, valid);
    y = _mm256_and_pd(y, valid);
    const __m128i x0 = _mm256_cvttpd_epi32(x), y0 = _mm256_cvttpd_epi32(y);
    const __m128i y1 = _mm_min_epi32(_mm_add_epi32(y0, _mm_set1_epi32(1)), _mm_set1_epi32(k.f.rows - 1));
    const __m128i step = _mm_set1_epi32(static_cast<int>(k.f.step));
    const __m128i col = _mm_add_epi32(x0, _mm_add_epi32(x0, x0));
    const __m128i o0 = _mm_add_epi32(_mm_mullo_epi32(y0, step), col),
                  o1 = _mm_add_epi32(_mm_mullo_epi32(y1, step), col);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(x0, _mm_set1_epi32(k.f.cols - 1)),
                                       _mm_cmpgt_epi32(o1, _mm_set1_epi32(k.lastPairOffset)))))
        return -1;
    alignas(16) int at0[4], at1[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at0), o0);
    _mm_store_si128(reinterpret_cast<__m128i*>(at1), o1);
    const __m256i q0 = pairs4(k.f.data, at0), q1 = pairs4(k.f.data, at1);

    const __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(x0)),
                  fy = _mm256_sub_pd(y, _mm256_cvtepi32_pd(y0));
    const __m256d ones = _mm256_set1_pd(1);
    const __m256d gx = _mm256_sub_pd(ones, fx), gy = _mm256_sub_pd(ones, fy);
    const __m256d w00 = _mm256_mul_pd(gy, gx), w01 = _mm256_mul_pd(gy, fx), w10 = _mm256_mul_pd(fy, gx),
                  w11 = _mm256_mul_pd(fy, fx);
    const __m256d w[4] = {w00, w01, w10, w11};
    out[0] = rounded4(byte4<0>(q0), byte4<24>(q0), byte4<0>(q1), byte4<24>(q1), w);
    out[1] = rounded4(byte4<8>(q0), byte4<32>(q0), byte4<8>(q1), byte4<32>(q1), w);
    out[2] = rounded4(byte4<16>(q0), byte4<40>(q0), byte4<16>(q1), byte4<40>(q1), w);
    if (bits != 0xf)
    {
        const __m128i keep = laneMask4(bits);
        for (int c = 0; c < 3; ++c)
            out[c] = _mm_and_si128(out[c], keep);
    }
    return bits;
}

// The same for the eight pixels at m[0..7].
SPH_AVX512 inline int bilinear8(const Frame& k, const cv::Point2d* m, __m256i* out)
{
    const __m512d a = _mm512_loadu_pd(&m[0].x), b = _mm512_loadu_pd(&m[4].x);
    __m512d x = _mm512_permutex2var_pd(a, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), b);
    __m512d y = _mm512_permutex2var_pd(a, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), b);
    const __m512d zero = _mm512_setzero_pd();
    const __mmask8 valid = _mm512_cmp_pd_mask(x, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(y, zero, _CMP_GE_OQ) &
                           _mm512_cmp_pd_mask(x, _mm512_set1_pd(k.f.cols), _CMP_LT_OQ) &
                           _mm512_cmp_pd_mask(y, _mm512_set1_pd(k.f.rows), _CMP_LT_OQ);
    const int bits = valid;
    if (!bits)
    {
        out[0] = out[1] = out[2] = _mm256_setzero_si256();
        return 0;
    }
    x = _mm512_maskz_mov_pd(valid, x);
    y = _mm512_maskz_mov_pd(valid, y);
    const __m256i x0 = _mm512_maskz_cvttpd_epi32(allLanes, x), y0 = _mm512_maskz_cvttpd_epi32(allLanes, y);
    const __m256i y1 =
        _mm256_min_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)), _mm256_set1_epi32(k.f.rows - 1));
    const __m256i step = _mm256_set1_epi32(static_cast<int>(k.f.step));
    const __m256i col = _mm256_add_epi32(x0, _mm256_add_epi32(x0, x0));
    const __m256i o0 = _mm256_add_epi32(_mm256_mullo_epi32(y0, step), col);
    const __m256i o1 = _mm256_add_epi32(_mm256_mullo_epi32(y1, step), col);
    if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi32(x0, _mm256_set1_epi32(k.f.cols - 1)),
                                             _mm256_cmpgt_epi32(o1, _mm256_set1_epi32(k.lastPairOffset)))))
        return -1;
    alignas(32) int at0[8], at1[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at0), o0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(at1), o1);
    const __m512i q0 = pairs8(k.f.data, at0), q1 = pairs8(k.f.data, at1);

    const __m512d fx = _mm512_sub_pd(x, _mm512_maskz_cvtepi32_pd(allLanes, x0)),
                  fy = _mm512_sub_pd(y, _mm512_maskz_cvtepi32_pd(allLanes, y0));
    const __m512d ones = _mm512_set1_pd(1);
    const __m512d gx = _mm512_sub_pd(ones, fx), gy = _mm512_sub_pd(ones, fy);
    const __m512d w00 = _mm512_mul_pd(gy, gx), w01 = _mm512_mul_pd(gy, fx), w10 = _mm512_mul_pd(fy, gx),
                  w11 = _mm512_mul_pd(fy, fx);
    const __m512d w[4] = {w00, w01, w10, w11};
    out[0] = rounded8(byte8<0>(q0), byte8<24>(q0), byte8<0>(q1), byte8<24>(q1), w);
    out[1] = rounded8(byte8<8>(q0), byte8<32>(q0), byte8<8>(q1), byte8<32>(q1), w);
    out[2] = rounded8(byte8<16>(q0), byte8<40>(q0), byte8<16>(q1), byte8<40>(q1), w);
    if (bits != 0xff)
    {
        const __m256i keep = laneMask8(bits);
        for (int c = 0; c < 3; ++c)
            out[c] = _mm256_and_si256(out[c], keep);
    }
    return bits;
}

// Four pixels' channels (one register each) interleaved into twelve shorts, saturated as
// saturate_cast<short> does.
SPH_AVX2 inline void store3x4(short* d, __m128i c0, __m128i c1, __m128i c2)
{
    const __m128i a = _mm_packs_epi32(c0, c1); // c0 of pixels 0..3, then c1
    const __m128i b = _mm_packs_epi32(c2, c2); // c2 of pixels 0..3
    const __m128i lo = _mm_or_si128(
        _mm_shuffle_epi8(a, _mm_setr_epi8(0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13)),
        _mm_shuffle_epi8(b, _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1)));
    const __m128i hi = _mm_or_si128(
        _mm_shuffle_epi8(a, _mm_setr_epi8(-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
        _mm_shuffle_epi8(b, _mm_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 8), hi);
}

// The same into twelve bytes, saturated as saturate_cast<uchar> does.
SPH_AVX2 inline void store3x4(uchar* d, __m128i c0, __m128i c1, __m128i c2)
{
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(c0, c1), _mm_packus_epi32(c2, c2));
    const __m128i bgr =
        _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), bgr);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(bgr, 8));
    std::memcpy(d + 8, &last, 4);
}

// Channel values rounded to integers as 8-bit saturated floats.
SPH_AVX2 inline __m128 saturatedUchar4(__m128i v)
{
    return _mm_cvtepi32_ps(_mm_min_epi32(_mm_max_epi32(v, _mm_setzero_si128()), _mm_set1_epi32(255)));
}

SPH_AVX2 inline __m256 saturatedUchar8(__m256i v)
{
    return _mm256_cvtepi32_ps(
        _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255)));
}

template <typename T>
SPH_AVX2 void spanToAvx2(const SourceFrame& f, const cv::Point2d* m, T* d, int c0, int c1)
{
    const Frame k = frameOf(f);
    int j = c0;
    for (; j + 4 <= c1; j += 4)
    {
        __m128i v[3];
        if (bilinear4(k, m + j, v) < 0)
            spanToSse2(f, m, d, j, j + 4);
        else
            store3x4(d + 3 * j, v[0], v[1], v[2]);
    }
    spanToSse2(f, m, d, j, c1);
}

SPH_AVX2 void spanAccumulateAvx2(const SourceFrame& f, const cv::Point2d* m, const float* w, float* sums,
                                 size_t plane, int c0, int c1)
{
    const Frame k = frameOf(f);
    int j = c0;
    for (; j + 4 <= c1; j += 4)
    {
        const __m128 weight = _mm_loadu_ps(w + j);
        if (_mm_movemask_ps(_mm_cmpeq_ps(weight, _mm_setzero_ps())) == 0xf)
            continue;
        __m128i v[3];
        const int bits = bilinear4(k, m + j, v);
        if (bits < 0)
        {
            spanAccumulateSse2(f, m, w, sums, plane, j, j + 4);
            continue;
        }
        if (!bits)
            continue;
        // Lanes outside the frame add nothing: their products are cleared, whatever the weight.
        const __m128 keep = _mm_castsi128_ps(laneMask4(bits));
        for (int c = 0; c < 3; ++c)
        {
            float* s = sums + c * plane + j;
            _mm_storeu_ps(
                s, _mm_add_ps(_mm_loadu_ps(s), _mm_and_ps(_mm_mul_ps(saturatedUchar4(v[c]), weight), keep)));
        }
    }
    spanAccumulateSse2(f, m, w, sums, plane, j, c1);
}

template <typename T>
SPH_AVX512 void spanToAvx512(const SourceFrame& f, const cv::Point2d* m, T* d, int c0, int c1)
{
    const Frame k = frameOf(f);
    int j = c0;
    for (; j + 8 <= c1; j += 8)
    {
        __m256i v[3];
        if (bilinear8(k, m + j, v) < 0)
        {
            spanToSse2(f, m, d, j, j + 8);
            continue;
        }
        store3x4(d + 3 * j, _mm256_castsi256_si128(v[0]), _mm256_castsi256_si128(v[1]),
                 _mm256_castsi256_si128(v[2]));
        store3x4(d + 3 * j + 12, _mm256_extracti128_si256(v[0], 1), _mm256_extracti128_si256(v[1], 1),
                 _mm256_extracti128_si256(v[2], 1));
    }
    spanToAvx2(f, m, d, j, c1);
}

SPH_AVX512 void spanAccumulateAvx512(const SourceFrame& f, const cv::Point2d* m, const float* w, float* sums,
                                     size_t plane, int c0, int c1)
{
    const Frame k = frameOf(f);
    int j = c0;
    for (; j + 8 <= c1; j += 8)
    {
        const __m256 weight = _mm256_loadu_ps(w + j);
        if (_mm256_movemask_ps(_mm256_cmp_ps(weight, _mm256_setzero_ps(), _CMP_EQ_OQ)) == 0xff)
            continue;
        __m256i v[3];
        const int bits = bilinear8(k, m + j, v);
        if (bits < 0)
        {
            spanAccumulateSse2(f, m, w, sums, plane, j, j + 8);
            continue;
        }
        if (!bits)
            continue;
        const __m256 keep = _mm256_castsi256_ps(laneMask8(bits));
        for (int c = 0; c < 3; ++c)
        {
            float* s = sums + c * plane + j;
            _mm256_storeu_ps(
                s, _mm256_add_ps(_mm256_loadu_ps(s),
                                 _mm256_and_ps(_mm256_mul_ps(saturatedUchar8(v[c]), weight), keep)));
        }
    }
    spanAccumulateAvx2(f, m, w, sums, plane, j, c1);
}

// The 16-bit spans split by parity compute the sample in single precision, sixteen (AVX-512) or
// eight (AVX2) pixels at a time, and keep it only where it is sure to round as the double one
// does. With u = 2^-24 and rounding to nearest (which cvRound relies on too):
// - fx and fy are exact in double and lie in [0, 1); as floats they move by at most u / 2, and
//   1 - fx, 1 - fy by at most u (the conversion, then the subtraction's rounding);
// - a product a b of two factors in [0, 1] that moved by at most ea and eb moves by at most
//   ea + eb, plus u / 2 for its rounding: the weights (1 - fy)(1 - fx), (1 - fy) fx, fy (1 - fx)
//   and fy fx by 5, 4, 4 and 3 times u / 2, together at most 8 u = 2^-21, so the byte values
//   times the weights by at most 255 * 2^-21 < 1.22e-4;
// - the first product and the three fused multiply-adds (or, in the AVX2 spans, the four
//   products and three sums) round values below 256 (the weights sum to 1 + 2^-21 at most), each
//   by at most 2^-17: together at most 7 * 2^-17 < 5.4e-5;
// - the double sample lies within 1e-12 of the real bilinear one.
// So the float sample lies within 1.8e-4 of the double one. Where it lies farther than
// roundingMargin (2^-12, 2.4e-4) from every half level, both round to the same level (ties
// included: a float on a half level is never kept). Pixels with a channel nearer than that are
// taken again by the exact double path: about 3 * 2 * 2^-12 of the pixels of a noisy frame.
constexpr float roundingMargin = 1.0f / 4096;

// The pixels of a block at m whose bits are set in `pixels`, by the exact double path: even
// ones to `first`, odd ones to `second`, three shorts each.
inline void takeAgain(const SourceFrame& f, const cv::Point2d* m, unsigned pixels, short* first,
                      short* second)
{
    for (; pixels; pixels &= pixels - 1)
    {
        const int i = __builtin_ctz(pixels);
        pixelTo(f, m[i], (i & 1 ? second : first) + 3 * (i >> 1));
    }
}

// Where a block that starts at column j writes its even lanes (`first`) and its odd ones.
struct BlockRows
{
    short *first, *second;
};

inline BlockRows blockRows(int j, short* even, short* odd)
{
    short *e = even + 3 * ((j + 1) >> 1), *o = odd + 3 * (j >> 1);
    return j & 1 ? BlockRows{o, e} : BlockRows{e, o};
}

// A block's positions m[0..Width - 1], of which the first `count` are to be written to `rows`.
struct BlockPlace
{
    const cv::Point2d* m;
    int count;
    BlockRows rows;
};

// The word order of one parity's eight pixels in a block of sixteen: word 3 i + c is channel c of
// pixel 2 i + parity, taken from two registers of packed channels (see sample16).
struct InterleaveOrder
{
    short word[2][32];
};

constexpr InterleaveOrder interleaveOrder()
{
    InterleaveOrder order{};
    for (int parity = 0; parity < 2; ++parity)
        for (int i = 0; i < 8; ++i)
        {
            const int p = 2 * i + parity, at = 8 * (p >> 2) + (p & 3);
            order.word[parity][3 * i] = static_cast<short>(at);          // channel 0 of `low`
            order.word[parity][3 * i + 1] = static_cast<short>(at + 4);  // channel 1 of `low`
            order.word[parity][3 * i + 2] = static_cast<short>(32 + at); // channel 2 of `high`
        }
    return order;
}

alignas(64) constexpr InterleaveOrder interleave = interleaveOrder();

// Byte Byte of the eight-byte pairs of sixteen pixels as floats, pixels 4 l .. 4 l + 3 in 128-bit
// lane l: slots 2 l and 2 l + 1 of `a` hold pixels 4 l and 4 l + 1, those of `b` pixels 4 l + 2 and
// 4 l + 3.
template <int Byte> SPH_AVX512BW inline __m512 bytes16(__m512i a, __m512i b)
{
    constexpr char z = char(0x80); // a zero byte
    const __m512i order = _mm512_maskz_broadcast_i32x4(
        allLanes16, _mm_setr_epi8(Byte, z, z, z, 8 + Byte, z, z, z, Byte, z, z, z, 8 + Byte, z, z, z));
    return _mm512_maskz_cvtepi32_ps(
        allLanes16, _mm512_mask_shuffle_epi8(_mm512_shuffle_epi8(a, order), 0xff00ff00ff00ff00ull, b, order));
}

// The eight bytes at data + at[i] of pixels p, p + 1, p + 4, p + 5, p + 8, p + 9, p + 12, p + 13.
SPH_AVX512BW inline __m512i pairSlots(const uchar* data, const int* at, int p)
{
    return _mm512_setr_epi64(eightBytes(data + at[p]), eightBytes(data + at[p + 1]),
                             eightBytes(data + at[p + 4]), eightBytes(data + at[p + 5]),
                             eightBytes(data + at[p + 8]), eightBytes(data + at[p + 9]),
                             eightBytes(data + at[p + 12]), eightBytes(data + at[p + 13]));
}

// Channel C of sixteen pixels, rounded; `near` gets the lanes within the margin of a half level.
template <int C>
SPH_AVX512BW inline __m512i channel16(const __m512i* top, const __m512i* bottom, const __m512* w,
                                      __mmask16& near)
{
    const __m512 v =
        _mm512_fmadd_ps(bytes16<C + 3>(bottom[0], bottom[1]), w[3],
                        _mm512_fmadd_ps(bytes16<C>(bottom[0], bottom[1]), w[2],
                                        _mm512_fmadd_ps(bytes16<C + 3>(top[0], top[1]), w[1],
                                                        _mm512_mul_ps(bytes16<C>(top[0], top[1]), w[0]))));
    // v less its nearest level (ties to even), exact: within the margin of a half level when at
    // least 1/2 - margin away.
    const __m512 off = _mm512_maskz_reduce_ps(allLanes16, v, _MM_FROUND_TO_NEAREST_INT);
    near |= _mm512_cmp_ps_mask(_mm512_abs_ps(off), _mm512_set1_ps(0.5f - roundingMargin), _CMP_GE_OQ);
    return _mm512_maskz_cvt_roundps_epi32(allLanes16, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// The x and y of eight positions from four registers of two points each, and the lanes inside the
// frame (ordered comparisons: NaN lies outside).
SPH_AVX512BW inline __mmask8 positions8(const Frame& k, const cv::Point2d* m, __m512d& x, __m512d& y)
{
    const __m512d a = _mm512_loadu_pd(&m[0].x), b = _mm512_loadu_pd(&m[4].x);
    x = _mm512_permutex2var_pd(a, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), b);
    y = _mm512_permutex2var_pd(a, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), b);
    const __m512d zero = _mm512_setzero_pd();
    const __mmask8 valid = _mm512_cmp_pd_mask(x, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(y, zero, _CMP_GE_OQ) &
                           _mm512_cmp_pd_mask(x, _mm512_set1_pd(k.f.cols), _CMP_LT_OQ) &
                           _mm512_cmp_pd_mask(y, _mm512_set1_pd(k.f.rows), _CMP_LT_OQ);
    // Lanes outside read pixel (0, 0).
    x = _mm512_maskz_mov_pd(valid, x);
    y = _mm512_maskz_mov_pd(valid, y);
    return valid;
}

// The whole parts of sixteen coordinates (two registers of eight) as 32-bit integers, and their
// fractions, exact in double, as floats.
SPH_AVX512BW inline __m512i wholeAndFraction(__m512d a, __m512d b, __m512& fraction)
{
    const __m256i wa = _mm512_maskz_cvttpd_epi32(allLanes, a), wb = _mm512_maskz_cvttpd_epi32(allLanes, b);
    const __m256 fa =
        _mm512_maskz_cvtpd_ps(allLanes, _mm512_sub_pd(a, _mm512_maskz_cvtepi32_pd(allLanes, wa)));
    const __m256 fb =
        _mm512_maskz_cvtpd_ps(allLanes, _mm512_sub_pd(b, _mm512_maskz_cvtepi32_pd(allLanes, wb)));
    fraction = _mm512_maskz_insertf32x8(allLanes16, _mm512_castps256_ps512(fa), fb, 1);
    return _mm512_maskz_inserti64x4(allLanes, _mm512_castsi256_si512(wa), wb, 1);
}

// A block of sixteen pixels at m[0..15] of which the first `count` are to be written: pixels
// 0, 2, .., 14 to first + 0, 3, .., 21 and pixels 1, 3, .., 15 to second + 0, 3, .., 21. Located
// (offsets of the pairs to read, fractions) one block ahead of its sampling, so that the loads of
// the next block's pairs need not wait for this block's arithmetic.
struct Block16
{
    alignas(64) int at0[16], at1[16];
    __m512 fx, fy;
    __mmask16 valid, edge;
    BlockPlace place;
};

// Locates a block; false, with the zeros written, when no position lies inside the frame.
SPH_AVX512BW inline bool locate16(const Frame& k, const BlockPlace& place, Block16& b)
{
    b.place = place;
    const cv::Point2d* m = place.m;
    const int count = place.count;
    const BlockRows rows = place.rows;
    __m512d xa, ya, xb, yb;
    b.valid = __mmask16(positions8(k, m, xa, ya) | positions8(k, m + 8, xb, yb) << 8);
    if (!b.valid)
    {
        _mm512_mask_storeu_epi16(rows.first, (1u << 3 * ((count + 1) / 2)) - 1, _mm512_setzero_si512());
        _mm512_mask_storeu_epi16(rows.second, (1u << 3 * (count / 2)) - 1, _mm512_setzero_si512());
        return false;
    }
    const __m512i x0 = wholeAndFraction(xa, xb, b.fx), y0 = wholeAndFraction(ya, yb, b.fy);
    const __m512i y1 = _mm512_maskz_min_epi32(allLanes16, _mm512_add_epi32(y0, _mm512_set1_epi32(1)),
                                              _mm512_set1_epi32(k.f.rows - 1));
    const __m512i step = _mm512_set1_epi32(static_cast<int>(k.f.step));
    const __m512i col = _mm512_add_epi32(x0, _mm512_add_epi32(x0, x0));
    const __m512i o0 = _mm512_add_epi32(_mm512_mullo_epi32(y0, step), col);
    const __m512i o1 = _mm512_add_epi32(_mm512_mullo_epi32(y1, step), col);
    // In the last column the right neighbour is the pixel itself, and near the frame's end the
    // pair would be read beyond it: such pixels read the first pair here and are taken again.
    b.edge = b.valid & (_mm512_cmpeq_epi32_mask(x0, _mm512_set1_epi32(k.f.cols - 1)) |
                        _mm512_cmpgt_epi32_mask(o1, _mm512_set1_epi32(k.lastPairOffset)));
    _mm512_store_si512(b.at0, _mm512_maskz_mov_epi32(b.valid & ~b.edge, o0));
    _mm512_store_si512(b.at1, _mm512_maskz_mov_epi32(b.valid & ~b.edge, o1));
    return true;
}

SPH_AVX512BW inline void sample16(const Frame& k, const Block16& b)
{
    const __m512i top[2] = {pairSlots(k.f.data, b.at0, 0), pairSlots(k.f.data, b.at0, 2)};
    const __m512i bottom[2] = {pairSlots(k.f.data, b.at1, 0), pairSlots(k.f.data, b.at1, 2)};
    // Lanes outside the frame get weights 0, hence samples 0.
    const __m512 ones = _mm512_set1_ps(1);
    const __m512 fx = b.fx, fy = _mm512_maskz_mov_ps(b.valid, b.fy);
    const __m512 gx = _mm512_sub_ps(ones, fx), gy = _mm512_maskz_sub_ps(b.valid, ones, b.fy);
    const __m512 w[4] = {_mm512_mul_ps(gy, gx), _mm512_mul_ps(gy, fx), _mm512_mul_ps(fy, gx),
                         _mm512_mul_ps(fy, fx)};
    __mmask16 near = 0;
    const __m512i c0 = channel16<0>(top, bottom, w, near), c1 = channel16<1>(top, bottom, w, near),
                  c2 = channel16<2>(top, bottom, w, near);
    // Per 128-bit lane l: channels 0 and 1 of pixels 4 l .. 4 l + 3 in `low`, channel 2 in `high`.
    const __m512i low = _mm512_packs_epi32(c0, c1), high = _mm512_packs_epi32(c2, c2);
    _mm512_mask_storeu_epi16(b.place.rows.first, (1u << 3 * ((b.place.count + 1) / 2)) - 1,
                             _mm512_permutex2var_epi16(low, _mm512_load_si512(interleave.word[0]), high));
    _mm512_mask_storeu_epi16(b.place.rows.second, (1u << 3 * (b.place.count / 2)) - 1,
                             _mm512_permutex2var_epi16(low, _mm512_load_si512(interleave.word[1]), high));
    takeAgain(k.f, b.place.m, (near | b.edge) & ((1u << b.place.count) - 1), b.place.rows.first,
              b.place.rows.second);
}

// The AVX2 spans split by parity: the same in eight lanes, pixels 4 l .. 4 l + 3 in 128-bit lane l,
// products and sums without fused multiply-adds.
template <int Byte> SPH_AVX2 inline __m256 bytes8(__m256i a, __m256i b)
{
    constexpr char z = char(0x80); // a zero byte
    const __m256i order =
        _mm256_setr_epi8(Byte, z, z, z, 8 + Byte, z, z, z, Byte, z, z, z, 8 + Byte, z, z, z, Byte, z, z, z,
                         8 + Byte, z, z, z, Byte, z, z, z, 8 + Byte, z, z, z);
    return _mm256_cvtepi32_ps(
        _mm256_blend_epi32(_mm256_shuffle_epi8(a, order), _mm256_shuffle_epi8(b, order), 0xcc));
}

template <int C>
SPH_AVX2 inline __m256i channel8(const __m256i* top, const __m256i* bottom, const __m256* w, int& near)
{
    const __m256 v =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(bytes8<C>(top[0], top[1]), w[0]),
                                                  _mm256_mul_ps(bytes8<C + 3>(top[0], top[1]), w[1])),
                                    _mm256_mul_ps(bytes8<C>(bottom[0], bottom[1]), w[2])),
                      _mm256_mul_ps(bytes8<C + 3>(bottom[0], bottom[1]), w[3]));
    const __m256i level = _mm256_cvtps_epi32(v); // to nearest, ties to even
    const __m256 off = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(v, _mm256_cvtepi32_ps(level)));
    near |= _mm256_movemask_ps(_mm256_cmp_ps(off, _mm256_set1_ps(0.5f - roundingMargin), _CMP_GE_OQ));
    return level;
}

// The x and y of four positions, and the mask of the lanes inside the frame (outside lanes read
// pixel (0, 0)).
SPH_AVX2 inline int positions4(const Frame& k, const cv::Point2d* m, __m256d& x, __m256d& y)
{
    const __m256d a = _mm256_loadu_pd(&m[0].x), b = _mm256_loadu_pd(&m[2].x);
    x = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8);
    y = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xD8);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d valid =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, zero, _CMP_GE_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(k.f.cols), _CMP_LT_OQ),
                                    _mm256_cmp_pd(y, _mm256_set1_pd(k.f.rows), _CMP_LT_OQ)));
    x = _mm256_and_pd(x, valid);
    y = _mm256_and_pd(y, valid);
    return _mm256_movemask_pd(valid);
}

SPH_AVX2 inline __m256i wholeAndFraction(__m256d a, __m256d b, __m256& fraction)
{
    const __m128i wa = _mm256_cvttpd_epi32(a), wb = _mm256_cvttpd_epi32(b);
    fraction = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(b, _mm256_cvtepi32_pd(wb))),
                               _mm256_cvtpd_ps(_mm256_sub_pd(a, _mm256_cvtepi32_pd(wa))));
    return _mm256_set_m128i(wb, wa);
}

// Six words from the low eight bytes and the next four of v at d.
SPH_AVX2 inline void storeSixWords(short* d, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    const int last = _mm_extract_epi32(v, 2);
    std::memcpy(d + 4, &last, sizeof last);
}

// A block of eight pixels at m[0..7]: pixels 0, 2, 4, 6 to first + 0, 3, 6, 9 and pixels 1, 3,
// 5, 7 to second + 0, 3, 6, 9; located one block ahead of its sampling as Block16 is.
struct Block8
{
    alignas(32) int at0[8], at1[8];
    __m256 fx, fy;
    int valid, edge;
    BlockPlace place;
};

SPH_AVX2 inline bool locate8(const Frame& k, const BlockPlace& place, Block8& b)
{
    b.place = place;
    const cv::Point2d* m = place.m;
    const int count = place.count;
    const BlockRows rows = place.rows;
    __m256d xa, ya, xb, yb;
    b.valid = positions4(k, m, xa, ya) | positions4(k, m + 4, xb, yb) << 4;
    if (!b.valid)
    {
        std::fill(rows.first, rows.first + 3 * ((count + 1) / 2), short(0));
        std::fill(rows.second, rows.second + 3 * (count / 2), short(0));
        return false;
    }
    const __m256i x0 = wholeAndFraction(xa, xb, b.fx), y0 = wholeAndFraction(ya, yb, b.fy);
    const __m256i y1 =
        _mm256_min_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)), _mm256_set1_epi32(k.f.rows - 1));
    const __m256i step = _mm256_set1_epi32(static_cast<int>(k.f.step));
    const __m256i col = _mm256_add_epi32(x0, _mm256_add_epi32(x0, x0));
    const __m256i o0 = _mm256_add_epi32(_mm256_mullo_epi32(y0, step), col);
    const __m256i o1 = _mm256_add_epi32(_mm256_mullo_epi32(y1, step), col);
    b.edge = b.valid & _mm256_movemask_ps(_mm256_castsi256_ps(
                           _mm256_or_si256(_mm256_cmpeq_epi32(x0, _mm256_set1_epi32(k.f.cols - 1)),
                                           _mm256_cmpgt_epi32(o1, _mm256_set1_epi32(k.lastPairOffset)))));
    const __m256i read = laneMask8(b.valid & ~b.edge);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.at0), _mm256_and_si256(o0, read));
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.at1), _mm256_and_si256(o1, read));
    return true;
}

template <bool Whole> SPH_AVX2 inline void sample8(const Frame& k, const Block8& b)
{
    const auto pairs = [&](const int* at, int p) SPH_AVX2 {
        return _mm256_setr_epi64x(eightBytes(k.f.data + at[p]), eightBytes(k.f.data + at[p + 1]),
                                  eightBytes(k.f.data + at[p + 4]), eightBytes(k.f.data + at[p + 5]));
    };
    const __m256i top[2] = {pairs(b.at0, 0), pairs(b.at0, 2)}, bottom[2] = {pairs(b.at1, 0), pairs(b.at1, 2)};

    // Lanes outside the frame get weights 0, hence samples 0.
    const __m256 inside = _mm256_castsi256_ps(laneMask8(b.valid)), ones = _mm256_set1_ps(1);
    const __m256 fx = b.fx, fy = _mm256_and_ps(b.fy, inside);
    const __m256 gx = _mm256_sub_ps(ones, fx), gy = _mm256_and_ps(_mm256_sub_ps(ones, b.fy), inside);
    const __m256 w[4] = {_mm256_mul_ps(gy, gx), _mm256_mul_ps(gy, fx), _mm256_mul_ps(fy, gx),
                         _mm256_mul_ps(fy, fx)};
    int near = 0;
    const __m256i c0 = channel8<0>(top, bottom, w, near), c1 = channel8<1>(top, bottom, w, near),
                  c2 = channel8<2>(top, bottom, w, near);
    // Per 128-bit lane: channels 0 and 1 of its four pixels in `low`, channel 2 in `high`; each
    // parity's two pixels of the lane as six words.
    const __m256i low = _mm256_packs_epi32(c0, c1), high = _mm256_packs_epi32(c2, c2);
    constexpr char z = char(0x80);
    const __m256i firstWords = _mm256_or_si256(
        _mm256_shuffle_epi8(low, _mm256_setr_epi8(0, 1, 8, 9, z, z, 4, 5, 12, 13, z, z, z, z, z, z, 0, 1, 8,
                                                  9, z, z, 4, 5, 12, 13, z, z, z, z, z, z)),
        _mm256_shuffle_epi8(high, _mm256_setr_epi8(z, z, z, z, 0, 1, z, z, z, z, 4, 5, z, z, z, z, z, z, z, z,
                                                   0, 1, z, z, z, z, 4, 5, z, z, z, z)));
    const __m256i secondWords = _mm256_or_si256(
        _mm256_shuffle_epi8(low, _mm256_setr_epi8(2, 3, 10, 11, z, z, 6, 7, 14, 15, z, z, z, z, z, z, 2, 3,
                                                  10, 11, z, z, 6, 7, 14, 15, z, z, z, z, z, z)),
        _mm256_shuffle_epi8(high, _mm256_setr_epi8(z, z, z, z, 2, 3, z, z, z, z, 6, 7, z, z, z, z, z, z, z, z,
                                                   2, 3, z, z, z, z, 6, 7, z, z, z, z)));
    // The last block of a span, of fewer pixels, goes through a piece (AVX2 has no masked stores of
    // 16-bit words).
    short piece[2][12];
    short* first = Whole ? b.place.rows.first : piece[0];
    short* second = Whole ? b.place.rows.second : piece[1];
    storeSixWords(first, _mm256_castsi256_si128(firstWords));
    storeSixWords(first + 6, _mm256_extracti128_si256(firstWords, 1));
    storeSixWords(second, _mm256_castsi256_si128(secondWords));
    storeSixWords(second + 6, _mm256_extracti128_si256(secondWords, 1));
    if (!Whole)
    {
        std::copy(first, first + 3 * ((b.place.count + 1) / 2), b.place.rows.first);
        std::copy(second, second + 3 * (b.place.count / 2), b.place.rows.second);
    }
    takeAgain(k.f, b.place.m, unsigned(near | b.edge) & ((1u << b.place.count) - 1), b.place.rows.first,
              b.place.rows.second);
}

// Columns [c0, c1) in blocks of Width pixels, each located one block ahead of its sampling (see
// Block16); the last columns, fewer than Width, padded with positions outside the frame. Frames of
// less than eight bytes go pixel by pixel. Inlined into the spans of each instruction set, where
// the block functions inline in turn.
template <int Width, typename Block, bool (*locate)(const Frame&, const BlockPlace&, Block&),
          void (*sample)(const Frame&, const Block&), void (*sampleLast)(const Frame&, const Block&)>
__attribute__((always_inline)) inline void splitInBlocks(const SourceFrame& f, const cv::Point2d* m,
                                                         short* even, short* odd, int c0, int c1)
{
    const Frame k = frameOf(f);
    if (k.lastPairOffset < 0)
    {
        splitThroughPiece<spanToSse2<short>>(f, m, even, odd, c0, c1);
        return;
    }
    Block blocks[2];
    bool located[2] = {false, false};
    int j = c0, n = 0;
    for (; j + Width <= c1; j += Width, ++n)
    {
        // The map 2 KB ahead: its rows stream from memory.
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(m + j) + 128 * sizeof(cv::Point2d);
        for (int line = 0; line < Width / 4; ++line)
            _mm_prefetch(reinterpret_cast<const char*>(ahead + 64 * line), _MM_HINT_T0);
        located[n & 1] = locate(k, {m + j, Width, blockRows(j, even, odd)}, blocks[n & 1]);
        if (n > 0 && located[(n - 1) & 1])
            sample(k, blocks[(n - 1) & 1]);
    }
    if (n > 0 && located[(n - 1) & 1])
        sample(k, blocks[(n - 1) & 1]);
    if (j == c1)
        return;
    cv::Point2d tail[Width];
    std::fill(
        std::copy(m + j, m + c1, tail), tail + Width,
        cv::Point2d(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()));
    if (locate(k, {tail, c1 - j, blockRows(j, even, odd)}, blocks[0]))
        sampleLast(k, blocks[0]);
}

SPH_AVX512BW void splitTo16SAvx512(const SourceFrame& f, const cv::Point2d* m, short* even, short* odd,
                                   int c0, int c1)
{
    splitInBlocks<16, Block16, locate16, sample16, sample16>(f, m, even, odd, c0, c1);
}

SPH_AVX2 void splitTo16SAvx2(const SourceFrame& f, const cv::Point2d* m, short* even, short* odd, int c0,
                             int c1)
{
    splitInBlocks<8, Block8, locate8, sample8<true>, sample8<false>>(f, m, even, odd, c0, c1);
}

#endif

bool supported(ReprojectInstructions set)
{
#if defined(SPH_REPROJECT_X86)
    __builtin_cpu_init(); // may run before the library's own initialisation (static constructors)
#endif
    switch (set)
    {
    case ReprojectInstructions::Sse2:
        return true;
#if defined(SPH_REPROJECT_X86)
    case ReprojectInstructions::Avx2:
        return __builtin_cpu_supports("avx2");
    case ReprojectInstructions::Avx512:
        // Also BW and VL: the fused blend's 16-bit loops, which follow this choice, use them.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
#endif
    default:
        return false;
    }
}

ReprojectInstructions widestSupported()
{
    for (ReprojectInstructions set : {ReprojectInstructions::Avx512, ReprojectInstructions::Avx2})
        if (supported(set))
            return set;
    return ReprojectInstructions::Sse2;
}

std::atomic<ReprojectInstructions>& chosen()
{
    static std::atomic<ReprojectInstructions> set(widestSupported());
    return set;
}

} // namespace

Spans spansFor(const SourceFrame& src)
{
    const ReprojectInstructions set = chosen().load(std::memory_order_relaxed);
    // The vector spans compute byte offsets in 32 bits.
    const bool smallFrame = src.rows > 0 && src.step * size_t(src.rows) < size_t(INT_MAX);
#if defined(SPH_REPROJECT_X86)
    if (smallFrame && set == ReprojectInstructions::Avx512)
        return {spanToAvx512<short>, spanToAvx512<uchar>, spanAccumulateAvx512, splitTo16SAvx512};
    if (smallFrame && set == ReprojectInstructions::Avx2)
        return {spanToAvx2<short>, spanToAvx2<uchar>, spanAccumulateAvx2, splitTo16SAvx2};
#else
    (void)set;
    (void)smallFrame;
#endif
    return {spanToSse2<short>, spanToSse2<uchar>, spanAccumulateSse2, splitThroughPiece<spanToSse2<short>>};
}

} // namespace reproject_spans

bool reprojectInstructionsSupported(ReprojectInstructions set)
{
    return reproject_spans::supported(set);
}

ReprojectInstructions reprojectInstructions()
{
    return reproject_spans::chosen().load();
}

bool setReprojectInstructions(ReprojectInstructions set)
{
    if (!reproject_spans::supported(set))
        return false;
    reproject_spans::chosen().store(set);
    return true;
}
