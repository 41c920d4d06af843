#pragma once

// Clips of a turning rig for the preview views: four full-frame fisheyes of 150 degrees around
// the horizon at yaw 0, 90, 180 and -90 (portrait 120 x 160 frames; camera 1 is centred at
// column 768 of a 1024-wide panorama and meets camera 2 at column 896) filming the synthetic scene as it turns, 20 frames at
// 25 fps (frame f shows the scene at f / 25 s, so every frame differs from the last), with the
// rig's true parameter file. Written once per build folder; the files appear atomically.

#include "PhotoParamFile.h"
#include "SyntheticRig.h"
#include "TestVideo.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace previewrig
{

const int NumFrames = 20;
const int Fps = 25;

struct Clips
{
    std::vector<std::string> videos;
    std::string paramFile;
    std::string error;
};

inline synth::Rig rig()
{
    synth::Rig r = synth::fourFullFrameFisheyes(0.5);
    const double yaws[] = {0, 90, 180, -90};
    for (size_t i = 0; i < r.cameras.size(); ++i)
        r.cameras[i].yaw = yaws[i];
    return r;
}

inline Clips turningRigClips()
{
    const std::string directory = SPH_TEST_TMP "/previewrig";
    std::filesystem::create_directories(directory);
    const synth::Rig r = rig();
    Clips clips;
    for (size_t i = 0; i < r.cameras.size(); ++i)
    {
        const std::string path = directory + "/turning-120x160-20f-yaw0-cam" + std::to_string(i) + ".mp4";
        if (!std::filesystem::exists(path))
        {
            const std::string part = path + ".part" + std::to_string(::getpid()) + ".mp4";
            testsupport::TestVideoSpec spec;
            spec.width = r.frameWidth;
            spec.height = r.frameHeight;
            spec.fpsNum = Fps;
            spec.frameCount = NumFrames;
            spec.gop = 10;
            spec.audioCodec.clear();
            testsupport::TestVideoWriter writer;
            if (!writer.open(part, spec, &clips.error))
                return clips;
            for (int f = 0; f < NumFrames; ++f)
            {
                if (!writer.writeFrame(synth::renderCamera(r.cameras[i], r.frameWidth, r.frameHeight,
                                                           double(f) / Fps, 1)))
                {
                    clips.error = writer.lastError();
                    return clips;
                }
            }
            if (!writer.close() || std::rename(part.c_str(), path.c_str()) != 0)
            {
                clips.error = "could not finish " + path;
                return clips;
            }
        }
        clips.videos.push_back(path);
    }
    clips.paramFile = directory + "/param.xml";
    if (!savePhotoParams(clips.paramFile, r.cameras))
        clips.error = "could not write " + clips.paramFile;
    return clips;
}

} // namespace previewrig
