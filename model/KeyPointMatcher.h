#pragma once

#include <string>
#include <vector>

#include "ControlPoint.h"
#include "MatcherCore.h"
#include "PointMatch.h"
#include "Sift.h"

class QProgressDialog;

// The frames the keypoints were detected in: after scaling by `scale` (at most 1) from the
// full-size frames.
struct FrameDescription
{
    int imageType = 0; // 0 normal lens, 1 full-frame, 2 drum, 3 circular fisheye
    int width = 0;
    int height = 0;
    double fov = 0; // horizontal field of view of the lens, degrees
    double scale = 1;
};

// Matches the keypoints of all images (ordered image by image, `imageIndex` 0 to
// imageCount - 1, `imageNames` one per keypoint) in one kd-tree, checks each ordered image
// pair with a homography fit and appends up to 30 control points per pair, in full-size frame
// coordinates, to `controlPoints` (cleared first). Progress runs from `progressStart` to
// `progressEnd`; cancelling shortens the search. Returns 0 without keypoints, else 1.
// Every pair's fit draws from a generator seeded with `seed`.
int matchKeyPoints(const std::vector<std::string>& imageNames, int imageCount,
                   libsift::KeyPointVector keyPoints, const FrameDescription& frame, int progressStart,
                   int progressEnd, QProgressDialog* dialog, CPointVector& controlPoints,
                   unsigned seed = kDefaultMatchSeed);

// The same with one frame description per image (cameras whose crops differ are scaled
// differently): each side of a control point is mapped back with its own image's description.
// The pairs are fitted side by side unless `parallel` is false; the points are the same.
int matchKeyPoints(const std::vector<std::string>& imageNames, int imageCount,
                   libsift::KeyPointVector keyPoints, const std::vector<FrameDescription>& frames,
                   int progressStart, int progressEnd, QProgressDialog* dialog, CPointVector& controlPoints,
                   unsigned seed = kDefaultMatchSeed, bool parallel = true);

// Maps control points of the detection frames back to the full-size frames, whatever the lens:
// with pixel centres at whole numbers in both, a coordinate v becomes (v + 0.5) / scale - 0.5.
// Returns 0 for an empty list, else 1.
int rescaleControlPoints(CPointVector& controlPoints, int imageType, double fov, int width, int height,
                         double scale);

// The same per image: the first point of a control point with its first image's scale factor,
// the second with its second image's (images without a description keep their coordinates).
// Returns 0 for an empty list, else 1.
int rescaleControlPoints(CPointVector& controlPoints, const std::vector<FrameDescription>& frames);
