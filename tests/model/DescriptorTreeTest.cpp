/*
 * Checks matchcore::DescriptorTree against the kd-tree of the ANN library on generated clouds of
 * 128-value points. Both trees are built over the same vectors and answer the same queries, and
 * their neighbour indices and distances must agree exactly and in the same order. The visit limit
 * is a global setting in ANN but an argument of search in the tree under test.
 */
#include "DescriptorTree.h"

#include <ANN/ANN.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

// Descriptor-like points: clusters of nearby points (one feature seen in several images), exact
// duplicates and scattered points, 128 values each in whole numbers of a small range.
std::vector<std::vector<double>> descriptorCloud(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 60), jitter(-3, 3), kind(0, 9);
    std::vector<std::vector<double>> cloud;
    while (static_cast<int>(cloud.size()) < count)
    {
        std::vector<double> p(128);
        for (double& x : p)
            x = value(random);
        cloud.push_back(p);
        const int k = kind(random);
        // A kind of 0 to 3 adds three copies, 4 or 5 adds one, and 6 to 9 leaves the point alone.
        // The size check cuts a cluster short so the cloud ends at exactly count points.
        for (int copy = 0; copy < (k < 4 ? 3 : k < 6 ? 1 : 0) && static_cast<int>(cloud.size()) < count; ++copy)
        {
            std::vector<double> q = p;
            // Jittered values stay whole numbers from 0 to 63, so sums of squared differences are
            // exact in double and need no tolerance when compared.
            if (k != 0)
                for (double& x : q)
                    x = std::max(0.0, x + jitter(random));
            cloud.push_back(q); // k == 0: exact duplicates
        }
    }
    return cloud;
}

} // namespace

TEST(DescriptorTree, FindsExactlyWhatTheReferenceLibraryFinds)
{
    for (unsigned seed : {1u, 2u})
    {
        for (int count : {1, 2, 37, 3000})
        {
            std::vector<std::vector<double>> cloud = descriptorCloud(count, seed);
            // ANN keeps this pointer array instead of copying coordinates, so it and the cloud
            // must outlive the reference tree.
            std::vector<ANNpoint> annPoints;
            std::vector<const double*> points;
            for (auto& p : cloud)
            {
                annPoints.push_back(p.data());
                points.push_back(p.data());
            }
            ANNkd_tree reference(annPoints.data(), count, 128, 1, ANN_KD_SUGGEST);
            const matchcore::DescriptorTree tree(points, 128);
            // In ANN a limit of 0 means the search is not cut short.
            for (int maxVisits : {0, 40, 264})
            {
                annMaxPtsVisit(maxVisits);
                for (int k : {1, 5, 10})
                {
                    const int asked = std::min(k, count);
                    std::vector<ANNidx> annIndices(asked);
                    std::vector<ANNdist> annDistances(asked);
                    std::vector<int> indices;
                    std::vector<double> distances;
                    int differing = 0;
                    // For 3000 points every seventh is a query, which gives 429 searches per
                    // setting.
                    for (int q = 0; q < count; q += (count > 500 ? 7 : 1))
                    {
                        reference.annkPriSearch(annPoints[q], asked, annIndices.data(), annDistances.data(), 0.0);
                        tree.search(points[q], asked, maxVisits, indices, distances);
                        for (int i = 0; i < asked; ++i)
                            if (indices[i] != annIndices[i] || distances[i] != annDistances[i])
                                ++differing;
                    }
                    EXPECT_EQ(differing, 0) << "seed " << seed << ", " << count << " points, k " << k
                                            << ", visits " << maxVisits;
                }
            }
            // The limit is global to ANN and would otherwise carry over into later searches.
            annMaxPtsVisit(0);
        }
    }
}
