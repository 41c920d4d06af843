#pragma once

#include <cstdint>

// Point transforms between the equirectangular panorama and one source image, following the
// projection chain of the panorama tools: a horizontal turn by the yaw, the panorama sphere,
// a rotation by pitch and roll, the lens projection, a scale from the field of view, the
// radial polynomial (a, b, c), the shifts (d, e) and the shears (g, t). The constants of the
// chain are prepared once per image; the point functions only read them.
//
// Coordinates are centred: panorama points relative to the panorama centre, source points
// relative to the source centre, x to the right and y downwards. The panorama spans 360
// degrees at width / 2π pixels per radian.

// Per-image values, single precision as the panorama model keeps them.
struct TransformParams
{
    int32_t width = 0;       // panorama width
    int32_t height = 0;      // panorama height
    int32_t projection = 2;  // panorama projection code; only 0 (rectilinear) is told apart
    int32_t lensCode = 0;    // 0 rectilinear, 4 equirectangular, any other: equidistant fisheye
    int32_t cropEnabled = 0; // carried, not used by the transforms
    int32_t cropX = 0;
    int32_t cropY = 0;
    int32_t cropWidth = 0;
    int32_t cropHeight = 0;
    float hfov = 0;                     // degrees
    float a = 0, b = 0, c = 0;          // radial coefficients
    float d = 0, e = 0;                 // shift of the image centre, pixels
    float g = 0, t = 0;                 // horizontal and vertical shear
    float yaw = 0, pitch = 0, roll = 0; // degrees
};

// Prepared constants of one direction (forward: panorama to source; inverse: source to
// panorama).
struct PanoTransform
{
    double scaleX = 1, scaleY = 1; // source pixels per tangent-plane pixel, or the reciprocal
    double shearX = 0, shearY = 0;
    double halfTurn = 0;                   // 180 degrees in panorama pixels
    double yawShift = 0;                   // the yaw in panorama pixels, signed for the direction
    double r0 = 1, r1 = 0, r2 = 0, r3 = 0; // radial polynomial
    double radialNormaliser = 1;           // radius the polynomial's argument is measured in
    double radialLimit = 1000;             // normalised radius beyond which the polynomial is not used
    double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double distance = 1; // panorama pixels per radian
    double horizontalShift = 0, verticalShift = 0;
    int32_t panoramaFlag = 1; // 1 when the panorama projection is not 0
    int32_t lensCode = 0;
    int32_t radialFlag = 0; // 1 when a, b or c is not 0
};

// Both builders refuse (return false, leaving a usable identity-like record) a non-positive
// panorama width, source size or field of view, which would divide by zero.
bool getForwardTransform(PanoTransform& t, const TransformParams& p, int srcWidth, int srcHeight);
bool getInverseTransform(PanoTransform& t, const TransformParams& p, int srcWidth, int srcHeight);

// Panorama point (centred) to source point (centred). Always true.
bool panoToSrcPoint(const PanoTransform& t, double& srcX, double& srcY, double panoX, double panoY);
// Source point (centred) to panorama point (centred). Always true.
bool srcToPanoPoint(const PanoTransform& t, double srcX, double srcY, double& panoX, double& panoY);
