/*
 * Turns a drag on an equirectangular image into a rotation and redraws the image under that
 * rotation. Both halves rest on one mapping from pixel positions to unit directions and its
 * inverse. A drag is a press, then moves, then a release: a move rebuilds the rotation from the
 * press point and the last committed rotation, and the release commits it and yields angles. The
 * redraw walks destination rows in parallel, sends each pixel through the transposed rotation to a
 * source position and blends the four pixels around it.
 */
#include "RotateImage.h"

#include "PhotoParam.h"
#include "ZAssert.h"

#include <algorithm>
#include <cmath>

namespace
{

// The values of pi this view has always drawn with.
const double kPi = 3.14159265358979;
const double kHalfPi = 1.570796326794895;

// In a 4 x 2 image (half sizes 2 and 1) the position (1.5, 0.5) gives phi 0 and theta pi/2, so the
// direction (0, 0, 1). Theta falls as the row grows, so rows of the upper half have negative y.
cv::Vec3d pixelDirection(double x, double y, double halfWidth, double halfHeight)
{
    const double phi = (x + 0.5 - halfWidth) / halfWidth * kPi;
    const double theta = kPi - (y + 0.5) / halfHeight * kHalfPi;
    return cv::Vec3d(std::sin(phi) * std::sin(theta), std::cos(theta), std::cos(phi) * std::sin(theta));
}

// Results run from -0.5 to the image size less 0.5, up to rounding, so a sampler must handle
// neighbours past both edges.
cv::Point2d directionPosition(const cv::Vec3d& v, double halfWidth, double halfHeight)
{
    // Composed drags drift off unit length; acos must stay defined.
    const double vy = std::min(1.0, std::max(-1.0, v[1]));
    return cv::Point2d(std::atan2(v[0], v[2]) / kPi * halfWidth + halfWidth - 0.5,
                       (2 - std::acos(vy) / kHalfPi) * halfHeight - 0.5);
}

class MapBilinearLoop : public cv::ParallelLoopBody
{
public:
    MapBilinearLoop(const cv::Mat& src_, cv::Mat& dst_, const cv::Matx33d& rotation)
        : src(src_), dst(dst_), inverse(rotation.t()), rows(src_.rows), cols(src_.cols),
          maxRow(src_.rows - 1), maxCol(src_.cols - 1), halfWidth(src_.cols * 0.5),
          halfHeight(src_.rows * 0.5)
    {
        dst.setTo(0);
    }

    void operator()(const cv::Range& r) const override
    {
        for (int i = r.start; i < r.end; ++i)
        {
            uchar* d = dst.ptr<uchar>(i);
            for (int j = 0; j < cols; ++j)
            {
                const cv::Point2d s = rotateEquirectPoint(cv::Point2d(j, i), halfWidth, halfHeight, inverse);
                // floor, not truncation: at s.x = -0.25 it gives x0 = -1 and ax = 768, so the last
                // column gets a quarter and column 0 three quarters across the seam.
                int x0 = static_cast<int>(std::floor(s.x)), y0 = static_cast<int>(std::floor(s.y));
                const int ax = static_cast<int>((s.x - x0) * 1024), ay = static_cast<int>((s.y - y0) * 1024);
                int x1 = x0 + 1, y1 = y0 + 1;
                if (x0 < 0)
                    x0 = maxCol;
                if (x1 > maxCol)
                    x1 = 0;
                if (y0 < 0)
                    y0 = 0;
                if (y1 > maxRow)
                    y1 = maxRow;
                // The four weights add up to 1024 * 1024 = 2^20, which the shift by 20 takes out
                // again; 255 * 2^20 still fits an int.
                const int w00 = (1024 - ay) * (1024 - ax), w01 = (1024 - ay) * ax, w10 = ay * (1024 - ax),
                          w11 = ay * ax;
                const uchar* p00 = src.ptr<uchar>(y0) + 3 * x0;
                const uchar* p01 = src.ptr<uchar>(y0) + 3 * x1;
                const uchar* p10 = src.ptr<uchar>(y1) + 3 * x0;
                const uchar* p11 = src.ptr<uchar>(y1) + 3 * x1;
                for (int c = 0; c < 3; ++c)
                    d[3 * j + c] =
                        static_cast<uchar>((w00 * p00[c] + w01 * p01[c] + w10 * p10[c] + w11 * p11[c]) >> 20);
            }
        }
    }

private:
    const cv::Mat& src;
    cv::Mat& dst;
    cv::Matx33d inverse;
    int rows, cols, maxRow, maxCol;
    double halfWidth, halfHeight;
};

bool overlaps(const cv::Mat& a, const cv::Mat& b)
{
    // Compares whole allocations, so two separate regions of one parent image count as overlapping
    // too.
    return a.datastart < b.dataend && b.datastart < a.dataend;
}

} // namespace

cv::Point2d rotateEquirectPoint(const cv::Point2d& dst, double halfWidth, double halfHeight,
                                const cv::Matx33d& m)
{
    return directionPosition(m * pixelDirection(dst.x, dst.y, halfWidth, halfHeight), halfWidth, halfHeight);
}

cv::Matx33d axisAngleRotation(const cv::Vec3d& axis, double angle)
{
    const double n = cv::norm(axis);
    if (n < 1e-5)
        return cv::Matx33d::eye();
    const double x = axis[0] / n, y = axis[1] / n, z = axis[2] / n;
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    return cv::Matx33d(c + x * x * t, x * y * t - z * s, x * z * t + y * s, x * y * t + z * s, c + y * y * t,
                       y * z * t - x * s, x * z * t - y * s, y * z * t + x * s, c + z * z * t);
}

cv::Matx33d rotationBetweenVectors(const cv::Vec3d& a, const cv::Vec3d& b)
{
    const double cosine = a.dot(b) / (cv::norm(a) * cv::norm(b));
    // Rounding can carry the cosine of parallel vectors just past 1, where acos would return NaN.
    // Neither vector may be zero, as the cosine divides by both lengths.
    return axisAngleRotation(a.cross(b), std::acos(std::min(1.0, std::max(-1.0, cosine))));
}

cv::Vec3d rotationMatrixToAngles(const cv::Matx33d& m)
{
    // In Ry Rx Rz the element (1, 2) is -sin(pitch), and the pairs passed to atan2 share the
    // factor cos(pitch), which cancels while it is positive.
    if (m(1, 2) > -1 && m(1, 2) < 1)
        return cv::Vec3d(std::atan2(m(0, 2), m(2, 2)), std::asin(-m(1, 2)), std::atan2(m(1, 0), m(1, 1)));
    // At a pitch of a quarter turn yaw and roll turn about the same axis, so roll is set to 0 and
    // yaw takes the whole turn. Elements that rounding pushed past 1 land here as well, away from
    // asin.
    return cv::Vec3d(std::atan2(-m(2, 0), m(0, 0)), m(1, 2) > 0 ? -kHalfPi : kHalfPi, 0);
}

cv::Matx33d rotationMatrix(double yaw, double pitch, double roll)
{
    RotationMatrix r;
    getRotationMatrix(r, yaw, pitch, roll);
    cv::Matx33d m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = r.m[i][j];
    return m;
}

void mapBilinearParallel(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& rotation)
{
    Z_ASSERT(src.data && src.type() == CV_8UC3, "mapBilinearParallel");
    if (!(dst.dims == 2 && dst.rows == src.rows && dst.cols == src.cols && dst.type() == src.type() &&
          dst.data))
        dst.create(src.rows, src.cols, src.type());
    Z_ASSERT_TEXT(!overlaps(src, dst), "src and dst share no memory", "mapBilinearParallel");
    MapBilinearLoop loop(src, dst, rotation);
    // Asks for about one stripe per 65536 pixels: 128 for a 4096 x 2048 image.
    cv::parallel_for_(cv::Range(0, src.rows), loop, double(src.rows) * src.cols / 65536);
}

AdjustPose::AdjustPose() : currentRotation(cv::Matx33d::eye()), committedRotation(cv::Matx33d::eye()) {}

void AdjustPose::init(const cv::Size& size)
{
    init(size, cv::Matx33d::eye());
}

void AdjustPose::init(const cv::Size& size, const cv::Matx33d& start)
{
    if (size.width <= 0 || size.height <= 0)
        return;
    pressPoint = cv::Point(0, 0);
    viewRect = cv::Rect(0, 0, size.width, size.height);
    currentRotation = committedRotation = start;
    halfWidth = size.width * 0.5;
    halfHeight = size.height * 0.5;
    valid = true;
}

bool AdjustPose::contains(const cv::Point& p) const
{
    return p.x >= viewRect.x && p.x < viewRect.x + viewRect.width && p.y >= viewRect.y &&
           p.y < viewRect.y + viewRect.height;
}

void AdjustPose::press(const cv::Point& point)
{
    if (valid && contains(point))
        pressPoint = point;
}

// Starts from the committed rotation on each call, so errors do not build up within a drag, and a
// drag that was not released is dropped by the next one that moves. A point outside the image
// keeps the last rotation.
cv::Matx33d AdjustPose::move(const cv::Point& point)
{
    if (!valid)
        return cv::Matx33d::eye();
    if (!contains(point) || point == pressPoint)
        return currentRotation;
    // The vertical part tilts along the meridian under the pointer; the horizontal part is a yaw
    // of pi for a drag over half the image width.
    const cv::Vec3d a = pixelDirection(point.x, pressPoint.y, halfWidth, halfHeight);
    const cv::Vec3d b = pixelDirection(point.x, point.y, halfWidth, halfHeight);
    const cv::Matx33d tilt = rotationBetweenVectors(a, b);
    const cv::Matx33d yaw = rotationMatrix((point.x - pressPoint.x) / halfWidth * kPi, 0, 0);
    // Applied right to left: the committed rotation, then the tilt, then the yaw about the
    // vertical axis.
    currentRotation = yaw * tilt * committedRotation;
    return currentRotation;
}

cv::Vec3d AdjustPose::release()
{
    if (!valid)
        return cv::Vec3d(0, 0, 0);
    committedRotation = currentRotation;
    return rotationMatrixToAngles(committedRotation);
}
