#pragma once

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
#include <string>

// Runs f and expects an OpenCV error with the given code, function name and condition text (an
// empty text is not compared).
inline void expectCvErrorText(const std::function<void()>& f, int code, const std::string& func,
                              const std::string& text)
{
    try
    {
        f();
        ADD_FAILURE() << "no error from " << func << " (" << text << ")";
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, code) << e.what();
        EXPECT_EQ(e.func, func) << e.what();
        if (!text.empty())
        {
            EXPECT_EQ(e.err, text) << e.what();
        }
    }
}

// A CV_8UC1 mask of the given size with 255 in columns [from, to) (taken modulo the width) and
// rows [rowFrom, rowTo).
inline cv::Mat columnMask(cv::Size size, int from, int to, int rowFrom = 0, int rowTo = -1)
{
    cv::Mat m(size, CV_8UC1, cv::Scalar(0));
    if (rowTo < 0)
        rowTo = size.height;
    for (int c = from; c < to; ++c)
        m.col(((c % size.width) + size.width) % size.width).rowRange(rowFrom, rowTo).setTo(255);
    return m;
}

inline bool identical(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Seeded noise image of the given type.
inline cv::Mat noise(cv::Size size, int type, uint64_t seed, int low = 0, int high = 256)
{
    cv::Mat m(size, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}
