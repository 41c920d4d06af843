/*
 * Builds everything that stays the same between frames on the host and uploads it, then runs each
 * frame through upload, optional colour correction, reprojection and blending. prepare leaves
 * behind reprojection maps, one stream per camera and either feather weights with a float
 * accumulator or a prepared multiband blender; render picks its path by the same blend type.
 * Per-camera streams carry the uploads and the multiband reprojections, while correction and
 * blending use the default stream, so the order of waits decides what the blend may read.
 */
#include "CudaPanoramaRender2.h"

#include "CudaGainAdjust.h"
#include "CudaReproject.h"
#include "Mask.h"
#include "PanoramaRenderChecks.h"
#include "PhotoParamFile.h"
#include "TaskMessage.h"
#include "ZReproject.h"

#include <exception>

namespace
{

// Feather radius of the linear blend, in panorama pixels.
const int kFeatherRadius = 75;

void releaseAll(std::vector<zcuda::GpuMat>& mats)
{
    for (zcuda::GpuMat& m : mats)
        m.release();
    mats.clear();
}

} // namespace

CudaPanoramaRender2::CudaPanoramaRender2() = default;

CudaPanoramaRender2::~CudaPanoramaRender2()
{
    release();
    // release() keeps the accumulator, so it is dropped separately.
    accumImage.release();
}

void CudaPanoramaRender2::release()
{
    params.clear();
    releaseAll(xmaps);
    releaseAll(ymaps);
    releaseAll(srcFrames);
    releaseAll(reprojImages);
    releaseAll(weights);
    streams.clear();
    numImages = 0;
    prepared = 0;
    blendType = 0;
}

bool CudaPanoramaRender2::prepare(const std::string& paramFile, int blendType_, const cv::Size& srcSize_,
                                  const cv::Size& dstSize_)
{
    const char* func = "CudaPanoramaRender2::prepare";
    // Starts from empty, since the streams are appended below and a refusal must leave the
    // renderer unprepared.
    release();
    if (!panoramaSizeQualified(dstSize_, func))
        return false;
    if (!loadPhotoParams(paramFile, params)) // false also for a file without cameras
    {
        printTaskMessage("Error in %s, load photo params failed\n", func);
        params.clear();
        return false;
    }
    blendType = blendType_;
    srcSize = srcSize_;
    dstSize = dstSize_;
    numImages = static_cast<int>(params.size());
    try
    {
        std::vector<cv::Mat> hostX(numImages), hostY(numImages), masks(numImages);
        for (int i = 0; i < numImages; ++i)
            getReprojectXYMapsAndMask(params[i], srcSize, dstSize, hostX[i], hostY[i], masks[i]);
        if (blendType == 0)
        {
            std::vector<cv::Mat> hostWeights;
            getLinearBlendWeights(masks, kFeatherRadius, hostWeights);
            weights.resize(numImages);
            for (int i = 0; i < numImages; ++i)
                weights[i].upload(hostWeights[i]);
            accumImage.create(dstSize, CV_32FC4);
        }
        else if (!blender.prepare(masks))
        {
            return false;
        }
        xmaps.resize(numImages);
        ymaps.resize(numImages);
        for (int i = 0; i < numImages; ++i)
        {
            xmaps[i].upload(hostX[i]);
            ymaps[i].upload(hostY[i]);
        }
        for (int i = 0; i < numImages; ++i)
            streams.emplace_back(); // a new stream each
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        return false;
    }
    // Set last: after a failure above, render and the getters still see an unprepared renderer
    // even though some members are filled.
    prepared = 1;
    return true;
}

bool CudaPanoramaRender2::render(const std::vector<cv::Mat>& src, zcuda::GpuMat& dst,
                                 const std::vector<std::vector<unsigned char>>& luts)
{
    const char* func = "CudaPanoramaRender2::render";
    if (!framesQualified(prepared != 0, src, numImages, srcSize, CV_8UC4, func))
        return false;
    // All or nothing: one table of a wrong length switches correction off for every camera. An
    // empty list fails the count as well, since a prepared renderer has at least one camera, but
    // passes without the warning.
    bool correct = static_cast<int>(luts.size()) == numImages;
    for (size_t i = 0; correct && i < luts.size(); ++i)
        correct = luts[i].size() == 256;
    if (!correct && !luts.empty())
        printTaskMessage("Warning in %s, the non-empty look up tables not satisfied, skip correction\n", func);

    try
    {
        zcuda::Stream& main = zcuda::Stream::Null();
        srcFrames.resize(numImages);
        if (blendType == 0)
            accumImage.setTo(cv::Scalar::all(0), main);
        else
            reprojImages.resize(numImages);
        for (int i = 0; i < numImages; ++i)
        {
            srcFrames[i].upload(src[i], streams[i]);
            if (correct) // on the default stream: after the upload, before the reprojection
                cudaTransform(srcFrames[i], srcFrames[i], luts[i]);
            // The linear path reprojects later, as it adds straight into the shared accumulator.
            if (blendType != 0)
                cudaReprojectTo16S(srcFrames[i], reprojImages[i], xmaps[i], ymaps[i], streams[i]);
        }
        // The blend below reads frames written on these streams, so all of them have to finish
        // first.
        for (zcuda::Stream& s : streams)
            s.waitForCompletion();
        if (blendType == 0)
        {
            // All cameras add into one accumulator: one stream, camera after camera.
            for (int i = 0; i < numImages; ++i)
                cudaReprojectWeightedAccumulateTo32F(srcFrames[i], accumImage, xmaps[i], ymaps[i], weights[i], main);
            // No division by a weight sum follows, so brightness holds only if the weights of a
            // pixel add up to one.
            accumImage.convertTo(dst, CV_8U, main);
        }
        else
        {
            blender.blend(reprojImages, dst);
        }
        main.waitForCompletion();
    }
    catch (const std::exception& e)
    {
        printTaskMessage("Error in %s, exception caught: %s\n", func, e.what());
        return false;
    }
    return true;
}
