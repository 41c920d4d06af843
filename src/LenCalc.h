#pragma once

// Field of view of a photo from the lens's focal length and the camera's crop factor.

namespace lumivaste
{

class LenCalc
{
public:
    // A focal length or crop factor that is not positive keeps its default (15 mm, 1.6). Focal
    // lengths of 15 mm or less are taken as fisheye lenses.
    LenCalc(double focalLength, double cropFactor);
    virtual ~LenCalc() = default;

    // Writes both angles (degrees) and returns the vertical one.
    double calcFov(int width, int height, double* hfov, double* vfov) const;
    // lensModel 0 rectilinear, 1 fisheye; any other, or an empty picture, gives 0. Degrees; 180
    // where the lens sees a half sphere or more, or where its formula has no value.
    double calcHFov(int lensModel, int width, int height) const;
    double calcVFov(int lensModel, int width, int height) const;

    double focalLength() const { return focal; }
    double cropFactor() const { return crop; }
    int lensModel() const { return fisheye; }

private:
    double crop = 1.6;
    double focal = 15;
    int fisheye = 1;
};

} // namespace lumivaste
