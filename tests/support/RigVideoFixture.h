#pragma once

// Rig videos for the parameter calculation: one H.264 MP4 per camera of a synthetic rig. Only
// the frame the calculation samples shows the scene at the sample time; every other frame shows
// it at time 0, turned by tens of degrees against it, so a camera that reads the wrong frame
// spoils the alignment. Camera i's video is `offsets[i]` frames late: the sampled frame is
// sampledFrame + offsets[i], and `frameNumbers` maps its path to offsets[i].

#include "SyntheticRig.h"
#include "TestVideo.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace rigvideo
{

struct RigVideos
{
    QStringList paths;
    QMap<QString, qint64> frameNumbers;
    std::vector<cv::Mat> sampledFrames; // the frames as rendered, before encoding
    std::string error;
};

// Four full-frame fisheyes of 150 degrees in square frames: yaw 0, 90, 180, 270, pitch 5, -3, 2,
// 0, roll 0, 2, -2, 1.
inline synth::Rig fourSquareFisheyes(int side)
{
    synth::Rig rig;
    rig.name = "four full-frame fisheyes";
    rig.frameWidth = side;
    rig.frameHeight = side;
    const double yaws[] = {0, 90, 180, 270};
    const double pitches[] = {5, -3, 2, 0};
    const double rolls[] = {0, 2, -2, 1};
    for (int i = 0; i < 4; ++i)
    {
        PhotoParam p;
        p.imageType = 1;
        p.hfov = 150;
        p.yaw = yaws[i];
        p.pitch = pitches[i];
        p.roll = rolls[i];
        rig.cameras.push_back(p);
    }
    return rig;
}

// Two back-to-back circular fisheyes of 200 degrees in square frames, each with a crop of its
// own (90 % of the frame, off centre) and a lens circle just inside it.
inline synth::Rig twoCircularFisheyes(int side)
{
    synth::Rig rig;
    rig.name = "two back-to-back circular fisheyes";
    rig.frameWidth = side;
    rig.frameHeight = side;
    const int cropSide[] = {side * 9 / 10, side * 8 / 9};
    const int cropX[] = {side / 20, side / 16};
    const int cropY[] = {side / 18, side / 22};
    const double pitches[] = {2, -1.5};
    const double rolls[] = {0, 1.5};
    for (int i = 0; i < 2; ++i)
    {
        PhotoParam p;
        p.imageType = 3;
        p.hfov = 200;
        p.yaw = i * 180.0;
        p.pitch = pitches[i];
        p.roll = rolls[i];
        p.cropX = cropX[i];
        p.cropY = cropY[i];
        p.cropWidth = cropSide[i];
        p.cropHeight = cropSide[i];
        p.circleX = cropX[i] + cropSide[i] / 2;
        p.circleY = cropY[i] + cropSide[i] / 2;
        p.circleR = cropSide[i] / 2 - side / 360;
        rig.cameras.push_back(p);
    }
    return rig;
}

// Records as the main window hands them over: type, crop and circle set, the doubles still to
// be computed (hfov and yaw -1 mark them).
inline std::vector<PhotoParam> recordsToFill(const synth::Rig& rig)
{
    std::vector<PhotoParam> records;
    for (const PhotoParam& truth : rig.cameras)
    {
        PhotoParam p;
        p.imageType = truth.imageType;
        p.cropX = truth.cropX;
        p.cropY = truth.cropY;
        p.cropWidth = truth.cropWidth;
        p.cropHeight = truth.cropHeight;
        p.circleX = truth.circleX;
        p.circleY = truth.circleY;
        p.circleR = truth.circleR;
        p.hfov = -1;
        p.yaw = -1;
        records.push_back(p);
    }
    return records;
}

// Scene time of the sampled frames (the videos run at 25 frames per second).
constexpr double kSampleTime = 2.0;

// Writes the videos <directory>/<name>_<camera>.mp4 (each appears atomically).
inline RigVideos writeRigVideos(const synth::Rig& rig, const std::string& directory, const std::string& name,
                                int frameCount, int sampledFrame, const std::vector<int>& offsets,
                                int supersample = 1)
{
    RigVideos videos;
    for (size_t i = 0; i < rig.cameras.size(); ++i)
    {
        const PhotoParam& camera = rig.cameras[i];
        const cv::Mat sampled =
            synth::renderCamera(camera, rig.frameWidth, rig.frameHeight, kSampleTime, supersample);
        const cv::Mat other = synth::renderCamera(camera, rig.frameWidth, rig.frameHeight, 0.0, supersample);
        videos.sampledFrames.push_back(sampled);

        const int offset = i < offsets.size() ? offsets[i] : 0;
        const std::string path = directory + "/" + name + "_" + std::to_string(i) + ".mp4";
        const std::string part = path + ".part" + std::to_string(::getpid()) + ".mp4";
        testsupport::TestVideoSpec spec;
        spec.width = rig.frameWidth;
        spec.height = rig.frameHeight;
        spec.frameCount = frameCount;
        spec.audioCodec.clear();
        testsupport::TestVideoWriter writer;
        if (!writer.open(part, spec, &videos.error))
            return videos;
        for (int k = 0; k < frameCount; ++k)
        {
            if (!writer.writeFrame(k == sampledFrame + offset ? sampled : other))
            {
                videos.error = writer.lastError();
                return videos;
            }
        }
        if (!writer.close() || std::rename(part.c_str(), path.c_str()) != 0)
        {
            videos.error = "could not finish " + path;
            return videos;
        }
        videos.paths << QString::fromStdString(path);
        videos.frameNumbers[QString::fromStdString(path)] = offset;
    }
    return videos;
}

} // namespace rigvideo
