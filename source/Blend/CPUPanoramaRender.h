#pragma once

// The CPU frame renderer: prepared once from a photo-parameter file, it stitches every set of
// camera frames (8-bit BGR, one per camera, all of one size) into one equirectangular panorama
// (8-bit BGR), with the feathered linear blend (blend type 0) or multiband blending (any other).
// Reports through the task layer's message channel; no exception derived from std::exception
// leaves prepare or render. One renderer is used by one thread at a time.

#include "FusedMultibandBlend.h"
#include "MultiBandBlend.h"
#include "RenderGeometry.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

// Process-wide choice of the multiband blender for every later prepare: true, one worker thread
// per camera (TilingMultibandBlendFastParallel); false (the initial state), the calling thread.
void setParallelBlend(bool parallel);

// Bytes prepare holds at its peak for numImages cameras into a panorama of dstSize: the maps,
// masks and coverage runs of every camera with the distance transforms of the seam masks, or
// later the feather weights (blend type 0) or the multiband seam masks and pyramids (any other),
// whichever is more. The buffers render makes with its first frame are not counted. A prepare with
// the records and sizes of one of the last two prepares (of any renderer) takes their kept
// geometry instead and needs far less (RenderGeometry.h).
long long estimatePrepareMemory(int numImages, int blendType, const cv::Size& dstSize);

class CPUPanoramaRender
{
public:
    CPUPanoramaRender();
    ~CPUPanoramaRender();
    CPUPanoramaRender(const CPUPanoramaRender&) = delete;
    CPUPanoramaRender& operator=(const CPUPanoramaRender&) = delete;

    // dstSize must have even sides with a width of twice the height. A panorama whose
    // estimatePrepareMemory exceeds the memory available is refused, as is one whose allocations
    // fail; the renderer is then left empty.
    bool prepare(const std::string& paramFile, int blendType, const cv::Size& srcSize,
                 const cv::Size& dstSize);
    // One frame per camera in parameter order; dst becomes CV_8UC3 of the panorama size (a caller's
    // matrix of that size and type keeps its buffer). Uncovered pixels are black.
    bool render(const std::vector<cv::Mat>& src, cv::Mat& dst);
    // Back to unprepared; keeps the blender for the next multiband prepare to replace.
    void clear();

    // Number of cameras of the last successful prepare; 0 when unprepared.
    int getNumImages() const { return prepared ? numImages : 0; }
    bool isPrepared() const { return prepared != 0; }
    // The multiband blender of the last multiband prepare, or null.
    const MultibandBlendBase* getBlender() const { return blender.get(); }

private:
    cv::Size srcSize, dstSize;
    // Maps, coverage runs, and feather weights or the multiband state, shared with other renderers.
    std::shared_ptr<const RenderGeometry> geometry;
    int blendType = 0;
    // Prepared with the shared state (its buffers are made only if it blends); the frames are
    // blended by the fused blend, with the same results.
    std::unique_ptr<MultibandBlendBase> blender;
    FusedMultibandBlend fusedBlend;
    int numImages = 0;
    int prepared = 0;
};
