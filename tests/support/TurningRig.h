#pragma once

// Rigs turning as a hand-held rig turns, for the motion synchronisation's rendered rigs: the
// rig's turn over time, and the frames one camera carried by it sees of the still synthetic
// scene.

#include "PhotoParam.h"

#include "SyntheticRig.h"

#include <opencv2/core.hpp>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace turningrig
{

// A hand-held rig's turn: a slow yaw swing of about 15 degrees and smaller, faster wobbles in
// yaw and pitch, each a sine of a seeded period between 2 and 10 s.
struct HandHeldMotion
{
    struct Wave
    {
        double amplitude, period, phase; // degrees, seconds, radians
    };
    std::vector<Wave> yaw, pitch, roll;
    // A steady turn about the vertical on top of the swing (a vehicle turning, a pan), degrees a
    // second.
    double yawRate = 0.0;
    // From this moment (seconds) on the rig holds still, as it was then.
    double stopsAt = std::numeric_limits<double>::infinity();

    // A walker's gait: steps of `step` seconds (each drawn within `jitter` of it, as an uneven
    // gait: a seeded draw per step), the rig bobbing down and up once a step (pitch) and swaying
    // left and right once a stride of two steps (yaw and roll), the heights in degrees.
    struct Gait
    {
        double step = 0.0, jitter = 0.0;
        double yaw = 0.0, pitch = 0.0, roll = 0.0;
        std::vector<double> starts; // of the steps, from -20 s on
        Gait() = default;
        Gait(double step, double jitter, double yaw, double pitch, double roll, unsigned seed);
        // Yaw, pitch and roll of the gait at a moment, degrees.
        void at(double seconds, double angles[3]) const;
    } gait;

    explicit HandHeldMotion(unsigned seed);

    // A rig turned by hand with quicker shakes too: yaw a sum of sines of 15, 5, 1.5, 1.2 and
    // 0.6 degrees with periods of 10, 3.7, 1.9, 0.45 and 0.23 s, pitch of 3, 1.2, 0.9 and 0.5
    // degrees at 6.1, 2.3, 0.37 and 0.29 s.
    static HandHeldMotion shakenByHand();

    static double at(const std::vector<Wave>& waves, double seconds);

    // The rig's turn at a moment, rig to world: its yaw about the vertical after its pitch about
    // its own horizontal axis after its roll about its own forward axis (right, up, forward
    // coordinates).
    cv::Matx33d turn(double seconds) const;
};

// Frames of one camera carried by the turning rig, looked up in one equirectangular render of
// the still scene (padded as paddedPanorama pads it): the camera's rays at rest are found once,
// then turned with the rig.
class TurningCamera
{
public:
    TurningCamera(const cv::Mat& panorama, const PhotoParam& camera, int width, int height);

    cv::Mat frame(const cv::Matx33d& turn) const;

private:
    cv::Mat panorama;
    cv::Mat_<cv::Vec3d> rays;
    cv::Mat_<uchar> seen;
};

// How one camera's video of a turning rig is written (see rigVideo).
struct RigVideoSpec
{
    int fps = 30;
    int frameCount = 300;
    // Frames never written, as a camera that lost them; the frames after a loss keep their stamps.
    std::vector<int> lost;
    // The first and the last frame whose picture froze (they repeat the picture before them), or
    // nothing.
    std::vector<int> frozen;
    // Stamped as a phone stamps its frames: every frame's stamp moved by up to 12 ms either way
    // (the first stays at 0), at a 1/90000 time base; the moves depend on the camera alone.
    bool phoneStamps = false;
    // A key frame every this many frames; 0: one a second.
    int gop = 0;
    // The scene is looked up in a panorama this wide.
    int panoramaWidth = 1536;
    // Drawn over each frame after it is rendered (what moves in the scene), given the moment it
    // shows; absent: nothing.
    std::function<void(cv::Mat& frame, double seconds)> overlay;
};

// Camera `camera`'s video of a rig turning by `turn` (rig to world at a moment, seconds), `delay`
// frames late: its frame f shows the rig at (f - delay) / fps. Written once, atomically (runs
// side by side may share it), and kept: an existing file at `path` is taken as it is. Empty (with
// the error) when it could not be written.
std::string rigVideo(const std::string& path, const synth::Rig& rig, int camera,
                     const std::function<cv::Matx33d(double)>& turn, int delay, const RigVideoSpec& spec,
                     std::string& error);

// The still scene, `width` wide, rendered once per width (per process), padded by two pixels on
// every side (wrapped left and right).
const cv::Mat& paddedPanorama(int width = 1536);

} // namespace turningrig
