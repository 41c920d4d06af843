#pragma once

// Graph-cut seams between the panorama built so far and a new photo. Images are CV_8UC3 (BGR),
// masks CV_8UC1 of 0 and 255. mask1 is the panorama's side (the source terminal of the graph),
// mask2 the photo's (the sink). On entry both hold their whole coverage; the finders only clear
// pixels, so that every pixel of the cut that both held ends in exactly one of them, on the side
// where the colours of the two images agree best along the seam.
//
// Graph: one vertex per pixel; a pixel of one mask only is tied to that mask's terminal with
// terminalWeight, a pixel of both is free. Right and lower neighbours are joined both ways with
// capacity diff(p) + diff(q) + 1, plus outsidePenalty unless both pixels lie in both masks. With
// horizontalWrap the last column's right neighbour is column 0 (a 360-degree frame).

#include <opencv2/core.hpp>

// Per pixel: the Euclidean distance of the two BGR triples, as float; diff becomes CV_32FC1.
void calcRGBColorDiff(const cv::Mat& img1, const cv::Mat& img2, cv::Mat& diff);

// Shrinks a mask by scale into ceil(rows / scale) x ceil(cols / scale) blocks (edge blocks
// clipped): Augment sets a block when any of its pixels is set, Shrink only when all are.
void downMaskAugment(const cv::Mat& src, cv::Mat& dst, int scale);
void downMaskShrink(const cv::Mat& src, cv::Mat& dst, int scale);
// dst (CV_8UC1 of size): pixel (r, c) copied from src (r / scale, c / scale).
void upMask(const cv::Mat& src, cv::Mat& dst, int scale, cv::Size size);
// A CV_32FC1 difference box-filtered over scale (scale + 1 when even) pixels, then sampled at
// every scale-th row and column from (0, 0).
void downDiff(const cv::Mat& src, cv::Mat& dst, int scale);
// index (CV_32SC1): the nonzero pixels of mask numbered 0, 1, ... in row-major order, -1
// elsewhere. Returns their count.
int labelIndex(const cv::Mat& mask, cv::Mat& index);

// The cut over every pixel of the frame.
void findSeam(const cv::Mat& diff, cv::Mat& mask1, cv::Mat& mask2, float terminalWeight, float outsidePenalty,
              bool horizontalWrap);
// The same over the colour difference of two images (smoothed 3 x 3), with terminal weight 10000
// and outside penalty 1000.
void findSeam(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& mask1, cv::Mat& mask2,
              bool horizontalWrap);
// The cut over the count pixels that index numbers; the others keep their masks.
void findSeamInIndexedROI(const cv::Mat& diff, cv::Mat& mask1, cv::Mat& mask2, const cv::Mat& index,
                          int count, float terminalWeight, float outsidePenalty, bool horizontalWrap);
// The cut over the pixels near the nonzero pixels of roi (the overlap, dilated by an 8 x 8
// ellipse).
void findSeamInROI(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& roi, cv::Mat& mask1,
                   cv::Mat& mask2, bool horizontalWrap);
// The cut on blocks of scale x scale pixels; with refine the seam is cut again at full resolution
// in a band of about 4 x scale pixels on each side of it, otherwise the pixels both masks still
// hold go to the mask they lie deeper inside. Needs scale > 1 and masks with more rows and columns
// than scale.
void findSeamScaleDown(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& mask1, cv::Mat& mask2,
                       bool horizontalWrap, int scale, bool refine);
