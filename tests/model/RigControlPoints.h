#pragma once

// Control points of a known camera rig, made with the model's own transforms: random directions
// seen by two cameras are projected into both images, with optional pixel noise.

#include "ControlPoint.h"
#include "PanoTransform.h"
#include "PanoramaModel.h"

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace rigtest
{

struct RigCamera
{
    SrcPanoImg image;      // size, lens code, hfov, a..t and the true orientation
    bool circular = false; // points must lie inside the inscribed lens circle
};

// Panorama of one pixel per 0.01 degree: precision far beyond the noise.
constexpr int kPanoWidth = 36000;

inline bool projectIntoCamera(const RigCamera& camera, double longitude, double latitude, double& px,
                              double& py)
{
    PanoOptions options;
    options.width = kPanoWidth;
    options.height = kPanoWidth / 2;
    TransformParams params;
    camera.image.getTransformParams(params, options);
    PanoTransform forward;
    getForwardTransform(forward, params, camera.image.width, camera.image.height);

    const double distance = kPanoWidth / (2 * M_PI);
    double sx = 0, sy = 0;
    panoToSrcPoint(forward, sx, sy, longitude * distance, -latitude * distance);

    // The optimiser puts pixel centres at whole numbers: the centre of a w-wide image is w/2 - 0.5.
    px = sx + camera.image.width / 2.0 - 0.5;
    py = sy + camera.image.height / 2.0 - 0.5;
    if (camera.circular)
    {
        const double radius = std::min(camera.image.width, camera.image.height) / 2.0 - 1.0;
        if (std::hypot(sx, sy) > radius)
            return false;
    }
    // Only points well inside the frame, and only in front of the lens (the fisheye chain folds
    // directions behind the camera back into the image).
    if (!(px > 2 && py > 2 && px < camera.image.width - 3 && py < camera.image.height - 3))
        return false;
    double backX = 0, backY = 0;
    PanoTransform inverse;
    getInverseTransform(inverse, params, camera.image.width, camera.image.height);
    srcToPanoPoint(inverse, sx, sy, backX, backY);
    double dx = std::fabs(backX - longitude * distance);
    dx = std::min(dx, kPanoWidth - dx);
    return dx < 1.0 && std::fabs(backY + latitude * distance) < 1.0;
}

// `perPair` points between every listed pair of cameras, noise of `noise` px (standard deviation).
inline CPointVector makeControlPoints(const std::vector<RigCamera>& rig,
                                      const std::vector<std::array<int, 2>>& pairs, int perPair, double noise,
                                      unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::normal_distribution<double> gauss(0.0, noise);
    CPointVector points;
    for (const auto& pair : pairs)
    {
        int made = 0;
        for (int attempt = 0; attempt < 200000 && made < perPair; ++attempt)
        {
            // Uniform directions on the sphere.
            const double longitude = uniform(random) * M_PI;
            const double latitude = std::asin(uniform(random));
            ControlPoint p;
            if (!projectIntoCamera(rig[pair[0]], longitude, latitude, p.x1, p.y1) ||
                !projectIntoCamera(rig[pair[1]], longitude, latitude, p.x2, p.y2))
                continue;
            p.firstImage = pair[0];
            p.secondImage = pair[1];
            if (noise > 0)
            {
                p.x1 += gauss(random);
                p.y1 += gauss(random);
                p.x2 += gauss(random);
                p.y2 += gauss(random);
            }
            points.push_back(p);
            ++made;
        }
    }
    return points;
}

// World-to-camera rotation of the transforms' orientation convention:
// C = Rz(roll) · Rx(pitch) · Ry(yaw), angles in degrees.
using Matrix3 = std::array<std::array<double, 3>, 3>;

inline Matrix3 multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}

inline Matrix3 transpose(const Matrix3& a)
{
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = a[j][i];
    return m;
}

inline Matrix3 cameraRotation(double yaw, double pitch, double roll)
{
    const double y = yaw * M_PI / 180, p = pitch * M_PI / 180, r = roll * M_PI / 180;
    const Matrix3 ry{{{std::cos(y), 0, -std::sin(y)}, {0, 1, 0}, {std::sin(y), 0, std::cos(y)}}};
    const Matrix3 rx{{{1, 0, 0}, {0, std::cos(p), std::sin(p)}, {0, -std::sin(p), std::cos(p)}}};
    const Matrix3 rz{{{std::cos(r), std::sin(r), 0}, {-std::sin(r), std::cos(r), 0}, {0, 0, 1}}};
    return multiply(rz, multiply(rx, ry));
}

// Angle in degrees between camera i's orientation relative to camera 0 in two solutions.
inline double relativeOrientationError(const SrcPanoImg& true0, const SrcPanoImg& truei,
                                       const SrcPanoImg& est0, const SrcPanoImg& esti)
{
    const Matrix3 trueRelative = multiply(cameraRotation(truei.yaw, truei.pitch, truei.roll),
                                          transpose(cameraRotation(true0.yaw, true0.pitch, true0.roll)));
    const Matrix3 estRelative = multiply(cameraRotation(esti.yaw, esti.pitch, esti.roll),
                                         transpose(cameraRotation(est0.yaw, est0.pitch, est0.roll)));
    const Matrix3 difference = multiply(estRelative, transpose(trueRelative));
    const double trace = difference[0][0] + difference[1][1] + difference[2][2];
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
}

} // namespace rigtest
