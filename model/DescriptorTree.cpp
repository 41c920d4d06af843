/*
 * Arranges points in a binary tree of boxes and finds the k nearest to a query, with an optional
 * limit on visits. The constructor takes the bounding box, lets build() and split() reorder the
 * slots in `order` until each leaf owns one, then copies the coordinates in that final order. A
 * search descends from the nearest queued box to a leaf, queues the far side of each cut on the
 * way, and keeps its candidates in a short sorted list.
 */
#include "DescriptorTree.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace matchcore
{
namespace
{

// The largest finite double rather than a true infinity: std::isinf() is false for an unfilled
// slot, so its index -1 is the mark to test.
constexpr double kInfinity = std::numeric_limits<double>::max();
// Sides within this fraction of the longest count as longest when a cut dimension is chosen.
constexpr double kSideTolerance = 0.001;

// The k smallest keys seen, ascending; a key equal to one held goes after it.
class SmallestK
{
public:
    // One slot more than k, so that an insert into a full list can push the old largest key into
    // slot k, where no reader looks.
    explicit SmallestK(int k) : k(k), keys(k + 1), values(k + 1) {}

    double largest() const { return count == k ? keys[k - 1] : kInfinity; }

    // Insertion from the back. With k = 2 and keys 1, 4, inserting 3 moves 4 to the spare slot and
    // leaves 1, 3; a key of 9 would itself land in the spare slot and be dropped.
    void insert(double key, int value)
    {
        int i = count;
        for (; i > 0; --i)
        {
            if (keys[i - 1] > key)
            {
                keys[i] = keys[i - 1];
                values[i] = values[i - 1];
            }
            else
                break;
        }
        keys[i] = key;
        values[i] = value;
        if (count < k)
            ++count;
    }

    double key(int i) const { return i < count ? keys[i] : kInfinity; }
    int value(int i) const { return i < count ? values[i] : -1; }

private:
    int k;
    int count = 0;
    std::vector<double> keys;
    std::vector<int> values;
};

// A binary heap of boxes by their distance from the query, smallest first, in slots 1 to n.
class BoxQueue
{
public:
    // Grows as boxes come in: a search that stops after a few hundred points queues few.
    BoxQueue() : keys(256), nodes(256) {}

    bool empty() const { return n == 0; }

    void insert(double key, int node)
    {
        if (static_cast<size_t>(n + 1) >= keys.size())
        {
            keys.resize(2 * keys.size());
            nodes.resize(keys.size());
        }
        int r = ++n;
        while (r > 1)
        {
            const int p = r / 2;
            if (keys[p] <= key)
                break;
            keys[r] = keys[p];
            nodes[r] = nodes[p];
            r = p;
        }
        keys[r] = key;
        nodes[r] = node;
    }

    // Needs a non-empty queue. The hole at the root sinks along the smaller children until the
    // last key fits; that entry stays readable in slot n + 1 after the count has dropped.
    void extractMin(double& key, int& node)
    {
        key = keys[1];
        node = nodes[1];
        const double last = keys[n--];
        int p = 1;
        int r = p << 1;
        while (r <= n)
        {
            if (r < n && keys[r] > keys[r + 1])
                ++r;
            if (last <= keys[r])
                break;
            keys[p] = keys[r];
            nodes[p] = nodes[r];
            p = r;
            r = p << 1;
        }
        keys[p] = keys[n + 1];
        nodes[p] = nodes[n + 1];
    }

private:
    int n = 0;
    std::vector<double> keys;
    std::vector<int> nodes;
};

} // namespace

DescriptorTree::DescriptorTree(const std::vector<const double*>& pointList, int dimension)
    : points(pointList), dimension(dimension)
{
    const int n = static_cast<int>(points.size());
    order.resize(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    boxLow.assign(dimension, 0.0);
    boxHigh.assign(dimension, 0.0);
    if (n == 0)
        return;
    for (int d = 0; d < dimension; ++d)
        extent(0, n, d, boxLow[d], boxHigh[d]);
    std::vector<double> low = boxLow, high = boxHigh;
    root = build(0, n, low, high);
    // The points in leaf order, side by side: a search visits neighbouring leaves, whose points
    // then share cache lines and pages instead of lying wherever their keypoints were made.
    store.resize(static_cast<size_t>(n) * dimension);
    for (int slot = 0; slot < n; ++slot)
        std::copy(points[order[slot]], points[order[slot]] + dimension,
                  store.begin() + static_cast<std::ptrdiff_t>(slot) * dimension);
}

// Needs a count of at least 1, since the first slot supplies the starting value.
void DescriptorTree::extent(int first, int count, int d, double& low, double& high) const
{
    low = high = coordinate(first, d);
    for (int i = 1; i < count; ++i)
    {
        const double c = coordinate(first + i, d);
        if (c < low)
            low = c;
        else if (c > high)
            high = c;
    }
}

// Chooses a cut for two or more slots and reorders them so that the first lowCount belong to the
// lower child. For finite coordinates both children get at least one slot, even when all points
// coincide, which is what ends the recursion in build().
void DescriptorTree::split(int first, int count, const std::vector<double>& lowBounds,
                           const std::vector<double>& highBounds, int& cutDimension, double& cutValue,
                           int& lowCount)
{
    double longest = highBounds[0] - lowBounds[0];
    for (int d = 1; d < dimension; ++d)
    {
        const double length = highBounds[d] - lowBounds[d];
        if (length > longest)
            longest = length;
    }
    // Of the (nearly) longest sides, the one along which the points spread most.
    double widestSpread = -1;
    cutDimension = 0;
    for (int d = 0; d < dimension; ++d)
    {
        if (highBounds[d] - lowBounds[d] >= (1 - kSideTolerance) * longest)
        {
            double low, high;
            extent(first, count, d, low, high);
            if (high - low > widestSpread)
            {
                widestSpread = high - low;
                cutDimension = d;
            }
        }
    }
    const int d = cutDimension;
    // The middle of the box, not of the points: for a box from 0 to 10 with points from 6 to 9,
    // the ideal cut 5 slides to 6 and just one point goes low.
    const double ideal = (lowBounds[d] + highBounds[d]) / 2;
    double low, high;
    extent(first, count, d, low, high);
    // The midpoint, slid onto the nearest point when all lie on one side of it.
    cutValue = ideal < low ? low : (ideal > high ? high : ideal);

    // Points below the cut first, then those on it, then those above.
    int* slots = order.data() + first;
    auto at = [&](int i) { return points[slots[i]][d]; };
    // Moves the slots from `l` on that go low in front of those that do not, pair by pair from
    // both ends; returns the first slot that does not go low.
    auto partition = [&](int l, auto goesLow) {
        int r = count - 1;
        for (;;)
        {
            while (l <= r && goesLow(at(l)))
                ++l;
            while (r >= l && !goesLow(at(r)))
                --r;
            if (l > r)
                return l;
            std::swap(slots[l], slots[r]);
            ++l;
            --r;
        }
    };
    const int below = partition(0, [&](double c) { return c < cutValue; });
    // Points on the cut may go to either side, so they even out the halves: with 10 slots, 3 below
    // and 7 not above, lowCount is 5; with 6 below it is 6, since those must all go low.
    const int notAbove = partition(below, [&](double c) { return c <= cutValue; });
    if (ideal < low)
        lowCount = 1;
    else if (ideal > high)
        lowCount = count - 1;
    else if (below > count / 2)
        lowCount = below;
    else if (notAbove < count / 2)
        lowCount = notAbove;
    else
        lowCount = count / 2;
}

// Children are pushed before their parent, so the root is the last node. Nodes refer to each other
// by index because push_back may move the array.
int DescriptorTree::build(int first, int count, std::vector<double>& lowBounds, std::vector<double>& highBounds)
{
    if (count == 0)
        return -1;
    if (count == 1)
    {
        Node leaf;
        leaf.first = first;
        leaf.count = 1;
        nodes.push_back(leaf);
        return static_cast<int>(nodes.size()) - 1;
    }
    int cutDimension, lowCount;
    double cutValue;
    split(first, count, lowBounds, highBounds, cutDimension, cutValue, lowCount);
    const double low = lowBounds[cutDimension], high = highBounds[cutDimension];
    // One pair of bound arrays serves the whole recursion: a side is narrowed for one child and
    // put back afterwards, so the caller finds its bounds unchanged.
    highBounds[cutDimension] = cutValue;
    const int lower = build(first, lowCount, lowBounds, highBounds);
    highBounds[cutDimension] = high;
    lowBounds[cutDimension] = cutValue;
    const int upper = build(first + lowCount, count - lowCount, lowBounds, highBounds);
    lowBounds[cutDimension] = low;

    Node node;
    node.cutDimension = cutDimension;
    node.cutValue = cutValue;
    node.low = low;
    node.high = high;
    node.lower = lower;
    node.upper = upper;
    nodes.push_back(node);
    return static_cast<int>(nodes.size()) - 1;
}

void DescriptorTree::search(const double* query, int k, int maxVisits, std::vector<int>& indices,
                            std::vector<double>& distances) const
{
    indices.assign(k, -1);
    distances.assign(k, kInfinity);
    // An empty tree returns the k unfilled slots. k = 0 must leave here as well, because largest()
    // would then read keys[-1].
    if (k <= 0 || root < 0)
        return;
    SmallestK nearest(k);
    BoxQueue boxes;
    double boxDistance = 0.0;
    for (int d = 0; d < dimension; ++d)
    {
        if (query[d] < boxLow[d])
        {
            const double t = boxLow[d] - query[d];
            boxDistance = boxDistance + t * t;
        }
        else if (query[d] > boxHigh[d])
        {
            const double t = query[d] - boxHigh[d];
            boxDistance = boxDistance + t * t;
        }
    }
    boxes.insert(boxDistance, root);
    int visited = 0;
    // The limit is tested between leaves only: with maxVisits = 200 the loop can go on until leaf
    // 201 is done.
    while (!boxes.empty() && !(maxVisits != 0 && visited > maxVisits))
    {
        int node;
        boxes.extractMin(boxDistance, node);
        // Boxes come out nearest first, so once one is no nearer than the k-th candidate, none
        // behind it can improve the result.
        if (boxDistance >= nearest.largest())
            break;
        // Down to a leaf, the far side of every cut queued by its distance.
        while (node >= 0 && nodes[node].cutDimension >= 0)
        {
            const Node& cut = nodes[node];
            const double cutDifference = query[cut.cutDimension] - cut.cutValue;
            if (cutDifference < 0)
            {
                double boxDifference = cut.low - query[cut.cutDimension];
                if (boxDifference < 0)
                    boxDifference = 0;
                // Only the cut dimension differs for the far box, so its old share of the distance
                // is replaced by the new one. With the query at 2, low 3 and cut 5, the distance
                // grows by 9 - 1 = 8; the near child keeps boxDistance.
                const double farDistance =
                    boxDistance + (cutDifference * cutDifference - boxDifference * boxDifference);
                if (cut.upper >= 0)
                    boxes.insert(farDistance, cut.upper);
                node = cut.lower;
            }
            else
            {
                double boxDifference = query[cut.cutDimension] - cut.high;
                if (boxDifference < 0)
                    boxDifference = 0;
                const double farDistance =
                    boxDistance + (cutDifference * cutDifference - boxDifference * boxDifference);
                if (cut.lower >= 0)
                    boxes.insert(farDistance, cut.lower);
                node = cut.upper;
            }
        }
        if (node < 0)
            continue;
        const Node& leaf = nodes[node];
        double limit = nearest.largest();
        for (int i = 0; i < leaf.count; ++i)
        {
            const int index = order[leaf.first + i];
            const double* p = store.data() + static_cast<size_t>(leaf.first + i) * dimension;
            double distance = 0;
            int d = 0;
            for (; d < dimension; ++d)
            {
                const double t = query[d] - p[d];
                // Adding squares can't lower the sum, so a point past the limit is dropped early.
                // An equal one passes, but insert() puts it behind its equals, so in a full list
                // the earlier find stays.
                if ((distance = distance + t * t) > limit)
                    break;
            }
            if (d >= dimension)
            {
                nearest.insert(distance, index);
                limit = nearest.largest();
            }
        }
        visited += leaf.count;
    }
    for (int i = 0; i < k; ++i)
    {
        distances[i] = nearest.key(i);
        indices[i] = nearest.value(i);
    }
}

} // namespace matchcore
