#include "PhotoParam.h"

#include <cmath>

namespace
{
// The degree conversions of the records use this value of π; the gimbal test relies on
// sin(90 · π / 180) being exactly 1 with it.
constexpr double kRecordPi = 3.1415926535898;
constexpr double kHalfPi = 1.570796326794895;

void multiply(const RotationMatrix& a, const RotationMatrix& b, RotationMatrix& out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
}
} // namespace

void getRotationMatrix(RotationMatrix& r, double yaw, double pitch, double roll)
{
    double cy = std::cos(yaw), sy = std::sin(yaw);
    double cp = std::cos(pitch), sp = std::sin(pitch);
    double cr = std::cos(roll), sr = std::sin(roll);
    r.m[0][0] = sp * sy * sr + cr * cy;
    r.m[0][1] = sp * sy * cr - sr * cy;
    r.m[0][2] = cp * sy;
    r.m[1][0] = sr * cp;
    r.m[1][1] = cr * cp;
    r.m[1][2] = -sp;
    r.m[2][0] = sp * cy * sr - cr * sy;
    r.m[2][1] = sp * cy * cr + sr * sy;
    r.m[2][2] = cp * cy;
}

void rotatePhotoParam(PhotoParam& param, double yaw, double pitch, double roll)
{
    RotationMatrix turn, own, m;
    getRotationMatrix(turn, yaw, pitch, roll);
    getRotationMatrix(own, param.yaw * kRecordPi / 180.0, param.pitch * kRecordPi / 180.0,
                      param.roll * kRecordPi / 180.0);
    multiply(turn, own, m);

    double newYaw, newPitch, newRoll;
    if (m.m[1][2] > -1.0 && m.m[1][2] < 1.0)
    {
        newPitch = std::asin(-m.m[1][2]);
        newYaw = std::atan2(m.m[0][2], m.m[2][2]);
        newRoll = std::atan2(m.m[1][0], m.m[1][1]);
    }
    else
    {
        // Gimbal lock: yaw and roll turn about the same axis; the roll is folded into the yaw.
        newYaw = std::atan2(-m.m[2][0], m.m[0][0]);
        newRoll = 0;
        newPitch = m.m[1][2] > 0 ? -kHalfPi : kHalfPi;
    }
    param.yaw = newYaw * 180.0 / kRecordPi;
    param.pitch = newPitch * 180.0 / kRecordPi;
    param.roll = newRoll * 180.0 / kRecordPi;
}

void rotatePhotoParams(std::vector<PhotoParam>& params, double yaw, double pitch, double roll)
{
    for (PhotoParam& p : params)
        rotatePhotoParam(p, yaw, pitch, roll);
}
