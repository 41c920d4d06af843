#include "CPUPanoramaRender.h"

#include "Mask.h"
#include "PanoramaRenderChecks.h"
#include "PhotoParamFile.h"
#include "TaskMessage.h"
#include "ZReproject.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <string>

namespace
{

std::atomic<bool> parallelBlend{false};

// Feather radius of the linear blend, in panorama pixels.
const int kFeatherRadius = 50;
// Levels of the multiband blend: at most 20, none shorter than 2 pixels.
const int kMaxLevels = 20;
const int kMinLength = 2;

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
    const double maps = n * (16 + 1);
    // The seam masks: every camera's seam mask, their union and two CV_16UC1 distance images.
    const double seams = maps + n + 1 + (n > 1 ? 2 * 2 : 0);
    double afterSeams = maps;
    if (blendType == 0)
    {
        // The feather weights per camera.
        afterSeams += n * FeatherBytesPerCamera;
    }
    else
    {
        // Per camera about 5 bytes at the peak, as measured: the seam mask, the CV_16SC1 weight
        // pyramid, the CV_32SC1 alpha pyramid from level 1 (each level beyond the first adds a
        // third) and the blend's own levels, which are smaller; beside them the CV_32SC1 weight
        // sums, the masks' union and the uncovered mask.
        afterSeams += n * (1 + 2 * 4.0 / 3 + 4 / 3.0) + 4 * 4.0 / 3 + 1 + 1;
    }
    return static_cast<long long>(pixels * std::max(seams, afterSeams));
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
    geometry.reset();
    fusedBlend.clear();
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
    long long available = availableMemory();
    if (available >= 0 && needed > available && renderGeometryCacheSize() > 0)
    {
        // What the kept geometries of earlier record sets hold may be what is missing.
        clearRenderGeometryCache();
        available = availableMemory();
    }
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
        if (blendType == 0)
        {
            geometry = getFeatherGeometry(params, srcSize, dstSize, kFeatherRadius);
        }
        else
        {
            geometry = getMultibandGeometry(params, srcSize, dstSize, kMaxLevels, kMinLength);
            bool ready = false;
            if (parallelBlend.load())
            {
                auto parallel = std::make_unique<TilingMultibandBlendFastParallel>();
                ready = parallel->prepare(geometry->blendState);
                blender = std::move(parallel);
            }
            else
            {
                auto single = std::make_unique<TilingMultibandBlendFast>();
                ready = single->prepare(geometry->blendState);
                blender = std::move(single);
            }
            if (!ready || !fusedBlend.prepare(geometry))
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
            reprojectWeightedBlendParallel(src, geometry->maps, geometry->weights, geometry->coverage, dst);
        }
        else
        {
            fusedBlend.render(src, dst);
        }
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        return false;
    }
    return true;
}
