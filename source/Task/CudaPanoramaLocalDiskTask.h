#pragma once

// The whole-video render task on the GPU: the videos are decoded straight into page-locked BGR0
// buffers, stitched and given the logo on the device, converted there to the encoder's input
// (YUV420P for x264, NV12 for the hardware encoders) and downloaded into page-locked frames, so
// that each frame crosses the bus once each way. Threads, queues, progress, cancel and error
// texts are the CPU task's.

#include "PanoramaLocalDiskTask.h"

#include <string>

class CudaPanoramaLocalDiskTask : public ForwardingPanoramaLocalDiskTask
{
public:
    CudaPanoramaLocalDiskTask();

    struct Impl;
};

// The pixel type the GPU task hands the encoder opened for encoderName: YUV420P for x264 (every
// name other than "h264_qsv" and "nvenc_h264", which get NV12).
int getCudaTaskOutputPixelType(const std::string& encoderName);
