#include "FusedMultibandBlend.h"

#include "Pyramid.h"
#include "ZAssert.h"

#include <algorithm>

namespace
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

// The rows of the coarse level and their weights for row y of the expansion: 1 6 1 about y / 2
// for an even row, 4 4 after (y - 1) / 2 for an odd one.
struct VerticalTaps
{
    int row[3];
    int weight[3];
    int count;
};
VerticalTaps verticalTaps(int y, int rows)
{
    const int s = y / 2;
    if (y % 2 == 0)
        return {{rowOf(s - 1, rows), s, rowOf(s + 1, rows)}, {1, 6, 1}, 3};
    return {{s, rowOf(s + 1, rows), 0}, {4, 4, 0}, 2};
}

// Column sums of the vertical taps for the coarse columns first .. last (unwrapped indexes), three
// channels each, into sums[(column - first) * 3 + channel]. WT is the sum type of the expansion
// of T (int for 16-bit levels, unsigned for 32-bit ones).
template <typename T, typename WT>
void sumColumns(const cv::Mat& level, const VerticalTaps& taps, int first, int last, WT* sums)
{
    const T* rows[3];
    for (int t = 0; t < taps.count; ++t)
        rows[t] = level.ptr<T>(taps.row[t]);
    for (int u = first; u <= last; ++u)
    {
        const int c = 3 * columnOf(u, level.cols);
        WT* o = sums + 3 * (u - first);
        for (int k = 0; k < 3; ++k)
        {
            WT sum = 0;
            for (int t = 0; t < taps.count; ++t)
                sum += WT(taps.weight[t]) * WT(rows[t][c + k]);
            o[k] = sum;
        }
    }
}

// Sum of the expansion at column x of the finer level from column sums that start at coarse
// column first: 1 6 1 about x / 2 for an even column, 4 4 after (x - 1) / 2 for an odd one.
template <typename WT> inline WT horizontalSum(const WT* sums, int first, int x, int k)
{
    const WT* p = sums + 3 * (x / 2 - first) + k;
    if (x % 2 == 0)
        return p[-3] + WT(6) * p[0] + p[3];
    return WT(4) * (p[0] + p[3]);
}

} // namespace

bool FusedMultibandBlend::prepare(const std::shared_ptr<const RenderGeometry>& geometry_)
{
    clear();
    if (!geometry_ || geometry_->blendState.numImages <= 0)
        return false;
    const zblend::PreparedState& s = geometry_->blendState;
    const int numLevels = s.numLevels;
    levelOne.resize(s.numImages);
    gaussian.assign(numLevels + 1, cv::Mat());
    reduced.assign(numLevels + 1, cv::Mat());
    expanded.assign(numLevels + 1, cv::Mat());
    if (numLevels >= 1)
    {
        for (cv::Mat& level : levelOne)
            level.create(s.levelSizes[1], CV_16SC3);
        for (int k = 2; k <= numLevels; ++k)
            gaussian[k].create(s.levelSizes[k], CV_16SC3);
        // Reductions (CV_32SC3) and expansions (CV_16SC3) of levels 1 and up take turns in one
        // buffer of level 1: a level's reduction is consumed before any expansion is made.
        cv::Mat buffer(s.levelSizes[1], CV_32SC3);
        reduced[0] = buffer;
        for (int k = 1; k <= numLevels; ++k)
            reduced[k] = cv::Mat(s.levelSizes[k], CV_32SC3, buffer.data);
        for (int k = 1; k < numLevels; ++k)
            expanded[k] = cv::Mat(s.levelSizes[k], CV_16SC3, buffer.data);
        const std::vector<cv::Size> upper(s.levelSizes.begin() + 1, s.levelSizes.end());
        createResultPyramid(upper, result, collapseViews);
    }
    geometry = geometry_;
    return true;
}

void FusedMultibandBlend::clear()
{
    geometry.reset();
    levelOne.clear();
    gaussian.clear();
    reduced.clear();
    expanded.clear();
    result.clear();
    collapseViews.clear();
}

// Gaussian levels 1 .. numLevels of one camera's image; every Laplacian level from 1 on added
// into the result pyramid with the camera's weights.
void FusedMultibandBlend::buildAndAccumulate(const cv::Mat& image, int camera)
{
    const zblend::PreparedState& s = geometry->blendState;
    const int numLevels = s.numLevels;
    const std::vector<cv::Mat>& alphas = s.alphaPyramids[camera];
    const std::vector<cv::Mat>& weights = s.weightPyramids[camera];
    const auto level = [&](int k) -> cv::Mat& { return k == 1 ? levelOne[camera] : gaussian[k]; };
    const cv::Mat* finer = &image;
    for (int k = 1; k <= numLevels; ++k)
    {
        pyramidDownTo32S(*finer, reduced[k]);
        calcDstImage(reduced[k], alphas[k], level(k));
        finer = &level(k);
    }
    for (int k = 1; k < numLevels; ++k)
    {
        pyramidUp(level(k + 1), expanded[k], s.levelSizes[k], cv::BORDER_WRAP);
        accumulateLaplacian(level(k), expanded[k], weights[k], result[k - 1]);
    }
    accumulate(level(numLevels), weights[numLevels], result[numLevels - 1]);
}

void FusedMultibandBlend::blend(const std::vector<cv::Mat>& images, cv::Mat& out)
{
    Z_ASSERT_TEXT(geometry != nullptr, "prepared", "FusedMultibandBlend::blend");
    const zblend::PreparedState& s = geometry->blendState;
    Z_ASSERT_TEXT(int(images.size()) == s.numImages, "images.size() == numImages", "FusedMultibandBlend::blend");
    for (const cv::Mat& image : images)
        Z_ASSERT(image.type() == CV_16SC3 && image.rows == s.rows && image.cols == s.cols,
                 "FusedMultibandBlend::blend");
    if (s.numLevels >= 1)
    {
        zblend::clearLevels(result);
        for (int i = 0; i < s.numImages; ++i)
            buildAndAccumulate(images[i], i);
        for (int k = 1; k <= s.numLevels; ++k)
        {
            if (s.fullCoverage)
                normalize(result[k - 1]);
            else
                normalize(result[k - 1], s.weightSumPyramid[k]);
        }
        collapsePyramid(result, collapseViews);
    }
    blendLevel0(images, out);
}

// Per pixel of the panorama: its owner's image minus the expansion of the owner's level 1
// (saturated to 16 bits: the owner's Laplacian level 0, which the blend's weights pass unchanged),
// plus the expansion of the collapsed level 1, saturated to 8 bits.
void FusedMultibandBlend::blendLevel0(const std::vector<cv::Mat>& images, cv::Mat& out) const
{
    const zblend::PreparedState& s = geometry->blendState;
    const SeamOwnerRuns& owners = geometry->owners;
    const bool withLevels = s.numLevels >= 1;
    out.create(s.rows, s.cols, CV_8UC3);
    const int coarseCols = withLevels ? s.levelSizes[1].width : 1;
    const int coarseRows = withLevels ? s.levelSizes[1].height : 1;
    cv::parallel_for_(cv::Range(0, s.rows), [&](const cv::Range& range) {
        std::vector<unsigned> collapsedSums(3 * (coarseCols + 2));
        std::vector<int> ownerSums(3 * (coarseCols + 2));
        for (int y = range.start; y < range.end; ++y)
        {
            uchar* d = out.ptr<uchar>(y);
            std::fill(d, d + 3 * s.cols, uchar(0));
            const VerticalTaps taps = verticalTaps(y, coarseRows);
            if (withLevels)
                sumColumns<int, unsigned>(result[0], taps, -1, coarseCols, collapsedSums.data());
            for (int k = owners.rowStart[y]; k < owners.rowStart[y + 1]; ++k)
            {
                const SeamOwnerRuns::Run& run = owners.runs[k];
                const short* g = images[run.camera].ptr<short>(y);
                if (!withLevels)
                {
                    for (int x = 3 * run.start; x < 3 * run.end; ++x)
                        d[x] = cv::saturate_cast<uchar>(g[x]);
                    continue;
                }
                const int first = run.start / 2 - 1;
                sumColumns<short, int>(levelOne[run.camera], taps, first, (run.end - 1) / 2 + 1, ownerSums.data());
                for (int x = run.start; x < run.end; ++x)
                {
                    for (int c = 0; c < 3; ++c)
                    {
                        const int ownerSum = horizontalSum(ownerSums.data(), first, x, c);
                        const short ownerExpansion =
                            static_cast<short>(static_cast<int>(static_cast<unsigned>(ownerSum) + 32u) >> 6);
                        const unsigned collapsedSum = horizontalSum(collapsedSums.data(), -1, x, c);
                        const int collapsedExpansion = static_cast<int>(collapsedSum + 32u) >> 6;
                        const short band = cv::saturate_cast<short>(g[3 * x + c] - ownerExpansion);
                        const int value =
                            static_cast<int>(static_cast<unsigned>(band) + static_cast<unsigned>(collapsedExpansion));
                        d[3 * x + c] = cv::saturate_cast<uchar>(value);
                    }
                }
            }
        }
    });
}
