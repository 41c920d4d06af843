#pragma once

#include "ExpectCvError.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

inline bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}
