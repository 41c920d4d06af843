#include "FusedMultibandBlend.h"

#include "FusedLevelKernels.h"
#include "FusedReduceKernels.h"
#include "Pyramid.h"
#include "ZAssert.h"
#include "ZReproject.h"

#include <algorithm>

namespace
{

// Per thread: one source row with its pixels split by parity, and the ring of horizontally
// reduced rows. Sized by the first frame and kept, so later frames allocate nothing. A task holds
// it only while it runs and starts no parallel work inside, so no other task of the thread can
// take it meanwhile.
struct RowScratch
{
    std::vector<short> even, odd;
    std::vector<ushort> ring;
};
thread_local RowScratch rowScratch;

// Rows of level 1 per task of a reduction: every task reduces the two source rows above its first
// row and the one below its last again, so longer stripes waste less.
const int kStripeRows = 64;

// The rows of the next level, of coarseRows rows, whose source rows (2Y - 2 .. 2Y + 2 reflected at
// the edges, so from max(2Y - 2, 0) to min(2Y + 2, rows - 1)) all lie in rows `made` of a level of
// `rows` rows.
cv::Range innerRows(const cv::Range& made, int rows, int coarseRows)
{
    const int first = made.start == 0 ? 0 : std::min((made.start + 3) / 2, coarseRows);
    const int end = made.end == rows ? coarseRows
                    : made.end < 3   ? 0
                                     : std::min((made.end - 3) / 2 + 1, coarseRows);
    return cv::Range(first, std::max(first, end));
}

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
// samples, in stripes of rows on OpenCV's threads, one camera per task. A task goes on down the
// levels with the rows that its own rows of the level above make, while those are in cache; then
// the rows between the stripes' rows are made. Without levels only the samples are made.
void FusedMultibandBlend::buildLevels(const std::vector<cv::Mat>& frames)
{
    const zblend::PreparedState& s = geometry->blendState;
    const int numImages = s.numImages, numLevels = s.numLevels;
    // Without levels the stripes count pairs of panorama rows.
    const cv::Size size = numLevels >= 1 ? s.levelSizes[1] : cv::Size(s.cols, (s.rows + 1) / 2);
    const int stripes = std::max(1, size.height / kStripeRows);
    const auto stripeRows = [&](int stripe, int level) {
        cv::Range rows(size.height * stripe / stripes, size.height * (stripe + 1) / stripes);
        for (int k = 2; k <= level; ++k)
            rows = innerRows(rows, s.levelSizes[k - 1].height, s.levelSizes[k].height);
        return rows;
    };
    // Every pixel of a level is reduced from four source pixels.
    forRange(numImages * stripes, 4.0 * numImages * size.area(), [&](const cv::Range& range) {
        for (int t = range.start; t < range.end; ++t)
        {
            const int camera = t % numImages, stripe = t / numImages;
            for (int k = 1; k <= std::max(numLevels, 1); ++k)
            {
                const cv::Range rows = stripeRows(stripe, k);
                if (rows.empty())
                    break;
                reduceStripe(frames[camera], camera, k, rows.start, rows.end);
            }
        }
    });
    // The rows between the stripes' rows (gap g lies between those of stripes g - 1 and g), level
    // by level, a camera per task: they read only the camera's own level above.
    if (numLevels < 2)
        return;
    cv::parallel_for_(cv::Range(0, numImages), [&](const cv::Range& range) {
        for (int camera = range.start; camera < range.end; ++camera)
            for (int k = 2; k <= numLevels; ++k)
                for (int g = 0; g <= stripes; ++g)
                {
                    const cv::Range rows(g == 0 ? 0 : stripeRows(g - 1, k).end,
                                         g == stripes ? s.levelSizes[k].height : stripeRows(g, k).start);
                    if (!rows.empty())
                        reduceStripe(frames[camera], camera, k, rows.start, rows.end);
                }
    });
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

    const fused_reduce::RowKernels& kernels = fused_reduce::rowKernels(reprojectInstructions());
    RowScratch& scratch = rowScratch;
    // Room for the panorama's own row (a source row of level 1, or the whole row without levels).
    const size_t halfRow = 3 * size_t((s.cols + 1) / 2 + 2);
    scratch.even.resize(halfRow);
    scratch.odd.resize(halfRow);
    scratch.ring.resize(5 * stride);
    short* even = scratch.even.data();
    short* odd = scratch.odd.data();
    ushort* slotData[5];
    // Per slot the values that may not be 0, [lo, hi); at first the slots hold anything.
    cv::Range slotValues[5];
    for (int k = 0; k < 5; ++k)
    {
        slotData[k] = scratch.ring.data() + k * stride;
        slotValues[k] = cv::Range(0, n);
    }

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
            // An odd first pixel, the pairs 2m, 2m + 1, an even last pixel; samples are 0 .. 255.
            const short* e = even + 3; // pixel 2m at e + 3m, pixel 2m + 1 at d + 3m
            const short* d = odd + 3;
            const auto one = [o](int x, const short* p) {
                uchar* to = o + 3 * x;
                to[0] = static_cast<uchar>(p[0]), to[1] = static_cast<uchar>(p[1]), to[2] = static_cast<uchar>(p[2]);
            };
            int x = run.start;
            if (x & 1)
                one(x, d + 3 * (x / 2)), ++x;
            const int pairs = (run.end - x) / 2;
            kernels.joinPairsTo8U(e + 3 * (x / 2), d + 3 * (x / 2), o + 3 * x, pairs);
            x += 2 * pairs;
            if (x < run.end)
                one(x, e + 3 * (x / 2));
        }
    };
    // Source row y's pixels outside [first, end) are 0: at level 1 outside its coverage runs, above
    // outside the runs of its level's alpha (the rows are 0 where the alpha is).
    const auto nonzeroPixels = [&](int y) {
        const CoverageRuns& runs = level == 1 ? coverage : alphaRuns[camera][level - 1].empty;
        const int k0 = runs.rowStart[y], k1 = runs.rowStart[y + 1];
        if (level == 1)
            return k0 == k1 ? cv::Range(0, 0) : cv::Range(runs.runs[k0][0], runs.runs[k1 - 1][1]);
        const int first = k0 < k1 && runs.runs[k0][0] == 0 ? runs.runs[k0][1] : 0;
        const int end = k0 < k1 && runs.runs[k1 - 1][1] == cols ? runs.runs[k1 - 1][0] : cols;
        return first < end ? cv::Range(first, end) : cv::Range(0, 0);
    };
    // Source row `virtualRow` (reflected at the top and bottom) into ring slot (virtualRow + 2) % 5:
    // the reduced pixels X whose source pixels 2X - 2 .. 2X + 2 reach the row's nonzero pixels, the
    // whole row when those lie near an edge (the columns wrap around); the others are 0.
    const auto sourceRow = [&](int virtualRow) {
        const int y = cv::borderInterpolate(virtualRow, rows, cv::BORDER_REFLECT_101);
        const cv::Range pixels = nonzeroPixels(y);
        bool present = !pixels.empty();
        const bool whole = pixels.start < 4 || pixels.end > cols - 4;
        const int reachStart = (pixels.start - 1) / 2, reachEnd = std::min(W, (pixels.end + 1) / 2 + 1);
        const cv::Range reduced = whole ? cv::Range(0, W) : cv::Range(reachStart, reachEnd);
        if (level == 1)
        {
            present = reprojectRunsRowTo16S(frame, map, coverage, y, even + 3, odd + 3); // false without runs
            if (virtualRow >= 2 * firstRow && virtualRow < 2 * endRow && virtualRow < rows)
                keepOwnerSamples(y, present);
        }
        else if (present)
        {
            // Pixel pairs from that of the first pixel read, 2 reduced.start - 2, to that of the last.
            const short* row = gaussians[camera][level - 1].ptr<short>(y);
            const int m0 = whole ? 0 : reduced.start - 1;
            const int m1 = whole ? cols / 2 : std::min(reduced.end + 1, cols / 2);
            kernels.splitPairs(row + 6 * m0, even + 3 * (m0 + 1), odd + 3 * (m0 + 1), m1 - m0);
            if (cols & 1)
                std::copy(row + 3 * (cols - 1), row + 3 * cols, pixelAt(cols - 1));
            // The same pixels of the next row down, asked for while this one is reduced.
            if (y + 1 < rows)
            {
                const short* next = gaussians[camera][level - 1].ptr<short>(y + 1);
                for (int i = 6 * m0; i < 6 * m1; i += 32) // 64-byte lines
                    __builtin_prefetch(next + i);
            }
        }
        if (!withLevels)
            return;
        const int slot = (virtualRow + 2) % 5;
        ushort* t = slotData[slot];
        // The values the slot held and this row does not make become 0.
        const cv::Range before = slotValues[slot];
        const cv::Range after = present ? cv::Range(3 * reduced.start, 3 * reduced.end) : cv::Range(0, 0);
        const auto inBefore = [&](int i) { return std::max(before.start, std::min(before.end, i)); };
        std::fill(t + before.start, t + inBefore(after.start), ushort(0));
        std::fill(t + inBefore(after.end), t + before.end, ushort(0));
        slotValues[slot] = after;
        if (!present)
            return;
        if (whole)
        {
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
        }
        kernels.reduceRow(even + after.start, odd + after.start, t + after.start, after.size());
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
    const AlphaRuns& runs = alphaRuns[camera][level];
    for (int Y = firstRow; Y < endRow; ++Y)
    {
        // The partial alpha of the row, read after its source rows are made: fetched meanwhile.
        const int* a = alpha.ptr<int>(Y);
        for (int k = runs.partial.rowStart[Y]; k < runs.partial.rowStart[Y + 1]; ++k)
            for (int x = runs.partial.runs[k][0]; x < runs.partial.runs[k][1]; x += 16)
                __builtin_prefetch(a + x);
        while (computed < 2 * Y + 2)
            sourceRow(++computed);
        short* d = dst.ptr<short>(Y);
        const int slots[5] = {(2 * Y) % 5, (2 * Y + 1) % 5, (2 * Y + 2) % 5, (2 * Y + 3) % 5, (2 * Y + 4) % 5};
        if (slotValues[slots[0]].empty() && slotValues[slots[1]].empty() && slotValues[slots[2]].empty() &&
            slotValues[slots[3]].empty() && slotValues[slots[4]].empty())
        {
            std::fill(d, d + n, short(0));
            continue;
        }
        const ushort* const r[5] = {slotData[slots[0]], slotData[slots[1]], slotData[slots[2]], slotData[slots[3]],
                                    slotData[slots[4]]};
        // Pixels without alpha are 0; the others as if their alpha was full, then those whose
        // alpha is partial the sum times 255 divided by alpha.
        const auto fullAlpha = [&](int x0, int x1) {
            if (x1 <= x0)
                return;
            const ushort* const part[5] = {r[0] + 3 * x0, r[1] + 3 * x0, r[2] + 3 * x0, r[3] + 3 * x0, r[4] + 3 * x0};
            kernels.reduceColumnsFullAlpha(part, d + 3 * x0, 3 * (x1 - x0));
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
        for (int k = runs.partial.rowStart[Y]; k < runs.partial.rowStart[Y + 1]; ++k)
            kernels.reduceColumnsPartialAlpha(r, a, d, runs.partial.runs[k][0], runs.partial.runs[k][1]);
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
