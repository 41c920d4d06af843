// The fused blend's reduction row loops of every instruction set against those of one value at a
// time, over widths that leave every tail of 8, 10, 16 and 32 lanes, with samples, values at the
// ends of their range and any 16-bit values where the loops take them.

#include "FusedReduceKernels.h"

#include "InstructionSets.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <vector>

namespace
{

// Values lo .. hi, the whole row one value when lo == hi.
template <typename T> std::vector<T> randomRow(size_t size, int lo, int hi, cv::RNG& random)
{
    std::vector<T> row(size);
    for (T& v : row)
        v = static_cast<T>(random.uniform(lo, hi + 1));
    return row;
}

struct ValueRange
{
    const char* name;
    int lo, hi;
};

// Every width up to 100, then past 1000 (the lengths of real rows), each output with a margin that
// must stay as it was.
std::vector<int> widths()
{
    std::vector<int> w;
    for (int n = 0; n < 100; ++n)
        w.push_back(n);
    for (int n = 1000; n < 1033; ++n)
        w.push_back(n);
    return w;
}
const int kMargin = 40;

TEST(FusedReduceKernelsTest, EveryInstructionSetGivesThePlainLoopsBits)
{
    const fused_reduce::RowKernels& plain = fused_reduce::plainRowKernels();
    cv::RNG random(42);
    // Samples of a reprojected row and their horizontal reductions (at most 16 x 255, so column
    // sums reach 256 x 255); rows of one value at the ends; any values where the loops wrap or cut.
    const ValueRange samples[] = {
        {"samples", 0, 255}, {"zero", 0, 0}, {"largest", 255, 255}, {"any", -32768, 32767}};
    const ValueRange reduced[] = {{"reduced", 0, 16 * 255}, {"zero", 0, 0}, {"largest", 16 * 255, 16 * 255}};
    const ValueRange alphas[] = {{"any", 1, 65536}, {"small", 1, 3}, {"near full", 65530, 65536}};
    forEachInstructionSet([&](const char* set) {
        const fused_reduce::RowKernels& fast = fused_reduce::rowKernels(reprojectInstructions());
        for (int n : widths())
        {
            const size_t out = size_t(n) + kMargin;
            for (const ValueRange& v : samples)
            {
                const auto e = randomRow<short>(n + 6, v.lo, v.hi, random);
                const auto o = randomRow<short>(n + 3, v.lo, v.hi, random);
                std::vector<ushort> expected(out, 7), actual(out, 7);
                plain.reduceRow(e.data(), o.data(), expected.data(), n);
                fast.reduceRow(e.data(), o.data(), actual.data(), n);
                EXPECT_EQ(actual, expected) << set << " reduceRow, " << n << " " << v.name;

                // n pairs of pixels.
                const auto row = randomRow<short>(6 * size_t(n), v.lo, v.hi, random);
                std::vector<short> evenExpected(3 * out, 7), oddExpected(3 * out, 7);
                std::vector<short> evenActual(evenExpected), oddActual(oddExpected);
                plain.splitPairs(row.data(), evenExpected.data(), oddExpected.data(), n);
                fast.splitPairs(row.data(), evenActual.data(), oddActual.data(), n);
                EXPECT_TRUE(evenActual == evenExpected && oddActual == oddExpected)
                    << set << " splitPairs, " << n << " " << v.name;

                const auto odd = randomRow<short>(3 * size_t(n), v.lo, v.hi, random);
                std::vector<uchar> joinedExpected(6 * out, 7), joinedActual(joinedExpected);
                plain.joinPairsTo8U(row.data(), odd.data(), joinedExpected.data(), n);
                fast.joinPairsTo8U(row.data(), odd.data(), joinedActual.data(), n);
                EXPECT_EQ(joinedActual, joinedExpected) << set << " joinPairsTo8U, " << n << " " << v.name;
            }
            for (const ValueRange& v : reduced)
            {
                std::vector<std::vector<ushort>> rows;
                for (int k = 0; k < 5; ++k)
                    rows.push_back(randomRow<ushort>(n, v.lo, v.hi, random));
                const ushort* const r[5] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(),
                                            rows[4].data()};
                std::vector<short> expected(out, 7), actual(out, 7);
                plain.reduceColumnsFullAlpha(r, expected.data(), n);
                fast.reduceColumnsFullAlpha(r, actual.data(), n);
                EXPECT_EQ(actual, expected) << set << " reduceColumnsFullAlpha, " << n << " " << v.name;

                // The pixels of n / 3 values from pixel 1 on, each alpha 1 .. 65536 (1 saturates), or
                // alpha near its ends.
                for (const ValueRange& a : alphas)
                {
                    const auto alpha = randomRow<int>(n / 3 + 2, a.lo, a.hi, random);
                    std::vector<short> partialExpected(out, 7), partialActual(out, 7);
                    plain.reduceColumnsPartialAlpha(r, alpha.data(), partialExpected.data(), 1, n / 3);
                    fast.reduceColumnsPartialAlpha(r, alpha.data(), partialActual.data(), 1, n / 3);
                    EXPECT_EQ(partialActual, partialExpected) << set << " reduceColumnsPartialAlpha, " << n
                                                              << " " << v.name << ", alpha " << a.name;
                }
            }
        }
    });
}

} // namespace
