#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Stitching parameters of one camera of the rig. The field order is part of the exchange
// between the two programs: nine int32 values followed by twelve doubles.
struct PhotoParam
{
    PhotoParam() = default;

    int32_t imageType = 0; // 0 normal lens, 1 full-frame fisheye, 2 drum fisheye, 3 circular fisheye
    int32_t cropMode = 0;
    int32_t cropX = 0; // source pixels
    int32_t cropY = 0;
    int32_t cropWidth = 0;
    int32_t cropHeight = 0;
    int32_t circleX = 0; // lens circle centre and radius, source pixels; radius 0: no circle
    int32_t circleY = 0;
    int32_t circleR = 0;
    double hfov = 0;  // degrees
    double vfov = 0;  // degrees
    double alpha = 0; // radial lens coefficients a, b, c
    double beta = 0;
    double gamma = 0;
    double shiftX = 0; // lens centre shift d, e in pixels
    double shiftY = 0;
    double shearX = 0; // shears g, t
    double shearY = 0;
    double yaw = 0; // orientation in degrees
    double pitch = 0;
    double roll = 0;
};

// 3 × 3 rotation, row-major: m[row][column].
struct RotationMatrix
{
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

// R = Ry(yaw) · Rx(pitch) · Rz(roll), angles in radians.
void getRotationMatrix(RotationMatrix& r, double yaw, double pitch, double roll);

// Turns one camera by a yaw, pitch and roll in radians, applied after the camera's own
// orientation. Only yaw, pitch and roll of the record change (they stay in degrees).
void rotatePhotoParam(PhotoParam& param, double yaw, double pitch, double roll);

// Turns every camera of the rig by the same yaw, pitch and roll (radians).
void rotatePhotoParams(std::vector<PhotoParam>& params, double yaw, double pitch, double roll);
