#pragma once

// Turning an equirectangular image by dragging it. AdjustPose turns pointer positions on a flat
// equirectangular image into a rotation and, when the drag ends, into yaw, pitch and roll;
// mapBilinearParallel shows an image under a rotation.
//
// Angles are radians. Sphere direction of pixel (x, y) of a W x H image, halfWidth = W / 2,
// halfHeight = H / 2: phi = (x + 0.5 - halfWidth) / halfWidth * pi,
// theta = pi - (y + 0.5) / halfHeight * pi / 2, d = (sin phi sin theta, cos theta, cos phi sin theta).

#include <opencv2/core.hpp>

// Source position (x, y) that destination pixel (x, y) shows under the rotation m: the position
// of m * direction(pixel).
cv::Point2d rotateEquirectPoint(const cv::Point2d& dst, double halfWidth, double halfHeight,
                                const cv::Matx33d& m);

// Rotation about an axis by an angle; the identity for an axis shorter than 1e-5.
cv::Matx33d axisAngleRotation(const cv::Vec3d& axis, double angle);

// Rotation carrying the direction of a onto that of b.
cv::Matx33d rotationBetweenVectors(const cv::Vec3d& a, const cv::Vec3d& b);

// (yaw, pitch, roll) of a rotation R = Ry(yaw) Rx(pitch) Rz(roll), the inverse of getRotationMatrix.
cv::Vec3d rotationMatrixToAngles(const cv::Matx33d& m);

// getRotationMatrix of the camera records as a cv::Matx33d.
cv::Matx33d rotationMatrix(double yaw, double pitch, double roll);

// src (CV_8UC3, equirectangular) seen under the rotation into dst (same size and type; kept when
// it already is so). Every destination pixel samples the source at the position of
// transpose(rotation) * direction, with 10-bit bilinear weights, columns wrapping and rows clamped.
void mapBilinearParallel(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& rotation);

// The drag state of a flat orientation view. Used from one thread.
class AdjustPose
{
public:
    AdjustPose();
    // Ignored unless both sides are positive; resets both rotations.
    void init(const cv::Size& size);
    // The same, the drags continuing from `start` instead of the identity.
    void init(const cv::Size& size, const cv::Matx33d& start);
    // Starts a drag at a point inside the image.
    void press(const cv::Point& point);
    // The rotation of the drag so far, composed with the committed one; the identity before init.
    cv::Matx33d move(const cv::Point& point);
    // Commits the drag's rotation and returns its (yaw, pitch, roll); zeros before init.
    cv::Vec3d release();

private:
    bool contains(const cv::Point& p) const;
    cv::Point pressPoint;
    cv::Rect viewRect;
    cv::Matx33d currentRotation, committedRotation;
    double halfWidth = 0, halfHeight = 0;
    bool valid = false;
};
