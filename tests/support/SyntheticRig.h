#pragma once

// Independent synthetic rig renderer: the yardstick the project's transforms, reprojection,
// alignment and synchronisation are tested against. It renders a procedural scene into an
// equirectangular panorama or into the frame of one camera described by a PhotoParam. It
// uses its own closed-form camera model and never calls the project's transforms.
//
// Conventions (those of the camera records and the panorama):
// - World directions are unit vectors (right, up, forward). Longitude λ grows to the right,
//   latitude φ upwards: direction(λ, φ) = (cos φ · sin λ, sin φ, cos φ · cos λ).
// - Panorama W × H spans 360 × 180 degrees at W / 2π pixels per radian. Pixel centres lie at
//   whole column and row numbers; column j is at λ = (j − (W/2 − 0.5)) · 2π / W and row i at
//   φ = −(i − (H/2 − 0.5)) · 2π / W, W/2 and H/2 being integer halves. Row 0 is the top.
// - A camera looks along direction(yaw, pitch): positive yaw turns it to the right (its axis
//   lands right of the panorama centre), positive pitch up. Positive roll turns the camera
//   clockwise about its axis as seen from behind it, so the scene turns anticlockwise in the
//   frame. Angles in the record are degrees.
// - Frame pixels have centres at whole numbers. The optical centre is at (w/2 − 0.5, h/2 − 0.5)
//   with integer halves of the frame size (types 0, 1) or, for types 2 and 3, at
//   (cropX + cropWidth/2 − 0.5, cropY + cropHeight/2 − 0.5) and the crop size takes the place of
//   the frame size below; a zero-sized crop means the whole frame.
// - Lenses: type 0 rectilinear, r = f · tan θ with f = w / (2 tan(hfov/2)); types 1, 2, 3
//   equidistant fisheye, r = f · θ with f = w / hfov (θ the angle from the optical axis).
// - Lens corrections as the records define them: the ideal radius r, normalised by
//   min(w, h)/2, is multiplied by a·r³ + b·r² + c·r + (1 − a − b − c); then the shifts d, e
//   (shiftX, shiftY) are added; then the shears: x' = x + g/h · y, y' = y + t/w · x.
// - Lens image: types 0 and 1 fill the frame. Types 2 and 3 are black outside the crop
//   rectangle and outside the lens circle: (circleX, circleY, circleR) in pixel coordinates
//   when circleR > 0, else the circle of radius cropWidth/2 about the optical centre. Fisheye
//   rays more than 180 degrees from the axis are black too.
// - Rendered images are 8-bit BGR; each pixel averages supersample × supersample samples
//   spread evenly over its area.
//
// The scene is a smooth, richly textured colour function of direction (several octaves of
// value noise plus soft-edged patches), seamless everywhere on the sphere. With a time value
// (seconds) the whole scene turns slowly about all three axes with a varying speed, as a
// hand-held rig would; time 0 is the still scene.

#include "PhotoParam.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace synth
{

// Unit direction of longitude and latitude (radians).
cv::Vec3d direction(double longitude, double latitude);

// Rotation (world to turned world) of the scene at a time; identity at time 0. The scene seen
// in direction d at that time is the still scene in direction sceneTurn(time) · d.
cv::Matx33d sceneTurn(double time);

// Colour of the scene in a unit direction, BGR in [0, 255].
cv::Vec3d sceneColour(const cv::Vec3d& dir, double time = 0.0);

// Direction of a panorama position (column, row) and back.
cv::Vec3d panoDirection(double col, double row, int panoWidth, int panoHeight);
void panoPosition(const cv::Vec3d& dir, int panoWidth, int panoHeight, double& col, double& row);

// Equirectangular render of the scene, CV_8UC3.
cv::Mat renderEquirect(int width, int height, double time = 0.0, int supersample = 2);

// World direction seen by a camera at frame position (x, y); false outside its lens image.
bool cameraRay(const PhotoParam& camera, int frameWidth, int frameHeight, double x, double y, cv::Vec3d& dir);

// Frame position of a world direction; false when the camera does not see it.
bool projectToCamera(const PhotoParam& camera, int frameWidth, int frameHeight, const cv::Vec3d& dir,
                     double& x, double& y);

// Frame of one camera, CV_8UC3, black outside the lens image.
cv::Mat renderCamera(const PhotoParam& camera, int frameWidth, int frameHeight, double time = 0.0,
                     int supersample = 2);

// Gives a frame's image circle the soft rim of a real lens, whose last pixels are dimmed by the
// anti-aliased, vignetted edge: every pixel is scaled by clamp((radius − d) / width, 0, 1), d the
// distance of its centre from (centreX, centreY). Nothing at or beyond the radius is left; the
// pixels within radius − width are kept as they are.
void softenLensRim(cv::Mat& frame, double centreX, double centreY, double radius, double width);

// 255 where the pixel centre lies in the lens image, CV_8UC1.
cv::Mat lensMask(const PhotoParam& camera, int frameWidth, int frameHeight);

// A record with only lens type, field of view and orientation set (degrees); crop, circle and
// lens corrections 0.
PhotoParam cameraParam(int imageType, double hfov, double yaw, double pitch, double roll);

// A rig: one record per camera, all frames of one size.
struct Rig
{
    std::string name;
    int frameWidth = 0;
    int frameHeight = 0;
    std::vector<PhotoParam> cameras;
};

// Ready-made rigs. `scale` multiplies the frame size and the crop and circle values (the base
// sizes are given with each rig).
// Four circular fisheyes of 200 degrees around the horizon, frames 400 × 300 with a 264-pixel
// square crop off the frame's origin and centre.
Rig fourCircularFisheyes(double scale = 1.0);
// Six full-frame fisheyes of 140 degrees, frames 320 × 240: four around the horizon, one up,
// one down.
Rig sixFullFrameFisheyes(double scale = 1.0);
// Four full-frame fisheyes of 150 degrees in portrait frames 240 × 320 around the horizon.
Rig fourFullFrameFisheyes(double scale = 1.0);
// Two back-to-back circular fisheyes of 195 degrees, frames 360 × 320 with a 300-pixel crop.
Rig twoBackToBackFisheyes(double scale = 1.0);

// Frames of every camera of a rig.
std::vector<cv::Mat> renderRig(const Rig& rig, double time = 0.0, int supersample = 2);

// How far calibrated cameras (`records`, one per camera of the rig) see from the rig's own: the
// mean angle, in pixels of a panorama `panoWidth` wide, between the rays the true and the
// calibrated camera give every 8th pixel of the lens image, once the calibrated rig as a whole is
// turned to fit the truth best (its own orientation is free). Infinite without a common pixel.
double meanRayError(const Rig& rig, const std::vector<PhotoParam>& records, int panoWidth);

} // namespace synth
