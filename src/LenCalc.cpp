#include "LenCalc.h"

#include <cmath>

namespace lumivaste
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
// Diagonal of the 36 x 24 mm frame the crop factor is measured against, in millimetres.
constexpr double kFullFrameDiagonal = 43.266615;

double degrees(double radians)
{
    return radians * 360.0 / (2.0 * kPi);
}

// An angle outside 0 .. 2 pi, or no angle at all, counts as half a turn.
double boundAngle(double radians)
{
    return std::isfinite(radians) && radians >= 0.0 && radians <= 2.0 * kPi ? radians : kPi;
}

// The sensor's side in millimetres that `pixels` of the picture's diagonal `diagonalPixels` cover.
double sensorSide(double cropFactor, int pixels, double diagonalPixels)
{
    return kFullFrameDiagonal / cropFactor * pixels / diagonalPixels;
}

double diagonal(int width, int height)
{
    return std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
}

} // namespace

LenCalc::LenCalc(double focalLength, double cropFactor)
{
    if (focalLength > 0)
        focal = focalLength;
    if (cropFactor > 0)
        crop = cropFactor;
    fisheye = focal <= 15.0 ? 1 : 0;
}

double LenCalc::calcFov(int width, int height, double* hfov, double* vfov) const
{
    const double h = calcHFov(fisheye, width, height);
    const double v = calcVFov(fisheye, width, height);
    if (hfov)
        *hfov = h;
    if (vfov)
        *vfov = v;
    return v;
}

// Fisheye: equisolid across the width (4 asin(d / 4f)), while the height keeps the plain d / f.
// An arcsine argument above 1 means the lens covers more than the sensor's width can show.
double LenCalc::calcHFov(int lensModel, int width, int height) const
{
    if ((lensModel != 0 && lensModel != 1) || width <= 0 || height <= 0)
        return 0;
    if (focal <= 1.0)
        return 180.0;
    const double dw = sensorSide(crop, width, diagonal(width, height));
    if (lensModel == 0)
        return degrees(2.0 * std::atan(dw / (2.0 * focal)));
    const double s = dw / (4.0 * focal);
    return degrees(s > 1.0 ? kPi : boundAngle(4.0 * std::asin(s)));
}

double LenCalc::calcVFov(int lensModel, int width, int height) const
{
    if ((lensModel != 0 && lensModel != 1) || width <= 0 || height <= 0)
        return 0;
    if (focal <= 1.0)
        return 180.0;
    const double dh = sensorSide(crop, height, diagonal(width, height));
    if (lensModel == 0)
        return degrees(2.0 * std::atan(dh / (2.0 * focal)));
    return degrees(boundAngle(dh / focal));
}

} // namespace lumivaste
