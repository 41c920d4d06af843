#pragma once

// What the stand-in photo stitcher does to the control points it sends back, as a user editing
// them would: the first point deleted, every other one moved, one added between images 1 and 2.
// The exchange tests expect exactly these points in the window afterwards.

#include "ControlPoint.h"

namespace standin
{

inline CPointVector editedPoints(CPointVector points)
{
    if (!points.empty())
        points.erase(points.begin());
    for (ControlPoint& point : points)
    {
        point.x1 += 1.5;
        point.y2 -= 2.25;
        point.error = 0.75;
    }
    ControlPoint added;
    added.firstImage = 1;
    added.secondImage = 2;
    added.x1 = 33;
    added.y1 = 44;
    added.x2 = 55;
    added.y2 = 66;
    added.fromMatcher = false;
    points.push_back(added);
    return points;
}

} // namespace standin
