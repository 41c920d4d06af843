/*
 * Maps centred points between a panorama and one source image, in either direction. A builder
 * first turns the image's lens values and pose into a PanoTransform; the point functions then run
 * their chain of steps over that record without changing it, so one record serves many points. All
 * lens types meet in one middle form, an equidistant point whose distance from the centre is
 * proportional to its angle from the viewing axis. A record belongs to one direction:
 * getForwardTransform prepares it for panoToSrcPoint, getInverseTransform for srcToPanoPoint.
 */
#include "PanoTransform.h"

#include "Pano13.h"
#include "TransformSteps.h"

#include <cmath>

using namespace transform_steps;

namespace
{
void setRadial(PanoTransform& t, const TransformParams& p, int srcWidth, int srcHeight)
{
    float sum = p.a + p.b + p.c; // single precision, as the model keeps its values
    t.radialFlag = (p.a != 0 || p.b != 0 || p.c != 0) ? 1 : 0;
    radialCoefficients(p.a, p.b, p.c, sum, t.r0, t.r1, t.r2, t.r3, t.radialLimit);
    // Half the shorter side counts as radius 1: 2000 pixels for a 6000 x 4000 image, and the same
    // when it is turned upright.
    t.radialNormaliser = (srcWidth < srcHeight ? srcWidth : srcHeight) / 2.0;
}

// Written as positive tests so that a NaN field of view fails too. The panorama height is not
// tested because neither builder reads it.
bool validSizes(const TransformParams& p, int srcWidth, int srcHeight)
{
    return p.width > 0 && srcWidth > 0 && srcHeight > 0 && p.hfov > 0;
}
} // namespace

namespace transform_steps
{
void radialCoefficients(double a, double b, double c, double sumABC, double& r0, double& r1, double& r2,
                        double& r3, double& limit)
{
    if (a == 0 && b == 0 && c == 0)
    {
        r0 = 1;
        r1 = r2 = r3 = 0;
        limit = 1000;
        return;
    }
    // Taking the sum off makes the factor 1 at r = 1 (up to rounding), so points at the normaliser
    // radius stay in place. With b = -0.01 alone, r0 is 1.01 and the derivative 1.01 - 0.03·r²
    // reaches zero near 5.8, which becomes the limit.
    r0 = 1.0 - sumABC;
    r1 = c;
    r2 = b;
    r3 = a;
    // Zero of the derivative of r·(r0 + r1·r + r2·r² + r3·r³); libpano13 answers 1000 when
    // there is no root in (0, 1000).
    double derivative[4] = {r0, 2.0 * r1, 3.0 * r2, 4.0 * r3};
    limit = smallestRoot(derivative);
}
} // namespace transform_steps

bool getForwardTransform(PanoTransform& t, const TransformParams& p, int srcWidth, int srcHeight)
{
    // Resetting first means that a refusal leaves defaults plus the lens code, not values of an
    // earlier image.
    t = PanoTransform();
    t.lensCode = p.lensCode;
    if (!validSizes(p, srcWidth, srcHeight))
        return false;

    t.horizontalShift = p.d;
    t.verticalShift = p.e;
    SetMatrix(degToRad(-p.pitch), 0.0, degToRad(-p.roll), t.rotation, 0);
    t.panoramaFlag = p.projection != 0 ? 1 : 0;
    // A rectilinear panorama has no field of view here to give it a distance of its own; it
    // is measured like the equirectangular one, as the inverse direction does.
    t.distance = p.width / (2.0 * kPi);

    double phi = degToRad(p.hfov);
    // Ratio of source to panorama pixels per radian at the centre. For a panorama 3600 wide
    // (distance about 573) and a 4000 pixel source of 90 degrees, a rectilinear lens gives 2000 /
    // 573 = 3.49 and the other lens codes give 2546 / 573 = 4.44.
    double scale = p.lensCode == 0 ? (srcWidth / (2.0 * std::tan(phi / 2.0))) / t.distance
                                   : (srcWidth / phi) / t.distance;
    t.scaleX = t.scaleY = scale;
    t.shearX = static_cast<double>(p.g / static_cast<float>(srcHeight));
    t.shearY = static_cast<double>(p.t / static_cast<float>(srcWidth));
    t.halfTurn = t.distance * kPi;
    // With width 3600 and yaw 90 this is -900, so panorama x = 900 lands on the image's centre
    // column.
    t.yawShift = -p.yaw * t.distance * kPi / 180.0;
    setRadial(t, p, srcWidth, srcHeight);
    return true;
}

bool getInverseTransform(PanoTransform& t, const TransformParams& p, int srcWidth, int srcHeight)
{
    t = PanoTransform();
    t.lensCode = p.lensCode;
    if (!validSizes(p, srcWidth, srcHeight))
        return false;

    t.horizontalShift = -p.d;
    t.verticalShift = -p.e;
    SetMatrix(degToRad(p.pitch), 0.0, degToRad(p.roll), t.rotation, 1);
    t.panoramaFlag = p.projection != 0 ? 1 : 0;
    t.distance = p.width / (2.0 * kPi);

    double phi = degToRad(p.hfov);
    double scale = 1.0 / ((srcWidth / phi) / t.distance);
    t.scaleX = t.scaleY = scale;
    t.shearX = static_cast<double>(-p.g / static_cast<float>(srcHeight));
    t.shearY = static_cast<double>(-p.t / static_cast<float>(srcWidth));
    t.halfTurn = t.distance * kPi;
    t.yawShift = p.yaw * t.distance * kPi / 180.0;
    setRadial(t, p, srcWidth, srcHeight);
    return true;
}

bool panoToSrcPoint(const PanoTransform& t, double& srcX, double& srcY, double panoX, double panoY)
{
    double x = foldTurn(panoX + t.yawShift, t.halfTurn);
    double y = panoY;

    double v[3], w[3];
    sphereVector(x, y, t.distance, v);
    rotateTransposed(t.rotation, v, w);
    equidistantFromVector(w, t.distance, x, y);

    if (t.lensCode == 0)
    {
        rectilinearFromEquidistant(x, y, t.distance);
    }
    else if (t.lensCode == 4)
    {
        double X, Y;
        equirectFromEquidistant(x, y, t.distance, X, Y);
        x = X;
        y = Y;
    }

    x *= t.scaleX;
    y *= t.scaleY;

    if (t.radialFlag)
    {
        // The polynomial yields a factor, not a radius; scaling x and y alike moves the point
        // along its own ray from the centre.
        double k = radialFactor(std::sqrt(x * x + y * y) / t.radialNormaliser, t.r0, t.r1, t.r2, t.r3,
                                t.radialLimit);
        x *= k;
        y *= k;
    }

    shiftAndShear(x, y, t.horizontalShift, t.verticalShift, t.shearX, t.shearY);
    srcX = x;
    srcY = y;
    return true;
}

bool srcToPanoPoint(const PanoTransform& t, double srcX, double srcY, double& panoX, double& panoY)
{
    double x = srcX, y = srcY;
    if (t.shearX != 0 || t.shearY != 0)
    {
        double x0 = x, y0 = y;
        // Both lines read the saved x0 and y0; using the new x for y would mix the two shears.
        x = x0 + t.shearX * y0;
        y = y0 + t.shearY * x0;
    }
    if (t.horizontalShift != 0)
        x += t.horizontalShift;
    if (t.verticalShift != 0)
        y += t.verticalShift;

    if (t.radialFlag)
    {
        double rd = std::sqrt(x * x + y * y) / t.radialNormaliser;
        if (rd != 0)
        {
            auto f = [&](double r) { return (((t.r3 * r + t.r2) * r + t.r1) * r + t.r0) * r; };
            double rs = rd;
            // Newton's method finds the radius rs that the polynomial maps to rd, starting from rd
            // itself. With b = -0.01 and rd = 0.5, f(0.5) = 0.50375, and one step to 0.49626 is
            // already within the tolerance. The loop ends after 100 steps at the latest and the
            // last rs is used.
            for (int step = 0; step < 100 && std::fabs(f(rs) - rd) > 1e-6; ++step)
                rs -= (f(rs) - rd) / ((((4.0 * t.r3 * rs + 3.0 * t.r2) * rs + 2.0 * t.r1) * rs) + t.r0);
            x *= rs / rd;
            y *= rs / rd;
        }
    }

    x *= t.scaleX;
    y *= t.scaleY;

    if (t.lensCode == 0)
    {
        double r = std::sqrt(x * x + y * y) / t.distance;
        // Turns a tangent-plane radius into an angle: r = 1 becomes 0.785 radians, or 45 degrees.
        // The centre needs its own case because 0 / 0 is undefined.
        double k = r == 0 ? 1.0 : std::atan(r) / r;
        x *= k;
        y *= k;
    }
    else if (t.lensCode == 4)
    {
        double v[3];
        sphereVector(x, y, t.distance, v);
        double rho = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        if (rho == 0)
        {
            x = y = 0;
        }
        else
        {
            // atan2 keeps angles above 90 degrees correct, where v[2] is negative; an arcsine of
            // rho would fold them back.
            double k = t.distance * std::atan2(rho, v[2]) / rho;
            x = k * v[0];
            y = k * v[1];
        }
    }

    {
        double rho = std::sqrt(x * x + y * y);
        double theta = rho / t.distance;
        // At the centre s is 0, which gives the straight-ahead vector (0, 0, 1) without dividing
        // by zero.
        double s = rho == 0 ? 0.0 : std::sin(theta) / rho;
        double v[3] = {s * x, s * y, std::cos(theta)};
        double w[3];
        rotateTransposed(t.rotation, v, w);
        equidistantFromVector(w, t.distance, x, y);
    }

    double X, Y;
    equirectFromEquidistant(x, y, t.distance, X, Y);
    // Yaw comes last because only in equirectangular coordinates is a turn about the vertical axis
    // a plain horizontal offset.
    panoX = foldTurn(X + t.yawShift, t.halfTurn);
    panoY = Y;
    return true;
}
