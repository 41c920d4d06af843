/*
 * Renders videos as a turning, hand-held multi-camera rig would film them, from one synthetic
 * panorama. A motion gives a rotation for a time in seconds, summing sine waves and a walking
 * gait. A camera turns its precomputed pixel rays by that rotation and samples the padded panorama
 * along them. The video function ties these together: it settles which frames are kept and how
 * they are stamped, then renders and encodes them one by one. Seeded generators supply the
 * randomness, so a motion or a stamp sequence can be repeated.
 */
#include "TurningRig.h"

#include "SyntheticRig.h"
#include "TestVideo.h"

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

namespace turningrig
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

} // namespace

// The braces evaluate left to right, so amplitude, period and phase are drawn in a fixed order;
// reordering the draws changes the motion a seed gives.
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
    // The seed does not matter here, as both wave lists it fills are replaced below.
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

HandHeldMotion::Gait::Gait(double step, double jitter, double yaw, double pitch, double roll, unsigned seed)
    : step(step), jitter(jitter), yaw(yaw), pitch(pitch), roll(roll)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> within(-jitter, jitter);
    // The starts must ascend for the binary search in at(), so jitter has to stay below 1. A step
    // of 0 leaves the list empty, which means no gait.
    for (double at = -20.0; at < 400.0 && step > 0.0; at += step * (1.0 + within(random)))
        starts.push_back(at);
}

void HandHeldMotion::Gait::at(double seconds, double angles[3]) const
{
    angles[0] = angles[1] = angles[2] = 0.0;
    const auto next = std::upper_bound(starts.begin(), starts.end(), seconds);
    // Times outside the generated steps get no gait at all: there is no pair of starts to
    // interpolate between.
    if (next == starts.begin() || next == starts.end())
        return;
    const size_t index = size_t(next - starts.begin()) - 1;
    // Phase runs from 0 to 1 within a step, whatever its jittered length. With step 0.5 and no
    // jitter, 0.25 s falls in step 40 (even) at phase 0.5: full yaw and roll, and pitch at -pitch.
    // All three angles are 0 at both ends of a step, so flipping the side causes no jump.
    const double phase = (seconds - starts[index]) / (*next - starts[index]);
    // Down and up once a step; to one side over a step and to the other over the next.
    const double side = index % 2 == 0 ? 1.0 : -1.0;
    angles[0] = side * yaw * std::sin(kPi * phase);
    angles[1] = -pitch * 0.5 * (1.0 - std::cos(2 * kPi * phase));
    angles[2] = side * roll * std::sin(kPi * phase);
}

cv::Matx33d HandHeldMotion::turn(double seconds) const
{
    // From stopsAt on, the camera holds its last pose.
    seconds = std::min(seconds, stopsAt);
    double stepping[3] = {0.0, 0.0, 0.0};
    gait.at(seconds, stepping);
    const double y = (at(yaw, seconds) + yawRate * seconds + stepping[0]) * kPi / 180.0;
    const double p = (at(pitch, seconds) + stepping[1]) * kPi / 180.0;
    const double r = (at(roll, seconds) + stepping[2]) * kPi / 180.0;
    const cv::Matx33d aboutVertical(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
    const cv::Matx33d aboutHorizontal(1, 0, 0, 0, std::cos(p), std::sin(p), 0, -std::sin(p), std::cos(p));
    if (r == 0.0)
        return aboutVertical * aboutHorizontal;
    const cv::Matx33d aboutForward(std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1);
    // Applied to a ray, roll acts first, then pitch, then yaw.
    return aboutVertical * aboutHorizontal * aboutForward;
}

TurningCamera::TurningCamera(const cv::Mat& panorama, const PhotoParam& camera, int width, int height)
    : panorama(panorama), rays(height, width, cv::Vec3d(0, 0, 0)), seen(height, width, uchar(0))
{
    // Each band writes only its own rows, so no lock is needed.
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
                // The shift moves into the padded image. With a 2048-wide panorama, col 2047.5
                // becomes 2049.5 and blends the last column with the wrapped copy of the first, so
                // no seam shows.
                mapX.at<float>(y, x) = static_cast<float>(col + 2);
                mapY.at<float>(y, x) = static_cast<float>(row + 2);
            }
        }
    });
    cv::Mat picture, black(rays.rows, rays.cols, CV_8UC3, cv::Scalar::all(0));
    cv::remap(panorama, picture, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // Pixels without a ray were sampled too; the mask keeps them black.
    picture.copyTo(black, seen);
    return black;
}

// An existing file is returned without comparing the spec, so the path must differ wherever the
// parameters do.
std::string rigVideo(const std::string& pathText, const synth::Rig& rig, int camera,
                     const std::function<cv::Matx33d(double)>& turn, int delay, const RigVideoSpec& spec,
                     std::string& error)
{
    namespace fs = std::filesystem;
    const fs::path path(pathText);
    std::error_code ignored;
    if (fs::exists(path, ignored))
        return path.string();
    fs::create_directories(path.parent_path(), ignored);
    // The process id keeps parallel runs apart, and the file name stays last because the extension
    // picks the container.
    const fs::path partial =
        path.parent_path() / ("partial-" + std::to_string(getpid()) + "-" + path.filename().string());

    testsupport::TestVideoSpec video;
    video.width = rig.frameWidth;
    video.height = rig.frameHeight;
    video.fpsNum = spec.fps;
    video.frameCount = spec.frameCount;
    video.gop = spec.gop > 0 ? spec.gop : spec.fps;
    video.audioCodec.clear();
    std::vector<int> kept;
    std::mt19937 random(100 + static_cast<unsigned>(camera));
    // 12 ms expressed in frames: 0.36 at 30 fps, so neighbouring stamps cannot swap.
    std::uniform_real_distribution<double> shift(-0.012 * spec.fps, 0.012 * spec.fps);
    const bool stamped = spec.phoneStamps || !spec.lost.empty();
    for (int f = 0; f < video.frameCount; f++)
    {
        // Drawn before the lost check, so losing a frame leaves the other stamps unchanged.
        const double moved = f == 0 ? 0.0 : f + shift(random);
        const double stamp = spec.phoneStamps ? moved : f;
        if (std::find(spec.lost.begin(), spec.lost.end(), f) != spec.lost.end())
            continue;
        kept.push_back(f);
        // At 30 fps a frame lasts 3000 units, so unmoved frame 10 is stamped 30000. A lost frame
        // leaves a gap.
        if (stamped)
            video.stamps.push_back(std::llround(stamp * 90000 / spec.fps));
    }
    if (stamped)
        video.timeScale = 90000;
    const TurningCamera lens(paddedPanorama(spec.panoramaWidth), rig.cameras[size_t(camera)], rig.frameWidth,
                             rig.frameHeight);
    testsupport::TestVideoWriter writer;
    bool written = writer.open(partial.string(), video, &error);
    const std::vector<int>& frozen = spec.frozen;
    for (size_t k = 0; written && k < kept.size(); k++)
    {
        // With frozen {20, 25}, frames 20 to 25 all show frame 19.
        const int shown = frozen.size() == 2 && kept[k] >= frozen[0] && kept[k] <= frozen[1] ? frozen[0] - 1 : kept[k];
        // A positive delay shows an earlier moment: delay 3 at 30 fps puts frame 0 at -0.1 s.
        const double seconds = double(shown - delay) / spec.fps;
        cv::Mat picture = lens.frame(turn(seconds));
        if (spec.overlay)
            spec.overlay(picture, seconds);
        written = writer.writeFrame(picture);
    }
    written = written && writer.close();
    if (!written)
    {
        if (error.empty())
            error = writer.lastError();
        fs::remove(partial, ignored);
        return std::string();
    }
    fs::rename(partial, path, ignored);
    return path.string();
}

const cv::Mat& paddedPanorama(int width)
{
    static std::mutex guard;
    static std::map<int, cv::Mat> rendered;
    // Held while rendering, so concurrent callers wait and each width is rendered once. Later
    // insertions do not move map elements, so the returned reference stays valid.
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
