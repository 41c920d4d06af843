// The fused multiband blend's level row loops under every instruction set the processor has,
// against the expansion written out pixel by pixel (the 5-tap kernel 1 4 6 4 1 over the coarse
// level, rows reflected, columns wrapped), over widths that end the vector blocks, the chunks and
// the column sums at every length, with values that saturate the band to 16 bits and the result
// to 8 bits and sums that wrap around.

#include "FusedLevelKernels.h"
#include "InstructionSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

namespace
{

using fused_level::coarseRows;

// The expansion's sum (64 times the value) at pixel x, row y, channel k of the finer level. WT
// wraps around for 32-bit levels.
int kernelTap(int t)
{
    return t == 0 ? 6 : t == 1 || t == -1 ? 4 : t == 2 || t == -2 ? 1 : 0;
}
template <typename WT, typename T> WT plainExpansionSum(const cv::Mat& coarse, int x, int y, int k)
{
    WT sum = 0;
    for (int j = y / 2 - 1; j <= y / 2 + 1; ++j)
        for (int i = x / 2 - 1; i <= x / 2 + 1; ++i)
        {
            const T v = coarse.ptr<T>(
                fused_level::rowOf(j, coarse.rows))[3 * fused_level::columnOf(i, coarse.cols) + k];
            sum += WT(kernelTap(y - 2 * j) * kernelTap(x - 2 * i)) * WT(v);
        }
    return sum;
}
int plainExpansion16(const cv::Mat& coarse, int x, int y, int k)
{
    return static_cast<short>((plainExpansionSum<int, short>(coarse, x, y, k) + 32) >> 6);
}
int plainExpansion32(const cv::Mat& coarse, int x, int y, int k)
{
    return static_cast<int>(plainExpansionSum<unsigned, int>(coarse, x, y, k) + 32u) >> 6;
}
int wrappingSum(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

// Values of a level, drawn per column in stretches of one to six columns: anything, small
// (0 .. 255, as the blend's levels are), or all at one extreme, whose expansions saturate.
template <typename T> cv::Mat levelValues(int rows, int cols, std::mt19937& random)
{
    cv::Mat level(rows, cols, CV_MAKETYPE(cv::DataType<T>::depth, 3));
    std::uniform_int_distribution<T> any(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    std::uniform_int_distribution<int> small(0, 255), kind(0, 3), stretch(1, 6);
    int x = 0;
    while (x < cols)
    {
        const int k = kind(random), end = std::min(cols, x + stretch(random));
        for (; x < end; ++x)
            for (int y = 0; y < rows; ++y)
                for (int c = 0; c < 3; ++c)
                    level.ptr<T>(y)[3 * x + c] = k == 0   ? any(random)
                                                 : k == 1 ? T(small(random))
                                                 : k == 2 ? std::numeric_limits<T>::min()
                                                          : std::numeric_limits<T>::max();
    }
    return level;
}

template <typename T> std::vector<T> randomRow(size_t n, int low, int high, std::mt19937& random)
{
    std::uniform_int_distribution<int> value(low, high);
    std::vector<T> row(n);
    for (T& v : row)
        v = static_cast<T>(value(random));
    return row;
}

struct PixelRun
{
    int start, end;
};

// Widths ending blocks of 8 and 16 pixels and sums of 8 and 16 values at every length, the 256
// pixels of a chunk and more; runs over the whole row (both wrapped columns), from odd pixels,
// and inside.
std::vector<int> widths()
{
    std::vector<int> w;
    for (int width = 1; width <= 40; ++width)
        w.push_back(width);
    for (int width : {63, 64, 65, 255, 256, 257, 258, 259, 511, 513, 530})
        w.push_back(width);
    return w;
}
std::vector<PixelRun> runsOf(int width)
{
    std::vector<PixelRun> runs = {{0, width}};
    if (width > 1)
        runs.push_back({1, width}), runs.push_back({0, width - 1});
    if (width > 4)
        runs.push_back({width / 3 | 1, width - width / 4}), runs.push_back({2, width - 3});
    if (width > 300)
        runs.push_back({255, 257}), runs.push_back({257, width});
    return runs;
}

// Rows of the finer level: the even and odd ones, the first and the last (reflected taps) of a
// coarse level of three rows.
const int kRows = 6;

class FusedLevelKernelsTest : public ::testing::Test
{
protected:
    std::mt19937 random{20261215};
};

TEST_F(FusedLevelKernelsTest, LevelZeroBandsAreThePlainOnes)
{
    int bandSaturated = 0, resultSaturated = 0;
    for (int width : widths())
    {
        const int coarseCols = (width + 1) / 2;
        const cv::Mat owner = levelValues<short>(3, coarseCols, random);
        const cv::Mat collapsed = levelValues<int>(3, coarseCols, random);
        const std::vector<uchar> samples = randomRow<uchar>(3 * width, 0, 255, random);
        for (int y = 0; y < kRows; ++y)
            for (const PixelRun run : runsOf(width))
            {
                std::vector<uchar> expected(3 * width, 0xab);
                for (int x = run.start; x < run.end; ++x)
                    for (int k = 0; k < 3; ++k)
                    {
                        const int i = 3 * x + k;
                        const int band = samples[i] - plainExpansion16(owner, x, y, k);
                        const int sum = wrappingSum(std::clamp(band, SHRT_MIN, SHRT_MAX),
                                                    plainExpansion32(collapsed, x, y, k));
                        bandSaturated += band > 32767;
                        resultSaturated += sum < 0 || sum > 255;
                        expected[i] = static_cast<uchar>(std::clamp(sum, 0, 255));
                    }
                forEachInstructionSet([&](const char* set) {
                    std::vector<uchar> d(3 * width, 0xab);
                    fused_level::addBands(coarseRows<short>(owner, y), coarseRows<int>(collapsed, y),
                                          samples.data(), d.data(), run.start, run.end);
                    EXPECT_EQ(d, expected) << set << ", width " << width << ", row " << y << ", pixels "
                                           << run.start << " .. " << run.end;
                });
            }
    }
    EXPECT_GT(bandSaturated, 0);
    EXPECT_GT(resultSaturated, 0);
}

TEST_F(FusedLevelKernelsTest, WeightedLaplacianValuesAreThePlainOnes)
{
    int saturated = 0;
    for (int width : widths())
    {
        const cv::Mat next = levelValues<short>(3, (width + 1) / 2, random);
        const cv::Mat gaussian = levelValues<short>(kRows, width, random);
        // Any 16-bit weight, so that products reach 2^30; the sums start within 2^29.
        const std::vector<short> weights = randomRow<short>(width, SHRT_MIN, SHRT_MAX, random);
        const std::vector<int> start = randomRow<int>(3 * width, -(1 << 29), 1 << 29, random);
        for (int y = 0; y < kRows; ++y)
        {
            const short* g = gaussian.ptr<short>(y);
            for (const PixelRun run : runsOf(width))
                for (const bool top : {false, true})
                {
                    std::vector<int> expected = start;
                    for (int x = run.start; x < run.end; ++x)
                        for (int k = 0; k < 3; ++k)
                        {
                            const int i = 3 * x,
                                      band = g[i + k] - (top ? 0 : plainExpansion16(next, x, y, k));
                            saturated += band < SHRT_MIN || band > SHRT_MAX;
                            expected[i + k] += std::clamp(band, SHRT_MIN, SHRT_MAX) * weights[x];
                        }
                    forEachInstructionSet([&](const char* set) {
                        std::vector<int> d = start;
                        if (top)
                            fused_level::addWeightedTop(g, weights.data(), d.data(), run.start, run.end);
                        else
                            fused_level::addWeighted(coarseRows<short>(next, y), g, weights.data(), d.data(),
                                                     run.start, run.end);
                        EXPECT_EQ(d, expected)
                            << set << (top ? ", top" : "") << ", width " << width << ", row " << y
                            << ", pixels " << run.start << " .. " << run.end;
                    });
                }
        }
    }
    EXPECT_GT(saturated, 0);
}

TEST_F(FusedLevelKernelsTest, NormalisationAndCollapseAreThePlainOnes)
{
    for (int width : widths())
    {
        const cv::Mat collapsed = levelValues<int>(3, (width + 1) / 2, random);
        const std::vector<int> start = randomRow<int>(3 * width, INT_MIN, INT_MAX, random);
        // Sums of 0 and 1 keep the value; others divide it, truncated.
        std::vector<int> weightSum = randomRow<int>(width, 0, 100000, random);
        for (int x = 0; x < width; x += 3)
            weightSum[x] = x % 2;
        for (int y = 0; y < kRows; ++y)
            for (const bool fullCoverage : {true, false})
                for (const bool top : {false, true})
                {
                    std::vector<int> expected(3 * width);
                    for (int i = 0; i < 3 * width; ++i)
                    {
                        const int sum = weightSum[i / 3];
                        const int v = fullCoverage           ? start[i] >> 8
                                      : sum == 0 || sum == 1 ? start[i]
                                                             : start[i] / sum;
                        expected[i] = top ? v : wrappingSum(v, plainExpansion32(collapsed, i / 3, y, i % 3));
                    }
                    const auto rows = coarseRows<int>(collapsed, y);
                    forEachInstructionSet([&](const char* set) {
                        std::vector<int> d = start;
                        fused_level::normaliseAndCollapse(d.data(), fullCoverage ? nullptr : weightSum.data(),
                                                          top ? nullptr : &rows, width);
                        EXPECT_EQ(d, expected)
                            << set << (fullCoverage ? ", full coverage" : "") << (top ? ", top" : "")
                            << ", width " << width << ", row " << y;
                    });
                }
    }
}

} // namespace
