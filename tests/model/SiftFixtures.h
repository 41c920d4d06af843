#pragma once

// Generated images for the keypoint and matching tests: a procedural texture, its copy
// under a known homography, and conversion to the QImage the detector takes.

#include <cmath>

#include <QImage>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace fixtures
{

// Grey texture with features at many scales: smooth noise under random blobs and bars.
inline cv::Mat texture(int width, int height, uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat coarse(std::max(2, height / 24), std::max(2, width / 24), CV_8UC1);
    rng.fill(coarse, cv::RNG::UNIFORM, 40, 216);
    cv::Mat img;
    cv::resize(coarse, img, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    const int shapes = width * height / 300;
    for (int i = 0; i < shapes; ++i)
    {
        const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
        const int grey = rng.uniform(0, 256);
        if (rng.uniform(0, 3) == 0)
        {
            const cv::Point corner = centre + cv::Point(rng.uniform(-20, 21), rng.uniform(-20, 21));
            cv::rectangle(img, centre, corner, cv::Scalar(grey), cv::FILLED, cv::LINE_AA);
        }
        else
        {
            const cv::Size axes(rng.uniform(2, 16), rng.uniform(2, 16));
            cv::ellipse(img, centre, axes, rng.uniform(0.0, 180.0), 0, 360, cv::Scalar(grey), cv::FILLED,
                        cv::LINE_AA);
        }
    }
    cv::GaussianBlur(img, img, cv::Size(0, 0), 0.8);
    return img;
}

// Rotation by `degrees` and scaling about the image centre, then a shift.
inline cv::Matx33d similarity(int width, int height, double degrees, double scale, double dx, double dy)
{
    const double a = degrees * CV_PI / 180.0;
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    const cv::Matx33d toCentre(1, 0, -cx, 0, 1, -cy, 0, 0, 1);
    const cv::Matx33d turn(scale * std::cos(a), -scale * std::sin(a), 0, scale * std::sin(a),
                           scale * std::cos(a), 0, 0, 0, 1);
    const cv::Matx33d back(1, 0, cx + dx, 0, 1, cy + dy, 0, 0, 1);
    return back * turn * toCentre;
}

inline cv::Point2d apply(const cv::Matx33d& h, double x, double y)
{
    const cv::Vec3d p = h * cv::Vec3d(x, y, 1);
    return cv::Point2d(p[0] / p[2], p[1] / p[2]);
}

// The image seen through `h` (source pixel (x, y) lands on h(x, y)), with Gaussian noise.
inline cv::Mat warp(const cv::Mat& src, const cv::Matx33d& h, double noiseSigma, uint64_t seed)
{
    cv::Mat out;
    cv::warpPerspective(src, out, cv::Mat(h), src.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    if (noiseSigma > 0)
    {
        cv::Mat noise(out.size(), CV_32FC1);
        cv::RNG rng(seed);
        rng.fill(noise, cv::RNG::NORMAL, 0, noiseSigma);
        cv::Mat f;
        out.convertTo(f, CV_32FC1);
        f += noise;
        f.convertTo(out, CV_8UC1);
    }
    return out;
}

// Grey values in all three channels, or in red only with the given green and blue planes.
inline QImage toQImage(const cv::Mat& red, const cv::Mat& green = cv::Mat(), const cv::Mat& blue = cv::Mat())
{
    QImage img(red.cols, red.rows, QImage::Format_RGB32);
    for (int r = 0; r < red.rows; ++r)
    {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(r));
        for (int c = 0; c < red.cols; ++c)
        {
            const int v = red.at<uchar>(r, c);
            const int g = green.empty() ? v : green.at<uchar>(r, c);
            const int b = blue.empty() ? v : blue.at<uchar>(r, c);
            line[c] = qRgb(v, g, b);
        }
    }
    return img;
}

} // namespace fixtures
