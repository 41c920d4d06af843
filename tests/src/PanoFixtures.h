#pragma once

// Shared pieces of the stitching-step tests: the scene's panorama at the preview size, rendered
// once per test program, and image comparisons against it.

#include "SyntheticRig.h"

#include <opencv2/core.hpp>

#include <cmath>

// The synthetic scene as a 2048 x 1024 equirectangular panorama.
inline const cv::Mat& previewScene()
{
    static const cv::Mat scene = synth::renderEquirect(2048, 1024, 0.0, 1);
    return scene;
}

// Mean absolute difference over the pixels where `mask` is set.
inline double meanAbsDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar sum = cv::mean(diff, mask);
    return (sum[0] + sum[1] + sum[2]) / 3.0;
}

// PSNR over the pixels where `mask` is set.
inline double maskedPsnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    cv::Mat fa;
    cv::Mat fb;
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    cv::Mat d = fa - fb;
    d = d.mul(d);
    const cv::Scalar mse = cv::mean(d, mask);
    const double m = (mse[0] + mse[1] + mse[2]) / 3.0;
    return m <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / m);
}
