#pragma once

// Synthetic keypoints for the matcher tests: random unit descriptors, features seen in two
// images whose positions obey a known homography (or land anywhere), and the brute-force
// distances the matchers are checked against.

#include "Sift.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace matchfixtures
{

typedef std::array<double, 128> Descriptor;

inline Descriptor randomDescriptor(cv::RNG& rng)
{
    Descriptor d;
    double norm = 0;
    for (double& v : d)
    {
        v = std::fabs(rng.gaussian(1.0));
        norm += v * v;
    }
    for (double& v : d)
        v /= std::sqrt(norm);
    return d;
}

// A unit descriptor near `d`: absolute values of d plus Gaussian noise of `sigma`.
inline Descriptor perturbed(const Descriptor& d, double sigma, cv::RNG& rng)
{
    Descriptor p;
    double norm = 0;
    for (size_t i = 0; i < d.size(); ++i)
    {
        p[i] = std::fabs(d[i] + rng.gaussian(sigma));
        norm += p[i] * p[i];
    }
    for (double& v : p)
        v /= std::sqrt(norm);
    return p;
}

inline double squaredDistance(const Descriptor& a, const Descriptor& b)
{
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return s;
}

inline libsift::KeyPointPtr makeKeyPoint(int image, double x, double y, const Descriptor& d)
{
    libsift::KeyPointPtr kp(new libsift::KeyPoint);
    kp->x = static_cast<float>(x);
    kp->y = static_cast<float>(y);
    kp->preciseX = kp->x;
    kp->preciseY = kp->y;
    kp->imageIndex = image;
    kp->descriptor = d;
    return kp;
}

inline cv::Point2d apply(const cv::Matx33d& h, double x, double y)
{
    const cv::Vec3d p = h * cv::Vec3d(x, y, 1);
    return cv::Point2d(p[0] / p[2], p[1] / p[2]);
}

// Features seen in two images: image 0's keypoints first, then image 1's, feature by feature.
struct Scene
{
    libsift::KeyPointVector keyPoints;
    std::vector<std::string> names;
    std::vector<cv::Point2d> first; // position in image 0 per feature
};

// The first `consistent` features obey `h` from image 0 to image 1; the rest land anywhere.
// Positions lie in 1000 x 800 pictures.
inline Scene makeScene(int consistent, int inconsistent, uint64_t seed, const cv::Matx33d& h,
                       const std::string& firstName = "cam0_12.jpg", const std::string& secondName = "cam1_12.jpg")
{
    cv::RNG rng(seed);
    const int count = consistent + inconsistent;
    Scene s;
    std::vector<Descriptor> descriptors;
    std::vector<cv::Point2d> second;
    for (int f = 0; f < count; ++f)
    {
        descriptors.push_back(randomDescriptor(rng));
        const cv::Point2d p(rng.uniform(50.0, 950.0), rng.uniform(50.0, 750.0));
        s.first.push_back(p);
        second.push_back(f < consistent ? apply(h, p.x, p.y)
                                        : cv::Point2d(rng.uniform(50.0, 950.0), rng.uniform(50.0, 750.0)));
    }
    for (int f = 0; f < count; ++f)
    {
        s.keyPoints.push_back(makeKeyPoint(0, s.first[f].x, s.first[f].y, descriptors[f]));
        s.names.push_back(firstName);
    }
    for (int f = 0; f < count; ++f)
    {
        s.keyPoints.push_back(makeKeyPoint(1, second[f].x, second[f].y, perturbed(descriptors[f], 0.01, rng)));
        s.names.push_back(secondName);
    }
    return s;
}

// The features of a scene made by makeScene with `count` features, ordered by
// distance1 / (distance2 - distance1) of their first keypoint, smallest first: the order the
// matchers keep their 30 best points in. Each feature's nearest other keypoint must be its own
// second keypoint.
inline std::vector<int> featuresByDistinctiveness(const Scene& s, int count)
{
    std::vector<std::pair<double, int>> keys;
    for (int f = 0; f < count; ++f)
    {
        std::vector<double> d;
        for (int j = 0; j < 2 * count; ++j)
        {
            if (j != f)
                d.push_back(squaredDistance(s.keyPoints[f]->descriptor, s.keyPoints[j]->descriptor));
        }
        std::sort(d.begin(), d.end());
        if (d[0] != squaredDistance(s.keyPoints[f]->descriptor, s.keyPoints[count + f]->descriptor))
            return {};
        keys.emplace_back(d[0] / (d[1] - d[0]), f);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<int> order;
    for (const auto& k : keys)
        order.push_back(k.second);
    return order;
}

} // namespace matchfixtures
