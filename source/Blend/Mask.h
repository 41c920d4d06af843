#pragma once

// Seam masks and feather weights of the cameras' coverage masks (CV_8UC1, panorama size, nonzero
// where a camera covers the pixel). The panorama's left and right edges are neighbours: distances
// and blurs are taken on the 360-degree cylinder.

#include <opencv2/core.hpp>

#include <vector>

// True when the list is not empty and every matrix has the rows and columns of the first.
bool checkSize(const std::vector<cv::Mat>& masks);
// True when the list is not empty and every matrix has the given type.
bool checkType(const std::vector<cv::Mat>& masks, int type);

// Splits the overlaps: a covered pixel goes to the mask in which it lies strictly deeper (L1
// distance to the mask's edge) than in the union of the masks before it; on a tie it keeps the
// earlier owner. Seam masks are 255 or 0, at most one nonzero per pixel; their union is the union
// of the masks.
void getNonIntersectingMasks(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& uniqueMasks);

// Feather weights (CV_32FC1): the seam masks blurred with a (2 radius + 1)^2 Gaussian of sigma
// radius / 3, cut back to each camera's own coverage and normalised to sum to 1 at every covered
// pixel; 0 where no camera covers.
void getLinearBlendWeights(const std::vector<cv::Mat>& masks, int radius, std::vector<cv::Mat>& weights);

// Per pixel: with two or more nonzero blurred masks each weight is its value over their sum; with
// one, that mask's weight is 1; with none, all are 0. Raises an OpenCV error unless the blurred
// masks are all CV_8UC1 of one size.
void normalizeBlendWeights(const std::vector<cv::Mat>& blurredMasks, std::vector<cv::Mat>& weights);

// ---- Two-mask operations of the photo stitcher -------------------------------------------------
// Masks hold 0 and 255. Distances are city-block (L1) and planar: pixels beyond the image border
// count as neither inside nor outside a mask. "Inside distance": for a mask pixel, the distance to
// the nearest pixel outside the mask; "outside distance": for any other pixel, the distance to the
// nearest mask pixel.

// Smallest rectangle holding every nonzero pixel; (0, 0, 0, 0) for a mask without one.
cv::Rect getNonZeroBoundingRect(const cv::Mat& mask);

// Makes the masks disjoint inside intersect, in place: an intersect pixel stays in mask1 unless it
// lies strictly deeper inside mask2. Then mask2 loses every pixel mask1 still holds.
void separateMask(cv::Mat& mask1, cv::Mat& mask2, const cv::Mat& intersect);

// Divides every pixel of the frame between fill1 and fill2 (created with the masks' size, or
// overwritten in place when they already have it): pixels of one mask alone go to that side,
// overlap pixels to fill1 only where strictly deeper inside mask1, pixels outside both to fill1
// only where strictly nearer to mask1. Every tie goes to fill2. intersect (the AND of the masks)
// is working storage: it ends holding the overlap pixels given to fill2.
void splitRegion(const cv::Mat& mask1, const cv::Mat& mask2, cv::Mat& intersect, cv::Mat& fill1,
                 cv::Mat& fill2);

// Adds every pixel outside intersect to fill1 or fill2 by the rules of splitRegion, keeping what
// they hold; inside intersect neither changes.
void fillExclusiveRegion(const cv::Mat& mask1, const cv::Mat& mask2, const cv::Mat& intersect, cv::Mat& fill1,
                         cv::Mat& fill2);
