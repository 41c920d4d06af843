/*
 * Translates between camera positions and image numbers: frame paths are looked up to give a
 * number list, which can be tested as a permutation and used to renumber control points.
 */
#include "CameraOrder.h"

namespace lumivaste
{

std::vector<int> imageNumbersOfCameras(const QStringList& framePaths, const QStringList& documentPaths)
{
    std::vector<int> numbers;
    numbers.reserve(static_cast<size_t>(framePaths.size()));
    for (const QString& path : framePaths)
        numbers.push_back(documentPaths.indexOf(path));
    return numbers;
}

// The list has as many entries as allowed values, so range and duplicate checks together prove
// none is missing: {0, 2, 2} fails at the second 2.
bool isPermutation(const std::vector<int>& numbers)
{
    std::vector<bool> seen(numbers.size(), false);
    for (int n : numbers)
    {
        if (n < 0 || static_cast<size_t>(n) >= numbers.size() || seen[static_cast<size_t>(n)])
            return false;
        seen[static_cast<size_t>(n)] = true;
    }
    return true;
}

std::vector<ControlPoint> renumbered(const std::vector<ControlPoint>& points, const std::vector<int>& number)
{
    auto lookUp = [&number](int n) {
        return n >= 0 && static_cast<size_t>(n) < number.size() ? number[static_cast<size_t>(n)] : -1;
    };
    std::vector<ControlPoint> result;
    result.reserve(points.size());
    for (ControlPoint point : points)
    {
        // With number {2, 0, -1}, ends 0 and 1 become 2 and 0, while a point touching image 2 is
        // dropped.
        const int first = lookUp(point.firstImage);
        const int second = lookUp(point.secondImage);
        if (first < 0 || second < 0)
            continue;
        point.firstImage = first;
        point.secondImage = second;
        result.push_back(point);
    }
    return result;
}

} // namespace lumivaste
