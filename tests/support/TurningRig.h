#pragma once

// Rigs turning as a hand-held rig turns, for the motion synchronisation's rendered rigs: the
// rig's turn over time, and the frames one camera carried by it sees of the still synthetic
// scene.

#include "PhotoParam.h"

#include <opencv2/core.hpp>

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
    std::vector<Wave> yaw, pitch;

    explicit HandHeldMotion(unsigned seed);

    // A rig turned by hand with quicker shakes too: yaw a sum of sines of 15, 5, 1.5, 1.2 and
    // 0.6 degrees with periods of 10, 3.7, 1.9, 0.45 and 0.23 s, pitch of 3, 1.2, 0.9 and 0.5
    // degrees at 6.1, 2.3, 0.37 and 0.29 s.
    static HandHeldMotion shakenByHand();

    static double at(const std::vector<Wave>& waves, double seconds);

    // The rig's turn at a moment, rig to world: its yaw about the vertical after its pitch about
    // its own horizontal axis (right, up, forward coordinates).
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

// The still scene, `width` wide, rendered once per width (per process), padded by two pixels on
// every side (wrapped left and right).
const cv::Mat& paddedPanorama(int width = 1536);

} // namespace turningrig
