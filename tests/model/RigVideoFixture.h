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
    std::vector<cv::Mat> sampledFrames;  // the frames as rendered, before encoding
    std::string error;
};

// Scene time of the sampled frames (the videos run at 25 frames per second).
constexpr double kSampleTime = 2.0;

// Writes the videos <directory>/<name>_<camera>.mp4 (each appears atomically).
inline RigVideos writeRigVideos(const synth::Rig& rig, const std::string& directory, const std::string& name,
                                int frameCount, int sampledFrame, const std::vector<int>& offsets,
                                int supersample = 1)
{
    RigVideos videos;
    for (size_t i = 0; i < rig.cameras.size(); ++i) {
        const PhotoParam& camera = rig.cameras[i];
        const cv::Mat sampled = synth::renderCamera(camera, rig.frameWidth, rig.frameHeight, kSampleTime, supersample);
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
        for (int k = 0; k < frameCount; ++k) {
            if (!writer.writeFrame(k == sampledFrame + offset ? sampled : other)) {
                videos.error = writer.lastError();
                return videos;
            }
        }
        if (!writer.close() || std::rename(part.c_str(), path.c_str()) != 0) {
            videos.error = "could not finish " + path;
            return videos;
        }
        videos.paths << QString::fromStdString(path);
        videos.frameNumbers[QString::fromStdString(path)] = offset;
    }
    return videos;
}

}  // namespace rigvideo
