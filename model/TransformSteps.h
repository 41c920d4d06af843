#pragma once

// Steps of the panorama-tools projection chain shared by the model's transforms
// (PanoTransform) and the stitching engine's (ReprojectTransform). Inline: the reprojection
// maps run them once per panorama pixel.

#include <cmath>

namespace transform_steps
{
constexpr double kPi = 3.14159265358979323846;

inline double degToRad(double degrees)
{
    return degrees * 2.0 * kPi / 360.0;
}

// Folds x into [−halfTurn, halfTurn].
inline double foldTurn(double x, double halfTurn)
{
    if (!(halfTurn > 0) || !std::isfinite(x))
        return x;
    if (std::fabs(x) > 4.0 * halfTurn) // far outside: keep the loops below short
        x = std::fmod(x, 2.0 * halfTurn);
    while (x < -halfTurn)
        x += 2.0 * halfTurn;
    while (x > halfTurn)
        x -= 2.0 * halfTurn;
    return x;
}

// w = Mᵀ v.
inline void rotateTransposed(const double m[3][3], const double v[3], double w[3])
{
    w[0] = m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2];
    w[1] = m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2];
    w[2] = m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2];
}

// Panorama point (centred) to a unit vector: θ from the upward axis, λ the longitude. The
// folds keep θ in [0, π] for points beyond the poles.
inline void sphereVector(double x, double y, double distance, double v[3])
{
    double theta = kPi / 2.0 - y / distance;
    double lambda = x / distance;
    if (theta < 0)
    {
        theta = -theta;
        lambda += kPi;
    }
    if (theta > kPi)
    {
        theta = 2.0 * kPi - theta;
        lambda += kPi;
    }
    double st = std::sin(theta);
    v[0] = st * std::sin(lambda);
    v[1] = std::cos(theta);
    v[2] = st * std::cos(lambda);
}

// Vector to the equidistant tangent-plane image about the z axis.
inline void equidistantFromVector(const double w[3], double distance, double& x, double& y)
{
    double rho = std::sqrt(w[0] * w[0] + w[1] * w[1]);
    double k = rho == 0 ? 0.0 : distance * std::atan2(rho, w[2]) / rho;
    x = k * w[0];
    y = k * w[1];
}

// Equidistant tangent-plane point to the equirectangular panorama.
inline void equirectFromEquidistant(double x, double y, double distance, double& X, double& Y)
{
    double r = std::sqrt(x * x + y * y);
    double theta = r / distance;
    double s = theta == 0 ? 1.0 / distance : std::sin(theta) / r;
    double ct = std::cos(theta);
    X = distance * std::atan2(s * x, ct);
    Y = distance * std::atan(s * y / std::sqrt(ct * ct + (s * x) * (s * x)));
}

// Equidistant to rectilinear: 90 degrees or more off the axis goes out to 1.6e16 times.
inline void rectilinearFromEquidistant(double& x, double& y, double distance)
{
    double r = std::sqrt(x * x + y * y) / distance;
    double k = r >= kPi / 2.0 ? 1.6e16 : (r == 0 ? 1.0 : std::tan(r) / r);
    x *= k;
    y *= k;
}

// The radial polynomial at normalised radius r; 1000 at or beyond the limit.
inline double radialFactor(double r, double r0, double r1, double r2, double r3, double limit)
{
    return r < limit ? ((r3 * r + r2) * r + r1) * r + r0 : 1000.0;
}

// Shifts (vertical first), then the shears from the shifted values.
inline void shiftAndShear(double& x, double& y, double horizontalShift, double verticalShift, double shearX,
                          double shearY)
{
    if (verticalShift != 0)
        y += verticalShift;
    if (horizontalShift != 0)
        x += horizontalShift;
    if (shearX != 0 || shearY != 0)
    {
        double x0 = x, y0 = y;
        x = x0 + shearX * y0;
        y = y0 + shearY * x0;
    }
}

// Polynomial coefficients from a, b, c (sumABC is a + b + c in the caller's precision) and
// the normalised radius where r·(r0 + r1·r + r2·r² + r3·r³) stops growing (1000 when never),
// from libpano13's closed-form cubic.
void radialCoefficients(double a, double b, double c, double sumABC, double& r0, double& r1, double& r2,
                        double& r3, double& limit);
} // namespace transform_steps
