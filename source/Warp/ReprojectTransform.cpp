#include "ReprojectTransform.h"

#include "TransformSteps.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace transform_steps;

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

    // The centre in 64 bits: a crop read from a file may lie anywhere in the int32 range.
    int w = srcWidth, h = srcHeight;
    int64_t centreX = srcWidth / 2, centreY = srcHeight / 2;
    if ((param.imageType == 2 || param.imageType == 3) && param.cropWidth > 0 && param.cropHeight > 0)
    {
        w = param.cropWidth;
        h = param.cropHeight;
        centreX = int64_t(param.cropX) + param.cropWidth / 2;
        centreY = int64_t(param.cropY) + param.cropHeight / 2;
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

    radialCoefficients(param.alpha, param.beta, param.gamma, param.alpha + param.beta + param.gamma, t.r0,
                       t.r1, t.r2, t.r3, t.radialLimit);
    t.radialNormaliser = (w < h ? w : h) / 2.0;
    return true;
}

namespace
{

// The steps of dstToSrcPoint from the unit vector v of the panorama pixel on, in two parts: the
// camera's view w of it with its distance rho from the optical axis, and from w, rho and the angle
// atan2(rho, w[2]) off the axis (equidistantFromVector's values) to the source position.
inline void rotatedVector(const ReprojectTransform& t, const double v[3], double w[3], double& rho)
{
    rotateTransposed(t.rotation, v, w);
    rho = std::sqrt(w[0] * w[0] + w[1] * w[1]);
}

inline void srcPointOfRotated(const ReprojectTransform& t, const double w[3], double rho, double angle,
                              double& srcX, double& srcY)
{
    const double e = rho == 0 ? 0.0 : t.distance * angle / rho;
    double x = e * w[0], y = e * w[1];
    if (t.lensCode == 0)
        rectilinearFromEquidistant(x, y, t.distance);

    x *= t.scaleX;
    y *= t.scaleY;
    // Always applied: with r0 = 1 and the other coefficients 0 the factor is exactly 1.
    double k =
        radialFactor(std::sqrt(x * x + y * y) / t.radialNormaliser, t.r0, t.r1, t.r2, t.r3, t.radialLimit);
    x *= k;
    y *= k;
    shiftAndShear(x, y, t.horizontalShift, t.verticalShift, t.shearX, t.shearY);

    srcX = x + (t.srcCentreX - 0.5);
    srcY = y + (t.srcCentreY - 0.5);
}

inline double angleOffAxis(double rho, double w2)
{
    return rho == 0 ? 0.0 : std::atan2(rho, w2);
}

inline void srcPointOfVector(const ReprojectTransform& t, const double v[3], double& srcX, double& srcY)
{
    double w[3], rho;
    rotatedVector(t, v, w, rho);
    srcPointOfRotated(t, w, rho, angleOffAxis(rho, w[2]), srcX, srcY);
}

#if defined(__SSE2__)
// rotatedVector of two neighbouring pixels of a row (latitude sine st and cosine ct), in the
// scalar steps' order of operations.
inline void rotatedPair(const ReprojectTransform& t, double st, double ct, const double* sinL, const double* cosL,
                        double* w0, double* w1, double* w2, double* rho)
{
    const __m128d s = _mm_set1_pd(st);
    const __m128d v0 = _mm_mul_pd(s, _mm_loadu_pd(sinL)), v1 = _mm_set1_pd(ct);
    const __m128d v2 = _mm_mul_pd(s, _mm_loadu_pd(cosL));
    const auto row = [&](int c) {
        const __m128d a = _mm_mul_pd(_mm_set1_pd(t.rotation[0][c]), v0);
        const __m128d b = _mm_mul_pd(_mm_set1_pd(t.rotation[1][c]), v1);
        const __m128d d = _mm_mul_pd(_mm_set1_pd(t.rotation[2][c]), v2);
        return _mm_add_pd(_mm_add_pd(a, b), d);
    };
    const __m128d x = row(0), y = row(1);
    _mm_storeu_pd(w0, x);
    _mm_storeu_pd(w1, y);
    _mm_storeu_pd(w2, row(2));
    _mm_storeu_pd(rho, _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y))));
}

// srcPointOfRotated of two neighbouring pixels of a fisheye (no rectilinear step), into out as
// (x, y) pairs. Comparisons pick between both sides as the scalar conditions do (NaN compares
// false).
inline void srcPairOfRotated(const ReprojectTransform& t, const double* w0, const double* w1, const double* rho,
                             const double* angle, double* out)
{
    const __m128d r = _mm_loadu_pd(rho);
    const __m128d e = _mm_andnot_pd(_mm_cmpeq_pd(r, _mm_setzero_pd()),
                                    _mm_div_pd(_mm_mul_pd(_mm_set1_pd(t.distance), _mm_loadu_pd(angle)), r));
    __m128d x = _mm_mul_pd(_mm_mul_pd(e, _mm_loadu_pd(w0)), _mm_set1_pd(t.scaleX));
    __m128d y = _mm_mul_pd(_mm_mul_pd(e, _mm_loadu_pd(w1)), _mm_set1_pd(t.scaleY));
    const __m128d radius = _mm_div_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y))),
                                      _mm_set1_pd(t.radialNormaliser));
    __m128d poly = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(t.r3), radius), _mm_set1_pd(t.r2));
    poly = _mm_add_pd(_mm_mul_pd(poly, radius), _mm_set1_pd(t.r1));
    poly = _mm_add_pd(_mm_mul_pd(poly, radius), _mm_set1_pd(t.r0));
    const __m128d inside = _mm_cmplt_pd(radius, _mm_set1_pd(t.radialLimit));
    const __m128d k = _mm_or_pd(_mm_and_pd(inside, poly), _mm_andnot_pd(inside, _mm_set1_pd(1000.0)));
    x = _mm_mul_pd(x, k);
    y = _mm_mul_pd(y, k);
    if (t.verticalShift != 0)
        y = _mm_add_pd(y, _mm_set1_pd(t.verticalShift));
    if (t.horizontalShift != 0)
        x = _mm_add_pd(x, _mm_set1_pd(t.horizontalShift));
    if (t.shearX != 0 || t.shearY != 0)
    {
        const __m128d x0 = x, y0 = y;
        x = _mm_add_pd(x0, _mm_mul_pd(_mm_set1_pd(t.shearX), y0));
        y = _mm_add_pd(y0, _mm_mul_pd(_mm_set1_pd(t.shearY), x0));
    }
    x = _mm_add_pd(x, _mm_set1_pd(t.srcCentreX - 0.5));
    y = _mm_add_pd(y, _mm_set1_pd(t.srcCentreY - 0.5));
    _mm_storeu_pd(out, _mm_unpacklo_pd(x, y));
    _mm_storeu_pd(out + 2, _mm_unpackhi_pd(x, y));
}
#endif

// The centred panorama position of a column.
inline double centredColumn(const ReprojectTransform& t, double col)
{
    return foldTurn(col - (t.panoHalfWidth - 0.5) + t.yawShift, t.halfTurn);
}

} // namespace

bool dstToSrcPoint(const ReprojectTransform& t, double& srcX, double& srcY, double col, double row)
{
    double x = centredColumn(t, col);
    double y = row - (t.panoHalfHeight - 0.5);
    double v[3];
    sphereVector(x, y, t.distance, v);
    srcPointOfVector(t, v, srcX, srcY);
    return true;
}

void getReprojectColumns(const ReprojectTransform& t, int panoWidth, ReprojectColumns& columns)
{
    columns.sinLongitude.resize(panoWidth);
    columns.cosLongitude.resize(panoWidth);
    for (int j = 0; j < panoWidth; ++j)
    {
        // As sphereVector takes them.
        const double lambda = centredColumn(t, j) / t.distance;
        columns.sinLongitude[j] = std::sin(lambda);
        columns.cosLongitude[j] = std::cos(lambda);
    }
}

void dstRowToSrcPoints(const ReprojectTransform& t, const ReprojectColumns& columns, int row, double* srcXY)
{
    const int cols = static_cast<int>(columns.sinLongitude.size());
    // sphereVector's latitude, and its folds beyond the poles.
    const double theta = kPi / 2.0 - (row - (t.panoHalfHeight - 0.5)) / t.distance;
    if (theta < 0 || theta > kPi)
    {
        for (int j = 0; j < cols; ++j)
            dstToSrcPoint(t, srcXY[2 * j], srcXY[2 * j + 1], j, row);
        return;
    }
    const double st = std::sin(theta), ct = std::cos(theta);
    // In chunks, step by step over each: the steps of neighbouring pixels then overlap in the
    // processor instead of waiting for each other's arc tangent, and two at a time in SSE2
    // registers, which round every operation as the scalar steps do.
    const int chunk = 128;
    double w[3][chunk], rho[chunk], angle[chunk];
    for (int j0 = 0; j0 < cols; j0 += chunk)
    {
        const int n = std::min(chunk, cols - j0);
        const double* sinL = columns.sinLongitude.data() + j0;
        const double* cosL = columns.cosLongitude.data() + j0;
        int k = 0;
#if defined(__SSE2__)
        for (; k + 1 < n; k += 2)
            rotatedPair(t, st, ct, sinL + k, cosL + k, w[0] + k, w[1] + k, w[2] + k, rho + k);
#endif
        for (; k < n; ++k)
        {
            const double v[3] = {st * sinL[k], ct, st * cosL[k]};
            double u[3];
            rotatedVector(t, v, u, rho[k]);
            w[0][k] = u[0];
            w[1][k] = u[1];
            w[2][k] = u[2];
        }
        for (k = 0; k < n; ++k)
            angle[k] = angleOffAxis(rho[k], w[2][k]);
        double* out = srcXY + 2 * j0;
        k = 0;
#if defined(__SSE2__)
        if (t.lensCode != 0)
            for (; k + 1 < n; k += 2)
                srcPairOfRotated(t, w[0] + k, w[1] + k, rho + k, angle + k, out + 2 * k);
#endif
        for (; k < n; ++k)
        {
            const double u[3] = {w[0][k], w[1][k], w[2][k]};
            srcPointOfRotated(t, u, rho[k], angle[k], out[2 * k], out[2 * k + 1]);
        }
    }
}
