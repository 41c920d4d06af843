/*
 * Checks the mapping between panorama and source coordinates, both measured in pixels from the
 * centre. getForwardTransform prepares a PanoTransform for panoToSrcPoint and getInverseTransform
 * prepares one for srcToPanoPoint, so a round trip needs one of each, built from the same
 * TransformParams and source size. The tests start from lensParams and clear the terms that would
 * disturb the value they look at. Some compare with positions worked out by hand, others only ask
 * for finite or bounded results where the formulas degenerate.
 */
#include "PanoTransform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// The distortion, shift, shear and angle terms are all non-zero, so a test of a single effect has
// to clear the others itself. Lens code 4 gets a view of 120 degrees, the other codes 170.
TransformParams lensParams(int lensCode)
{
    TransformParams p;
    p.width = 2048;
    p.height = 1024;
    p.projection = 2;
    p.lensCode = lensCode;
    p.hfov = lensCode == 4 ? 120.f : 170.f;
    p.a = 0.012f;
    p.b = -0.025f;
    p.c = 0.018f;
    p.d = 3.5f;
    p.e = -2.25f;
    // The inverse shear undoes the forward one only to first order (the error is g·t/(w·h)
    // times the coordinate), so the shears are kept small enough for a 1e-6 px round trip.
    p.g = 0.02f;
    p.t = -0.03f;
    p.yaw = 30.f;
    p.pitch = -10.f;
    p.roll = 5.f;
    return p;
}
} // namespace

TEST(PanoTransform, RoundTripThroughTheSourceForFisheyeAndEquirectangularLenses)
{
    // The radial inverse stops when the normalised radius is within 1e-6, so with a, b, c set
    // a round trip is exact only to about 1e-6 times the normaliser (540 px here).
    struct Case
    {
        int lensCode;
        bool radial;
        double tolerance;
    };
    const Case cases[] = {{2, false, 1e-6}, {3, false, 1e-6}, {4, false, 1e-6},
                          {2, true, 1e-3},  {3, true, 1e-3},  {4, true, 1e-3}};
    const int srcW = 1920, srcH = 1080;
    for (const Case& c : cases)
    {
        TransformParams p = lensParams(c.lensCode);
        if (!c.radial)
            p.a = p.b = p.c = 0;
        PanoTransform forward, inverse;
        ASSERT_TRUE(getForwardTransform(forward, p, srcW, srcH));
        ASSERT_TRUE(getInverseTransform(inverse, p, srcW, srcH));
        // Clearing a, b and c must switch the radial step off, because the 1e-6 cases are too
        // strict for its approximate inverse.
        EXPECT_EQ(forward.radialFlag, c.radial ? 1 : 0);

        // Panorama points that the source sees: the images of a grid over the source.
        for (double sy = -400; sy <= 400; sy += 100)
            for (double sx = -800; sx <= 800; sx += 160)
            {
                double px, py;
                // Mind the argument order: srcToPanoPoint reads the first pair and writes the
                // last, while panoToSrcPoint writes the first pair and reads the last. This call
                // only finds the panorama point; the two calls after it make the round trip.
                srcToPanoPoint(inverse, sx, sy, px, py);
                double qx, qy, rx, ry;
                panoToSrcPoint(forward, qx, qy, px, py);
                srcToPanoPoint(inverse, qx, qy, rx, ry);
                EXPECT_NEAR(rx, px, c.tolerance) << "lens " << c.lensCode << " at " << sx << ", " << sy;
                EXPECT_NEAR(ry, py, c.tolerance) << "lens " << c.lensCode << " at " << sx << ", " << sy;
                EXPECT_NEAR(qx, sx, c.tolerance);
                EXPECT_NEAR(qy, sy, c.tolerance);
            }
    }
}

TEST(PanoTransform, CameraAxisLandsAtItsYawAndPitch)
{
    TransformParams p = lensParams(3);
    p.a = p.b = p.c = 0;
    p.d = p.e = p.g = p.t = 0;
    p.roll = 0;
    PanoTransform inverse;
    ASSERT_TRUE(getInverseTransform(inverse, p, 1920, 1080));
    double px, py;
    srcToPanoPoint(inverse, 0, 0, px, py);
    // Pixels per radian when 2048 pixels span a full turn, about 325.95. Yaw 30 is then
    // 2048·30/360 = 170.67 px, and pitch −10 is 56.89 px with y growing downwards.
    double distance = 2048 / (2 * kPi);
    EXPECT_NEAR(px, 30.0 * kPi / 180 * distance, 1e-9); // yaw to the right
    EXPECT_NEAR(py, 10.0 * kPi / 180 * distance, 1e-9); // pitch −10: below the centre line
}

TEST(PanoTransform, WithoutRadialCoefficientsTheRadialStepIsSkipped)
{
    TransformParams p = lensParams(3);
    p.a = p.b = p.c = 0;
    PanoTransform t;
    getForwardTransform(t, p, 1920, 1080);
    EXPECT_EQ(t.radialFlag, 0);
    EXPECT_EQ(t.r0, 1.0);
    EXPECT_EQ(t.r1 + t.r2 + t.r3, 0.0);
    // With no coefficients the polynomial has no turning point, so the limit is a fixed large
    // value. The normaliser is still filled in, as half the 1080 px height.
    EXPECT_EQ(t.radialLimit, 1000.0);
    EXPECT_DOUBLE_EQ(t.radialNormaliser, 540.0);
}

TEST(PanoTransform, RadialLimitIsWhereThePolynomialStopsGrowing)
{
    TransformParams p = lensParams(3);
    p.a = 0;
    p.b = 0;
    p.c = -0.25f; // r·(1.25 − 0.25 r) grows until r = 2.5
    PanoTransform t;
    getForwardTransform(t, p, 1920, 1080);
    // The derivative 1.25 − 0.5 r reaches zero at r = 2.5; beyond it two radii would share one
    // image and the inverse would be ambiguous.
    EXPECT_NEAR(t.radialLimit, 2.5, 1e-9);
    // r0 is 1 − (a + b + c), which keeps radius 1 in place: 1·(1.25 − 0.25) = 1.
    EXPECT_NEAR(t.r0, 1.25, 1e-7);
    EXPECT_NEAR(t.r1, -0.25, 1e-7);
}

TEST(PanoTransform, RectilinearSourceSendsPointsBehindItFarAway)
{
    TransformParams p = lensParams(0);
    p.hfov = 90.f;
    p.a = p.b = p.c = 0;
    p.d = p.e = p.g = p.t = 0;
    p.yaw = p.pitch = p.roll = 0;
    PanoTransform t;
    getForwardTransform(t, p, 1000, 1000);
    double distance = 2048 / (2 * kPi);
    double sx, sy;
    // 90 degrees is 512 px here, so this point is at 513. The tangent has no finite value at 90
    // degrees and changes sign past it, which could bring points behind the camera back into the
    // frame.
    panoToSrcPoint(t, sx, sy, distance * kPi / 2 + 1.0, 0); // just beyond 90 degrees
    EXPECT_GT(std::fabs(sx), 1e15);
    // Half the width over tan 45° gives a focal length of 500 px, so 45 degrees off axis lands at
    // 500.
    panoToSrcPoint(t, sx, sy, distance * kPi / 4, 0); // 45 degrees: the frame's edge
    EXPECT_NEAR(sx, 500.0, 1e-6);
    EXPECT_NEAR(sy, 0.0, 1e-9);
}

TEST(PanoTransform, PointsAtTheEdgesAndYawHalfTurnStayFolded)
{
    // 1e9 degrees is a whole number of turns plus 280, the same direction as −80.
    for (float yaw : {180.f, -180.f, 179.f, 1e9f})
    {
        TransformParams p = lensParams(3);
        p.yaw = yaw;
        PanoTransform forward, inverse;
        getForwardTransform(forward, p, 1920, 1080);
        getInverseTransform(inverse, p, 1920, 1080);
        // ±1024 are the two edges of the 2048 px panorama, the same meridian seen from either
        // side.
        for (double x : {-1024.0, -1023.5, 0.0, 1023.5, 1024.0})
        {
            double sx, sy, px, py;
            EXPECT_TRUE(panoToSrcPoint(forward, sx, sy, x, 10));
            EXPECT_TRUE(std::isfinite(sx) && std::isfinite(sy));
            srcToPanoPoint(inverse, x / 4, 10, px, py);
            EXPECT_LE(std::fabs(px), inverse.halfTurn + 1e-9);
        }
    }
}

TEST(PanoTransform, SourceCentreMapsToAFinitePoint)
{
    TransformParams p = lensParams(3);
    PanoTransform inverse;
    getInverseTransform(inverse, p, 1920, 1080);
    double px, py;
    // At zero radius a ratio such as angle over radius becomes 0/0, and the resulting NaN would
    // fail isfinite. The shift d, e moves the lens centre off the frame centre, so both
    // neighbourhoods are tried.
    srcToPanoPoint(inverse, -p.d, -p.e, px, py);
    EXPECT_TRUE(std::isfinite(px) && std::isfinite(py));
    srcToPanoPoint(inverse, 0, 0, px, py);
    EXPECT_TRUE(std::isfinite(px) && std::isfinite(py));
}

TEST(PanoTransform, RefusesSizesThatWouldDivideByZero)
{
    TransformParams p = lensParams(3);
    PanoTransform t;
    EXPECT_FALSE(getForwardTransform(t, p, 0, 1080));
    EXPECT_FALSE(getInverseTransform(t, p, 1920, 0));
    p.hfov = 0;
    EXPECT_FALSE(getForwardTransform(t, p, 1920, 1080));
    // Start from fresh parameters, or the zero hfov left above would cause the refusal and the
    // zero width would go untested.
    p = lensParams(3);
    p.width = 0;
    EXPECT_FALSE(getInverseTransform(t, p, 1920, 1080));
}

TEST(PanoTransform, RectilinearPanoramaIsMeasuredLikeTheEquirectangularOne)
{
    TransformParams p = lensParams(3);
    p.projection = 0;
    PanoTransform t;
    ASSERT_TRUE(getForwardTransform(t, p, 1920, 1080));
    EXPECT_EQ(t.panoramaFlag, 0);
    EXPECT_DOUBLE_EQ(t.distance, 2048 / (2 * kPi));
}
