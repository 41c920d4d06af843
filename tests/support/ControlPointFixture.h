#pragma once

// A control point between two images, for tests that build documents and point lists by hand.

#include "ControlPoint.h"

namespace testcp
{

inline ControlPoint controlPoint(int first, int second, double x1, double y1, double x2, double y2)
{
    ControlPoint p;
    p.firstImage = first;
    p.secondImage = second;
    p.x1 = x1;
    p.y1 = y1;
    p.x2 = x2;
    p.y2 = y2;
    return p;
}

} // namespace testcp
