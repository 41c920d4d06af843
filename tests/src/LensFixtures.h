#pragma once

// Pictures for the lens tests: black frames with a bright disc, drawn in packed RGB888 rows as
// the detectors read them.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

// Black width x height with a filled light disc; the disc may reach beyond the frame.
inline cv::Mat discPicture(int width, int height, cv::Point centre, int radius)
{
    cv::Mat frame = cv::Mat::zeros(height, width, CV_8UC3);
    cv::circle(frame, centre, radius, cv::Scalar(190, 210, 230), cv::FILLED, cv::LINE_8);
    return frame;
}

// A continuous 8-bit matrix's bytes: packed rows.
inline std::vector<unsigned char> packedBytes(const cv::Mat& frame)
{
    const cv::Mat continuous = frame.isContinuous() ? frame : frame.clone();
    return std::vector<unsigned char>(continuous.data, continuous.data + continuous.total() * continuous.elemSize());
}
