#pragma once

// The logo filter of the GPU render task: the overlay is made as the CPU filter makes it and kept
// on the device, where it is laid over every panorama frame by its alpha. Failures are reported
// on the task-layer message channel; a CUDA failure of addLogo raises cv::Exception
// (cv::Error::GpuApiCallError), which the task's proc thread catches.

#include "CudaCore.h"

#include <string>

class CudaLogoFilter
{
public:
    CudaLogoFilter() = default;

    // hFov in degrees, 1 to 180; the panorama's width must be twice its height.
    bool init(const std::string& logoFile, int hFov, int width, int height);
    // image: CV_8UC4 of the panorama size on the device, changed in place.
    bool addLogo(zcuda::GpuMat& image) const;

private:
    int width = 0;
    int height = 0;
    zcuda::GpuMat overlay; // CV_8UC4, the alpha 0 where the logo does not reach
    bool initSuccess = false;
};
