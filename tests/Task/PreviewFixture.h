#pragma once

// The rig the preview tests stitch: four barcode videos of one size and frame rate and a
// parameter file of four rectilinear cameras looking at yaw 0, 90, 180 and 270 degrees.

#include "PhotoParam.h"
#include "PhotoParamFile.h"
#include "MessageChannelCapture.h"
#include "TaskMessage.h"
#include "TestVideo.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace previewfixture
{

// Four rectilinear cameras of hfov degrees for frames of width x height, turned by yawShift
// degrees; extra cameras beyond four continue the 90-degree steps.
inline std::vector<PhotoParam> rectilinearRig(int numCameras, int width, int height, double hfov = 100,
                                              double yawShift = 0)
{
    std::vector<PhotoParam> params(numCameras);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < numCameras; i++)
    {
        PhotoParam& p = params[i];
        p.imageType = 0;
        p.cropWidth = width;
        p.cropHeight = height;
        p.hfov = hfov;
        p.vfov = 2 * std::atan(std::tan(hfov * pi / 360) * height / width) * 180 / pi;
        double yaw = 90.0 * i + yawShift;
        while (yaw > 180)
            yaw -= 360;
        p.yaw = yaw;
    }
    return params;
}

// The rig's videos: four silent 320 x 240 barcode videos of 40 frames at 25 fps, a keyframe every
// 10 frames, camera i with its own background. Empty paths on failure.
inline std::vector<std::string> rigVideos(std::string* error = nullptr)
{
    testsupport::TestVideoSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frameCount = 40;
    spec.gop = 10;
    spec.audioCodec.clear();
    std::vector<std::string> paths;
    for (int i = 0; i < 4; i++)
    {
        spec.camera = i;
        paths.push_back(testsupport::barcodeVideoFixture(
            SPH_TEST_TMP "/preview", "rig-320x240-40f-cam" + std::to_string(i) + ".mp4", spec, error));
    }
    return paths;
}

// Collects the task layer's messages while alive.
using TaskMessageCapture = MessageChannelCapture<&setTaskMessageCallback>;

} // namespace previewfixture
