#pragma once

// What several benchmarks generate alike: their videos, made once and written through a partial
// file that is renamed at the end (a run stopped halfway leaves nothing that looks complete), and
// the record of a 190-degree circular fisheye of a four-camera rig.

#include "PhotoParam.h"
#include "TestVideo.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <string>

// <SPH_BENCH_TMP>/<name>, of the frames frameAt(0 ... spec.frameCount - 1) the first time and as
// found afterwards; empty when it could not be written.
inline std::string benchVideo(const std::string& name, const testsupport::TestVideoSpec& spec,
                              const std::function<cv::Mat(int)>& frameAt)
{
    const std::string target = std::string(SPH_BENCH_TMP) + "/" + name;
    if (std::filesystem::exists(target))
        return target;
    std::filesystem::create_directories(SPH_BENCH_TMP);
    const std::string partial = target + ".partial.mp4";
    testsupport::TestVideoWriter writer;
    if (!writer.open(partial, spec))
        return std::string();
    for (int i = 0; i < spec.frameCount; i++)
    {
        if (!writer.writeFrame(frameAt(i)))
            return std::string();
    }
    if (!writer.close())
        return std::string();
    std::filesystem::rename(partial, target);
    return target;
}

// Camera `camera` (0 to 3) of a rig looking at yaw 0, 90, 180 and 270 degrees: a side x side
// picture whose image circle ends `margin` pixels inside its edges.
inline PhotoParam benchFisheye(int camera, int side, int margin)
{
    PhotoParam p;
    p.imageType = 3;
    p.hfov = 190;
    p.yaw = camera < 2 ? 90.0 * camera : 90.0 * camera - 360;
    p.cropWidth = side;
    p.cropHeight = side;
    p.circleX = side / 2;
    p.circleY = side / 2;
    p.circleR = side / 2 - margin;
    return p;
}
