#pragma once

// Between the video stitcher's camera order and the project's image numbers. The video stitcher
// sends frames, records and control points in camera order; the project numbers its photos by
// sorted path, and the render pairs record i with photo i. Frame names need not sort in camera
// order ("cam10" before "cam2"), so records and point ends are reordered both ways.

#include "ControlPoint.h"
#include "PhotoParam.h"

#include <QStringList>

#include <vector>

namespace lumivaste
{

// For each camera, the image number of its frame in `documentPaths`; -1 for a frame the project
// does not hold.
std::vector<int> imageNumbersOfCameras(const QStringList& framePaths, const QStringList& documentPaths);

// True when `numbers` holds every value 0 ... size − 1 once.
bool isPermutation(const std::vector<int>& numbers);

// Entry `to[i]` of the result is `values[i]`; `to` must be a permutation of the same size.
template <typename T> std::vector<T> reordered(const std::vector<T>& values, const std::vector<int>& to)
{
    std::vector<T> result(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        result[static_cast<size_t>(to[i])] = values[i];
    return result;
}

// Renumbers the points' ends through `number` (old number → new); points with an end that has
// no new number (outside the list, or -1 there) are left out.
std::vector<ControlPoint> renumbered(const std::vector<ControlPoint>& points, const std::vector<int>& number);

} // namespace lumivaste
