#pragma once

// Gaussian pyramid steps with the 5-tap binomial kernel 1 4 6 4 1 in each direction.
// The vertical border always reflects without repeating the edge pixel (reflect-101); the
// horizontal border is cv::BORDER_DEFAULT (reflect-101) or cv::BORDER_WRAP, the latter for
// 360-degree panoramas whose left and right edges are neighbours.
//
// Fixed point: a reduction forms sums of 256 times the value, an expansion sums of 64 times the
// value; integer results are (S + 128) >> 8 and (S + 32) >> 6.

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

// Halves src; dsize (0, 0) means ((w + 1) / 2, (h + 1) / 2). Depths 8U, 16U, 16S, 32S, 32F, 64F.
void pyramidDown(const cv::Mat& src, cv::Mat& dst, cv::Size dsize = cv::Size(),
                 int horiBorderType = cv::BORDER_DEFAULT);

// Halves an 8U, 16U or 16S image into CV_32S sums that are not normalised (256 times the value).
// Horizontal border is always cv::BORDER_WRAP.
void pyramidDownTo32S(const cv::Mat& src, cv::Mat& dst, cv::Size dsize = cv::Size());
// The same with the horizontal border cv::BORDER_DEFAULT or cv::BORDER_WRAP; dst is reallocated
// only when its size or type differ.
void pyramidDownTo32S(const cv::Mat& src, cv::Mat& dst, cv::Size dsize, int horiBorderType);

// Doubles src by zero insertion and the 1 4 6 4 1 filter with a gain of 4; dsize (0, 0) means
// (2w, 2h). Overwrites dst and never reads it.
void pyramidUp(const cv::Mat& src, cv::Mat& dst, cv::Size dsize = cv::Size(),
               int horiBorderType = cv::BORDER_DEFAULT);
