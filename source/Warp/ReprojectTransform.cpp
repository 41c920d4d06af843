#include "ReprojectTransform.h"

#include "PanoTransform.h"

#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;

double degToRad(double degrees)
{
    return degrees * 2.0 * kPi / 360.0;
}
} // namespace

void makeRotationMatrix(double a, double b, double c, double m[3][3])
{
    double mx[3][3] = {{1, 0, 0}, {0, std::cos(a), std::sin(a)}, {0, -std::sin(a), std::cos(a)}};
    double my[3][3] = {{std::cos(b), 0, -std::sin(b)}, {0, 1, 0}, {std::sin(b), 0, std::cos(b)}};
    double mz[3][3] = {{std::cos(c), std::sin(c), 0}, {-std::sin(c), std::cos(c), 0}, {0, 0, 1}};
    double xz[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            xz[i][j] = mx[i][0] * mz[0][j] + mx[i][1] * mz[1][j] + mx[i][2] * mz[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = xz[i][0] * my[0][j] + xz[i][1] * my[1][j] + xz[i][2] * my[2][j];
}

bool getReprojectTransform(ReprojectTransform& t, const PhotoParam& param, int panoWidth, int panoHeight,
                           int srcWidth, int srcHeight)
{
    t = ReprojectTransform();
    if (param.imageType < 0 || param.imageType > 3 || panoWidth <= 0 || panoHeight <= 0 || srcWidth <= 0 ||
        srcHeight <= 0 || !(param.hfov > 0))
        return false;

    static const int32_t lensCodes[4] = {0, 3, 2, 2};
    t.lensCode = lensCodes[param.imageType];

    int w = srcWidth, h = srcHeight, centreX = srcWidth / 2, centreY = srcHeight / 2;
    if ((param.imageType == 2 || param.imageType == 3) && param.cropWidth > 0 && param.cropHeight > 0)
    {
        w = param.cropWidth;
        h = param.cropHeight;
        centreX = param.cropX + param.cropWidth / 2;
        centreY = param.cropY + param.cropHeight / 2;
    }
    t.srcCentreX = centreX;
    t.srcCentreY = centreY;
    t.panoHalfWidth = panoWidth / 2;
    t.panoHalfHeight = panoHeight / 2;

    t.horizontalShift = param.shiftX;
    t.verticalShift = param.shiftY;
    makeRotationMatrix(degToRad(-param.pitch), 0.0, degToRad(-param.roll), t.rotation);
    t.distance = panoWidth / (2.0 * kPi);

    double phi = degToRad(param.hfov);
    double scale = t.lensCode == 0 ? (w / (2.0 * std::tan(phi / 2.0))) / t.distance : (w / phi) / t.distance;
    t.scaleX = t.scaleY = scale;
    t.shearX = param.shearX / h;
    t.shearY = param.shearY / w;
    t.halfTurn = t.distance * kPi;
    t.yawShift = -param.yaw * t.distance * kPi / 180.0;

    pano_transform_detail::radialCoefficients(param.alpha, param.beta, param.gamma,
                                              param.alpha + param.beta + param.gamma, t.r0, t.r1, t.r2, t.r3,
                                              t.radialLimit);
    t.radialNormaliser = (w < h ? w : h) / 2.0;
    return true;
}

bool dstToSrcPoint(const ReprojectTransform& t, double& srcX, double& srcY, double col, double row)
{
    double x = col - (t.panoHalfWidth - 0.5) + t.yawShift;
    double y = row - (t.panoHalfHeight - 0.5);
    if (t.halfTurn > 0 && std::isfinite(x))
    {
        if (std::fabs(x) > 4.0 * t.halfTurn)
            x = std::fmod(x, 2.0 * t.halfTurn);
        while (x < -t.halfTurn)
            x += 2.0 * t.halfTurn;
        while (x > t.halfTurn)
            x -= 2.0 * t.halfTurn;
    }

    // Panorama point to the unit sphere (θ from the upward axis), folded past the poles.
    double theta = kPi / 2.0 - y / t.distance;
    double lambda = x / t.distance;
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
    double v0 = st * std::sin(lambda), v1 = std::cos(theta), v2 = st * std::cos(lambda);

    const auto& m = t.rotation;
    double w0 = m[0][0] * v0 + m[1][0] * v1 + m[2][0] * v2;
    double w1 = m[0][1] * v0 + m[1][1] * v1 + m[2][1] * v2;
    double w2 = m[0][2] * v0 + m[1][2] * v1 + m[2][2] * v2;
    double rho = std::sqrt(w0 * w0 + w1 * w1);
    double k = rho == 0 ? 0.0 : t.distance * std::atan2(rho, w2) / rho;
    x = k * w0;
    y = k * w1;

    if (t.lensCode == 0)
    {
        double r = std::sqrt(x * x + y * y) / t.distance;
        double f = r >= kPi / 2.0 ? 1.6e16 : (r == 0 ? 1.0 : std::tan(r) / r);
        x *= f;
        y *= f;
    }

    x *= t.scaleX;
    y *= t.scaleY;

    double r = std::sqrt(x * x + y * y) / t.radialNormaliser;
    double radial = r < t.radialLimit ? ((t.r3 * r + t.r2) * r + t.r1) * r + t.r0 : 1000.0;
    x *= radial;
    y *= radial;

    if (t.verticalShift != 0)
        y += t.verticalShift;
    if (t.horizontalShift != 0)
        x += t.horizontalShift;
    if (t.shearX != 0 || t.shearY != 0)
    {
        double x0 = x, y0 = y;
        x = x0 + t.shearX * y0;
        y = y0 + t.shearY * x0;
    }

    srcX = x + (t.srcCentreX - 0.5);
    srcY = y + (t.srcCentreY - 0.5);
    return true;
}
