#pragma once

#include "ExpectCvError.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

inline bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The seam masks of getNonIntersectingMasks as OpenCV's planar distance transform makes them: each
// mask against the union of the seam masks before it, both padded by half their width with the
// opposite columns so that the middle's distances are those on the cylinder.
inline std::vector<cv::Mat> paddedTransformSeamMasks(const std::vector<cv::Mat>& masks)
{
    const int cols = masks[0].cols, pad = cols / 2;
    const auto distance = [&](const cv::Mat& m) {
        cv::Mat padded, d;
        cv::copyMakeBorder(m, padded, 0, 0, pad, pad, cv::BORDER_WRAP);
        cv::distanceTransform(padded, d, cv::DIST_L1, 3, CV_32F);
        return d;
    };
    std::vector<cv::Mat> out;
    for (const cv::Mat& m : masks)
        out.push_back(m != 0);
    cv::Mat unionMask = out[0].clone(), deeper;
    for (size_t i = 1; i < out.size(); ++i)
    {
        cv::compare(distance(out[i]), distance(unionMask), deeper, cv::CMP_GT);
        deeper.colRange(pad, pad + cols).copyTo(out[i]);
        for (size_t j = 0; j < i; ++j)
            out[j].setTo(0, out[i]);
        unionMask |= out[i];
    }
    return out;
}
