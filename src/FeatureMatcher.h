#pragma once

// The photo stitcher's feature matcher: turns the keypoints of every photo of a stitch into
// control points. All descriptors are searched at once in one kd-tree; each ordered pair of
// photos is checked with a homography fit, and at most 30 points per pair are kept. The points
// are then mapped back from the detection pictures to photo pixels.

#include "ControlPoint.h"
#include "MatcherCore.h"
#include "Sift.h"

#include <string>
#include <vector>

class QProgressDialog;

// What keypoint detection records of one photo for the matcher.
struct DetectionInfo
{
    int lensType = 0; // 0 normal lens, 1 full-frame, 2 drum, 3 circular fisheye
    int width = 0;    // detection picture
    int height = 0;
    double hfov = 0;  // degrees
    double scale = 1; // detection picture size / cropped photo size, at most 1
};

namespace photomatch
{

// Matches the keypoints of `imageCount` photos (each keypoint's image number says which;
// `names` one photo path per keypoint) and replaces `controlPoints` by up to 30 points per
// ordered pair of photos, in photo pixels of the crops, each side mapped back with its own
// photo's detection description (`detections`, indexed by image number). The pair's fit
// outliers are appended to `outliers`, in detection-picture coordinates, while the pair's total
// stays below 30. Progress runs from progressStart to progressEnd; a cancelled dialog shortens
// the search. The keypoint list is emptied. Returns 0, writing no points, for an empty keypoint
// list or a kd-tree that cannot be built, else 1. Every pair's fit draws from a generator seeded
// with `seed`.
int matchPhotoKeyPoints(const std::vector<std::string>& names, int imageCount, libsift::KeyPointVector& keyPoints,
                        const std::vector<DetectionInfo>& detections, int progressStart, int progressEnd,
                        QProgressDialog* dialog, std::vector<ControlPoint>& outliers,
                        std::vector<ControlPoint>& controlPoints, unsigned seed = kDefaultMatchSeed);

// The same with one description for every photo.
int matchPhotoKeyPoints(const std::vector<std::string>& names, int imageCount, libsift::KeyPointVector& keyPoints,
                        const DetectionInfo& detection, int progressStart, int progressEnd, QProgressDialog* dialog,
                        std::vector<ControlPoint>& outliers, std::vector<ControlPoint>& controlPoints,
                        unsigned seed = kDefaultMatchSeed);

// Maps control points of the detection pictures back to the photos: for circular fisheyes (lens
// type 3) from the longitude-latitude detection view into the fisheye picture, then every
// coordinate divided by the scale.
void rescaleControlPoints(std::vector<ControlPoint>& controlPoints, int lensType, double hfov, int width,
                          int height, double scale);
// The same per photo: each side of a point with its own photo's description (photos without
// one keep their coordinates).
void rescaleControlPoints(std::vector<ControlPoint>& controlPoints, const std::vector<DetectionInfo>& detections);

// A point (x, y) of the longitude-latitude view (f pixels per radian, centre (cx, cy)) carried
// into the equidistant fisheye picture of the same centre, in single precision.
void mapToFisheye(float& x, float& y, float f, float cx, float cy);

} // namespace photomatch
