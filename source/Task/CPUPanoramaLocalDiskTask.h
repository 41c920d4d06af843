#pragma once

// The whole-video render task on the CPU: frames are decoded as BGR24, stitched by the CPU frame
// renderer and encoded from BGR24.

#include "PanoramaLocalDiskTask.h"

class CPUPanoramaLocalDiskTask : public ForwardingPanoramaLocalDiskTask
{
public:
    CPUPanoramaLocalDiskTask();

    struct Impl;
};
