#pragma once

// The multiband blender of the GPU frame renderer: the method of TilingMultibandBlendFast on
// four-channel device images, every per-pixel step a kernel of CudaPyramid2 on the default stream.
// Three differences in arithmetic from the CPU blender are kept on purpose: the masked reduction
// scales by 256 (a flat, fully covered region keeps its value), the fixed normalisation rounds
// ((v + 128) >> 8), and the Laplacian subtraction wraps to 16 bits instead of saturating.
// Channel 3 of the result is 0. One host thread uses a blender.

#include "CudaCore.h"

#include <opencv2/core.hpp>

#include <vector>

class CudaTilingMultibandBlendFast
{
public:
    CudaTilingMultibandBlendFast();
    ~CudaTilingMultibandBlendFast();
    CudaTilingMultibandBlendFast(const CudaTilingMultibandBlendFast&) = delete;
    CudaTilingMultibandBlendFast& operator=(const CudaTilingMultibandBlendFast&) = delete;

    // masks: one CV_8UC1 matrix per camera (at most 255), all of the panorama's size, nonzero
    // where the camera sees the pixel. False, without a message, for unusable masks or masks too
    // small for a pyramid; errors of the device raise.
    bool prepare(const std::vector<cv::Mat>& masks);
    // images: one CV_8UC4 or CV_16SC4 device image per camera, of the masks' size; dst becomes the
    // CV_8UC4 panorama (kept when it has that size and type), 0 where no mask covers. Does nothing
    // before a successful prepare.
    void blend(const std::vector<zcuda::GpuMat>& images, zcuda::GpuMat& dst);

    bool isPrepared() const { return prepared; }
    // Number of reductions of the last successful prepare.
    int getNumLevels() const { return numLevels; }
    bool isFullCoverage() const { return fullCoverage; }

private:
    int numImages = 0, rows = 0, cols = 0, numLevels = 0;
    bool prepared = false;
    bool fullCoverage = false;
    std::vector<cv::Size> levelSizes;
    std::vector<zcuda::GpuMat> uniqueMasks;
    std::vector<std::vector<zcuda::GpuMat>> weightPyramids; // CV_16SC1, levels 0..numLevels
    std::vector<std::vector<zcuda::GpuMat>> alphaPyramids;  // CV_32SC1, levels 1..numLevels
    std::vector<zcuda::GpuMat> resultPyramid;               // CV_32SC4
    std::vector<zcuda::GpuMat> weightSumPyramid;            // CV_32SC1, only without full coverage
    zcuda::GpuMat uncoveredMask;                            // CV_8UC1, only without full coverage
    std::vector<zcuda::GpuMat> imagePyramid;                // CV_16SC4, the camera being blended
    // Views over one level-0 buffer each, consumed as soon as they are written.
    std::vector<zcuda::GpuMat> expandBuffers;   // CV_16SC4, levels 0..numLevels - 1
    std::vector<zcuda::GpuMat> collapseBuffers; // CV_32SC4, levels 0..numLevels - 1
};
