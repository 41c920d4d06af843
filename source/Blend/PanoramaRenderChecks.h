#pragma once

// The argument checks both frame renderers make, each failure reported through the task layer's
// message channel under the renderer's operation name.

#include "TaskMessage.h"

#include <opencv2/core.hpp>

#include <vector>

// The panorama must have even sides and a width of twice the height.
inline bool panoramaSizeQualified(const cv::Size& dstSize, const char* func)
{
    if (dstSize.width % 2 != 0 || dstSize.height % 2 != 0 || dstSize.width != dstSize.height * 2 ||
        dstSize.height <= 0)
    {
        printTaskMessage("Error in %s, dstSize not qualified\n", func);
        return false;
    }
    return true;
}

// A prepared renderer, one frame per camera, every frame of the source size and of the type.
inline bool framesQualified(bool prepared, const std::vector<cv::Mat>& src, int numImages, const cv::Size& srcSize,
                            int type, const char* func)
{
    if (!prepared)
    {
        printTaskMessage("Error in %s, have not prepared or prepare failed before\n", func);
        return false;
    }
    if (static_cast<int>(src.size()) != numImages)
    {
        printTaskMessage("Error in %s, size not equal\n", func);
        return false;
    }
    for (int i = 0; i < numImages; ++i)
    {
        if (src[i].cols != srcSize.width || src[i].rows != srcSize.height)
        {
            printTaskMessage("Error in %s, src[%d] size (%d, %d), not equal to (%d, %d)\n", func, i, src[i].cols,
                             src[i].rows, srcSize.width, srcSize.height);
            return false;
        }
        if (src[i].type() != type)
        {
            printTaskMessage("Error in %s, type %d not equal to %d\n", func, src[i].type(), type);
            return false;
        }
    }
    return true;
}
