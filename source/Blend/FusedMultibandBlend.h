#pragma once

// The frame renderer's multiband blend, with the results of TilingMultibandBlendFast::blend over
// the same masks and the frames reprojected into 16-bit images, in a fraction of the memory
// traffic. At level 0 the weights are the seam masks themselves: 256 for the pixel's owner, 0 for
// every other camera. So the blended level 0 is, pixel by pixel, the owner's band-pass value (its
// image minus the expansion of its level 1), and the finest band of no camera is ever built,
// accumulated, normalised or stored: one pass over the panorama computes the owner's band-pass
// value and the expansion of the collapsed coarser levels on the spot and writes the 8-bit result.
// No camera's reprojected image is stored either: its rows are resampled into a ring of a few
// rows from which level 1 is reduced, and only the owner's samples are kept for level 0 (one
// 8-bit image for all cameras). Levels 1 and up are built, accumulated, normalised and collapsed
// as the blender does it. Every buffer is made by prepare.

#include "RenderGeometry.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

class FusedMultibandBlend
{
public:
    // False for a geometry without a multiband state.
    bool prepare(const std::shared_ptr<const RenderGeometry>& geometry);
    void clear();
    // frames: one CV_8UC3 frame per camera, reprojected through the geometry's maps inside their
    // coverage runs (as reprojectRunsParallelTo16S does it); result: CV_8UC3 of the panorama's
    // size, kept when it has it already. Uncovered pixels are black.
    void render(const std::vector<cv::Mat>& frames, cv::Mat& result);

private:
    void buildLevels(const std::vector<cv::Mat>& frames);
    void reduceStripe(const cv::Mat& frame, int camera, int level, int firstRow, int endRow);
    void blendLevel(int level);
    void blendLevel0(cv::Mat& result) const;

    std::shared_ptr<const RenderGeometry> geometry;
    cv::Mat ownerSamples;                     // CV_8UC3: per pixel its owner's reprojected sample
    std::vector<std::vector<cv::Mat>> gaussians; // per camera its levels 1 .. numLevels (CV_16SC3)
    // Per camera and level: the runs of its nonzero weights, and those of its alpha (the reduced
    // coverage mask, 65536 where full) that is 0 or only partial.
    std::vector<std::vector<CoverageRuns>> weightRuns;
    struct AlphaRuns
    {
        CoverageRuns empty, partial;
    };
    std::vector<std::vector<AlphaRuns>> alphaRuns;
    std::vector<cv::Mat> result; // levels 1 .. numLevels (CV_32SC3), entry k - 1, collapsed
};
