#pragma once

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
#include <string>

// Runs f and expects an OpenCV error with the given code, raised under the given function name.
inline void expectCvError(const std::function<void()>& f, int code, const std::string& func)
{
    try
    {
        f();
        ADD_FAILURE() << "no error from " << func;
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, code) << e.what();
        EXPECT_EQ(e.func, func) << e.what();
    }
}
