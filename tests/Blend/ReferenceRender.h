#pragma once

// The frame render in its plain form, step by step through the engine's public operations: a
// CV_64FC2 map, mask and coverage runs per camera; the feather weights, or the parallel multiband
// blender prepared with the masks; per frame every camera reprojected on its own (into the float
// accumulator, or into a 16-bit image the blender takes). The renderer's fused and cached paths
// must give the same panoramas; the benchmarks time both side by side.

#include "Mask.h"
#include "MultiBandBlend.h"
#include "PhotoParam.h"
#include "ZReproject.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace reference
{

class PanoramaRender
{
public:
    // Feather radius of the renderer's linear blend, and its multiband levels.
    static const int FeatherRadius = 50;
    static const int MaxLevels = 20;
    static const int MinLength = 2;

    bool prepare(const std::vector<PhotoParam>& params, int blendType_, const cv::Size& srcSize,
                 const cv::Size& dstSize)
    {
        blendType = blendType_;
        std::vector<cv::Mat> masks;
        getReprojectMapsAndMasks(params, srcSize, dstSize, maps, masks);
        coverage.resize(masks.size());
        for (size_t i = 0; i < masks.size(); ++i)
            getCoverageRuns(masks[i], coverage[i]);
        if (blendType == 0)
        {
            getLinearBlendWeights(masks, FeatherRadius, weights);
            accumImage.create(dstSize, CV_32FC3);
            return true;
        }
        blender = std::make_unique<TilingMultibandBlendFastParallel>();
        return blender->prepare(masks, MaxLevels, MinLength);
    }

    void render(const std::vector<cv::Mat>& src, cv::Mat& dst)
    {
        if (blendType == 0)
        {
            accumImage.setTo(0);
            for (size_t i = 0; i < src.size(); ++i)
                reprojectWeightedAccumulateParallelTo32F(src[i], accumImage, maps[i], weights[i], coverage[i]);
            accumImage.convertTo(dst, CV_8U);
            return;
        }
        reprojImages.resize(src.size());
        for (size_t i = 0; i < src.size(); ++i)
            reprojectParallelTo16S(src[i], reprojImages[i], maps[i], coverage[i]);
        blender->blend(reprojImages, dst);
    }

private:
    int blendType = 0;
    std::vector<cv::Mat> maps, weights, reprojImages;
    std::vector<CoverageRuns> coverage;
    cv::Mat accumImage;
    std::unique_ptr<TilingMultibandBlendFastParallel> blender;
};

} // namespace reference
