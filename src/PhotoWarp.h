#pragma once

// Reprojection of one photo into the equirectangular panorama: every panorama pixel that the
// photo sees is sampled from it with bicubic interpolation into a panorama-sized tile, and a
// coverage mask tells which tile pixels were filled. For drum and circular fisheyes only the
// inside of the lens circle counts. No state is kept.

#include "PhotoParam.h"

#include <opencv2/core.hpp>

#include <cstddef>

// Fills `tile` (CV_8UC3) and `mask` (CV_8UC1, 255 where filled), both panoWidth x panoHeight and
// reallocated only when they are not already of that size and type, from the 8-bit BGR photo
// `src` under the camera record. A record the projection cannot use leaves both all zero.
void warpImageBicubic(const cv::Mat& src, cv::Mat& tile, cv::Mat& mask, const PhotoParam& param, int panoWidth,
                      int panoHeight);

// One BGR pixel at the real position (x, y) of a packed 8-bit BGR picture: cubic convolution
// (a = -1) over the 4 x 4 neighbours, indices clamped into the picture, rounded half to even and
// saturated.
void sampleBicubic(int srcWidth, int srcHeight, size_t srcStep, const unsigned char* srcData, double x, double y,
                   unsigned char* out);

// The lens circle that limits a drum (2) or circular (3) fisheye: the record's circle when its
// radius is positive, else the circle filling the crop's larger side. False for the other lens
// types, which use no circle.
bool photoCircle(const PhotoParam& param, double& centreX, double& centreY, double& squaredRadius);
