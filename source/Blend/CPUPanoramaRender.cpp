#include "CPUPanoramaRender.h"

#include "Mask.h"
#include "PanoramaRenderChecks.h"
#include "PhotoParamFile.h"
#include "TaskMessage.h"
#include "ZReproject.h"

#include <atomic>
#include <exception>

namespace
{

std::atomic<bool> parallelBlend{false};

// Feather radius of the linear blend, in panorama pixels.
const int kFeatherRadius = 50;

} // namespace

void setParallelBlend(bool parallel)
{
    parallelBlend.store(parallel);
}

CPUPanoramaRender::CPUPanoramaRender() = default;

CPUPanoramaRender::~CPUPanoramaRender()
{
    clear();
}

void CPUPanoramaRender::clear()
{
    maps.clear();
    coverage.clear();
    reprojImages.clear();
    weights.clear();
    accumImage.release();
    numImages = 0;
    prepared = 0;
    blendType = 0;
}

bool CPUPanoramaRender::prepare(const std::string& paramFile, int blendType_, const cv::Size& srcSize_,
                                const cv::Size& dstSize_)
{
    const char* func = "CPUPanoramaRender::prepare";
    clear();
    if (!panoramaSizeQualified(dstSize_, func))
        return false;
    std::vector<PhotoParam> params;
    if (!loadPhotoParams(paramFile, params)) // false also for a file without cameras
    {
        printTaskMessage("Error in %s, load photo params failed\n", func);
        return false;
    }
    blendType = blendType_;
    srcSize = srcSize_;
    dstSize = dstSize_;
    numImages = static_cast<int>(params.size());
    try
    {
        std::vector<cv::Mat> masks;
        getReprojectMapsAndMasks(params, srcSize, dstSize, maps, masks);
        coverage.resize(masks.size());
        for (size_t i = 0; i < masks.size(); ++i)
            getCoverageRuns(masks[i], coverage[i]);
        if (blendType == 0)
        {
            getLinearBlendWeights(masks, kFeatherRadius, weights);
            accumImage.create(dstSize, CV_32FC3);
        }
        else
        {
            if (parallelBlend.load())
                blender.reset(new TilingMultibandBlendFastParallel);
            else
                blender.reset(new TilingMultibandBlendFast);
            if (!blender->prepare(masks, 20, 2))
            {
                printTaskMessage("Error in %s, multiband blend prepare failed\n", func);
                return false;
            }
        }
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        return false;
    }
    prepared = 1;
    return true;
}

bool CPUPanoramaRender::render(const std::vector<cv::Mat>& src, cv::Mat& dst)
{
    const char* func = "CPUPanoramaRender::render";
    if (!framesQualified(prepared != 0, src, numImages, srcSize, CV_8UC3, func))
        return false;
    try
    {
        if (blendType == 0)
        {
            accumImage.setTo(0);
            for (int i = 0; i < numImages; ++i)
                reprojectWeightedAccumulateParallelTo32F(src[i], accumImage, maps[i], weights[i],
                                                         coverage[i]);
            accumImage.convertTo(dst, CV_8U);
        }
        else
        {
            reprojImages.resize(numImages);
            for (int i = 0; i < numImages; ++i)
                reprojectParallelTo16S(src[i], reprojImages[i], maps[i], coverage[i]);
            blender->blend(reprojImages, dst);
        }
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        return false;
    }
    return true;
}
