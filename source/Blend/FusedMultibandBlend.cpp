#include "FusedMultibandBlend.h"

#include "FusedLevelKernels.h"
#include "Pyramid.h"
#include "ZAssert.h"
#include "ZReproject.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

// The reduction of reprojected rows, whose samples are 0 .. 255: a row reduced horizontally holds
// at most 16 x 255 and five of them reduced vertically at most 256 x 255, so both fit unsigned
// 16-bit lanes, eight to an SSE2 register.

// t[i] = e[i] + 4 o[i] + 6 e[i + 3] + 4 o[i + 3] + e[i + 6] for i < n: the 1 4 6 4 1 reduction of
// the row whose even pixels (from -2 on) are e and odd pixels (from -1 on) o, three channels each.
inline void reduceRow(const short* e, const short* o, ushort* t, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const auto load = [](const short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; i + 8 <= n; i += 8)
    {
        const __m128i centre = load(e + i + 3);
        const __m128i outer = _mm_add_epi16(load(e + i), load(e + i + 6));
        const __m128i inner = _mm_slli_epi16(_mm_add_epi16(load(o + i), load(o + i + 3)), 2);
        const __m128i six = _mm_add_epi16(_mm_slli_epi16(centre, 2), _mm_slli_epi16(centre, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_add_epi16(_mm_add_epi16(outer, inner), six));
    }
#endif
    for (; i < n; ++i)
        t[i] = static_cast<ushort>(e[i] + 4 * (o[i] + o[i + 3]) + 6 * e[i + 3] + e[i + 6]);
}

// The vertical 1 4 6 4 1 sum of five reduced rows at i.
inline int columnSum(const ushort* const r[5], int i)
{
    return r[0][i] + r[4][i] + 4 * (r[1][i] + r[3][i]) + 6 * r[2][i];
}

// calcDstImage for pixels whose alpha is full, of the vertical sums of five reduced rows: the sum
// times 255 divided by 2^16, truncated (the sum is not negative), which is the high half of the
// 16 x 16-bit product.
inline void reduceColumnsFullAlpha(const ushort* const r[5], short* d, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const auto load = [](const ushort* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i scale = _mm_set1_epi16(255);
    for (; i + 8 <= n; i += 8)
    {
        const __m128i centre = load(r[2] + i);
        const __m128i outer = _mm_add_epi16(load(r[0] + i), load(r[4] + i));
        const __m128i inner = _mm_slli_epi16(_mm_add_epi16(load(r[1] + i), load(r[3] + i)), 2);
        const __m128i six = _mm_add_epi16(_mm_slli_epi16(centre, 2), _mm_slli_epi16(centre, 1));
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(outer, inner), six);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_mulhi_epu16(sum, scale));
    }
#endif
    for (; i < n; ++i)
        d[i] = static_cast<short>((columnSum(r, i) * 255) >> 16);
}

// Per thread: one source row with its pixels split by parity, and the ring of horizontally
// reduced rows. Sized by the first frame and kept, so later frames allocate nothing. A task holds it only while it runs and
// starts no parallel work inside, so no other task of the thread can take it meanwhile.
struct RowScratch
{
    std::vector<short> even, odd;
    std::vector<ushort> ring;
};
thread_local RowScratch rowScratch;

// Rows per task of a reduction: every task reduces the two source rows above its first row and
// the one below its last again, so longer stripes waste less.
const int kStripeRows = 64;

// body(range) over [0, count) on OpenCV's threads, or on the caller's thread when the work, about
// `pixels` pixels, is too small to be worth handing out.
template <typename Body> void forRange(int count, double pixels, const Body& body)
{
    if (pixels < 65536)
        body(cv::Range(0, count));
    else
        cv::parallel_for_(cv::Range(0, count), body);
}

} // namespace

bool FusedMultibandBlend::prepare(const std::shared_ptr<const RenderGeometry>& geometry_)
{
    clear();
    if (!geometry_ || geometry_->blendState.numImages <= 0)
        return false;
    const zblend::PreparedState& s = geometry_->blendState;
    const int numLevels = s.numLevels;
    ownerSamples.create(s.rows, s.cols, CV_8UC3);
    gaussians.assign(s.numImages, std::vector<cv::Mat>(numLevels + 1));
    weightRuns.assign(s.numImages, std::vector<CoverageRuns>(numLevels + 1));
    alphaRuns.assign(s.numImages, std::vector<AlphaRuns>(numLevels + 1));
    if (numLevels >= 1)
    {
        for (int i = 0; i < s.numImages; ++i)
        {
            for (int k = 1; k <= numLevels; ++k)
            {
                gaussians[i][k].create(s.levelSizes[k], CV_16SC3);
                getCoverageRuns(s.weightPyramids[i][k] != 0, weightRuns[i][k]);
                const cv::Mat& alpha = s.alphaPyramids[i][k];
                getCoverageRuns(alpha == 0, alphaRuns[i][k].empty);
                getCoverageRuns((alpha != 0) & (alpha != 65536), alphaRuns[i][k].partial);
            }
        }
        for (int k = 1; k <= numLevels; ++k)
            result.emplace_back(s.levelSizes[k], CV_32SC3);
    }
    geometry = geometry_;
    return true;
}

void FusedMultibandBlend::clear()
{
    geometry.reset();
    ownerSamples.release();
    gaussians.clear();
    weightRuns.clear();
    alphaRuns.clear();
    result.clear();
}

// Levels 1 .. numLevels of every camera, level 1 straight from the frames with the owners'
// samples, level by level in stripes of rows on OpenCV's threads, one camera per task. Without
// levels only the samples are made.
void FusedMultibandBlend::buildLevels(const std::vector<cv::Mat>& frames)
{
    const zblend::PreparedState& s = geometry->blendState;
    const int numImages = s.numImages;
    for (int k = 1; k <= std::max(s.numLevels, 1); ++k)
    {
        // Without levels the stripes count pairs of panorama rows.
        const cv::Size size = s.numLevels >= 1 ? s.levelSizes[k] : cv::Size(s.cols, (s.rows + 1) / 2);
        const int levelRows = size.height;
        const int stripes = std::max(1, levelRows / kStripeRows);
        // Every pixel of the level is reduced from four source pixels.
        forRange(numImages * stripes, 4.0 * numImages * size.area(), [&](const cv::Range& range) {
            for (int t = range.start; t < range.end; ++t)
            {
                const int camera = t % numImages, stripe = t / numImages;
                reduceStripe(frames[camera], camera, k, levelRows * stripe / stripes,
                             levelRows * (stripe + 1) / stripes);
            }
        });
    }
}

// Rows [firstRow, endRow) of the camera's Gaussian level `level`, as pyramidDownTo32S and
// calcDstImage make them from the level above; for level 1 from the camera's reprojected image,
// whose source rows 2 firstRow .. 2 endRow - 1 also give the owner samples the camera owns. A
// source row has its pixels split by parity (reprojected so for level 1) into even[m + 1] =
// pixel 2m and odd[m + 1] = pixel 2m + 1 (m from -1, the columns beyond the edges wrapped
// around), so that the horizontal reduction 1 4 6 4 1 reads both at unit stride; five
// reduced rows take turns in the ring. Every level holds 0 .. 255 (a reduction weighs only pixels
// inside the camera's mask, whose alpha divides them out), so 16-bit lanes hold the sums.
void FusedMultibandBlend::reduceStripe(const cv::Mat& frame, int camera, int level, int firstRow, int endRow)
{
    const zblend::PreparedState& s = geometry->blendState;
    const cv::Mat& map = geometry->maps[camera];
    const CoverageRuns& coverage = geometry->coverage[camera];
    const SeamOwnerRuns& owners = geometry->owners;
    const bool withLevels = s.numLevels >= 1;
    const cv::Size sourceSize = withLevels ? s.levelSizes[level - 1] : cv::Size(s.cols, s.rows);
    const int rows = sourceSize.height, cols = sourceSize.width;
    const int W = withLevels ? s.levelSizes[level].width : 0;
    const int n = 3 * W;
    const size_t stride = (size_t(n) + 15) & ~size_t(15);

    RowScratch& scratch = rowScratch;
    // Room for the panorama's own row (a source row of level 1, or the whole row without levels).
    const size_t halfRow = 3 * size_t((s.cols + 1) / 2 + 2);
    scratch.even.resize(halfRow);
    scratch.odd.resize(halfRow);
    scratch.ring.resize(5 * stride);
    short* even = scratch.even.data();
    short* odd = scratch.odd.data();
    bool slotZero[5] = {false, false, false, false, false};
    ushort* slotData[5];
    for (int k = 0; k < 5; ++k)
        slotData[k] = scratch.ring.data() + k * stride;

    // Pixel q (0 <= q < cols) of the split source row.
    const auto pixelAt = [even, odd](int q) { return (q & 1 ? odd : even) + 3 * (q / 2 + 1); };
    // Level 1: the owner samples of source row y that the camera owns.
    const auto keepOwnerSamples = [&](int y, bool present) {
        uchar* o = ownerSamples.ptr<uchar>(y);
        for (int k = owners.rowStart[y]; k < owners.rowStart[y + 1]; ++k)
        {
            const SeamOwnerRuns::Run& run = owners.runs[k];
            if (run.camera != camera)
                continue;
            if (!present)
            {
                std::fill(o + 3 * run.start, o + 3 * run.end, uchar(0));
                continue;
            }
            // Pixel by pixel, both of a pair from one m; samples are 0 .. 255.
            const short* e = even + 3; // pixel 2m at e + 3m, pixel 2m + 1 at d + 3m
            const short* d = odd + 3;
            const auto one = [o](int x, const short* p) {
                uchar* to = o + 3 * x;
                to[0] = static_cast<uchar>(p[0]), to[1] = static_cast<uchar>(p[1]), to[2] = static_cast<uchar>(p[2]);
            };
            int x = run.start;
            if (x & 1)
                one(x, d + 3 * (x / 2)), ++x;
            for (; x + 1 < run.end; x += 2)
            {
                const int m = x / 2;
                uchar* to = o + 3 * x;
                for (int c = 0; c < 3; ++c)
                {
                    to[c] = static_cast<uchar>(e[3 * m + c]);
                    to[c + 3] = static_cast<uchar>(d[3 * m + c]);
                }
            }
            if (x < run.end)
                one(x, e + 3 * (x / 2));
        }
    };
    // Levels 2 and up: source row y of the level above split by parity.
    const auto splitRow = [&](const short* row) {
        const int inner = cols / 2; // pixel pairs 2m, 2m + 1 inside the row
        // Four values at a time: the fourth is overwritten by the next pixel (or an edge pixel
        // below); the last pair stops at the row's end.
        short* const e = even; // locals: the stores could alias the captured pointers
        short* const o = odd;
        for (int m = 0; m < inner - 1; ++m)
        {
            const short* p = row + 6 * m;
            std::memcpy(e + 3 * (m + 1), p, 4 * sizeof(short));
            std::memcpy(o + 3 * (m + 1), p + 3, 4 * sizeof(short));
        }
        for (int q = std::max(2 * inner - 2, 0); q < cols; ++q)
            std::copy(row + 3 * q, row + 3 * q + 3, pixelAt(q));
    };
    // Source row `virtualRow` (reflected at the top and bottom) into ring slot (virtualRow + 2) % 5.
    const auto sourceRow = [&](int virtualRow) {
        const int y = cv::borderInterpolate(virtualRow, rows, cv::BORDER_REFLECT_101);
        bool present = true;
        if (level == 1)
        {
            present = reprojectRunsRowTo16S(frame, map, coverage, y, even + 3, odd + 3);
            if (virtualRow >= 2 * firstRow && virtualRow < 2 * endRow && virtualRow < rows)
                keepOwnerSamples(y, present);
        }
        else
        {
            splitRow(gaussians[camera][level - 1].ptr<short>(y));
        }
        if (!withLevels)
            return;
        const int slot = (virtualRow + 2) % 5;
        ushort* t = slotData[slot];
        if (!present)
        {
            if (!slotZero[slot])
                std::fill(t, t + n, ushort(0));
            slotZero[slot] = true;
            return;
        }
        slotZero[slot] = false;
        // The columns beyond the edges: even m = -1 and 2m >= cols, odd m = -1 and 2m + 1 >= cols.
        const auto wrapped = [&](short* to, int pixel) {
            const short* p = pixelAt(cv::borderInterpolate(pixel, cols, cv::BORDER_WRAP));
            std::copy(p, p + 3, to);
        };
        wrapped(even, -2);
        wrapped(odd, -1);
        for (int m = (cols + 1) / 2; m <= W; ++m)
            wrapped(even + 3 * (m + 1), 2 * m);
        for (int m = cols / 2; m < W; ++m)
            wrapped(odd + 3 * (m + 1), 2 * m + 1);
        reduceRow(even, odd, t, n);
    };

    if (!withLevels)
    {
        for (int y = 2 * firstRow; y < std::min(2 * endRow, rows); ++y)
            sourceRow(y);
        return;
    }
    const cv::Mat& alpha = s.alphaPyramids[camera][level];
    cv::Mat& dst = gaussians[camera][level];
    int computed = 2 * firstRow - 3; // last virtual source row in the ring
    for (int Y = firstRow; Y < endRow; ++Y)
    {
        while (computed < 2 * Y + 2)
            sourceRow(++computed);
        short* d = dst.ptr<short>(Y);
        const int slots[5] = {(2 * Y) % 5, (2 * Y + 1) % 5, (2 * Y + 2) % 5, (2 * Y + 3) % 5, (2 * Y + 4) % 5};
        if (slotZero[slots[0]] && slotZero[slots[1]] && slotZero[slots[2]] && slotZero[slots[3]] &&
            slotZero[slots[4]])
        {
            std::fill(d, d + n, short(0));
            continue;
        }
        const ushort* const r[5] = {slotData[slots[0]], slotData[slots[1]], slotData[slots[2]], slotData[slots[3]],
                                    slotData[slots[4]]};
        // Pixels without alpha are 0; the others as if their alpha was full, then those whose
        // alpha is partial the sum times 255 divided by alpha.
        const AlphaRuns& runs = alphaRuns[camera][level];
        const auto fullAlpha = [&](int x0, int x1) {
            if (x1 <= x0)
                return;
            const ushort* const part[5] = {r[0] + 3 * x0, r[1] + 3 * x0, r[2] + 3 * x0, r[3] + 3 * x0, r[4] + 3 * x0};
            reduceColumnsFullAlpha(part, d + 3 * x0, 3 * (x1 - x0));
        };
        int done = 0;
        for (int k = runs.empty.rowStart[Y]; k < runs.empty.rowStart[Y + 1]; ++k)
        {
            const cv::Vec2i run = runs.empty.runs[k];
            fullAlpha(done, run[0]);
            std::fill(d + 3 * run[0], d + 3 * run[1], short(0));
            done = run[1];
        }
        fullAlpha(done, W);
        const int* a = alpha.ptr<int>(Y);
        for (int k = runs.partial.rowStart[Y]; k < runs.partial.rowStart[Y + 1]; ++k)
            for (int i = 3 * runs.partial.runs[k][0]; i < 3 * runs.partial.runs[k][1]; ++i)
                d[i] = cv::saturate_cast<short>(int64_t(columnSum(r, i)) * 255 / a[i / 3]);
    }
}

// Level `level` of the result pyramid in one pass over its rows: per camera, inside the runs of
// its nonzero weights, its Laplacian value (its Gaussian level minus the expansion of the next,
// saturated to 16 bits; the top level has no next) times its weight, summed in 32 bits and
// divided by the weight sum (by 256 under full coverage), as pyramidUp, accumulateLaplacian (or
// accumulate) of every camera into a cleared level and normalize give it; then collapsed, the
// expansion of the collapsed level above added, as collapsePyramid does it. So the levels are
// made from the top down.
void FusedMultibandBlend::blendLevel(int level)
{
    const zblend::PreparedState& s = geometry->blendState;
    const bool top = level == s.numLevels;
    const cv::Size size = s.levelSizes[level];
    forRange(size.height, double(size.area()) * s.numImages, [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y)
        {
            int* d = result[level - 1].ptr<int>(y);
            std::fill(d, d + 3 * size.width, 0);
            for (int i = 0; i < s.numImages; ++i)
            {
                const CoverageRuns& runs = weightRuns[i][level];
                const short* g = gaussians[i][level].ptr<short>(y);
                const short* w = s.weightPyramids[i][level].ptr<short>(y);
                if (top)
                {
                    for (int k = runs.rowStart[y]; k < runs.rowStart[y + 1]; ++k)
                        fused_level::addWeightedTop(g, w, d, runs.runs[k][0], runs.runs[k][1]);
                    continue;
                }
                const auto next = fused_level::coarseRows<short>(gaussians[i][level + 1], y);
                for (int k = runs.rowStart[y]; k < runs.rowStart[y + 1]; ++k)
                    fused_level::addWeighted(next, g, w, d, runs.runs[k][0], runs.runs[k][1]);
            }
            const int* weightSum = s.fullCoverage ? nullptr : s.weightSumPyramid[level].ptr<int>(y);
            if (top)
            {
                fused_level::normaliseAndCollapse(d, weightSum, nullptr, size.width);
                continue;
            }
            const auto collapsed = fused_level::coarseRows<int>(result[level], y);
            fused_level::normaliseAndCollapse(d, weightSum, &collapsed, size.width);
        }
    });
}

void FusedMultibandBlend::render(const std::vector<cv::Mat>& frames, cv::Mat& out)
{
    const char* func = "FusedMultibandBlend::render";
    Z_ASSERT_TEXT(geometry != nullptr, "prepared", func);
    const zblend::PreparedState& s = geometry->blendState;
    Z_ASSERT_TEXT(int(frames.size()) == s.numImages, "frames.size() == numImages", func);
    for (int i = 0; i < s.numImages; ++i)
    {
        const cv::Mat& map = geometry->maps[i];
        Z_ASSERT(frames[i].data && frames[i].type() == CV_8UC3 && map.type() == CV_64FC2 && map.rows == s.rows &&
                     map.cols == s.cols && int(geometry->coverage[i].rowStart.size()) == s.rows + 1,
                 func);
    }
    buildLevels(frames);
    if (s.numLevels >= 1)
    {
        for (int k = s.numLevels; k >= 1; --k)
            blendLevel(k);
    }
    blendLevel0(out);
}

// Per pixel of the panorama: its owner's sample minus the expansion of the owner's level 1
// (saturated to 16 bits: the owner's Laplacian level 0, which the blend's weights pass unchanged),
// plus the expansion of the collapsed level 1, saturated to 8 bits.
void FusedMultibandBlend::blendLevel0(cv::Mat& out) const
{
    const zblend::PreparedState& s = geometry->blendState;
    const SeamOwnerRuns& owners = geometry->owners;
    const bool withLevels = s.numLevels >= 1;
    const int cols = s.cols;
    out.create(s.rows, cols, CV_8UC3);
    cv::parallel_for_(cv::Range(0, s.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y)
        {
            uchar* d = out.ptr<uchar>(y);
            const uchar* g = ownerSamples.ptr<uchar>(y);
            int done = 0; // the pixels before the next run are uncovered
            for (int k = owners.rowStart[y]; k < owners.rowStart[y + 1]; ++k)
            {
                const SeamOwnerRuns::Run& run = owners.runs[k];
                std::fill(d + 3 * done, d + 3 * run.start, uchar(0));
                done = run.end;
                if (!withLevels)
                {
                    std::copy(g + 3 * run.start, g + 3 * run.end, d + 3 * run.start);
                    continue;
                }
                fused_level::addBands(fused_level::coarseRows<short>(gaussians[run.camera][1], y),
                                      fused_level::coarseRows<int>(result[0], y), g, d, run.start, run.end);
            }
            std::fill(d + 3 * done, d + 3 * cols, uchar(0));
        }
    });
}
