#pragma once

// The sample a user starts with and the window tests' fixture: four full-frame fisheyes of 150
// degrees (yaw 0, 90, 180, 270) on a rig that turns like a hand-held one, filming the synthetic
// scene. 480 x 480, 25 fps, 5 s; every video carries the same click sound track. Video i is late
// by kSampleDelays[i] frames: its frame f shows the rig and the sound at (f - delay) / 25 s, so
// the synchronisation offsets that align them are the delays themselves.
//
// The rig turns rigidly: every camera's viewing rays are turned by the same rig rotation, so the
// cameras keep their angles to one another at every moment.

#include "PhotoParam.h"
#include "SyncFixtures.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace samplerig
{

constexpr int kSide = 480;
constexpr int kFps = 25;
constexpr int kFrames = 125;
constexpr double kFieldOfView = 150.0;
const std::vector<int> kSampleDelays = {0, 7, 13, 3};

// The cameras at rest (rig rotation identity).
std::vector<PhotoParam> cameras();

// The rig's rotation at a time (seconds), taking a direction in the rig's frame to the world.
cv::Matx33d rigTurn(double seconds);

// The frame of camera `camera` (its record at rest) at a time; CV_8UC3, kSide x kSide. The scene
// is the still synthetic scene, sampled from an equirectangular render.
class FrameRenderer
{
public:
    FrameRenderer();
    cv::Mat render(const PhotoParam& camera, double seconds);

private:
    cv::Mat scene;                      // equirectangular, CV_8UC3
    std::vector<cv::Mat> rayCache;      // per camera, CV_64FC3 rays in the rig's frame
    std::vector<PhotoParam> cachedFor;
};

struct Sample
{
    std::vector<std::string> videos; // absolute paths, camera order
    std::string project;             // sample.tqr beside them
    std::string error;
};

// Writes <directory>/sample_<i>.mp4 and <directory>/sample.tqr unless a complete sample is
// already there (each file appears atomically). `progress` is told each video rendered. The
// videos are rendered once per build tree into its sample store, one process at a time, and
// copied from there.
Sample makeSample(const std::string& directory, void (*progress)(int video) = nullptr);

} // namespace samplerig
