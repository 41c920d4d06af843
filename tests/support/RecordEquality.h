#pragma once

// Field-by-field equality of the model's records, for tests that send, store or read them back
// (a byte comparison would also compare the padding after the integers of a PhotoParam).

#include "ControlPoint.h"
#include "PhotoParam.h"

namespace testrecords
{

inline bool sameParam(const PhotoParam& a, const PhotoParam& b)
{
    return a.imageType == b.imageType && a.cropMode == b.cropMode && a.cropX == b.cropX && a.cropY == b.cropY &&
           a.cropWidth == b.cropWidth && a.cropHeight == b.cropHeight && a.circleX == b.circleX &&
           a.circleY == b.circleY && a.circleR == b.circleR && a.hfov == b.hfov && a.vfov == b.vfov &&
           a.alpha == b.alpha && a.beta == b.beta && a.gamma == b.gamma && a.shiftX == b.shiftX &&
           a.shiftY == b.shiftY && a.shearX == b.shearX && a.shearY == b.shearY && a.yaw == b.yaw &&
           a.pitch == b.pitch && a.roll == b.roll;
}

inline bool samePoint(const ControlPoint& a, const ControlPoint& b)
{
    return a.firstImage == b.firstImage && a.secondImage == b.secondImage && a.x1 == b.x1 && a.y1 == b.y1 &&
           a.x2 == b.x2 && a.y2 == b.y2 && a.error == b.error && a.mode == b.mode && a.fromMatcher == b.fromMatcher;
}

} // namespace testrecords
