/*
 * Fits a projective mapping between two point sets that may contain wrong pairs. Each round draws
 * five matches at random, solves the mapping from them by least squares and tests it on the other
 * matches; the round with the largest agreeing set wins. The solver works relative to the means,
 * which have to be set before solving or mapping. By default the draws come from one process-wide
 * generator, so seeding it again repeats them.
 */
#include "HomographyRansac.h"

#include <cmath>
#include <iostream>

namespace
{

// h33 is fixed at 1, which leaves eight unknowns; five matches give ten equations, two more than
// needed.
constexpr int kUnknowns = 8;
constexpr int kSampleSize = 5;
constexpr int kRandomMax = 32767;
constexpr double kEpsilon = 2.220446049250313e-16;

// The classic 15-bit linear congruential generator; the C library's rand() may reach 2^31 - 1,
// which the index formula of the draw cannot take.
unsigned long g_ransacState = 1;

double sign(double v)
{
    return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
}

} // namespace

void seedRansacRandom(unsigned seed)
{
    g_ransacState = seed;
}

// The mask keeps the state at 32 bits where unsigned long is wider, and the result is taken from
// bits 16 to 30. A seed of 1 gives the state 1103527590 and the draw 16838.
int ransacRandom()
{
    g_ransacState = (g_ransacState * 1103515245UL + 12345UL) & 0xffffffffUL;
    return static_cast<int>((g_ransacState / 65536UL) % 32768UL);
}

// Brings the matrix to upper triangular form column by column, applying each rotation to b as
// well, then solves from the last unknown back. Needs at least eight rows; what is left in b
// beyond the eighth is residual and isn't read.
bool givensLeastSquares(double* a, double* b, int rowCount, double* x)
{
    auto at = [a](int r, int c) -> double& { return a[r * kUnknowns + c]; };
    for (int i = 0; i < kUnknowns; ++i)
    {
        for (int j = i + 1; j < rowCount; ++j)
        {
            const double p = at(i, i);
            const double q = at(j, i);
            if (q == 0)
                continue;
            double c;
            double s;
            // Beside q, p is too small to matter: a quarter turn exchanges the two rows, one of
            // them with its sign changed.
            if (std::fabs(q) * kEpsilon > std::fabs(p))
            {
                c = 0;
                s = 1;
                at(i, i) = -q;
            }
            else
            {
                const double r = sign(p) * std::sqrt(p * p + q * q);
                if (r == 0)
                    return false;
                // For p = 3 and q = 4: r = 5, c = 0.6, s = -0.8, so the diagonal becomes 5 and the
                // entry below it 0. That zero isn't stored, as no later step reads below the
                // diagonal in this column.
                c = p / r;
                s = -q / r;
                at(i, i) = r;
            }
            for (int k = i + 1; k < kUnknowns; ++k)
            {
                const double ajk = at(j, k);
                const double aik = at(i, k);
                at(j, k) = c * ajk + s * aik;
                at(i, k) = c * aik - s * ajk;
            }
            const double bj = b[j];
            const double bi = b[i];
            b[j] = s * bi + c * bj;
            b[i] = c * bi - s * bj;
        }
    }
    for (int j = kUnknowns - 1; j >= 0; --j)
    {
        if (at(j, j) == 0)
            return false;
        double sum = b[j];
        for (int k = j + 1; k < kUnknowns; ++k)
            sum += at(j, k) * x[k];
        x[j] = -sum / at(j, j);
    }
    return true;
}

// ---- HomographySolver ----

void HomographySolver::release()
{
    if (n == 0)
        return;
    rows.clear();
    rows.shrink_to_fit();
    rightSide.clear();
    rightSide.shrink_to_fit();
    solution.clear();
    solution.shrink_to_fit();
    n = 0;
}

bool HomographySolver::solve(const PointMatchVector& sample)
{
    const int count = static_cast<int>(sample.size());
    if (n != 0 && n != count)
        release();
    if (n == 0)
    {
        rows.assign(static_cast<size_t>(2 * count) * kUnknowns, 0.0);
        rightSide.assign(2 * count, 0.0);
        solution.assign(kUnknowns, 0.0);
        n = count;
    }
    for (int k = 0; k < count; ++k)
    {
        const PointMatch& m = *sample[k];
        const double xc = m.x1 - meanX1;
        const double yc = m.y1 - meanY1;
        const double x2c = m.x2 - meanX2;
        const double y2c = m.y2 - meanY2;
        double* even = &rows[static_cast<size_t>(2 * k) * kUnknowns];
        double* odd = even + kUnknowns;
        // Both equations are the projection multiplied by w, which makes them linear in the
        // unknowns: y2c * w = h21 xc + h22 yc + h23, and likewise for x2c. They are refilled on
        // each call because the elimination overwrites them.
        const double rowEven[kUnknowns] = {0, 0, 0, -xc, -yc, -1, y2c * xc, y2c * yc};
        const double rowOdd[kUnknowns] = {xc, yc, 1, 0, 0, 0, -x2c * xc, -x2c * yc};
        std::copy(rowEven, rowEven + kUnknowns, even);
        std::copy(rowOdd, rowOdd + kUnknowns, odd);
        rightSide[2 * k] = y2c;
        rightSide[2 * k + 1] = -x2c;
    }
    if (count == 0 || !givensLeastSquares(rows.data(), rightSide.data(), 2 * count, solution.data()))
    {
        std::cerr << "Failed to solve the linear system";
        return false;
    }
    h11 = solution[0];
    h12 = solution[1];
    h13 = solution[2];
    h21 = solution[3];
    h22 = solution[4];
    h23 = solution[5];
    h31 = solution[6];
    h32 = solution[7];
    h33 = 1;
    return true;
}

void HomographySolver::map(double x1, double y1, double& x2, double& y2) const
{
    const double xc = x1 - meanX1;
    const double yc = y1 - meanY1;
    const double w = h31 * xc + h32 * yc + h33;
    x2 = (h11 * xc + h12 * yc + h13) / w + meanX2;
    y2 = (h21 * xc + h22 * yc + h23) / w + meanY2;
}

void HomographySolver::copyModel(const HomographySolver& o)
{
    h11 = o.h11;
    h12 = o.h12;
    h13 = o.h13;
    h21 = o.h21;
    h22 = o.h22;
    h23 = o.h23;
    h31 = o.h31;
    h32 = o.h32;
    h33 = o.h33;
    meanX1 = o.meanX1;
    meanX2 = o.meanX2;
    meanY1 = o.meanY1;
    meanY2 = o.meanY2;
}

// ---- HomographyRansac ----

HomographyRansac::HomographyRansac() = default;

HomographyRansac::~HomographyRansac()
{
    model.release();
}

void HomographyRansac::fit(PointMatchVector& matches, PointMatchVector& outliers)
{
    if (matches.size() < static_cast<size_t>(kSampleSize))
    {
        std::cerr << "At least 4 matches are needed for homography" << std::endl;
        matches.clear();
        outliers.clear();
        return;
    }

    // Errors are compared squared, so 5 pixels become 25; the 64-bit product can't overflow.
    const double limit = static_cast<double>(static_cast<int64_t>(threshold) * threshold);
    HomographySolver working;
    double sx1 = 0, sx2 = 0, sy1 = 0, sy2 = 0;
    for (const PointMatchPtr& m : matches)
    {
        sx1 += m->x1;
        sx2 += m->x2;
        sy1 += m->y1;
        sy2 += m->y2;
    }
    const double count = static_cast<double>(matches.size());
    // The centres come from all matches, not from a sample, so setting them once serves all
    // rounds.
    working.meanX1 = sx1 / count;
    working.meanX2 = sx2 / count;
    working.meanY1 = sy1 / count;
    working.meanY2 = sy2 / count;

    size_t bestCount = 0;
    PointMatchVector bestInliers;
    PointMatchVector bestOutliers;
    for (int32_t it = 0; it < iterations; ++it)
    {
        PointMatchVector rest = matches;
        PointMatchVector sample;
        PointMatchVector out;
        sample.reserve(matches.size());
        for (int d = 0; d < kSampleSize; ++d)
        {
            // With 10 matches left, a draw of 16384 gives 16384 * 9 / 32767 = 4.50, so entry 4.
            // Erasing it from `rest` keeps an entry from being drawn twice.
            const int r = random();
            // Truncation toward zero: the last entry is drawn only for the largest value.
            const double pick = r * static_cast<double>(rest.size() - 1) / static_cast<double>(kRandomMax);
            size_t i = pick > 0 ? static_cast<size_t>(pick) : 0;
            if (i >= rest.size())
                i = rest.size() - 1;
            sample.push_back(rest[i]);
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!working.solve(sample))
            continue;
        for (const PointMatchPtr& m : rest)
        {
            double px;
            double py;
            working.map(m->x1, m->y1, px, py);
            const double err = (m->y2 - py) * (m->y2 - py) + (m->x2 - px) * (m->x2 - px);
            m->error = err;
            // If w was 0 in map(), err is infinite or not a number, the comparison fails and the
            // match goes to the outliers.
            if (err < limit)
                sample.push_back(m);
            else
                out.push_back(m);
        }
        // The five drawn matches count too. On a tie the earlier round stays.
        if (sample.size() > bestCount)
        {
            model.copyModel(working);
            bestCount = sample.size();
            bestInliers = std::move(sample);
            bestOutliers = std::move(out);
            if (stopWithoutOutliers && bestOutliers.empty())
                break;
        }
    }
    // If no round could be solved, both lists come back empty.
    matches = std::move(bestInliers);
    outliers = std::move(bestOutliers);
    working.release();
}
