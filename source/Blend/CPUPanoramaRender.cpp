#include "CPUPanoramaRender.h"

#include "Mask.h"
#include "PanoramaRenderChecks.h"
#include "PhotoParamFile.h"
#include "TaskMessage.h"
#include "ZReproject.h"

#include <atomic>
#include <exception>
#include <fstream>
#include <string>

namespace
{

std::atomic<bool> parallelBlend{false};

// Feather radius of the linear blend, in panorama pixels.
const int kFeatherRadius = 50;

// Measured per panorama pixel: what the feather weights of one camera hold at their peak (its
// CV_32FC1 weights and a share of the blurred masks they are made from).
constexpr double FeatherBytesPerCamera = 6.0;

// Memory the system can still give without swapping (MemAvailable), or -1 when unknown.
long long availableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;)
    {
        long long kilobytes = 0;
        if (key == "MemAvailable:" && meminfo >> kilobytes)
            return kilobytes * 1024;
        meminfo.ignore(1 << 10, '\n');
    }
    return -1;
}

} // namespace

long long estimatePrepareMemory(int numImages, int blendType, const cv::Size& dstSize)
{
    const double pixels = double(dstSize.width) * dstSize.height;
    const double n = numImages;
    // Per camera: a CV_64FC2 map and its CV_8UC1 mask (the coverage runs are small beside them).
    double bytes = pixels * n * (16 + 1);
    if (blendType == 0)
    {
        // The feather weights per camera; the CV_32FC3 sum.
        bytes += pixels * (n * FeatherBytesPerCamera + 12);
    }
    else
    {
        // Per camera: the seam mask, the CV_16SC1 weight pyramid and the CV_32SC1 alpha pyramid
        // (levels beyond the first add a third); the CV_32SC3 result pyramid and collapse buffer,
        // the CV_32SC1 weight sums and the masks' union.
        bytes += pixels * (n * (1 + 2 * 4.0 / 3 + 4 / 3.0) + 12 * 4.0 / 3 + 12 + 4 * 4.0 / 3 + 1);
    }
    return static_cast<long long>(bytes);
}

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
    const long long needed = estimatePrepareMemory(static_cast<int>(params.size()), blendType_, dstSize_);
    const long long available = availableMemory();
    if (available >= 0 && needed > available)
    {
        printTaskMessage("Error in %s, a panorama of %d x %d from %d cameras needs about %lld MB of "
                         "memory, only %lld MB are available\n",
                         func, dstSize_.width, dstSize_.height, static_cast<int>(params.size()),
                         needed >> 20, available >> 20);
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
                clear();
                printTaskMessage("Error in %s, multiband blend prepare failed\n", func);
                return false;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        clear();
        printTaskMessage("Error in %s, out of memory\n", func);
        return false;
    }
    catch (const std::exception& e)
    {
        clear();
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
