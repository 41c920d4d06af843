#pragma once

// The photo stitcher's feathered blend of two images across their seam. Fixed point: a weight of
// 65536 stands for 1, and the accumulated sums are shifted right by 16 bits. The names accumulate
// and normalize are also operations of the video renderer's multiband blend (with 16-bit levels
// and 256 for 1), hence the namespace.

#include <opencv2/core.hpp>

#include <vector>

namespace photoblend
{

// image1, image2: CV_8UC3 of one size; alpha1, alpha2: their coverage (CV_8UC1); mask1, mask2: the
// side of the seam each owns (CV_8UC1, the images' size; they may overlap). Each seam mask is
// blurred with a (2 radius + 1)^2 Gaussian of sigma radius / 3 (reflect-101 border) and cut to its
// coverage; every pixel becomes the weighted mean of the two images. result (CV_8UC3) is written
// only at the end.
void linearBlend(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& alpha1, const cv::Mat& alpha2,
                 const cv::Mat& mask1, const cv::Mat& mask2, int radius, cv::Mat& result);

// Fixed-point weights (CV_32SC1) of N soft weights (CV_8UC1 of one size): weight k = soft k / sum
// x 65536 + 1, in float, truncated; a pixel whose soft weights are all 0 gets 1 from every image.
void prepareBlendWeights(const std::vector<cv::Mat>& softWeights, std::vector<cv::Mat>& weights);

// accumImage (CV_32SC3) += weight (CV_32SC1) x image (CV_8UC3), per channel.
void accumulate(const cv::Mat& image, const cv::Mat& weight, cv::Mat& accumImage);

// accumImage (CV_32SC3) >>= 16, arithmetically, in place.
void normalize(cv::Mat& accumImage);

} // namespace photoblend
