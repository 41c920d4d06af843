#include "TurningRig.h"

#include "SyntheticRig.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>
#include <mutex>
#include <random>

namespace turningrig
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

} // namespace

HandHeldMotion::HandHeldMotion(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> slow(7.0, 10.0), fast(2.0, 4.0), phase(0.0, 2 * kPi), wobble(0.8, 1.6);
    yaw.push_back({7.5, slow(random), phase(random)});
    for (int i = 0; i < 2; i++)
        yaw.push_back({wobble(random), fast(random), phase(random)});
    for (int i = 0; i < 2; i++)
        pitch.push_back({wobble(random), fast(random), phase(random)});
}

HandHeldMotion HandHeldMotion::shakenByHand()
{
    HandHeldMotion motion(1);
    motion.yaw = {{15, 10, 0.3}, {5, 3.7, 1.1}, {1.5, 1.9, 2.0}, {1.2, 0.45, 0.7}, {0.6, 0.23, 2.9}};
    motion.pitch = {{3, 6.1, 0.5}, {1.2, 2.3, 1.7}, {0.9, 0.37, 2.4}, {0.5, 0.29, 0.2}};
    return motion;
}

double HandHeldMotion::at(const std::vector<Wave>& waves, double seconds)
{
    double value = 0;
    for (const Wave& w : waves)
        value += w.amplitude * std::sin(2 * kPi * seconds / w.period + w.phase);
    return value;
}

cv::Matx33d HandHeldMotion::turn(double seconds) const
{
    const double y = at(yaw, seconds) * kPi / 180.0, p = at(pitch, seconds) * kPi / 180.0;
    const cv::Matx33d aboutVertical(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
    const cv::Matx33d aboutHorizontal(1, 0, 0, 0, std::cos(p), std::sin(p), 0, -std::sin(p), std::cos(p));
    return aboutVertical * aboutHorizontal;
}

TurningCamera::TurningCamera(const cv::Mat& panorama, const PhotoParam& camera, int width, int height)
    : panorama(panorama), rays(height, width, cv::Vec3d(0, 0, 0)), seen(height, width, uchar(0))
{
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; y++)
            for (int x = 0; x < width; x++)
                seen(y, x) = synth::cameraRay(camera, width, height, x, y, rays(y, x)) ? 255 : 0;
    });
}

cv::Mat TurningCamera::frame(const cv::Matx33d& turn) const
{
    // The panorama is padded by two pixels on every side (wrapped left and right).
    const int w = panorama.cols - 4, h = panorama.rows - 4;
    cv::Mat mapX(rays.rows, rays.cols, CV_32FC1), mapY(rays.rows, rays.cols, CV_32FC1);
    cv::parallel_for_(cv::Range(0, rays.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; y++)
        {
            for (int x = 0; x < rays.cols; x++)
            {
                double col, row;
                synth::panoPosition(turn * rays(y, x), w, h, col, row);
                mapX.at<float>(y, x) = static_cast<float>(col + 2);
                mapY.at<float>(y, x) = static_cast<float>(row + 2);
            }
        }
    });
    cv::Mat picture, black(rays.rows, rays.cols, CV_8UC3, cv::Scalar::all(0));
    cv::remap(panorama, picture, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    picture.copyTo(black, seen);
    return black;
}

const cv::Mat& paddedPanorama(int width)
{
    static std::mutex guard;
    static std::map<int, cv::Mat> rendered;
    std::lock_guard<std::mutex> lock(guard);
    cv::Mat& padded = rendered[width];
    if (padded.empty())
    {
        const cv::Mat still = synth::renderEquirect(width, width / 2, 0.0, 1);
        cv::Mat wrapped;
        cv::copyMakeBorder(still, wrapped, 0, 0, 2, 2, cv::BORDER_WRAP);
        cv::copyMakeBorder(wrapped, padded, 2, 2, 0, 0, cv::BORDER_REPLICATE);
    }
    return padded;
}

} // namespace turningrig
