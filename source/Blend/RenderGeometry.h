#pragma once

// What the frame renderers derive from the camera records and the sizes alone: the reprojection
// maps, coverage masks and runs, and either the feather weights or the multiband blender's seam
// masks and weight and alpha pyramids. At 3840 x 1920 this takes seconds, so it is made once per
// record set, on all cores, and shared read-only: the last two sets asked for stay in memory,
// and a later request with the same records, sizes and blend settings is served from them (a
// render task started again, the preview's init after the task's).

#include "MultiBandBlend.h"
#include "PhotoParam.h"
#include "ZReproject.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

// Every panorama pixel's owner under the seam masks, row by row: runs [start, end) of one camera.
// Row i owns runs[rowStart[i]] .. runs[rowStart[i + 1] - 1]; uncovered pixels lie in no run.
struct SeamOwnerRuns
{
    struct Run
    {
        int start, end, camera;
    };
    std::vector<int> rowStart;
    std::vector<Run> runs;
};

struct RenderGeometry
{
    std::vector<cv::Mat> maps, masks; // per camera, as getReprojectMapsAndMasks makes them
    std::vector<CoverageRuns> coverage;
    std::vector<cv::Mat> weights;      // feathered blend: getLinearBlendWeights of the masks
    zblend::PreparedState blendState; // multiband: prepareSharedState of the masks
    SeamOwnerRuns owners;             // multiband: the owners under blendState's seam masks
};

// Raises what the map builder and the mask operations raise (a record the transform cannot use);
// a multiband state that prepareSharedState refuses leaves blendState with no images.
std::shared_ptr<const RenderGeometry> getFeatherGeometry(const std::vector<PhotoParam>& params,
                                                         const cv::Size& srcSize, const cv::Size& dstSize,
                                                         int featherRadius);
std::shared_ptr<const RenderGeometry> getMultibandGeometry(const std::vector<PhotoParam>& params,
                                                           const cv::Size& srcSize, const cv::Size& dstSize,
                                                           int maxLevels, int minLength);

// Forgets the kept geometries (their memory goes when no renderer holds them any more).
void clearRenderGeometryCache();
// Number of kept geometries.
int renderGeometryCacheSize();

void getSeamOwnerRuns(const std::vector<cv::Mat>& uniqueMasks, SeamOwnerRuns& owners);
