#include "FrameGrid.h"

#include "AudioVideoWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

extern "C" {
#include <libavutil/avutil.h>
}

namespace avp
{

namespace
{

// Least squares of the stamps t from..to-1 against their indexes k: t = origin + period * k.
// False when the indexes do not span two places or the fit is not a forward grid.
bool fitLine(const std::vector<double>& t, const std::vector<double>& k, size_t from, size_t to,
             double& origin, double& period)
{
    const double n = double(to - from);
    double meanK = 0, meanT = 0;
    for (size_t i = from; i < to; i++)
    {
        meanK += k[i];
        meanT += t[i];
    }
    meanK /= n;
    meanT /= n;
    double kk = 0, kt = 0;
    for (size_t i = from; i < to; i++)
    {
        kk += (k[i] - meanK) * (k[i] - meanK);
        kt += (k[i] - meanK) * (t[i] - meanT);
    }
    if (!(kk > 0))
        return false;
    period = kt / kk;
    origin = meanT - period * meanK;
    return std::isfinite(period) && std::isfinite(origin) && period > 0;
}

// Gives each of the stamps from..to-1 the index of the grid place nearest to it; true when an index
// changed.
bool roundToGrid(const std::vector<double>& t, size_t from, size_t to, double origin, double period,
                 std::vector<double>& k)
{
    bool changed = false;
    for (size_t i = from; i < to; i++)
    {
        const double index = std::floor((t[i] - origin) / period + 0.5);
        if (!(index == k[i]))
        {
            k[i] = index;
            changed = true;
        }
    }
    return changed;
}

// The root mean square of the distances of the stamps from..to-1 to their places, in periods.
double offPlaces(const std::vector<double>& t, size_t from, size_t to, const std::vector<double>& k,
                 double origin, double period)
{
    double sum = 0;
    for (size_t i = from; i < to; i++)
    {
        const double off = (t[i] - origin) / period - k[i];
        sum += off * off;
    }
    return std::sqrt(sum / double(to - from));
}

constexpr int MaxPasses = 8;

// The farthest that stamps on a grid lie off their places on average, in periods: stamps spread
// evenly over the period lie 0.29 periods off.
constexpr double FarthestOff = 0.25;

// The runs of empty places between the first n stamps' places k (ascending): the places a lost
// frame or a stall left empty count as one run however long.
size_t emptyRuns(const std::vector<double>& k, size_t n)
{
    size_t runs = 0;
    for (size_t i = 1; i < n; i++)
        runs += k[i] > k[i - 1] + 1;
    return runs;
}

// What each run of empty places costs a grid when grids are compared, added to the sum of the
// squared distances of the stamps to their places (in periods): as much as one more stamp lying a
// quarter period off, as far as stamps on a grid may lie on average. A grid faster than the footage
// leaves a place empty every few frames, and few widely scattered stamps can lie closer to it than
// to the footage's own grid, which leaves places empty only where frames were lost: 60 stamps of
// 30 fps footage scattered by 12 ms around a stall of 8 s lay 0.2176 periods off a grid at
// 36.75 fps with 14 runs of empty places, and 0.2192 off their own with one (the stall). Over two
// sets of 3000 draws each of such stalls after 0.5, 1 and 1.5 s, the charge that put the footage's
// own grid before one 5 % or more faster was at most 0.024 but on one draw (0.22). The least
// charge that moved the grid kept by 0.5 % or more was 0.049 for footage slowing from 25 fps (fits
// of 24.93 and 25.07 fps, both read at 25), 0.21 over 30 fps footage that lost up to 30 % of its
// frames and every standard rate of 24 to 240 fps in common time bases with up to 30 % lost and
// 4 ms of scatter, and none below 2 for rates of a camera's own.
constexpr double EmptyRunCharge = FarthestOff * FarthestOff;

constexpr double Turn = 6.283185307179586;

// The mean phase of the stamps from..to-1 against the grid, in periods (-0.5 to 0.5): a circular
// mean, so that a lost frame moves nothing and no stamp counts more than any.
double meanPhase(const std::vector<double>& t, size_t from, size_t to, double origin, double period)
{
    double cosines = 0, sines = 0;
    for (size_t i = from; i < to; i++)
    {
        const double place = (t[i] - origin) / period;
        const double phase = Turn * (place - std::floor(place));
        cosines += std::cos(phase);
        sines += std::sin(phase);
    }
    return std::atan2(sines, cosines) / Turn;
}

// The grid of the stamps t (ascending) from a starting period: the first grid has that period and
// the mean phase of the stamps of the 64 periods that hold the most (the first two seconds, unless
// losses or a stall thin them out: the frames of the first second before a 3 s stall carried the
// fit onto a wrong period). The fit then grows both ways over the stamps next to it for as long as
// it spans, so that the period's error never carries them half a period off their places. That
// error moves the stamps of a step alike, the more so the farther they lie (past a stall), so they
// are placed together by their mean phase against the grid (a single stamp scattered by a third of
// a period past a 3 s stall took a neighbour's place, and the fit followed it), then each by the
// grid refitted to them. n: the stamps fitted (the first n of t); k: each one's index on the grid.
bool growGrid(const std::vector<double>& t, size_t n, double startPeriod, double& origin, double& period,
              std::vector<double>& k)
{
    const double first = 64 * startPeriod;
    size_t from = 0, to = 0;
    for (size_t lo = 0, hi = 0; lo < n; lo++)
    {
        while (hi < n && t[hi] - t[lo] < first)
            hi++;
        if (hi - lo > to - from)
        {
            from = lo;
            to = hi;
        }
    }
    while (to - from < std::min(n, size_t(8)))
    {
        if (to < n)
            to++;
        else
            from--;
    }
    origin = meanPhase(t, from, to, 0, startPeriod) * startPeriod;
    period = startPeriod;
    k.assign(n, std::nan(""));
    for (;;)
    {
        for (int pass = 0; pass < MaxPasses && roundToGrid(t, from, to, origin, period, k); pass++)
        {
            if (!fitLine(t, k, from, to, origin, period))
                return false;
        }
        if (from == 0 && to == n)
            return true;
        const double span = t[to - 1] - t[from];
        size_t before = from, after = to;
        if (after < n)
        {
            const double reach = t[after] + span;
            after++;
            while (after < n && t[after] <= reach)
                after++;
        }
        if (before > 0)
        {
            const double reach = t[before - 1] - span;
            before--;
            while (before > 0 && t[before - 1] >= reach)
                before--;
        }
        const std::pair<size_t, size_t> groups[] = {{before, from}, {to, after}};
        for (const auto& [a, b] : groups)
        {
            const double phase = meanPhase(t, a, b, origin, period);
            for (size_t i = a; i < b; i++)
                k[i] = std::floor((t[i] - origin) / period - phase + 0.5);
        }
        // Past a stall the stamps on both sides tell the period's error better than those before
        // it alone: each group takes the shift of its places, a period either way or none, that
        // puts all stamps closest to the grid refitted to them.
        for (const auto& [a, b] : groups)
        {
            if (a == b)
                continue;
            double bestOff = std::numeric_limits<double>::infinity();
            int bestShift = 0, shifted = 0;
            for (int shift : {0, -1, 1})
            {
                for (size_t i = a; i < b; i++)
                    k[i] += shift - shifted;
                shifted = shift;
                double o = 0, p = 0;
                const double off = fitLine(t, k, before, after, o, p)
                                       ? offPlaces(t, before, after, k, o, p)
                                       : std::numeric_limits<double>::infinity();
                if (off < bestOff)
                {
                    bestOff = off;
                    bestShift = shift;
                }
            }
            for (size_t i = a; i < b; i++)
                k[i] += bestShift - shifted;
        }
        from = before;
        to = after;
        if (!fitLine(t, k, from, to, origin, period))
            return false;
    }
}

// Gives the first n stamps t (ascending) rising places, of all such places those whose squared
// distances to the stamps sum least: a frame that would share the place nearest its stamp takes
// the nearest free one in stamp order. With x_i = (t_i - origin) / period - i, the places k_i = i + j_i rise
// when j does not fall: the isotonic regression of x (pooling adjacent violators), each pool's
// mean rounded (for squared distances the rounded real solution is the best whole one). True
// when a place changed.
bool placeInOrder(const std::vector<double>& t, size_t n, double origin, double period,
                  std::vector<double>& k)
{
    struct Pool
    {
        double sum;
        size_t count;
    };
    std::vector<Pool> pools;
    pools.reserve(n);
    for (size_t i = 0; i < n; i++)
    {
        pools.push_back({(t[i] - origin) / period - double(i), 1});
        while (pools.size() > 1)
        {
            const Pool& last = pools.back();
            Pool& before = pools[pools.size() - 2];
            if (!(before.sum * last.count > last.sum * before.count))
                break;
            before.sum += last.sum;
            before.count += last.count;
            pools.pop_back();
        }
    }
    bool changed = false;
    size_t i = 0;
    for (const Pool& pool : pools)
    {
        const double shift = std::floor(pool.sum / pool.count + 0.5);
        for (size_t c = 0; c < pool.count; c++, i++)
        {
            const double place = double(i) + shift;
            changed |= !(place == k[i]);
            k[i] = place;
        }
    }
    return changed;
}

// The grid grown from a starting period (growGrid) with every one of the first n stamps at a place
// of its own (placeInOrder), refitted to the places.
bool placeGrid(const std::vector<double>& t, size_t n, double startPeriod, double& origin, double& period,
               std::vector<double>& k)
{
    if (!growGrid(t, n, startPeriod, origin, period, k))
        return false;
    for (int pass = 0; pass < MaxPasses && placeInOrder(t, n, origin, period, k); pass++)
    {
        if (!fitLine(t, k, 0, n, origin, period))
            return false;
    }
    return true;
}

// The stamps other than AV_NOPTS_VALUE, ascending, each once.
std::vector<int64_t> knownStamps(const std::vector<int64_t>& stamps)
{
    std::vector<int64_t> known;
    known.reserve(stamps.size());
    for (int64_t stamp : stamps)
    {
        if (stamp != AV_NOPTS_VALUE)
            known.push_back(stamp);
    }
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    return known;
}

// The median of distances between neighbouring stamps (reordered; at least one) and the standard
// error it carries: for scatter of any shape, 1.2533 standard deviations over the root of the
// count, the deviation taken from the distances' interquartile range (1.349 of them).
double medianDistance(std::vector<double>& distances, double& standardError)
{
    const size_t n = distances.size();
    std::nth_element(distances.begin(), distances.begin() + n / 2, distances.end());
    const double median = distances[n / 2];
    std::nth_element(distances.begin(), distances.begin() + n / 4, distances.end());
    const double lower = distances[n / 4];
    std::nth_element(distances.begin(), distances.begin() + 3 * n / 4, distances.end());
    const double upper = distances[3 * n / 4];
    standardError = 1.2533 * (upper - lower) / 1.349 / std::sqrt(double(n));
    return median;
}

// The rates the spacing of the stamps allows. Lost frames only lengthen distances between
// neighbouring stamps: the median of all of them plus three standard errors bounds the period
// from above, and the median of those shorter than half again that median (no frame lost between
// them) less three standard errors bounds it from below (of stamps scattered by a third of a
// period, the distances left out include long ones of neighbours, which moves that median a
// little below the period). Where the time base's unit is coarser than three standard errors
// (milliseconds: 120 fps stamps lie 8, 8 and 9 units apart, whose median says 125 fps), the bounds
// lie a unit off the medians.
struct Spacing
{
    double median = 0;   // of all distances, time base units; 0 for none
    double unbroken = 0; // of those with no frame lost between them (shorter than 1.5 medians)
    double lowest = 0, highest = std::numeric_limits<double>::infinity(); // rates allowed

    bool allows(double rate) const { return rate >= lowest && rate <= highest; }
};

Spacing spacingOf(const std::vector<double>& t, double unitsPerSecond)
{
    Spacing spacing;
    std::vector<double> distances;
    distances.reserve(t.size());
    for (size_t i = 1; i < t.size(); i++)
        distances.push_back(t[i] - t[i - 1]);
    if (distances.empty())
        return spacing;
    double error = 0;
    spacing.median = medianDistance(distances, error);
    const double longest = spacing.median + std::max(3 * error, 1.0);
    if (longest > 0)
        spacing.lowest = unitsPerSecond / longest;
    const double all = spacing.median;
    distances.erase(std::remove_if(distances.begin(), distances.end(),
                                   [all](double distance) { return !(distance < 1.5 * all); }),
                    distances.end());
    if (distances.empty())
        return spacing;
    // Those distances scatter less than all: the standard error of all bounds theirs.
    std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
    spacing.unbroken = distances[distances.size() / 2];
    const double shortest = spacing.unbroken - std::max(3 * error, 1.0);
    if (shortest > 0)
        spacing.highest = unitsPerSecond / shortest;
    return spacing;
}

// Adds the standard rates (whole and 1001-based) from lowest to highest to the rates, at most 64
// whole ones.
void addStandardRates(std::vector<double>& rates, double lowest, double highest)
{
    constexpr int MostWholeRates = 64;
    int whole = lowest < 100000 ? static_cast<int>(std::max(1.0, std::ceil(lowest))) : 0;
    for (int count = 0; whole > 0 && count < MostWholeRates && whole <= highest + 1; count++, whole++)
    {
        for (double standard : {double(whole), whole * 1000 / 1001.0})
        {
            if (standard >= lowest && standard <= highest)
                rates.push_back(standard);
        }
    }
}

// How far apart the starts for a camera's own rate lie (as a ratio), and at most how many there
// are (a wider step where the spacing allows a wide range: few stamps). A fit grows to the grid of
// 10 s of 12.5 fps stamps scattered by 12 ms that lost a tenth of its frames from 1.2 % either
// way; over 5760 draws of 10 and 60 s at 12.5, 7.5 and 6.25 fps scattered by 8 to 20 ms, with none,
// a twentieth or a tenth lost, starts 1 % or 2 % apart found every grid, 3 % apart missed 2 and 4 %
// apart 30.
constexpr double OwnRateStep = 1.01;
constexpr int MostOwnRates = 24;

// The rates a grid fit starts from: the starting rate; each standard rate from just below it, and
// from just below the stamps' average, to a third above it (lost frames only lower the average: a
// quarter of them lost); for rates of a camera's own, the average itself and the rate of the
// median distance of neighbours with no frame lost between them (the median distance of 10 s of
// 7.5 fps stamps scattered by 20 ms can lie within 0.5 % of 8 fps, that of all the distances of
// 12.5 fps that lost a tenth of its frames at 12.26, and no fit from there grows to their grid);
// and the rates the spacing of the stamps allows, which lost frames do not move: the standard rate
// nearest to the median distance (or that rate itself, for rates of their own) and every standard
// rate the spacing allows (the median of stamps scattered by 12 ms at 30 fps lies 2.5 % off over
// 10 s). All lie within half again of the starting rate.
//
// ownRates: the rates from the least to the most the spacing allows, OwnRateStep apart, for a
// camera's own rate where no other start grows to its grid; ownSpacing: whether the neighbours with
// no frame lost between them tell a rate of the camera's own (none within 0.5 % of a standard rate).
std::vector<double> startingRates(const std::vector<double>& t, double rate, double unitsPerSecond,
                                  const Spacing& spacing, std::vector<double>& ownRates, bool& ownSpacing)
{
    ownRates.clear();
    ownSpacing = false;
    std::vector<double> rates = {rate};
    const double lowestAllowed = rate / 1.5, highestAllowed = rate * 1.5;
    const double average =
        t.back() > t.front() ? (t.size() - 1) * unitsPerSecond / (t.back() - t.front()) : 0;
    for (double around : {rate, nearestStandardFrameRate(average)})
    {
        if (around > 0)
            addStandardRates(rates, std::max(lowestAllowed, around / 1.01),
                             std::min(highestAllowed, around * 4 / 3));
    }
    const double medianRate =
        spacing.median > 0 ? nearestStandardFrameRate(unitsPerSecond / spacing.median) : 0;
    if (medianRate > lowestAllowed && medianRate < highestAllowed)
        rates.push_back(medianRate);
    addStandardRates(rates, std::max(lowestAllowed, spacing.lowest),
                     std::min(highestAllowed, spacing.highest));
    // Within 0.5 % of a standard rate tried, the footage is that rate's (its fit grows from there).
    const double unbrokenRate = spacing.unbroken > 0 ? unitsPerSecond / spacing.unbroken : 0;
    const auto isStandard = [](double r) {
        return r == std::round(r) || std::fabs(r * 1.001 - std::round(r * 1.001)) < 1e-9;
    };
    const size_t before = rates.size();
    for (double own : {average, unbrokenRate})
    {
        const bool tried = std::any_of(rates.begin(), rates.begin() + before, [&](double r) {
            return isStandard(r) && std::fabs(r - own) <= 0.005 * own;
        });
        if (own > lowestAllowed && own < highestAllowed && !tried)
        {
            rates.push_back(own);
            ownSpacing |= own == unbrokenRate;
        }
    }
    const double lowest = std::max(lowestAllowed, spacing.lowest);
    const double highest = std::min(highestAllowed, spacing.highest);
    const double step = std::max(OwnRateStep, std::pow(highest / lowest, 1.0 / MostOwnRates));
    for (double own = lowest; own <= highest; own *= step)
        ownRates.push_back(own);
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

// The sum of the squared distances of the stamps t (ascending) to the grid of this period, in
// squared time base units, its origin and the stamps' places fitted with the period held: the
// origin at the stamps' mean phase, each stamp at the place nearest to it with the frames' order
// kept (placeInOrder), the origin then the mean of the stamps less their places.
double squaresAtPeriod(const std::vector<double>& t, double period)
{
    const size_t n = t.size();
    double origin = meanPhase(t, 0, n, 0, period) * period;
    std::vector<double> k(n, std::nan(""));
    for (int pass = 0; pass < MaxPasses && placeInOrder(t, n, origin, period, k); pass++)
    {
        double sum = 0;
        for (size_t i = 0; i < n; i++)
            sum += t[i] - k[i] * period;
        origin = sum / double(n);
    }
    double squares = 0;
    for (size_t i = 0; i < n; i++)
    {
        const double off = t[i] - origin - k[i] * period;
        squares += off * off;
    }
    return squares;
}

// The period that the runs of frames at neighbouring places tell, each run at an origin of its
// own (the count of places a stall or a lost frame took left out), and its standard error; false
// when no run holds two frames. k: the places of the stamps t.
bool runPeriod(const std::vector<double>& t, const std::vector<double>& k, double& period, double& error)
{
    const size_t n = t.size();
    struct Run
    {
        size_t from, to;
        double meanK, meanT;
    };
    std::vector<Run> runs;
    double kk = 0, kt = 0;
    for (size_t from = 0, to = 1; from < n; from = to, to = from + 1)
    {
        while (to < n && k[to] == k[to - 1] + 1)
            to++;
        Run run{from, to, 0, 0};
        for (size_t i = from; i < to; i++)
        {
            run.meanK += k[i] / double(to - from);
            run.meanT += t[i] / double(to - from);
        }
        for (size_t i = from; i < to; i++)
        {
            kk += (k[i] - run.meanK) * (k[i] - run.meanK);
            kt += (k[i] - run.meanK) * (t[i] - run.meanT);
        }
        runs.push_back(run);
    }
    if (!(kk > 0) || n <= runs.size() + 1)
        return false;
    period = kt / kk;
    double squares = 0;
    for (const Run& run : runs)
    {
        for (size_t i = run.from; i < run.to; i++)
        {
            const double off = t[i] - run.meanT - period * (k[i] - run.meanK);
            squares += off * off;
        }
    }
    error = std::sqrt(squares / double(n - runs.size() - 1) / kk);
    return period > 0;
}

// How far from the rate its runs tell (runPeriod) a standard rate may lie, in standard errors:
// over 3000 draws each of 30 fps stamps scattered by 12 ms around stalls of 5 to 8 s after 0.5 to
// 2.5 s (24, 25 and 60 fps around 7 s), the footage's rate lay up to 4.1 standard errors from its
// runs' where the fit lay more than 0.5 % off it; over 10 and 60 s at 12.5, 7.5 and 6.25 fps
// scattered by up to 20 ms, the nearest whole rate lay 77 or more from theirs.
constexpr double RunRateAgreement = 6;

// The rate scattered stamps are read at: the standard rate nearest to the fitted one (within
// 0.5 % of it); beyond that, of the standard rates the spacing allows and that lie within
// RunRateAgreement standard errors of the rate the runs of neighbouring frames tell, the one the
// stamps lie closest to with the period held at it; else the fitted rate itself, which the
// writers refuse. A stall longer than the footage around it can carry the fit off the footage's
// rate (30.22 fps for 30) by a place or two over the stall, which the runs do not count, while a
// camera's own rate (12.5, 7.5, 6.25 fps) is what its runs tell: over 10 s of stamps scattered by
// 12 ms at 12.5 fps the spacing alone allows 12 or 12.987 fps, whose grids lie periods off by the
// end. Of 30 and 29.97 fps the stamps around a stall tell the right one more often by how close
// they lie than by which is nearer the fit. k: the stamps' places on the fitted grid.
double standardRateOf(double fitted, const Spacing& spacing, const std::vector<double>& t,
                      const std::vector<double>& k, double unitsPerSecond)
{
    const double nearest = nearestStandardFrameRate(fitted);
    double period = 0, error = 0;
    if (nearest != fitted || !(fitted > 1 && fitted < 100000) || !runPeriod(t, k, period, error))
        return nearest;
    const double lowest = unitsPerSecond / (period + RunRateAgreement * error);
    const double highest = period > RunRateAgreement * error
                               ? unitsPerSecond / (period - RunRateAgreement * error)
                               : std::numeric_limits<double>::infinity();
    std::vector<double> standard;
    addStandardRates(standard, std::max(spacing.lowest, std::max(lowest, fitted / 2)),
                     std::min(spacing.highest, std::min(highest, fitted * 2)));
    double best = fitted, bestSquares = std::numeric_limits<double>::infinity();
    for (double candidate : standard)
    {
        const double squares = squaresAtPeriod(t, unitsPerSecond / candidate);
        if (squares < bestSquares)
        {
            best = candidate;
            bestSquares = squares;
        }
    }
    return best;
}

} // namespace

int FrameGrid::indexOf(int64_t stamp) const
{
    const auto at = std::lower_bound(stamps.begin(), stamps.end(), stamp);
    const size_t p = static_cast<size_t>(at - stamps.begin());
    if (at != stamps.end() && *at == stamp)
        return indexes[p];
    int64_t difference = 0;
    if (!(period > 0) || __builtin_sub_overflow(stamp, origin, &difference))
        return -1;
    const double place = std::floor(difference / period + 0.5);
    const double lowest = p > 0 ? double(indexes[p - 1]) + 1 : double(std::numeric_limits<int>::min());
    const double highest =
        p < indexes.size() ? double(indexes[p]) - 1 : double(std::numeric_limits<int>::max());
    if (!std::isfinite(place) || lowest > highest)
        return -1;
    return static_cast<int>(std::min(std::max(place, lowest), highest));
}

bool FrameGrid::seekTargetOf(int index, int64_t& stamp, double& spacing) const
{
    const size_t p =
        static_cast<size_t>(std::lower_bound(indexes.begin(), indexes.end(), index) - indexes.begin());
    if (p < stamps.size())
    {
        stamp = stamps[p];
        spacing = std::numeric_limits<double>::infinity();
        const size_t from = p >= 2 ? p - 2 : 0, to = std::min(stamps.size() - 1, p + 1);
        for (size_t i = from; i < to; i++)
            spacing = std::min(spacing, double(stamps[i + 1]) - double(stamps[i]));
        if (!std::isfinite(spacing))
            spacing = period;
        return true;
    }
    const double place = double(origin) + index * period;
    if (!(place > -0x1p62 && place < 0x1p62))
        return false;
    stamp = std::llround(place);
    spacing = period;
    return true;
}

bool fitFrameGrid(const std::vector<int64_t>& stamps, AVRational timeBase, int64_t firstFrame, double rate,
                  FrameGrid& grid)
{
    if (!(rate > 0) || timeBase.num <= 0 || timeBase.den <= 0)
        return false;
    std::vector<int64_t> known = knownStamps(stamps);
    if (known.size() < 2)
        return false;
    const int64_t base = firstFrame != AV_NOPTS_VALUE ? firstFrame : known.front();
    // Stamps as time base units from the first frame, exact in a double; one farther from it (a
    // damaged stamp) is ignored.
    constexpr int64_t Farthest = int64_t(1) << 50;
    std::vector<double> t;
    t.reserve(known.size());
    size_t kept = 0;
    for (int64_t stamp : known)
    {
        int64_t difference = 0;
        if (!__builtin_sub_overflow(stamp, base, &difference) && difference > -Farthest &&
            difference < Farthest)
        {
            t.push_back(static_cast<double>(difference));
            known[kept++] = stamp;
        }
    }
    known.resize(kept);
    const size_t n = t.size();
    const double unitsPerSecond = double(timeBase.den) / timeBase.num;
    if (n < 2 || !std::isfinite(unitsPerSecond / rate) || !(unitsPerSecond / rate > 0))
        return false;

    // The grid the first few minutes' stamps lie closest to, of those grown from each starting
    // rate, with every frame at a place of its own: frames that would share a place count as far
    // as the place each then takes (a grid at 21 fps for 30 fps stamps scattered by 12 ms lay 0.27
    // periods off with frames sharing places, the true one 0.21), and each run of places it leaves
    // empty between them counts as one more stamp a quarter period off (EmptyRunCharge), grown over
    // all stamps. A grid whose rate the spacing allows goes before any other that fits: the few
    // stamps around a stall of 8 s in 10 at 30 fps can lie closer to a grid at 36 fps, which their
    // spacing rules out. (Footage whose rate changes lies on the grid of its highest rate, which
    // the spacing of its slower frames rules out: 25 fps slowing to 20 and 15, 60 slowing to 40.)
    constexpr size_t Tried = 4096;
    const size_t tried = std::min(n, Tried);
    const Spacing spacing = spacingOf(t, unitsPerSecond);
    double gridOrigin = 0, period = 0, allowedPeriod = 0;
    double best = std::numeric_limits<double>::infinity(), bestAllowed = best;
    std::vector<double> k;
    std::vector<double> ownRates;
    bool ownSpacing = false;
    std::vector<double> starts = startingRates(t, rate, unitsPerSecond, spacing, ownRates, ownSpacing);
    const size_t standardStarts = starts.size();
    starts.insert(starts.end(), ownRates.begin(), ownRates.end());
    for (size_t s = 0; s < starts.size(); s++)
    {
        if (s == standardStarts && !ownSpacing && std::isfinite(bestAllowed))
            break;
        double o = 0, p = 0;
        if (!placeGrid(t, tried, unitsPerSecond / starts[s], o, p, k))
            continue;
        if (s >= standardStarts && nearestStandardFrameRate(unitsPerSecond / p) != unitsPerSecond / p)
            continue;
        const double off = offPlaces(t, 0, tried, k, o, p);
        const double cost = off * off + EmptyRunCharge * double(emptyRuns(k, tried)) / double(tried);
        if (cost < best)
        {
            best = cost;
            period = p;
        }
        if (off <= FarthestOff && cost < bestAllowed && spacing.allows(unitsPerSecond / p))
        {
            bestAllowed = cost;
            allowedPeriod = p;
        }
    }
    if (std::isfinite(bestAllowed))
        period = allowedPeriod;
    if (!std::isfinite(best) || !placeGrid(t, n, period, gridOrigin, period, k))
        return false;
    // Stamps that lie on average more than a quarter of a period off their places fit no grid:
    // stamps spread evenly over the period lie 0.29 periods off.
    const double off = offPlaces(t, 0, n, k, gridOrigin, period);
    const double fitted = unitsPerSecond / period;
    if (!(off <= FarthestOff) || !(fitted > rate / 1.5 && fitted < rate * 1.5))
        return false;

    // The first frame is frame 0.
    const auto first = std::lower_bound(t.begin(), t.end(), 0.0);
    const double shift =
        first != t.end() && *first == 0 ? k[first - t.begin()] : std::floor(-gridOrigin / period + 0.5);
    gridOrigin += shift * period;
    int64_t placed = 0;
    if (!std::isfinite(gridOrigin) || std::fabs(gridOrigin) > double(Farthest) ||
        __builtin_add_overflow(base, static_cast<int64_t>(std::llround(gridOrigin)), &placed))
        return false;
    std::vector<int> indexes(n);
    for (size_t i = 0; i < n; i++)
    {
        const double index = k[i] - shift;
        if (!(index >= std::numeric_limits<int>::min() && index <= std::numeric_limits<int>::max()))
            return false;
        indexes[i] = static_cast<int>(index);
    }

    // Stamps that scatter around their places (phones) come at the standard rate nearest to the
    // fit. Even stamps (a camera at 30.02 fps; a part of a period is the time base's rounding) are
    // the rate itself: the starting rate or a standard one when the fit agrees with it, as far as
    // the rounding of the stamps lets the fit tell (a second of 29.97 fps in milliseconds fits
    // 29.966).
    const bool even = off < 0.05;
    double read = even ? fitted : standardRateOf(fitted, spacing, t, k, unitsPerSecond);
    if (even)
    {
        const double agreement = std::max(1e-4, 4 * off * std::sqrt(12.0 / n) / n);
        for (double start : {rate, nearestStandardFrameRate(fitted)})
        {
            if (std::fabs(fitted - start) < agreement * start)
            {
                read = start;
                break;
            }
        }
    }
    grid.origin = placed;
    grid.period = period;
    grid.rate = read;
    grid.stamps = std::move(known);
    grid.indexes = std::move(indexes);
    return true;
}

double averageRateOf(const std::vector<int64_t>& stamps, AVRational timeBase)
{
    size_t known = 0;
    double first = 0, last = 0;
    for (int64_t stamp : stamps)
    {
        if (stamp == AV_NOPTS_VALUE)
            continue;
        first = known == 0 ? double(stamp) : std::min(first, double(stamp));
        last = known == 0 ? double(stamp) : std::max(last, double(stamp));
        known++;
    }
    return known > 1 && last > first && timeBase.num > 0 && timeBase.den > 0
               ? (known - 1) / ((last - first) * av_q2d(timeBase))
               : 0;
}

namespace
{

// A stated rate this close to the stamps' average is the footage's own (an evenly stamped file,
// 30000/1001 kept exactly); a guess from the first few stamps lies farther off (29.75 for
// 30.0015), and lost frames pull the average below the rate.
constexpr double StatedRateAgreement = 1e-4;

// The distances of neighbouring known stamps, in time base units, those beyond 64 bits left out.
std::vector<double> neighbourDistances(const std::vector<int64_t>& stamps)
{
    const std::vector<int64_t> known = knownStamps(stamps);
    std::vector<double> distances;
    distances.reserve(known.size());
    for (size_t i = 1; i < known.size(); i++)
    {
        int64_t distance = 0;
        if (!__builtin_sub_overflow(known[i], known[i - 1], &distance))
            distances.push_back(double(distance));
    }
    return distances;
}

// The rate the median distance of neighbouring stamps says (frames a second; 0 for fewer than two
// known stamps).
double spacingRateOf(const std::vector<int64_t>& stamps, AVRational timeBase)
{
    std::vector<double> distances = neighbourDistances(stamps);
    double error = 0;
    const double median = distances.empty() ? 0 : medianDistance(distances, error);
    return median > 0 && timeBase.num > 0 && timeBase.den > 0 ? 1 / (median * av_q2d(timeBase)) : 0;
}

} // namespace

bool findFrameGrid(const std::vector<int64_t>& stamps, AVRational timeBase, int64_t firstFrame,
                   double statedRate, FrameGrid& grid)
{
    const double average = averageRateOf(stamps, timeBase);
    if (!(average > 0))
        return false;
    if (statedRate > 0 && std::fabs(statedRate - average) <= StatedRateAgreement * average)
        return fitFrameGrid(stamps, timeBase, firstFrame, statedRate, grid);
    // Lost frames only lower the average, and a long stall (3 s of 10) lowers it beyond any rate a
    // fit from it reaches; the spacing of neighbouring stamps keeps the footage's rate.
    return fitFrameGrid(stamps, timeBase, firstFrame,
                        nearestStandardFrameRate(std::max(average, spacingRateOf(stamps, timeBase))), grid);
}

bool numberInOrder(const std::vector<int64_t>& stamps, AVRational timeBase, double rate, FrameGrid& grid)
{
    if (!(rate > 0) || timeBase.num <= 0 || timeBase.den <= 0)
        return false;
    std::vector<int64_t> known = knownStamps(stamps);
    const double period = double(timeBase.den) / timeBase.num / rate;
    if (known.empty() || known.size() > size_t(std::numeric_limits<int>::max()) || !std::isfinite(period) ||
        !(period > 0))
        return false;
    // Frames after the last stamp (those an index of decoding stamps leaves out) take the places
    // after the last frame's, one a period.
    const double origin = double(known.back()) - double(known.size() - 1) * period;
    if (!(origin > -0x1p62 && origin < 0x1p62))
        return false;
    grid.origin = std::llround(origin);
    grid.period = period;
    grid.rate = rate;
    grid.indexes.resize(known.size());
    for (size_t i = 0; i < known.size(); i++)
        grid.indexes[i] = static_cast<int>(i);
    grid.stamps = std::move(known);
    return true;
}

namespace
{

// The share of the distances of neighbouring stamps that the most common spacing must hold, and
// how closely they must agree (the width of the narrowest span that holds that share, as a ratio
// of its longest distance to its shortest), for the spacing to tell a rate.
constexpr double CommonShare = 1.0 / 3;
constexpr double CommonWidth = 1.25;
// How near its middle distance the distances of the most common spacing lie: nearer than the
// spacings of neighbouring rates a camera switches between (25 and 20, 30 and 25, 60 and 50 fps
// lie 1.2 or more apart).
constexpr double CommonNear = 1.15;
// The share of those distances that the next distance must also be near, for them to be a rate the
// camera kept: a camera that slowed keeps its spacing for seconds (of 0 to 2 ms scattered stamps,
// 0.95 and more), while one that stamps its frames in clumps (at a third of a period, then a gap)
// repeats a pattern of spacings, the most common of which no rate has (two in three 1.33 periods
// apart: 0.5).
constexpr double CommonRuns = 0.75;
// How far above the average the rate of the most common spacing may lie: a burst at 120 fps in
// 30 fps footage lies 1.6 to 2.5 times above it, while stamps scattered over whole periods pile
// up at the least distance the camera keeps between frames (a millisecond: 1000 fps).
constexpr double FastestCommonRate = 4;

// How far from the rate of the most common spacing (as a share of it) a standard rate may lie to be
// read in its place; farther, the rate is a camera's own, read as it is (which the writers
// refuse). Scattered stamps move the mean of the common distances: of footage whose rate changes
// (30 fps to 20 and 15, a burst of 120 inside 30), scattered by 4 ms, it lay anywhere between the
// standard rates around 30 fps (1.6 % at most from the nearest, as far as two of them lie apart),
// while 12.5 fps slowing from 25 or 30 scattered by up to 4 ms lay 3.8 % or more from 12 and 13
// (by 8 to 12 ms, 1.5 % or more) over 400 draws each in four time bases.
constexpr double CommonRateAgreement = 0.025;

// The standard rate (whole or 1001-based) nearest to a rate, however far.
double nearestStandardRate(double rate)
{
    if (!(rate > 0.5 && rate < 100000))
        return rate;
    const double whole = std::round(rate);
    const double ntsc = std::round(rate * 1.001) * 1000 / 1001;
    return std::fabs(whole - rate) <= std::fabs(ntsc - rate) ? whole : ntsc;
}

// The rate of the most common distance of neighbouring stamps (frames a second; 0 where it is not
// clear): of the spans of distances as wide (in time, as scattered stamps scatter alike at every
// rate) as the narrowest that holds CommonShare of them, the one that holds the most, when its
// longest lies within CommonWidth of its shortest; then the mean of the distances near its middle
// one (CommonNear), a unit either way so that a time base's rounding (120 fps in milliseconds: 8,
// 8 and 9 units) averages out, when they come in runs (CommonRuns).
double commonSpacingRateOf(const std::vector<int64_t>& stamps, AVRational timeBase)
{
    const std::vector<double> inOrder = neighbourDistances(stamps);
    const size_t held = static_cast<size_t>(std::ceil(CommonShare * double(inOrder.size())));
    if (held < 2 || timeBase.num <= 0 || timeBase.den <= 0)
        return 0;
    std::vector<double> distances = inOrder;
    std::sort(distances.begin(), distances.end());
    double narrowest = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i + held <= distances.size(); i++)
        narrowest = std::min(narrowest, distances[i + held - 1] - distances[i]);
    // The span of that width that holds the most distances (of exact stamps, the most common one).
    size_t from = 0, most = 0;
    for (size_t i = 0, j = 0; i < distances.size(); i++)
    {
        j = std::max(j, i);
        while (j < distances.size() && distances[j] - distances[i] <= narrowest)
            j++;
        if (j - i > most)
        {
            from = i;
            most = j - i;
        }
    }
    if (!(distances[from + most - 1] <= CommonWidth * distances[from]))
        return 0;
    // The distances near its middle one (within CommonNear, and a unit for the time base's
    // rounding) tell the camera's rate by their mean when they come in runs.
    const double middle = distances[from + most / 2];
    const auto near = [middle](double distance) {
        return distance >= middle / CommonNear - 1 && distance <= middle * CommonNear + 1;
    };
    double sum = 0;
    size_t count = 0, followed = 0;
    for (size_t i = 0; i < inOrder.size(); i++)
    {
        if (near(inOrder[i]))
        {
            sum += inOrder[i];
            count++;
            followed += i + 1 < inOrder.size() && near(inOrder[i + 1]);
        }
    }
    if (double(followed) < CommonRuns * double(count))
        return 0;
    return 1 / (sum / double(count) * av_q2d(timeBase));
}

} // namespace

double fallbackFrameRate(const std::vector<int64_t>& stamps, AVRational timeBase, double statedRate)
{
    const double average = averageRateOf(stamps, timeBase);
    const double common = commonSpacingRateOf(stamps, timeBase);
    if (common > 0 && common <= FastestCommonRate * average)
    {
        const double standard = nearestStandardRate(common);
        return std::fabs(standard - common) <= CommonRateAgreement * common ? standard : common;
    }
    return average > 0 ? nearestStandardRate(average) : statedRate;
}

} // namespace avp
