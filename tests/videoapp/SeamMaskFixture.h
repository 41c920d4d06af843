#pragma once

// Seam masks as a project file keeps them, for the window tests' projects.

#include "ContourMask.h"

namespace seammasks
{

// One mask each for videos 0 and 1 over their frames 10-40: a rectangle of 120 x 100 at columns
// 440 and 700 of the 1024 x 512 working panorama.
inline ContourMaskGroup firstTwoVideos()
{
    ContourMaskGroup group;
    for (int i = 0; i < 2; ++i)
    {
        ContourMask mask;
        mask.video = i;
        mask.width = 1024;
        mask.height = 512;
        mask.begin = 10;
        mask.end = 40;
        const int left = i == 0 ? 440 : 700;
        mask.polygons = {{{left, 200}, {left + 120, 200}, {left + 120, 300}, {left, 300}}};
        group.push_back(mask);
    }
    return group;
}

} // namespace seammasks
