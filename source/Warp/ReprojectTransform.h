#pragma once

#include "PhotoParam.h"

#include <cstdint>
#include <vector>

// The stitching engine's panorama-to-source transform, built from a camera record and the
// panorama and frame sizes. It works on pixel indices: panorama column j lies at
// j − (W/2 − 0.5) from the panorama centre (W/2 the integer half), and source positions have
// pixel centres at whole numbers. Fisheyes of image type 2 and 3 take their crop rectangle
// as the image.
struct ReprojectTransform
{
    int32_t lensCode = 0; // 0 rectilinear, 3 full-frame fisheye, 2 circular fisheye
    double panoHalfWidth = 0, panoHalfHeight = 0;
    double srcCentreX = 0, srcCentreY = 0;
    double scaleX = 1, scaleY = 1; // source pixels per tangent-plane pixel
    double shearX = 0, shearY = 0;
    double halfTurn = 0; // 180 degrees in panorama pixels
    double yawShift = 0;
    double r0 = 1, r1 = 0, r2 = 0, r3 = 0;
    double radialNormaliser = 1;
    double radialLimit = 1000;
    double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double distance = 1; // panorama pixels per radian
    double horizontalShift = 0, verticalShift = 0;
};

// Rotation about x by a, about y by b, about z by c (radians): M = Mx · Mz · My.
void makeRotationMatrix(double a, double b, double c, double m[3][3]);

// Prepares the transform of one camera. False for an image type outside 0–3, a non-positive
// size or field of view: the record is then left as an identity that no map should use.
// Image types 2 and 3 with a zero-sized crop take the whole frame as crop.
bool getReprojectTransform(ReprojectTransform& t, const PhotoParam& param, int panoWidth, int panoHeight,
                           int srcWidth, int srcHeight);

// Source position of a panorama pixel (column, row). Always true.
bool dstToSrcPoint(const ReprojectTransform& t, double& srcX, double& srcY, double col, double row);

// What dstToSrcPoint computes from the panorama column alone, for every column: the sine and
// cosine of its longitude. With them a map builder transforms whole rows without a sine or
// cosine per pixel.
struct ReprojectColumns
{
    std::vector<double> sinLongitude, cosLongitude;
};

void getReprojectColumns(const ReprojectTransform& t, int panoWidth, ReprojectColumns& columns);

// dstToSrcPoint of the columns [0, panoWidth) of one panorama row, to the same doubles, into
// srcXY as (x, y) pairs. Rows beyond a pole (panoramas taller than half their width) take
// dstToSrcPoint itself.
void dstRowToSrcPoints(const ReprojectTransform& t, const ReprojectColumns& columns, int row, double* srcXY);
