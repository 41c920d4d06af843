#pragma once

// The photo stitcher's names for the shared conversions between QImage and OpenCV matrices
// (one implementation, in the library both programs link).

#include "ImageHelpers.h"

// Indexed8 and 32-bit pictures give a matrix over the picture's own pixels (valid while it lives
// unchanged); RGB888 gives a new BGR matrix; other formats an empty matrix.
inline cv::Mat QImage2cvMat(const QImage& image)
{
    return imagehelpers::qImageToMat(image);
}

// A picture owning a copy of an 8-bit matrix of one, three (BGR) or four channels; null for any
// other type.
inline QImage cvMat2QImage(const cv::Mat& mat)
{
    return imagehelpers::matToQImage(mat);
}
