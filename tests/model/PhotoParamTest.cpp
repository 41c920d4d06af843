#include "PhotoParam.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;

PhotoParam oriented(double yaw, double pitch, double roll)
{
    PhotoParam p;
    p.yaw = yaw;
    p.pitch = pitch;
    p.roll = roll;
    return p;
}
} // namespace

TEST(RotationMatrix, IdentityAndQuarterYaw)
{
    RotationMatrix r;
    getRotationMatrix(r, 0, 0, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_DOUBLE_EQ(r.m[i][j], i == j ? 1.0 : 0.0);

    getRotationMatrix(r, kPi / 2, 0, 0);
    EXPECT_NEAR(r.m[0][2], 1.0, 1e-15);
    EXPECT_NEAR(r.m[2][0], -1.0, 1e-15);
    EXPECT_NEAR(r.m[1][1], 1.0, 1e-15);
    EXPECT_NEAR(r.m[0][0], 0.0, 1e-15);
}

TEST(RotationMatrix, IsProductOfYawPitchRoll)
{
    // Ry(y) · Rx(p) · Rz(r) applied to the z axis gives the camera axis (cos p sin y, −sin p, cos p cos y).
    double y = 0.7, p = -0.3, rl = 1.1;
    RotationMatrix r;
    getRotationMatrix(r, y, p, rl);
    EXPECT_NEAR(r.m[0][2], std::cos(p) * std::sin(y), 1e-15);
    EXPECT_NEAR(r.m[1][2], -std::sin(p), 1e-15);
    EXPECT_NEAR(r.m[2][2], std::cos(p) * std::cos(y), 1e-15);
    // Orthonormal.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += r.m[i][k] * r.m[j][k];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-14);
        }
}

TEST(RotatePhotoParam, TurnByNothingKeepsAnglesExceptAtTheGimbalEdge)
{
    struct Case
    {
        double yaw, pitch, roll;
        double expectYaw, expectPitch, expectRoll;
    };
    const Case cases[] = {
        {10, 20, 30, 10, 20, 30},  {-170, -45, 100, -170, -45, 100},
        {0, 0, 0, 0, 0, 0},        {10, 90, 30, -20, 90, 0}, // gimbal: roll folded into yaw
        {10, -90, 30, 40, -90, 0},
    };
    for (const Case& c : cases)
    {
        PhotoParam p = oriented(c.yaw, c.pitch, c.roll);
        p.hfov = 123;
        p.cropX = 7;
        rotatePhotoParam(p, 0, 0, 0);
        EXPECT_NEAR(p.yaw, c.expectYaw, 1e-9) << c.yaw << " " << c.pitch << " " << c.roll;
        EXPECT_NEAR(p.pitch, c.expectPitch, 1e-9);
        EXPECT_NEAR(p.roll, c.expectRoll, 1e-9);
        EXPECT_EQ(p.hfov, 123);
        EXPECT_EQ(p.cropX, 7);
    }
}

TEST(RotatePhotoParams, YawTurnAddsToEveryCameraInRadians)
{
    std::vector<PhotoParam> rig = {oriented(0, 0, 0), oriented(90, 10, 5), oriented(170, -20, 0)};
    rotatePhotoParams(rig, 20.0 * kPi / 180.0, 0, 0);
    EXPECT_NEAR(rig[0].yaw, 20, 1e-9);
    EXPECT_NEAR(rig[1].yaw, 110, 1e-9);
    EXPECT_NEAR(rig[1].pitch, 10, 1e-9);
    EXPECT_NEAR(rig[1].roll, 5, 1e-9);
    EXPECT_NEAR(rig[2].yaw, -170, 1e-9); // 190 wraps
    EXPECT_NEAR(rig[2].pitch, -20, 1e-9);
}

TEST(RotatePhotoParams, TurnIsAppliedAfterTheCameraOrientation)
{
    // A pitch turn of a camera looking sideways tilts its axis about the panorama's x axis,
    // which for a camera at yaw 90 is its own axis: it becomes a roll.
    std::vector<PhotoParam> rig = {oriented(90, 0, 0)};
    rotatePhotoParams(rig, 0, 15.0 * kPi / 180.0, 0);
    EXPECT_NEAR(rig[0].yaw, 90, 1e-9);
    EXPECT_NEAR(rig[0].pitch, 0, 1e-9);
    EXPECT_NEAR(std::fabs(rig[0].roll), 15, 1e-9);
}
