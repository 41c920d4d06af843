#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// One correspondence between two images, in pixels of each image.
struct ControlPoint
{
    int32_t firstImage = 0;
    int32_t secondImage = 0;
    double x1 = 0, y1 = 0;
    double x2 = 0, y2 = 0;
    double error = 0; // distance left by the last optimisation, working-panorama pixels
    int32_t mode = 0; // 0 ordinary; 1, 2 further kinds; 3 and above: line groups
    bool fromMatcher = false;

    // Exchanges the two images and their positions.
    void swapSides()
    {
        std::swap(firstImage, secondImage);
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
};

// Order matters: optimisation errors are written back by position.
typedef std::vector<ControlPoint> CPointVector;
