#include "ReprojectSpans.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define SPH_REPROJECT_X86 1
#define SPH_AVX2 __attribute__((target("avx2")))
#define SPH_AVX512 __attribute__((target("avx512f,avx512dq,avx2")))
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

void splitTo16S(SpanTo<short> span, const SourceFrame& src, const cv::Point2d* map, short* even, short* odd,
                int c0, int c1)
{
    // In chunks through a row piece that stays in the first-level cache.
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

Spans spansFor(const SourceFrame& src)
{
    const ReprojectInstructions set = chosen().load(std::memory_order_relaxed);
    // The vector spans compute byte offsets in 32 bits.
    const bool smallFrame = src.rows > 0 && src.step * size_t(src.rows) < size_t(INT_MAX);
#if defined(SPH_REPROJECT_X86)
    if (smallFrame && set == ReprojectInstructions::Avx512)
        return {spanToAvx512<short>, spanToAvx512<uchar>, spanAccumulateAvx512};
    if (smallFrame && set == ReprojectInstructions::Avx2)
        return {spanToAvx2<short>, spanToAvx2<uchar>, spanAccumulateAvx2};
#else
    (void)set;
    (void)smallFrame;
#endif
    return {spanToSse2<short>, spanToSse2<uchar>, spanAccumulateSse2};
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
