#include "KeyPointMatcher.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include <ANN/ANN.h>
#include <QProgressDialog>

#include "HomographyRansac.h"

namespace
{

constexpr int kDimension = 128;
constexpr int kBucketSize = 1;
constexpr int kNeighbours = 3;
constexpr double kRatio = static_cast<double>(0.4f);  // on squared distances
constexpr int kProgressStep = 25;
constexpr size_t kMinMatches = 6;
constexpr int kFitIterations = 1000;
constexpr int kFitThreshold = 4;
constexpr size_t kMinInliers = 6;
constexpr size_t kMaxPointsPerPair = 30;

struct Neighbour
{
    int index = -1;
    double distance = ANN_DIST_INF;
};

// The nearest neighbours at a nonzero distance. Debian's ANN returns the query itself and
// exact duplicates at distance zero; those never count as matches, so more neighbours are
// asked for until three others are found or the tree has nothing more to give.
void findNeighbours(ANNkd_tree& tree, ANNpoint query, int pointCount, Neighbour (&out)[kNeighbours],
                    std::vector<ANNidx>& indices, std::vector<ANNdist>& distances)
{
    int k = std::min(pointCount, kNeighbours + 2);
    for (;;) {
        indices.assign(k, ANN_NULL_IDX);
        distances.assign(k, ANN_DIST_INF);
        tree.annkPriSearch(query, k, indices.data(), distances.data(), 0.0);
        int found = 0;
        bool exhausted = k >= pointCount;
        for (int i = 0; i < k && found < kNeighbours; ++i) {
            if (indices[i] == ANN_NULL_IDX) {
                exhausted = true;  // the visit limit or the size of the tree
                break;
            }
            if (distances[i] == 0)
                continue;
            out[found].index = indices[i];
            out[found].distance = distances[i];
            ++found;
        }
        if (found == kNeighbours || exhausted) {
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

}  // namespace

bool comparePointMatch(const PointMatchPtr& a, const PointMatchPtr& b)
{
    return matchKey(*a) < matchKey(*b);
}

int matchKeyPoints(const std::vector<std::string>& imageNames, int imageCount, libsift::KeyPointVector keyPoints,
                   const FrameDescription& frame, int progressStart, int progressEnd, QProgressDialog* dialog,
                   CPointVector& controlPoints, std::optional<unsigned> seed)
{
    controlPoints.clear();
    if (keyPoints.empty())
        return 0;

    const int n = std::max(imageCount, 0);
    const int pointCount = static_cast<int>(keyPoints.size());
    std::vector<std::vector<PointMatchVector>> pairs(n, std::vector<PointMatchVector>(n));
    std::vector<ANNpoint> points(pointCount);
    for (int i = 0; i < pointCount; ++i)
        points[i] = keyPoints[i]->descriptor.data();

    auto nameOf = [&](int i) { return i < static_cast<int>(imageNames.size()) ? imageNames[i] : std::string(); };

    auto addCandidate = [&](int p, int q, double dA, double dB) {
        const int a = keyPoints[p]->imageIndex;
        const int b = keyPoints[q]->imageIndex;
        if (a == b || a < 0 || b < 0 || a >= n || b >= n)
            return;
        auto match = boost::shared_ptr<PointMatch>(new PointMatch(keyPoints[p], keyPoints[q], dA, dB));
        match->firstName = nameOf(p);
        match->secondName = nameOf(q);
        for (const PointMatchPtr& known : pairs[b][a]) {
            if (known->preciseX1 == match->preciseX2 && known->preciseY1 == match->preciseY2
                && known->preciseX2 == match->preciseX1 && known->preciseY2 == match->preciseY1)
                return;
        }
        pairs[a][b].push_back(match);
    };

    // Search phase: the visit limit grows slowly with the number of points.
    annMaxPtsVisit(static_cast<int>(std::max(1.0, std::log(static_cast<double>(pointCount)) / 6.907755278982137)
                                    * 200.0));
    {
        ANNkd_tree tree(points.data(), pointCount, kDimension, kBucketSize, ANN_KD_SUGGEST);
        std::vector<ANNidx> indices;
        std::vector<ANNdist> distances;
        const int span = progressEnd - progressStart - 5;
        for (int i = 0; i < pointCount; ++i) {
            if (dialog && (i + 1) % kProgressStep == 0) {
                if (dialog->wasCanceled())
                    break;
                dialog->setValue(progressStart + static_cast<int>(static_cast<int64_t>(i + 1) * span / pointCount));
            }
            Neighbour nn[kNeighbours];
            findNeighbours(tree, points[i], pointCount, nn, indices, distances);
            if (nn[0].index <= i)
                continue;
            if (nn[0].distance / nn[1].distance <= kRatio) {
                addCandidate(i, nn[0].index, nn[0].distance, nn[1].distance);
            } else if (nn[1].distance / nn[2].distance <= kRatio) {
                // Two about equally close neighbours and a far third: one feature seen in two
                // other frames. Both are kept.
                addCandidate(i, nn[0].index, nn[0].distance, nn[1].distance);
                addCandidate(i, nn[1].index, nn[1].distance, nn[2].distance);
            }
        }
    }

    // Pair phase.
    int visited = 0;
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            const PointMatchVector& list = pairs[a][b];
            if (!list.empty()) {
                seedRansacRandom(seed ? *seed : static_cast<unsigned>(std::time(nullptr)));
                HomographyRansac fitter;
                fitter.iterations = kFitIterations;
                fitter.threshold = kFitThreshold;
                PointMatchVector inliers = list;
                if (inliers.size() >= kMinMatches) {
                    PointMatchVector outliers;
                    fitter.fit(inliers, outliers);
                    if (inliers.size() >= kMinInliers) {
                        if (inliers.size() > kMaxPointsPerPair) {
                            std::partial_sort(inliers.begin(), inliers.begin() + kMaxPointsPerPair, inliers.end(),
                                              comparePointMatch);
                        }
                        const size_t count = std::min(kMaxPointsPerPair, inliers.size());
                        for (size_t k = 0; k < count; ++k) {
                            const PointMatch& m = *inliers[k];
                            ControlPoint cp;
                            cp.firstImage = a;
                            cp.secondImage = b;
                            cp.x1 = m.preciseX1;
                            cp.y1 = m.preciseY1;
                            cp.x2 = m.preciseX2;
                            cp.y2 = m.preciseY2;
                            cp.error = 0;
                            cp.mode = 0;
                            cp.fromMatcher = true;
                            controlPoints.push_back(cp);
                        }
                    }
                }
            }
            ++visited;
            if (dialog && !dialog->wasCanceled())
                dialog->setValue(progressEnd - 5 + (5 * visited) / (n * n));
        }
    }

    rescaleControlPoints(controlPoints, frame.imageType, frame.fov, frame.width, frame.height, frame.scale);
    return 1;
}

int rescaleControlPoints(CPointVector& controlPoints, int imageType, double fov, int width, int height,
                         double scale)
{
    if (controlPoints.empty())
        return 0;

    if (imageType == 3) {
        // Circular fisheye: through the sphere, with the new horizontal centre at w / 2.2.
        const float w = static_cast<float>(width);
        const float h = static_cast<float>(height);
        const float fovV = static_cast<float>(fov) * 2.0f * 3.1415926f / 360.0f;
        const float f = w / fovV;
        auto remap = [&](double& px, double& py) {
            float theta = (static_cast<float>(px) - w / 2.0f) / f;
            float phi = 1.5707963f - (static_cast<float>(py) - h / 2.0f) / f;
            if (phi < 0) {
                phi = -phi;
                theta += 3.1415926f;
            }
            if (phi > 3.1415926f) {
                phi = 6.2831852f - phi;
                theta += 3.1415926f;
            }
            const float x = std::sin(theta) * std::sin(phi);
            const float y = std::cos(phi);
            const float z = std::cos(theta) * std::sin(phi);
            const float r = std::sqrt(x * x + y * y);
            const float alpha = std::atan2(r, z);
            // At the optical axis the formula is 0 / 0; its limit is the centre.
            const float s = r > 0 ? f * alpha / r : f;
            px = x * s + w / 2.2f;
            py = y * s + h / 2.0f;
        };
        for (ControlPoint& cp : controlPoints) {
            remap(cp.x1, cp.y1);
            remap(cp.x2, cp.y2);
        }
    }
    for (ControlPoint& cp : controlPoints) {
        cp.x1 /= scale;
        cp.y1 /= scale;
        cp.x2 /= scale;
        cp.y2 /= scale;
    }
    return 1;
}
