/*
 * Renders test images of a procedural, optionally turning scene through simulated lenses, and
 * supplies the exact geometry for judging a calibration against them. Scene colour is a pure
 * function of direction and time, so a panorama and the frames of a rig show the same world.
 * makeCamera condenses a PhotoParam and a frame size into a Camera; rayOf goes from pixel to
 * direction and positionOf goes back. Those two apply the same steps in opposite order, so a
 * change to one needs its mirror in the other. The rig builders supply sets of cameras, renderRig
 * turns them into frames, and meanRayError scores recovered parameters against the true ones.
 */
#include "SyntheticRig.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace synth
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// ---- Scene -------------------------------------------------------------------------------

uint32_t mix(uint32_t h)
{
    // These steps are all invertible on 32 bits (a shifted xor or a product with an odd constant),
    // so different inputs keep different hashes.
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

uint32_t latticeHash(int x, int y, int z, uint32_t seed)
{
    // Mixing between coordinates makes their order count, so (1, 2, 3) and (3, 2, 1) are hashed
    // along different paths. Negative coordinates wrap to unsigned in a defined way.
    uint32_t h = seed * 0x9e3779b9u;
    h = mix(h ^ static_cast<uint32_t>(x) * 0x8da6b343u);
    h = mix(h ^ static_cast<uint32_t>(y) * 0xd8163841u);
    h = mix(h ^ static_cast<uint32_t>(z) * 0xcb1ab31fu);
    return h;
}

// Three values in [−1, 1] attached to a lattice point.
cv::Vec3d latticeValue(int x, int y, int z, uint32_t seed)
{
    // One hash feeds three separate 10-bit fields: a field of 0 gives −1 and 1023 gives 1023 /
    // 511.5 − 1 = 1.
    uint32_t h = latticeHash(x, y, z, seed);
    return cv::Vec3d((h & 0x3ffu) / 511.5 - 1.0, ((h >> 10) & 0x3ffu) / 511.5 - 1.0,
                     ((h >> 20) & 0x3ffu) / 511.5 - 1.0);
}

double fade(double t)
{
    // First and second derivatives vanish at 0 and 1, which is what joins neighbouring lattice
    // cells without a visible crease. fade(0.5) = 0.125 · 4 = 0.5.
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

// Vector-valued value noise, twice continuously differentiable.
cv::Vec3d valueNoise(const cv::Vec3d& p, uint32_t seed)
{
    // Rounding down before the cast matters for negative coordinates: −0.3 belongs to cell −1 with
    // fraction 0.7, while a bare cast would give cell 0.
    double fx = std::floor(p[0]), fy = std::floor(p[1]), fz = std::floor(p[2]);
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy), iz = static_cast<int>(fz);
    double ux = fade(p[0] - fx), uy = fade(p[1] - fy), uz = fade(p[2] - fz);
    cv::Vec3d result(0, 0, 0);
    for (int corner = 0; corner < 8; ++corner)
    {
        int dx = corner & 1, dy = (corner >> 1) & 1, dz = (corner >> 2) & 1;
        // The eight weights are non-negative and sum to 1, so the noise stays within the [−1, 1]
        // range of the lattice values.
        double weight = (dx ? ux : 1.0 - ux) * (dy ? uy : 1.0 - uy) * (dz ? uz : 1.0 - uz);
        result += weight * latticeValue(ix + dx, iy + dy, iz + dz, seed);
    }
    return result;
}

double smoothstep(double edge0, double edge1, double x)
{
    // The edges must differ, or this divides by zero.
    double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

struct Octave
{
    double frequency;
    double amplitude;
};

// Frequencies are in cycles of the lattice per unit of direction, so the finest octave has a
// lattice spacing of about 2 degrees.
const Octave kOctaves[] = {{1.7, 70.0}, {3.9, 55.0}, {8.3, 45.0}, {15.1, 35.0}, {27.0, 22.0}};

cv::Vec3d stillSceneColour(const cv::Vec3d& d)
{
    double luminance = 0, chromaA = 0, chromaB = 0;
    uint32_t seed = 11;
    for (const Octave& o : kOctaves)
    {
        // The seed changes both the lattice values and the offset, so the octaves neither repeat
        // one another nor line up their lattices at the origin.
        cv::Vec3d n = valueNoise(d * o.frequency + cv::Vec3d(0.37, 0.61, 0.13) * double(seed), seed);
        luminance += o.amplitude * n[0];
        // Colour varies in the three coarse octaves (1.7, 3.9 and 8.3); the two finest change
        // brightness alone.
        if (o.frequency < 10.0)
        {
            chromaA += o.amplitude * n[1];
            chromaB += o.amplitude * n[2];
        }
        seed += 7;
    }

    // Soft-edged patches: lattice cells of a coarse grid, half of them tinted, fading to the
    // background towards the cell walls.
    const double cellFrequency = 5.0;
    cv::Vec3d q = d * cellFrequency + cv::Vec3d(0.5, 0.25, 0.75);
    cv::Vec3d cell(std::floor(q[0]), std::floor(q[1]), std::floor(q[2]));
    // Becomes the distance to the nearest wall of the cell, from 0 on a wall to 0.5 at the centre.
    // It is 0 on both sides of a wall, so tinted patches end without a jump.
    double wall = 1.0;
    for (int i = 0; i < 3; ++i)
    {
        double f = q[i] - cell[i];
        wall = std::min(wall, std::min(f, 1.0 - f));
    }
    uint32_t h =
        latticeHash(static_cast<int>(cell[0]), static_cast<int>(cell[1]), static_cast<int>(cell[2]), 97);
    cv::Vec3d patch(0, 0, 0);
    // The lowest hash bit picks the tinted cells. The tint below uses another seed, so its value
    // is not tied to the bit that selected the cell.
    if (h & 1u)
    {
        cv::Vec3d tint = latticeValue(static_cast<int>(cell[0]), static_cast<int>(cell[1]),
                                      static_cast<int>(cell[2]), 131);
        patch = 70.0 * smoothstep(0.0, 0.15, wall) * tint;
    }

    // The chroma weights cancel across the channels (0.9 − 0.45 − 0.45 and 0.5 − 0.5), so before
    // clamping chroma shifts hue and leaves the channel sum alone.
    cv::Vec3d bgr(128.0 + luminance + 0.9 * chromaA + patch[0],
                  128.0 + luminance - 0.45 * chromaA + 0.5 * chromaB + patch[1],
                  128.0 + luminance - 0.45 * chromaA - 0.5 * chromaB + patch[2]);
    // The octave amplitudes add up to 227 around a mid-grey of 128, so extremes can leave the
    // 8-bit range.
    for (int i = 0; i < 3; ++i)
        bgr[i] = std::clamp(bgr[i], 0.0, 255.0);
    return bgr;
}

// ---- Camera model ------------------------------------------------------------------------

struct Camera
{
    int imageType = 0;
    // Pixel centres lie on whole numbers, so a frame spans −0.5 to width − 0.5.
    double centreX = 0, centreY = 0; // optical centre, frame pixels
    double lensWidth = 1, lensHeight = 1;
    double focal = 1; // pixels per radian (fisheye) or per unit tangent
    // Length in pixels that counts as radius 1 in the radial polynomial: half the shorter side of
    // the lens image.
    double normaliser = 1;
    double a = 0, b = 0, c = 0;
    bool radial = false;
    double radialLimit = 0; // normalised ideal radius where r·P(r) stops growing
    double shiftX = 0, shiftY = 0;
    double shearX = 0, shearY = 0;
    double cosRoll = 1, sinRoll = 0;
    cv::Vec3d axis, right, up; // world directions of the camera frame before roll
    bool limited = false;      // lens image bounded by crop and circle
    double cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
    double circleX = 0, circleY = 0, circleR = 0;
};

double distortedRadius(const Camera& cam, double r)
{
    // The constant term makes P(1) = 1, so a point at the normalising radius stays where it is
    // whatever a, b and c are.
    return r * (((cam.a * r + cam.b) * r + cam.c) * r + (1.0 - cam.a - cam.b - cam.c));
}

double distortedSlope(const Camera& cam, double r)
{
    // Derivative of distortedRadius; the two must be changed together, since radialLimit is found
    // from this one.
    return ((4.0 * cam.a * r + 3.0 * cam.b) * r + 2.0 * cam.c) * r + (1.0 - cam.a - cam.b - cam.c);
}

// Precomputes what the two mapping directions share. Build it once per camera and reuse it for
// many pixels, because the radial scan can take 50,000 steps.
Camera makeCamera(const PhotoParam& p, int frameWidth, int frameHeight)
{
    Camera cam;
    cam.imageType = p.imageType;
    int w = frameWidth, h = frameHeight, originX = 0, originY = 0;
    // A crop rectangle counts for image types 2 and 3 alone. If either of its sizes is not
    // positive, the whole frame serves as the lens image.
    bool fisheyeWithCrop = (p.imageType == 2 || p.imageType == 3);
    if (fisheyeWithCrop && p.cropWidth > 0 && p.cropHeight > 0)
    {
        w = p.cropWidth;
        h = p.cropHeight;
        originX = p.cropX;
        originY = p.cropY;
    }
    cam.lensWidth = w;
    cam.lensHeight = h;
    // For an even width this is the middle between two pixel centres: a crop at 58 with width 264
    // gives 58 + 132 − 0.5 = 189.5.
    cam.centreX = originX + w / 2 - 0.5;
    cam.centreY = originY + h / 2 - 0.5;
    double fov = radians(p.hfov);
    // Type 0 is rectilinear and the others are equidistant fisheyes. A width of 400 at 90° gives
    // 200 for the first and 400 / 1.571 ≈ 254.6 pixels per radian for the second.
    cam.focal = p.imageType == 0 ? w / (2.0 * std::tan(fov / 2.0)) : w / fov;
    cam.normaliser = std::min(w, h) / 2.0;

    cam.a = p.alpha;
    cam.b = p.beta;
    cam.c = p.gamma;
    cam.radial = p.alpha != 0 || p.beta != 0 || p.gamma != 0;
    if (cam.radial)
    {
        // First radius where the slope of r·P(r) turns non-positive, by a scan and bisection.
        const double step = 1e-3, end = 50.0;
        // lo trails the scan as the last radius known to have a positive slope, so the turning
        // point lies between lo and r once the slope fails. If it does not fail, the limit stays
        // at 50.
        double lo = 0;
        cam.radialLimit = end;
        for (double r = step; r <= end; r += step)
        {
            if (distortedSlope(cam, r) <= 0)
            {
                double hi = r;
                for (int i = 0; i < 60; ++i)
                {
                    double mid = 0.5 * (lo + hi);
                    (distortedSlope(cam, mid) > 0 ? lo : hi) = mid;
                }
                cam.radialLimit = lo;
                break;
            }
            lo = r;
        }
    }
    cam.shiftX = p.shiftX;
    cam.shiftY = p.shiftY;
    // The shear parameters are pixel displacements over the full height or width of the lens
    // image, turned here into slopes.
    cam.shearX = p.shearX / h;
    cam.shearY = p.shearY / w;

    double yaw = radians(p.yaw), pitch = radians(p.pitch), roll = radians(p.roll);
    cam.cosRoll = std::cos(roll);
    cam.sinRoll = std::sin(roll);
    cam.axis = direction(yaw, pitch);
    // axis, right and up form an orthonormal frame. At yaw 0 and pitch 0 they are +z, +x and +y.
    cam.right = cv::Vec3d(std::cos(yaw), 0.0, -std::sin(yaw));
    cam.up = cv::Vec3d(-std::sin(pitch) * std::sin(yaw), std::cos(pitch), -std::sin(pitch) * std::cos(yaw));

    if (fisheyeWithCrop)
    {
        cam.limited = true;
        // Crop edges lie half a pixel outside the outermost pixel centres: start 58 and width 264
        // give 57.5 to 321.5, which holds pixels 58 to 321.
        cam.cropLeft = originX - 0.5;
        cam.cropTop = originY - 0.5;
        cam.cropRight = originX + w - 0.5;
        cam.cropBottom = originY + h - 0.5;
        // Without an explicit circle, the image circle is centred on the crop and spans its width.
        if (p.circleR > 0)
        {
            cam.circleX = p.circleX;
            cam.circleY = p.circleY;
            cam.circleR = p.circleR;
        }
        else
        {
            cam.circleX = cam.centreX;
            cam.circleY = cam.centreY;
            cam.circleR = w / 2.0;
        }
    }
    return cam;
}

bool insideLensImage(const Camera& cam, double x, double y)
{
    if (!cam.limited)
        return true;
    if (x < cam.cropLeft || x >= cam.cropRight || y < cam.cropTop || y >= cam.cropBottom)
        return false;
    double dx = x - cam.circleX, dy = y - cam.circleY;
    return dx * dx + dy * dy <= cam.circleR * cam.circleR;
}

// Maps a frame position to a unit world direction, undoing shear, shift, radial distortion,
// projection and roll in that order. Returns false, leaving dir untouched, where the lens sees
// nothing.
bool rayOf(const Camera& cam, double x, double y, cv::Vec3d& dir)
{
    if (!insideLensImage(cam, x, y))
        return false;
    double px = x - cam.centreX, py = y - cam.centreY;
    // Undo the shears (a 2 × 2 linear system), then the shifts.
    double det = 1.0 - cam.shearX * cam.shearY;
    if (det == 0)
        return false;
    double qx = (px - cam.shearX * py) / det;
    double qy = (py - cam.shearY * px) / det;
    qx -= cam.shiftX;
    qy -= cam.shiftY;

    double r = std::sqrt(qx * qx + qy * qy);
    if (cam.radial && r > 0)
    {
        double target = r / cam.normaliser;
        // Past this radius the polynomial folds back and no longer has a single inverse, so such a
        // position has no ray.
        if (target >= distortedRadius(cam, cam.radialLimit))
            return false;
        double lo = 0, hi = cam.radialLimit;
        // r·P(r) rises between 0 and radialLimit, so bisection finds the one ideal radius; 64
        // halvings exhaust double precision.
        for (int i = 0; i < 64; ++i)
        {
            double mid = 0.5 * (lo + hi);
            (distortedRadius(cam, mid) < target ? lo : hi) = mid;
        }
        double ideal = 0.5 * (lo + hi) * cam.normaliser;
        qx *= ideal / r;
        qy *= ideal / r;
        r = ideal;
    }

    double theta = cam.imageType == 0 ? std::atan(r / cam.focal) : r / cam.focal;
    // An equidistant fisheye reaches the point straight behind it at π; a larger angle would show
    // the scene a second time.
    if (theta > kPi)
        return false;
    // Scales the image offset to length sin θ. At the optical centre r is 0, and the zero factor
    // leaves dir equal to the axis instead of dividing by zero.
    double s = r > 0 ? std::sin(theta) / r : 0.0;
    // Camera frame after roll: x right, y down, z along the axis.
    double wx = s * qx, wy = s * qy, wz = std::cos(theta);
    double ux = cam.cosRoll * wx - cam.sinRoll * wy;
    double uy = cam.sinRoll * wx + cam.cosRoll * wy;
    dir = wz * cam.axis + ux * cam.right - uy * cam.up;
    dir /= cv::norm(dir);
    return true;
}

// The reverse of rayOf: applies roll, projection, radial distortion, shift and shear. Use x and y
// only if it returns true, since they may already be written when a bounds test fails.
bool positionOf(const Camera& cam, int frameWidth, int frameHeight, const cv::Vec3d& dir, double& x,
                double& y)
{
    double ux = dir.dot(cam.right), uy = -dir.dot(cam.up), uz = dir.dot(cam.axis);
    // The transpose of the roll matrix in rayOf, which is its inverse.
    double wx = cam.cosRoll * ux + cam.sinRoll * uy;
    double wy = -cam.sinRoll * ux + cam.cosRoll * uy;
    double rho = std::sqrt(wx * wx + wy * wy);
    double theta = std::atan2(rho, uz);
    double r;
    if (cam.imageType == 0)
    {
        // A rectilinear lens cannot image directions at or beyond 90° from its axis, where the
        // tangent diverges.
        if (theta >= kPi / 2.0)
            return false;
        r = cam.focal * std::tan(theta);
    }
    else
    {
        r = cam.focal * theta;
    }
    double qx = rho > 0 ? r * wx / rho : 0.0, qy = rho > 0 ? r * wy / rho : 0.0;
    if (cam.radial && r > 0)
    {
        double normalised = r / cam.normaliser;
        // The same fold limit as in rayOf, tested here on the ideal radius instead of the
        // distorted one.
        if (normalised >= cam.radialLimit)
            return false;
        double k = distortedRadius(cam, normalised) / normalised;
        qx *= k;
        qy *= k;
    }
    qx += cam.shiftX;
    qy += cam.shiftY;
    // Both sums need the unsheared qx and qy, so neither may be overwritten before the other is
    // computed.
    double sx = qx + cam.shearX * qy, sy = qy + cam.shearY * qx;
    x = sx + cam.centreX;
    y = sy + cam.centreY;
    if (x < -0.5 || y < -0.5 || x >= frameWidth - 0.5 || y >= frameHeight - 0.5)
        return false;
    return insideLensImage(cam, x, y);
}

// Fills an image by averaging n × n samples per pixel. Rows run in parallel, so sample must be
// callable from several threads at once; the callers here pass lambdas that only read what they
// capture.
template <typename Sample> cv::Mat renderSupersampled(int width, int height, int supersample, Sample sample)
{
    cv::Mat image(height, width, CV_8UC3, cv::Scalar::all(0));
    int n = std::max(1, supersample);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int row = rows.start; row < rows.end; ++row)
        {
            cv::Vec3b* out = image.ptr<cv::Vec3b>(row);
            for (int col = 0; col < width; ++col)
            {
                cv::Vec3d sum(0, 0, 0);
                // Samples sit symmetrically around the pixel centre: n = 2 gives offsets of −0.25
                // and +0.25, and n = 1 gives exactly the centre.
                for (int sy = 0; sy < n; ++sy)
                    for (int sx = 0; sx < n; ++sx)
                        sum += sample(col + (sx + 0.5) / n - 0.5, row + (sy + 0.5) / n - 0.5);
                sum /= static_cast<double>(n * n);
                out[col] = cv::Vec3b(cv::saturate_cast<uchar>(sum[0]), cv::saturate_cast<uchar>(sum[1]),
                                     cv::saturate_cast<uchar>(sum[2]));
            }
        }
    });
    return image;
}

// Right-handed rotation about x (0), y (1) or z (other values). About y, a positive angle carries
// +z to direction(angle, 0), so it adds to longitude.
cv::Matx33d rotationAbout(int axis, double angle)
{
    double c = std::cos(angle), s = std::sin(angle);
    switch (axis)
    {
    case 0:
        return cv::Matx33d(1, 0, 0, 0, c, -s, 0, s, c);
    case 1:
        return cv::Matx33d(c, 0, s, 0, 1, 0, -s, 0, c);
    default:
        return cv::Matx33d(c, -s, 0, s, c, 0, 0, 0, 1);
    }
}

int scaled(double value, double scale)
{
    return static_cast<int>(std::lround(value * scale));
}

void setCrop(PhotoParam& p, int x, int y, int w, int h, double scale)
{
    // The values are rounded one by one, so at odd scales the crop may not keep exactly the
    // proportions it has at scale 1.
    p.cropX = scaled(x, scale);
    p.cropY = scaled(y, scale);
    p.cropWidth = scaled(w, scale);
    p.cropHeight = scaled(h, scale);
}
} // namespace

cv::Vec3d direction(double longitude, double latitude)
{
    return cv::Vec3d(std::cos(latitude) * std::sin(longitude), std::sin(latitude),
                     std::cos(latitude) * std::cos(longitude));
}

// Rotation from a viewing direction at the given time to the still scene. Yaw speed is 0.30 +
// 0.225 · cos(0.9 · time), so it stays between 0.075 and 0.525 radians per unit of time and does
// not reverse.
cv::Matx33d sceneTurn(double time)
{
    if (time == 0)
        return cv::Matx33d::eye();
    // Incommensurate frequencies: the turning speed never repeats within a test video.
    double yaw = 0.30 * time + 0.25 * std::sin(0.9 * time);
    double pitch = 0.12 * std::sin(0.7 * time) + 0.05 * std::sin(1.9 * time);
    double roll = 0.10 * std::sin(0.5 * time) + 0.04 * std::sin(2.3 * time);
    // The product acts from right to left: roll first, then pitch, then yaw.
    return rotationAbout(1, yaw) * rotationAbout(0, pitch) * rotationAbout(2, roll);
}

// Accepts a direction of any length except zero, because it normalises by dividing by the norm.
cv::Vec3d sceneColour(const cv::Vec3d& dir, double time)
{
    cv::Vec3d d = dir / cv::norm(dir);
    if (time != 0)
        d = sceneTurn(time) * d;
    return stillSceneColour(d);
}

cv::Vec3d panoDirection(double col, double row, int panoWidth, int panoHeight)
{
    // One scale serves both axes, so a height of half the width covers the full 180° of latitude.
    // With width 360, column 179.5 is longitude 0.
    double perRadian = panoWidth / (2.0 * kPi);
    double longitude = (col - (panoWidth / 2 - 0.5)) / perRadian;
    double latitude = -(row - (panoHeight / 2 - 0.5)) / perRadian;
    return direction(longitude, latitude);
}

// Inverse of panoDirection. Longitude comes from atan2, so the column jumps from one end of the
// panorama to the other behind the viewer.
void panoPosition(const cv::Vec3d& dir, int panoWidth, int panoHeight, double& col, double& row)
{
    double perRadian = panoWidth / (2.0 * kPi);
    double longitude = std::atan2(dir[0], dir[2]);
    double latitude = std::atan2(dir[1], std::sqrt(dir[0] * dir[0] + dir[2] * dir[2]));
    col = longitude * perRadian + (panoWidth / 2 - 0.5);
    row = -latitude * perRadian + (panoHeight / 2 - 0.5);
}

cv::Mat renderEquirect(int width, int height, double time, int supersample)
{
    // The turn is computed once per image and applied per sample, giving the same colours as
    // sceneColour.
    cv::Matx33d turn = sceneTurn(time);
    return renderSupersampled(width, height, supersample, [&](double col, double row) {
        return stillSceneColour(turn * panoDirection(col, row, width, height));
    });
}

// Rebuilds the Camera on each call, which suits single queries; loops over pixels should hold a
// Camera as renderCamera does.
bool cameraRay(const PhotoParam& camera, int frameWidth, int frameHeight, double x, double y, cv::Vec3d& dir)
{
    return rayOf(makeCamera(camera, frameWidth, frameHeight), x, y, dir);
}

bool projectToCamera(const PhotoParam& camera, int frameWidth, int frameHeight, const cv::Vec3d& dir,
                     double& x, double& y)
{
    return positionOf(makeCamera(camera, frameWidth, frameHeight), frameWidth, frameHeight,
                      dir / cv::norm(dir), x, y);
}

cv::Mat renderCamera(const PhotoParam& camera, int frameWidth, int frameHeight, double time, int supersample)
{
    Camera cam = makeCamera(camera, frameWidth, frameHeight);
    cv::Matx33d turn = sceneTurn(time);
    return renderSupersampled(frameWidth, frameHeight, supersample, [&](double x, double y) {
        cv::Vec3d dir;
        // Samples without a ray count as black, so with supersampling a pixel on the lens edge
        // comes out as a blend of scene and black.
        if (!rayOf(cam, x, y, dir))
            return cv::Vec3d(0, 0, 0);
        return stillSceneColour(turn * dir);
    });
}

void softenLensRim(cv::Mat& frame, double centreX, double centreY, double radius, double width)
{
    CV_Assert(frame.type() == CV_8UC3 && width > 0);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
        {
            // Brightness factor falling linearly from 1 at radius − width to 0 at radius. With
            // radius 100 and width 10, a pixel at distance 95 keeps half its value.
            const double k = std::clamp((radius - std::hypot(x - centreX, y - centreY)) / width, 0.0, 1.0);
            if (k < 1)
            {
                cv::Vec3b& pixel = frame.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c)
                    pixel[c] = cv::saturate_cast<uchar>(pixel[c] * k);
            }
        }
}

cv::Mat lensMask(const PhotoParam& camera, int frameWidth, int frameHeight)
{
    Camera cam = makeCamera(camera, frameWidth, frameHeight);
    cv::Mat mask(frameHeight, frameWidth, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < frameHeight; ++y)
        for (int x = 0; x < frameWidth; ++x)
        {
            cv::Vec3d dir;
            // Tests the pixel centre alone, so a supersampled render can have faint colour in an
            // edge pixel that is 0 in the mask.
            if (rayOf(cam, x, y, dir))
                mask.at<uchar>(y, x) = 255;
        }
    return mask;
}

PhotoParam cameraParam(int imageType, double hfov, double yaw, double pitch, double roll)
{
    PhotoParam p;
    p.imageType = imageType;
    p.hfov = hfov;
    p.yaw = yaw;
    p.pitch = pitch;
    p.roll = roll;
    return p;
}

// Neighbours are 90° apart and see 200°, so they overlap widely. The crop centre (189.5, 153.5) is
// off the frame centre (199.5, 149.5) at scale 1, which exposes code that confuses the two.
Rig fourCircularFisheyes(double scale)
{
    Rig rig;
    rig.name = "four circular fisheyes";
    rig.frameWidth = scaled(400, scale);
    rig.frameHeight = scaled(300, scale);
    const double angles[4][3] = {{0, 1.5, 0.8}, {90, -2.0, -1.2}, {180, 0.5, 2.0}, {-90, -1.0, -0.5}};
    for (const auto& a : angles)
    {
        PhotoParam p = cameraParam(3, 200.0, a[0], a[1], a[2]);
        setCrop(p, 58, 22, 264, 264, scale);
        rig.cameras.push_back(p);
    }
    return rig;
}

// Four cameras around the horizon, one up and one down. At 320 pixels for 140°, the 240-pixel
// height covers 105°, which still exceeds the 90° spacing.
Rig sixFullFrameFisheyes(double scale)
{
    Rig rig;
    rig.name = "six full-frame fisheyes";
    rig.frameWidth = scaled(320, scale);
    rig.frameHeight = scaled(240, scale);
    const double angles[6][3] = {{0, 0, 0}, {90, 0, 0}, {180, 0, 0}, {-90, 0, 0}, {0, 90, 0}, {0, -90, 0}};
    for (const auto& a : angles)
        rig.cameras.push_back(cameraParam(1, 140.0, a[0], a[1], a[2]));
    return rig;
}

// Portrait frames: 240 pixels for 150° make the 320-pixel height cover 200°, so each camera looks
// 10° past both poles and no separate zenith or nadir shot is needed.
Rig fourFullFrameFisheyes(double scale)
{
    Rig rig;
    rig.name = "four full-frame fisheyes";
    rig.frameWidth = scaled(240, scale);
    rig.frameHeight = scaled(320, scale);
    for (double yaw : {45.0, 135.0, -135.0, -45.0})
        rig.cameras.push_back(cameraParam(1, 150.0, yaw, 0, 0));
    return rig;
}

// Each lens reaches 97.5° from its axis, leaving an overlap of only about 15° around the rim. The
// two crops sit at different positions, so they cannot be swapped.
Rig twoBackToBackFisheyes(double scale)
{
    Rig rig;
    rig.name = "two back-to-back fisheyes";
    rig.frameWidth = scaled(360, scale);
    rig.frameHeight = scaled(320, scale);
    PhotoParam front = cameraParam(3, 195.0, 0, 0, 0);
    PhotoParam back = cameraParam(3, 195.0, 180, 0.6, -0.8);
    setCrop(front, 28, 8, 300, 300, scale);
    setCrop(back, 32, 12, 300, 300, scale);
    rig.cameras = {front, back};
    return rig;
}

// Frames come out in the order of rig.cameras, at one common time.
std::vector<cv::Mat> renderRig(const Rig& rig, double time, int supersample)
{
    std::vector<cv::Mat> frames;
    for (const PhotoParam& p : rig.cameras)
        frames.push_back(renderCamera(p, rig.frameWidth, rig.frameHeight, time, supersample));
    return frames;
}

// Mean angle between true and calibrated rays, expressed in panorama pixels. Records are matched
// to cameras by index, and surplus entries on either side are ignored.
double meanRayError(const Rig& rig, const std::vector<PhotoParam>& records, int panoWidth)
{
    std::vector<cv::Vec3d> found, truth;
    for (size_t i = 0; i < records.size() && i < rig.cameras.size(); ++i)
    {
        const Camera trueCamera = makeCamera(rig.cameras[i], rig.frameWidth, rig.frameHeight);
        const Camera calibrated = makeCamera(records[i], rig.frameWidth, rig.frameHeight);
        for (int y = 4; y < rig.frameHeight; y += 8)
            for (int x = 4; x < rig.frameWidth; x += 8)
            {
                cv::Vec3d t, f;
                // A grid point counts only if both cameras have a ray there, which keeps the two
                // lists paired. Areas covered by one model alone therefore do not add to the
                // error.
                if (rayOf(trueCamera, x, y, t) && rayOf(calibrated, x, y, f))
                {
                    truth.push_back(t);
                    found.push_back(f);
                }
            }
    }
    // With no common ray there is nothing to average; infinity makes an upper-limit check on the
    // error fail.
    if (found.empty())
        return std::numeric_limits<double>::infinity();
    // The best turn of the calibrated rays onto the true ones (orthogonal Procrustes).
    cv::Matx33d correlation = cv::Matx33d::zeros();
    // A single turn is fitted over the rays of the whole rig. A common rotation is thus forgiven,
    // while misalignment between cameras still shows up.
    for (size_t k = 0; k < found.size(); ++k)
        correlation += truth[k] * found[k].t();
    cv::Mat w, u, vt;
    cv::SVD::compute(cv::Mat(correlation), w, u, vt);
    const cv::Matx33d left(u), right(vt);
    // Flips the direction of the smallest singular value when the plain product would be a mirror
    // image, so that turn is a proper rotation.
    const double handedness = cv::determinant(left * right) < 0 ? -1.0 : 1.0;
    const cv::Matx33d turn = left * cv::Matx33d::diag(cv::Vec3d(1, 1, handedness)) * right;
    double sum = 0;
    for (size_t k = 0; k < found.size(); ++k)
    {
        const cv::Vec3d turned = turn * found[k];
        // atan2 of cross and dot product stays accurate for tiny angles, where an arc cosine of
        // the dot product loses digits.
        sum += std::atan2(cv::norm(turned.cross(truth[k])), turned.dot(truth[k]));
    }
    // Converts radians to pixels at the horizon: a mean of 0.001 with a panorama 3600 wide is
    // about 0.57 pixels.
    return sum / static_cast<double>(found.size()) * panoWidth / (2.0 * kPi);
}

} // namespace synth
