#pragma once

#include <opencv2/core.hpp>

// Precondition checks in the OpenCV manner, carrying the qualified operation name.
// CV_Assert records only __func__ with GCC ("blend" instead of "TilingMultibandBlendFast::blend"),
// so image code checks with these instead.

// Raises cv::Error::StsAssert (-215) with the condition's text when expr is false.
#define Z_ASSERT(expr, funcName)                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            cv::error(cv::Error::StsAssert, #expr, (funcName), __FILE__, __LINE__);                          \
    } while (0)

// The same with a condition text of its own, for checks whose code form differs from the
// documented condition (signed/unsigned comparisons).
#define Z_ASSERT_TEXT(expr, text, funcName)                                                                  \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            cv::error(cv::Error::StsAssert, (text), (funcName), __FILE__, __LINE__);                         \
    } while (0)

// Raises cv::Error::StsUnsupportedFormat (-210) with an empty message.
#define Z_UNSUPPORTED_FORMAT(funcName)                                                                       \
    cv::error(cv::Error::StsUnsupportedFormat, "", (funcName), __FILE__, __LINE__)
