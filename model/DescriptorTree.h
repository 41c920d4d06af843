#pragma once

// A kd-tree over keypoint descriptors with a best-bin-first search that stops after a number of
// visited points. It keeps no state outside the tree and the search, so any number of threads may
// search one tree at once. Tree and search follow the classic approximate nearest-neighbour
// library the matcher was first written against, step for step (sliding-midpoint splits, one
// point per leaf, squared Euclidean distances, the same visiting order and ties), so that the
// neighbours found, approximate ones included, are exactly those that library finds.

#include <cstddef>
#include <vector>

namespace matchcore
{

class DescriptorTree
{
public:
    // The points are `dimension` doubles each, read through the pointers while the tree is
    // built; it keeps a copy of them.
    DescriptorTree(const std::vector<const double*>& points, int dimension);

    // The k nearest points to `query` (query itself and exact duplicates included, at distance
    // 0), nearest first; slots that found nothing hold index -1 and an infinite distance. The
    // search ends once more than `maxVisits` points have been looked at (0: no limit).
    void search(const double* query, int k, int maxVisits, std::vector<int>& indices,
                std::vector<double>& distances) const;

private:
    struct Node
    {
        // Split: cut dimension and value, the node's bounds along it, children (-1: empty).
        int cutDimension = -1;
        double cutValue = 0, low = 0, high = 0;
        int lower = -1, upper = -1;
        // Leaf: its points, indexes into `order`.
        int first = 0, count = 0;
    };

    int build(int first, int count, std::vector<double>& lowBounds, std::vector<double>& highBounds);
    void split(int first, int count, const std::vector<double>& lowBounds, const std::vector<double>& highBounds,
               int& cutDimension, double& cutValue, int& lowCount);
    double coordinate(int slot, int d) const { return points[order[slot]][d]; }
    // Smallest and largest coordinate d of the points in slots first to first + count - 1.
    void extent(int first, int count, int d, double& low, double& high) const;

    std::vector<const double*> points;
    int dimension;
    std::vector<int> order; // point indexes, grouped by leaf
    std::vector<double> store; // the points' coordinates, slot after slot
    std::vector<Node> nodes;
    int root = -1;
    std::vector<double> boxLow, boxHigh;
};

} // namespace matchcore
