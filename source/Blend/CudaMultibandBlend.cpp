/*
 * Splits the work into what depends on the masks alone and what every frame needs. prepare turns
 * each camera's mask into two pyramids: alphas from the full mask, which scale the reduction of
 * its image, and weights from its seam mask, which decide its share of the result. blend then
 * takes one camera after another through a shared image pyramid, adds its weighted Laplacian
 * levels to the result pyramid, normalises the sums and collapses them from coarse to fine.
 */
#include "CudaMultibandBlend.h"

#include "CudaPyramid2.h"
#include "Mask.h"
#include "MultiBandBlend.h"
#include "ZAssert.h"

using zcuda::GpuMat;

namespace
{

const int kMaxImages = 255;

// One camera's Laplacian pyramid times its weights into the result, level by level.
void accumulate(const std::vector<GpuMat>& imagePyr, const std::vector<GpuMat>& weightPyr,
                std::vector<GpuMat>& resultPyr)
{
    Z_ASSERT(imagePyr.size() == weightPyr.size() && imagePyr.size() == resultPyr.size(), "accumulate");
    for (size_t k = 0; k < imagePyr.size(); ++k)
        accumulate16SC4To32SC4(imagePyr[k], weightPyr[k], resultPyr[k]);
}

void accumulateWeight(const std::vector<GpuMat>& src, std::vector<GpuMat>& dst)
{
    Z_ASSERT(src.size() == dst.size(), "accumulateWeight");
    for (size_t k = 0; k < src.size(); ++k)
        accumulate16SC1To32SC1(src[k], dst[k]);
}

// 256 where the mask is nonzero, else 0, uploaded as CV_16SC1.
void uploadWeight256(const cv::Mat& mask, GpuMat& dst)
{
    // 256 stands for a weight of one: a value of 100 sums to 25600, and the rounding shift gives
    // (25600 + 128) >> 8 = 100.
    cv::Mat level0(mask.size(), CV_16SC1, cv::Scalar(0));
    level0.setTo(256, mask);
    dst.upload(level0);
}

// Views of levels 0 .. numLevels - 1 over one buffer of level-0 size: level 0 is the buffer, level
// l a view of its size with the row step the allocator gives a two-row image of that width.
void createBufferViews(const std::vector<cv::Size>& levelSizes, int type, std::vector<GpuMat>& views)
{
    const int numLevels = static_cast<int>(levelSizes.size()) - 1;
    // Holding the old level-0 handle across the assign lets create below reuse its memory when
    // size and type are unchanged.
    GpuMat buffer = views.empty() ? GpuMat() : views[0];
    views.assign(std::max(numLevels, 0), GpuMat());
    if (numLevels < 1)
        return;
    buffer.create(levelSizes[0], type);
    views[0] = buffer;
    for (int l = 1; l < numLevels; ++l)
    {
        const GpuMat twoRows(2, levelSizes[l].width, type);
        // A narrow level can have a step padded well beyond its pixels, so the view is checked to
        // end inside the buffer.
        Z_ASSERT(size_t(levelSizes[l].height) * twoRows.step <= size_t(buffer.rows) * buffer.step,
                 "CudaTilingMultibandBlendFast::prepare");
        views[l] = GpuMat(levelSizes[l], type, buffer.data, twoRows.step);
    }
}

} // namespace

CudaTilingMultibandBlendFast::CudaTilingMultibandBlendFast() = default;
CudaTilingMultibandBlendFast::~CudaTilingMultibandBlendFast() = default;

bool CudaTilingMultibandBlendFast::prepare(const std::vector<cv::Mat>& masks)
{
    // Cleared first, so that a refusal or an exception on the way leaves blend inactive.
    prepared = false;
    if (masks.empty() || masks.size() > size_t(kMaxImages))
        return false;
    for (const cv::Mat& m : masks)
        if (!m.data || m.type() != CV_8UC1 || m.rows != masks[0].rows || m.cols != masks[0].cols)
            return false;
    // A single row has no level at all; the CPU blender refuses it the same way.
    const int levels = calcNumLevels(masks[0].rows, masks[0].cols, 20, 2);
    if (levels < 0)
        return false;

    numImages = static_cast<int>(masks.size());
    rows = masks[0].rows;
    cols = masks[0].cols;
    numLevels = levels;

    std::vector<cv::Mat> unique;
    getNonIntersectingMasks(masks, unique);
    uniqueMasks.resize(numImages);
    for (int i = 0; i < numImages; ++i)
        uniqueMasks[i].upload(unique[i]);

    weightPyramids.resize(numImages);
    alphaPyramids.resize(numImages);
    GpuMat alpha, nextAlpha;
    for (int i = 0; i < numImages; ++i)
    {
        std::vector<GpuMat>& weights = weightPyramids[i];
        std::vector<GpuMat>& alphas = alphaPyramids[i];
        weights.resize(numLevels + 1);
        alphas.resize(numLevels + 1);
        // Level 0 stays empty: blend looks up the alpha of the level it reduces to, which is 1 or
        // higher.
        alphas[0].release();
        // The alphas start from the full mask, so pixels beyond the seam still feed the coarser
        // levels of this camera's image; the weights start from the seam mask.
        uploadWeight256(masks[i], alpha);
        uploadWeight256(unique[i], weights[0]);
        for (int l = 1; l <= numLevels; ++l)
        {
            pyramidDown16SC1To32SC1(alpha, alphas[l], cv::Size(), true);
            // A pixel of level l counts as covered when any covered pixel of level l - 1 reaches it.
            nextAlpha = GpuMat(alphas[l].size(), CV_16SC1);
            scaledSet16SC1Mask32SC1(nextAlpha, 256, alphas[l]);
            alpha = nextAlpha;
            pyramidDown16SC1To16SC1(weights[l - 1], weights[l], cv::Size(), true);
        }
    }

    calcLevelSizes(cv::Size(cols, rows), numLevels, levelSizes);
    createBufferViews(levelSizes, CV_16SC4, expandBuffers);
    createBufferViews(levelSizes, CV_32SC4, collapseBuffers);
    resultPyramid.resize(numLevels + 1);
    // accumulate demands existing matrices, so they are made here once and just cleared per frame.
    for (int l = 0; l <= numLevels; ++l)
        resultPyramid[l].create(levelSizes[l], CV_32SC4);

    cv::Mat unionMask(rows, cols, CV_8UC1, cv::Scalar(0));
    for (const cv::Mat& m : masks)
        unionMask |= m;
    fullCoverage = cv::countNonZero(unionMask) == rows * cols;
    if (fullCoverage)
    {
        weightSumPyramid.clear();
        uncoveredMask.release();
    }
    else
    {
        weightSumPyramid.resize(numLevels + 1);
        for (int l = 0; l <= numLevels; ++l)
        {
            weightSumPyramid[l].create(levelSizes[l], CV_32SC1);
            weightSumPyramid[l].setTo(cv::Scalar(0));
        }
        for (int i = 0; i < numImages; ++i)
            accumulateWeight(weightPyramids[i], weightSumPyramid);
        cv::Mat uncovered;
        // The comparison turns any nonzero value into 255 before the inversion; a mask value of 1
        // inverted directly would give 254 and mark a covered pixel as uncovered.
        cv::bitwise_not(unionMask != 0, uncovered);
        uncoveredMask.upload(uncovered);
    }
    prepared = true;
    return true;
}

void CudaTilingMultibandBlendFast::blend(const std::vector<GpuMat>& images, GpuMat& dst)
{
    const char* func = "CudaTilingMultibandBlendFast::blend";
    if (!prepared)
        return;
    Z_ASSERT_TEXT(int(images.size()) == numImages, "images.size() == numImages", func);
    // Another type would leave level 0 stale, another size would make the reductions read outside.
    for (const GpuMat& image : images)
        Z_ASSERT(image.data && (image.type() == CV_8UC4 || image.type() == CV_16SC4) && image.rows == rows &&
                     image.cols == cols,
                 func);

    for (GpuMat& level : resultPyramid)
        level.setTo(cv::Scalar::all(0));
    imagePyramid.resize(numLevels + 1);
    for (int i = 0; i < numImages; ++i)
    {
        // Signed 16-bit values are needed because Laplacian differences can be negative; the copy
        // keeps the caller's image intact when the levels are overwritten below.
        if (images[i].type() == CV_8UC4)
            images[i].convertTo(imagePyramid[0], CV_16S);
        else
            images[i].copyTo(imagePyramid[0]);
        for (int j = 0; j < numLevels; ++j)
            pyramidDown16SC4To16SC4(imagePyramid[j], alphaPyramids[i][j + 1], imagePyramid[j + 1], true);
        // Runs from fine to coarse: level j + 1 must still hold its reduced image when it is
        // expanded, and only afterwards is it replaced by its own difference. The coarsest level
        // is not subtracted and carries the base colours.
        for (int j = 0; j < numLevels; ++j)
        {
            pyramidUp16SC4To16SC4(imagePyramid[j + 1], expandBuffers[j], levelSizes[j], true);
            subtract16SC4(imagePyramid[j], expandBuffers[j], imagePyramid[j]);
        }
        accumulate(imagePyramid, weightPyramids[i], resultPyramid);
    }

    for (int l = 0; l <= numLevels; ++l)
    {
        if (fullCoverage)
            normalize32SC4(resultPyramid[l]);
        else
            normalize32SC4(resultPyramid[l], weightSumPyramid[l]);
    }
    // Each step completes level n - 1 before it is expanded in turn, so level 0 ends up as the
    // full sum. With no reductions the loop is skipped and level 0 is already the result.
    for (int n = numLevels; n >= 1; --n)
    {
        pyramidUp32SC4To32SC4(resultPyramid[n], collapseBuffers[n - 1], levelSizes[n - 1], true);
        add32SC4(collapseBuffers[n - 1], resultPyramid[n - 1], resultPyramid[n - 1]);
    }
    resultPyramid[0].convertTo(dst, CV_8U);
    // Expanding the coarser levels spreads colour into uncovered pixels, so they are blackened
    // last.
    if (!fullCoverage)
        dst.setTo(cv::Scalar::all(0), uncoveredMask);
}
