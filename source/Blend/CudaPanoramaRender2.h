#pragma once

// The GPU frame renderer: prepared once from a photo-parameter file, it stitches every set of
// camera frames (CV_8UC4 in host memory, best page-locked, one per camera, all of one size) into
// one equirectangular panorama that stays on the device (CV_8UC4, channel 3 is 0), with the
// feathered linear blend (blend type 0) or multiband blending (any other). Each camera uploads and
// reprojects on a stream of its own. Reports through the task layer's message channel; no
// exception derived from std::exception leaves prepare or render. One renderer is used by one
// thread at a time.

#include "CudaCore.h"
#include "CudaMultibandBlend.h"
#include "PhotoParam.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

class CudaPanoramaRender2
{
public:
    CudaPanoramaRender2();
    ~CudaPanoramaRender2();
    CudaPanoramaRender2(const CudaPanoramaRender2&) = delete;
    CudaPanoramaRender2& operator=(const CudaPanoramaRender2&) = delete;

    // dstSize must have even sides with a width of twice the height. A multiband prepare whose
    // blender refuses the masks returns false without a message.
    bool prepare(const std::string& paramFile, int blendType, const cv::Size& srcSize, const cv::Size& dstSize);
    // One frame per camera in parameter order; dst becomes CV_8UC4 of the panorama size (kept when
    // it already is), complete when render returns. luts: empty, or one 256-entry table per camera
    // applied to the colour channels before reprojection (other lists are skipped with a warning).
    bool render(const std::vector<cv::Mat>& src, zcuda::GpuMat& dst,
                const std::vector<std::vector<unsigned char>>& luts);
    // Back to unprepared; the accumulator and the blender's buffers stay until the next prepare.
    void release();

    // Number of cameras of the last successful prepare; 0 when unprepared.
    int getNumImages() const { return prepared ? numImages : 0; }
    bool isPrepared() const { return prepared != 0; }

private:
    cv::Size srcSize, dstSize;
    std::vector<PhotoParam> params;
    std::vector<zcuda::GpuMat> xmaps, ymaps;
    std::vector<zcuda::GpuMat> srcFrames;
    std::vector<zcuda::GpuMat> reprojImages;
    std::vector<zcuda::Stream> streams;
    int blendType = 0;
    CudaTilingMultibandBlendFast blender;
    std::vector<zcuda::GpuMat> weights;
    zcuda::GpuMat accumImage;
    int numImages = 0;
    int prepared = 0;
};
