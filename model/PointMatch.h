#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Sift.h"

// One candidate correspondence between keypoints of two images. Distances are squared
// descriptor distances; `error` is the squared transfer error left by the homography fit.
struct PointMatch
{
    PointMatch(const libsift::KeyPointPtr& first, const libsift::KeyPointPtr& second, double distance1,
               double distance2);

    double x1, y1;
    double x2, y2;
    double preciseX1, preciseY1;
    double preciseX2, preciseY2;
    double distance1; // this match
    double distance2; // the next-farther neighbour of the query
    double error = 0;
    libsift::KeyPointPtr first;
    libsift::KeyPointPtr second;
    std::string firstName;
    std::string secondName;
};

typedef boost::shared_ptr<PointMatch> PointMatchPtr;
typedef std::vector<PointMatchPtr> PointMatchVector;
