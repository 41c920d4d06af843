#include "MatcherCore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <QProgressDialog>

#include "DescriptorTree.h"
#include "HomographyRansac.h"

namespace
{

constexpr int kDimension = 128;
constexpr int kBucketSize = 1;
constexpr int kNeighbours = 3;
constexpr double kRatio = static_cast<double>(0.4f); // on squared distances
constexpr int kProgressStep = 25;
constexpr size_t kMinMatches = 6;
constexpr size_t kMinInliers = 6;
constexpr size_t kMaxPointsPerPair = 30;

struct Neighbour
{
    int index = -1;
    double distance = std::numeric_limits<double>::max();
};

// The nearest neighbours at a nonzero distance. The tree returns the query itself and exact
// duplicates at distance zero; those never count as matches, so more neighbours are asked for
// until three others are found or the tree has nothing more to give.
void findNeighbours(const matchcore::DescriptorTree& tree, const double* query, int pointCount, int maxVisits,
                    Neighbour (&out)[kNeighbours], std::vector<int>& indices, std::vector<double>& distances)
{
    int k = std::min(pointCount, kNeighbours + 2);
    for (;;)
    {
        tree.search(query, k, maxVisits, indices, distances);
        int found = 0;
        bool exhausted = k >= pointCount;
        for (int i = 0; i < k && found < kNeighbours; ++i)
        {
            if (indices[i] < 0)
            {
                exhausted = true; // the visit limit or the size of the tree
                break;
            }
            if (distances[i] == 0)
                continue;
            out[found].index = indices[i];
            out[found].distance = distances[i];
            ++found;
        }
        if (found == kNeighbours || exhausted)
        {
            for (int i = found; i < kNeighbours; ++i)
                out[i] = Neighbour();
            return;
        }
        k = std::min(pointCount, 2 * k);
    }
}

double matchKey(const PointMatch& m)
{
    const double key = m.distance1 / (m.distance2 - m.distance1);
    return std::isnan(key) ? std::numeric_limits<double>::infinity() : key;
}

ControlPoint controlPointOf(const PointMatch& m, int first, int second)
{
    ControlPoint cp;
    cp.firstImage = first;
    cp.secondImage = second;
    cp.x1 = m.preciseX1;
    cp.y1 = m.preciseY1;
    cp.x2 = m.preciseX2;
    cp.y2 = m.preciseY2;
    cp.error = 0;
    cp.mode = 0;
    cp.fromMatcher = true;
    return cp;
}

} // namespace

bool comparePointMatch(const PointMatchPtr& a, const PointMatchPtr& b)
{
    return matchKey(*a) < matchKey(*b);
}

namespace matchcore
{

void forEachIndex(size_t count, bool parallel, const std::function<void(size_t)>& job)
{
    const size_t workers = parallel ? std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency())) : 1;
    if (workers <= 1)
    {
        for (size_t k = 0; k < count; ++k)
            job(k);
        return;
    }
    // A job that throws ends the work of every thread: the indices left are skipped, each thread
    // is joined and the first exception goes on to the caller, as it would without threads.
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&]() noexcept {
        try
        {
            for (size_t k = next++; k < count; k = next++)
                job(k);
        }
        catch (...)
        {
            next = count;
            std::lock_guard<std::mutex> lock(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w)
    {
        try
        {
            threads.emplace_back(work);
        }
        catch (const std::exception&)
        {
            break; // what is left runs here
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

bool searchMatches(const std::vector<std::string>& imageNames, int imageCount,
                   const libsift::KeyPointVector& keyPoints, int progressStart, int progressEnd,
                   QProgressDialog* dialog, PairMatches& pairs, bool parallel)
{
    const int n = std::max(imageCount, 0);
    const int pointCount = static_cast<int>(keyPoints.size());
    pairs.assign(n, std::vector<PointMatchVector>(n));
    std::vector<const double*> points(pointCount);
    for (int i = 0; i < pointCount; ++i)
        points[i] = keyPoints[i]->descriptor.data();

    auto nameOf = [&](int i) {
        return i < static_cast<int>(imageNames.size()) ? imageNames[i] : std::string();
    };

    auto addCandidate = [&](int p, int q, double dA, double dB) {
        const int a = keyPoints[p]->imageIndex;
        const int b = keyPoints[q]->imageIndex;
        if (a == b || a < 0 || b < 0 || a >= n || b >= n)
            return;
        auto match = boost::shared_ptr<PointMatch>(new PointMatch(keyPoints[p], keyPoints[q], dA, dB));
        match->firstName = nameOf(p);
        match->secondName = nameOf(q);
        for (const PointMatchPtr& known : pairs[b][a])
        {
            if (known->preciseX1 == match->preciseX2 && known->preciseY1 == match->preciseY2 &&
                known->preciseX2 == match->preciseX1 && known->preciseY2 == match->preciseY1)
                return;
        }
        pairs[a][b].push_back(match);
    };

    if (pointCount == 0)
        return true;

    // The visit limit grows slowly with the number of points: 200 up to 1000 of them.
    const int maxVisits = static_cast<int>(
        std::max(1.0, std::log(static_cast<double>(pointCount)) / 6.907755278982137) * 200.0);
    std::unique_ptr<DescriptorTree> tree;
    try
    {
        tree.reset(new DescriptorTree(std::vector<const double*>(points.begin(), points.end()), kDimension));
    }
    catch (const std::exception&)
    {
        pairs.clear();
        return false;
    }

    // The neighbours of a block of points are searched side by side; the block is then taken
    // point by point in order, as the candidates depend on those taken before.
    constexpr int kBlock = kProgressStep * 40;
    std::vector<std::array<Neighbour, kNeighbours>> block(std::min(pointCount, kBlock));
    const int span = progressEnd - progressStart - 5;
    for (int start = 0; start < pointCount; start += kBlock)
    {
        const int end = std::min(pointCount, start + kBlock);
        forEachIndex(static_cast<size_t>(end - start), parallel, [&](size_t k) {
            thread_local std::vector<int> indices;
            thread_local std::vector<double> distances;
            Neighbour nn[kNeighbours];
            findNeighbours(*tree, points[start + k], pointCount, maxVisits, nn, indices, distances);
            std::copy(std::begin(nn), std::end(nn), block[k].begin());
        });
        for (int i = start; i < end; ++i)
        {
            if (dialog && (i + 1) % kProgressStep == 0)
            {
                if (dialog->wasCanceled())
                    return true;
                dialog->setValue(progressStart + static_cast<int>(static_cast<int64_t>(i + 1) * span / pointCount));
            }
            const std::array<Neighbour, kNeighbours>& nn = block[i - start];
            if (nn[0].index <= i)
                continue;
            if (nn[0].distance / nn[1].distance <= kRatio)
            {
                addCandidate(i, nn[0].index, nn[0].distance, nn[1].distance);
            }
            else if (nn[1].distance / nn[2].distance <= kRatio)
            {
                // Two about equally close neighbours and a far third: one feature seen in two
                // other images. Both are kept.
                addCandidate(i, nn[0].index, nn[0].distance, nn[1].distance);
                addCandidate(i, nn[1].index, nn[1].distance, nn[2].distance);
            }
        }
    }
    return true;
}

namespace
{

// What one pair's fit keeps, in the order it is appended.
struct PairFit
{
    CPointVector points;
    CPointVector outliers;
};

// The fitter's draws for one pair: the generator every pair's fit is seeded anew with, kept by
// the pair so that pairs fitted side by side draw exactly what they would one after the other.
class PairRandom
{
public:
    explicit PairRandom(unsigned seed) : state(seed) {}
    int operator()()
    {
        state = (state * 1103515245UL + 12345UL) & 0xffffffffUL;
        return static_cast<int>((state / 65536UL) % 32768UL);
    }

private:
    unsigned long state;
};

PairFit fitPair(const PointMatchVector& list, const PairFitSettings& settings, int a, int b, bool keepOutliers,
                unsigned seed)
{
    PairFit fit;
    HomographyRansac fitter;
    fitter.iterations = settings.iterations;
    fitter.threshold = settings.threshold;
    fitter.stopWithoutOutliers = settings.stopWithoutOutliers;
    fitter.random = PairRandom(seed);
    PointMatchVector inliers = list;
    PointMatchVector rejected;
    if (inliers.size() >= kMinMatches)
        fitter.fit(inliers, rejected);
    if (inliers.size() >= kMinInliers)
    {
        if (inliers.size() > kMaxPointsPerPair)
            std::sort(inliers.begin(), inliers.end(), comparePointMatch);
        // Detection gives a spot one keypoint per orientation: two of them can match the same
        // spot of the other image, which is one correspondence, kept once.
        size_t taken = 0;
        for (size_t k = 0; k < inliers.size() && taken < kMaxPointsPerPair; ++k)
        {
            const ControlPoint point = controlPointOf(*inliers[k], a, b);
            const bool repeated = std::any_of(fit.points.begin(), fit.points.end(), [&](const ControlPoint& kept) {
                return kept.x1 == point.x1 && kept.y1 == point.y1 && kept.x2 == point.x2 && kept.y2 == point.y2;
            });
            if (repeated)
                continue;
            fit.points.push_back(point);
            ++taken;
        }
        if (keepOutliers)
        {
            for (size_t k = 0; k < rejected.size() && taken < kMaxPointsPerPair; ++k, ++taken)
                fit.outliers.push_back(controlPointOf(*rejected[k], a, b));
        }
    }
    return fit;
}

} // namespace

void fitPairs(PairMatches& pairs, const PairFitSettings& settings, int progressEnd, QProgressDialog* dialog,
              CPointVector& controlPoints, CPointVector* outliers, unsigned seed)
{
    const int n = static_cast<int>(pairs.size());
    const int cells = n * n;
    std::vector<int> filled;
    for (int cell = 0; cell < cells; ++cell)
        if (!pairs[cell / n][cell % n].empty())
            filled.push_back(cell);

    // Every pair is fitted on its own, side by side when asked; what each keeps is appended in
    // cell order afterwards, so the result does not depend on which pair finished first.
    std::vector<PairFit> fits(filled.size());
    auto fitCell = [&](size_t k) {
        const int a = filled[k] / n, b = filled[k] % n;
        fits[k] = fitPair(pairs[a][b], settings, a, b, outliers != nullptr, seed);
    };
    forEachIndex(filled.size(), settings.parallel, fitCell);

    size_t k = 0;
    for (int cell = 0; cell < cells; ++cell)
    {
        if (k < filled.size() && filled[k] == cell)
        {
            controlPoints.insert(controlPoints.end(), fits[k].points.begin(), fits[k].points.end());
            if (outliers)
                outliers->insert(outliers->end(), fits[k].outliers.begin(), fits[k].outliers.end());
            pairs[cell / n][cell % n].clear();
            ++k;
        }
        if (dialog && !dialog->wasCanceled())
        {
            const int visited = cell + 1;
            const int base = progressEnd - 5;
            dialog->setValue(settings.roundProgress ? base + static_cast<int>(std::lround(5.0 * visited / cells))
                                                    : base + (5 * visited) / cells);
        }
    }
}

} // namespace matchcore
