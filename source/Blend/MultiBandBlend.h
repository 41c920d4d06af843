#pragma once

// Fixed-point multiband blending of reprojected camera images into an equirectangular panorama.
//
// Number representation: image levels are CV_16SC3 (level 0 holds the 8-bit values unscaled),
// weights and 16-bit alphas CV_16SC1 with 256 standing for 1.0, 32-bit alphas CV_32SC1 (sums of
// 256 times a 16-bit alpha), accumulated levels CV_32SC3 (value times weight) and weight sums
// CV_32SC1. A pyramid is a list of numLevels + 1 matrices: entry 0 full size, entry k the k-th
// reduction (halving rounded up). Every reduction and expansion wraps horizontally.

#include <opencv2/core.hpp>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// ---- Operations --------------------------------------------------------------------------------

// Number of reductions for an image of rows x cols (either order): the smaller of
// trunc(log2(side / minLength)) over both sides and maxLevels. maxLevels outside 0..16 counts as
// 16; minLength below 0 counts as 2, above 64 as 64. The result is negative when a side is below
// half of minLength. minLength 0 bounds nothing (the result is maxLevels).
int calcNumLevels(int rows, int cols, int maxLevels, int minLength);

// numLevels + 1 sizes: entry 0 is size, entry k + 1 halves entry k rounding up.
void calcLevelSizes(cv::Size size, int numLevels, std::vector<cv::Size>& levelSizes);

// dst (CV_32SC3) += src (CV_16SC3) x weight (CV_16SC1), per channel, in 32 bits.
void accumulate(const cv::Mat& src, const cv::Mat& weight, cv::Mat& dst);
void accumulate(const std::vector<cv::Mat>& imagePyr, const std::vector<cv::Mat>& weightPyr,
                std::vector<cv::Mat>& resultPyr);

// dst (CV_32SC3) += (image - expansion) x weight per channel, the difference of the two CV_16SC3
// images saturated to 16 bits: a Laplacian level made and accumulated in one pass, as
// cv::subtract and accumulate make it in two.
void accumulateLaplacian(const cv::Mat& image, const cv::Mat& expansion, const cv::Mat& weight, cv::Mat& dst);

// image (CV_32SC3) >>= 8: the normalisation of a full-coverage blend (weights sum to 256).
void normalize(cv::Mat& image);
// image (CV_32SC3) /= weight (CV_32SC1) per channel, truncating toward zero; weight 0 divides by 1.
void normalize(cv::Mat& image, const cv::Mat& weight);
void normalize(std::vector<cv::Mat>& pyr, const std::vector<cv::Mat>& weightPyr);

// dst (CV_32SC1) += src (CV_16SC1).
void accumulateWeight(const cv::Mat& src, cv::Mat& dst);
void accumulateWeight(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& dst);

// alpha16S becomes CV_16SC1: 256 where alpha32S is nonzero, else 0.
void setAlpha16SAccordingToAlpha32S(const cv::Mat& alpha32S, cv::Mat& alpha16S);

// Normalised reduction: dst (CV_16SC3) = srcImage32S x 255 / srcAlpha32S per channel, truncating
// toward zero and saturating to 16 bits; 0 where the alpha is 0.
void calcDstImage(const cv::Mat& srcImage32S, const cv::Mat& srcAlpha32S, cv::Mat& dst);

// Level 0 is weight itself when CV_16SC1 (shared), else its conversion; level k = pyramidDown of
// level k - 1 with horizontal wrap.
void buildWeightPyramid(const cv::Mat& weight, int numLevels, std::vector<cv::Mat>& weightPyr);

// 32-bit alphas of levels 1 .. numLevels of a mask (entry 0 empty): a pixel counts as present at
// level k as soon as any pixel of its 5x5 neighbourhood at level k - 1 is present.
void buildAlphaPyramid(const cv::Mat& mask, int numLevels, std::vector<cv::Mat>& alphaPyr);

// Weight pyramid of a mask: 256 where the mask is nonzero, then buildWeightPyramid. scratch16S is
// the level-0 matrix (reused between calls; level 0 of the pyramid shares it).
void buildWeightPyramidFromMask(const cv::Mat& mask, int numLevels, cv::Mat& scratch16S,
                                std::vector<cv::Mat>& weightPyr);

// One CV_16SC3 buffer of level-0 size; expandedViews: entry 0 the buffer, 1 .. numLevels-1 CV_16SC3
// views of levelSizes, last entry empty; reducedViews: entry 0 empty, 1 .. numLevels CV_32SC3
// views. All views alias the buffer.
void createWorkImages(const std::vector<cv::Size>& levelSizes, std::vector<cv::Mat>& reducedViews,
                      std::vector<cv::Mat>& expandedViews);

// One CV_32SC3 matrix per level, and a CV_32SC3 collapse buffer of level-0 size with views laid out
// like the expanded views.
void createResultPyramid(const std::vector<cv::Size>& levelSizes, std::vector<cv::Mat>& resultPyr,
                         std::vector<cv::Mat>& collapseViews);

// Laplacian pyramid of a CV_8UC3 or CV_16SC3 image. A CV_16SC3 image becomes level 0 itself and
// holds its finest band-pass level afterwards; a CV_8UC3 image is not changed.
void buildLaplacianPyramid(const cv::Mat& image, const std::vector<cv::Mat>& alphaPyr,
                           std::vector<cv::Mat>& reducedViews, std::vector<cv::Mat>& expandedViews,
                           int numLevels, std::vector<cv::Mat>& pyr);
void buildLaplacianPyramid(const cv::Mat& image, const std::vector<cv::Mat>& alphaPyr,
                           std::vector<cv::Mat>& reducedViews, std::vector<cv::Mat>& expandedViews,
                           int numLevels, std::vector<cv::Mat>& pyr, std::vector<unsigned char>& ringBuffer,
                           std::vector<unsigned char>& tableBuffer);

// Adds each coarser level, expanded, to the next finer one; the blended image ends in pyr[0].
void collapsePyramid(std::vector<cv::Mat>& pyr, std::vector<cv::Mat>& collapseViews);
void collapsePyramid(std::vector<cv::Mat>& pyr, std::vector<cv::Mat>& collapseViews,
                     std::vector<unsigned char>& ringBuffer, std::vector<unsigned char>& tableBuffer);

// ---- Blenders ----------------------------------------------------------------------------------

// Interface of the CPU multiband blenders: prepared once with the coverage masks (CV_8UC1, one per
// camera, panorama coordinates), then blends one set of reprojected frames after another.
class MultibandBlendBase
{
public:
    virtual ~MultibandBlendBase() {}
    virtual bool prepare(const std::vector<cv::Mat>& masks, int maxLevels, int minLength) { return false; }
    // Blends with the given masks in place of the seam masks of prepare, for this call only.
    virtual void blend(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks, cv::Mat& result)
    {}
    virtual void blend(const std::vector<cv::Mat>& images, cv::Mat& result) {}
    // Images valid only inside the given masks: seams of prepare where the seam owner is valid,
    // else the first valid image.
    virtual void blendAndCompensate(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks,
                                    cv::Mat& result)
    {}
};

namespace zblend
{

// The set-up both CPU blenders make in prepare.
struct PreparedState
{
    std::vector<cv::Mat> uniqueMasks;
    std::vector<cv::Size> levelSizes;
    std::vector<cv::Mat> resultPyramid, collapseViews;
    std::vector<cv::Mat> weightSumPyramid;
    std::vector<std::vector<cv::Mat>> alphaPyramids, weightPyramids;
    cv::Mat uncoveredMask;
    int numImages = 0, rows = 0, cols = 0, numLevels = 0;
    bool fullCoverage = false;
};

// The prepare steps shared by both blenders: seam masks, level sizes, result pyramid, weight and
// alpha pyramids, coverage. False for an empty list, masks without data, of another type than
// CV_8UC1 or of two sizes, a minLength of 0 and masks too small for any level.
bool prepareState(const std::vector<cv::Mat>& masks, int maxLevels, int minLength, PreparedState& state);
// The same without the result pyramid and its collapse views (left empty): what depends on the
// masks alone, which blenders may share read-only.
bool prepareSharedState(const std::vector<cv::Mat>& masks, int maxLevels, int minLength, PreparedState& state);
void clearLevels(std::vector<cv::Mat>& pyr);
// The checks of a blend, raised under func before anything is written: the counts, then every
// image (CV_8UC3 or CV_16SC3 of the masks' size) and, withMasks, every mask (CV_8UC1 of that size).
void checkBlendInputs(const PreparedState& state, const std::vector<cv::Mat>& images,
                      const std::vector<cv::Mat>& masks, bool withMasks, const char* func);
// unionMask = OR of the masks (CV_8UC1, rows x cols); true when it covers every pixel.
bool unionOfMasks(const std::vector<cv::Mat>& masks, int rows, int cols, cv::Mat& unionMask);
// The end of a blend after accumulation: every level of the result pyramid divided by the weight
// sums (by the fixed 256 without them), collapsed (with the caller's buffers when given), converted
// into result, and the pixels of clearMask (when given) set to 0.
void finishBlend(PreparedState& state, const std::vector<cv::Mat>* weightSums, const cv::Mat* clearMask,
                 std::vector<unsigned char>* ringBuffer, std::vector<unsigned char>* tableBuffer,
                 cv::Mat& result);
// Level 0 of a blended pyramid (CV_32SC3) saturated into result (CV_8UC3, kept when it fits).
void convertToResult(const cv::Mat& level0, cv::Mat& result);
// Weight-sum pyramid (CV_32SC1) of a list of weight pyramids.
void sumWeights(const std::vector<std::vector<cv::Mat>>& weightPyrs, std::vector<cv::Mat>& sum);

} // namespace zblend

// The multiband blender on the calling thread. One blender serves one thread at a time.
class TilingMultibandBlendFast : public MultibandBlendBase
{
public:
    TilingMultibandBlendFast();
    ~TilingMultibandBlendFast() override;
    bool prepare(const std::vector<cv::Mat>& masks, int maxLevels, int minLength) override;
    // Prepares with the state of prepareSharedState, shared read-only; the blender's own buffers
    // are made by its first blend. False for a state without images.
    bool prepare(const zblend::PreparedState& shared);
    void blend(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks,
               cv::Mat& result) override;
    void blend(const std::vector<cv::Mat>& images, cv::Mat& result) override;
    void blendAndCompensate(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks,
                            cv::Mat& result) override;

    bool isPrepared() const { return prepared; }
    // The non-intersecting seam masks made by the last prepare, one per image.
    const std::vector<cv::Mat>& getUniqueMasks() const { return state.uniqueMasks; }

private:
    void ensureBuffers();
    void blendLevels(const std::vector<cv::Mat>& images, const std::vector<std::vector<cv::Mat>>& weightPyrs,
                     const std::vector<std::vector<cv::Mat>>* alphaPyrs,
                     const std::vector<cv::Mat>* alphaMasks, const std::vector<cv::Mat>* weightSums,
                     const cv::Mat* clearMask, cv::Mat& result);

    zblend::PreparedState state;
    bool prepared = false;
    std::vector<cv::Mat> imagePyramid, reducedViews, expandedViews;
    // Kept between calls so that their memory is reused.
    std::vector<std::vector<cv::Mat>> customWeightPyramids;
    std::vector<cv::Mat> customWeightSumPyramid, customWeightScratch;
    cv::Mat customUnion;
    std::vector<cv::Mat> compensatedMasks, alphaScratch;
    cv::Mat compensatedUnion, tempMask;
};

// The same blend with one worker thread per image building that image's Laplacian pyramid; the
// caller's thread accumulates in image order, so the result equals TilingMultibandBlendFast's.
// Only one thread calls prepare, the blends and the destructor, one call at a time.
class TilingMultibandBlendFastParallel : public MultibandBlendBase
{
public:
    TilingMultibandBlendFastParallel();
    ~TilingMultibandBlendFastParallel() override;
    bool prepare(const std::vector<cv::Mat>& masks, int maxLevels, int minLength) override;
    // As TilingMultibandBlendFast's.
    bool prepare(const zblend::PreparedState& shared);
    void blend(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks,
               cv::Mat& result) override;
    void blend(const std::vector<cv::Mat>& images, cv::Mat& result) override;

    bool isPrepared() const { return prepared; }
    const std::vector<cv::Mat>& getUniqueMasks() const { return state.uniqueMasks; }
    // Number of running worker threads (0 while unprepared).
    int numWorkers() const { return static_cast<int>(workers.size()); }

private:
    bool startWorkers();
    void ensureBuffers();
    void buildPyramidsForImage(int i, unsigned startGeneration);
    void runFramePass();
    void stopThreads();
    void resetThreads();

    zblend::PreparedState state;
    bool prepared = false;

    struct PerImage
    {
        cv::Mat image, customMask;
        std::vector<cv::Mat> laplacePyramid, reducedViews, expandedViews;
        std::vector<unsigned char> ringBuffer, tableBuffer;
        cv::Mat weightScratch;
        std::exception_ptr error;
    };
    std::vector<PerImage> perImage;
    // Entry i is written only by worker i during a frame pass.
    std::vector<std::vector<cv::Mat>> customWeightPyramids;
    std::vector<cv::Mat> customWeightSumPyramid;
    cv::Mat customUnion;
    std::vector<unsigned char> collapseRing, collapseTable;

    std::vector<std::thread> workers;
    std::mutex startMutex;
    std::condition_variable startCondition;
    unsigned generation = 0;
    bool quit = true;
    std::mutex doneMutex;
    std::condition_variable doneCondition;
    int numDone = 0;
};

// ---- Multiband blend of two images with separate alpha and blend masks -------------------------
// The photo stitcher's blend: each image has an alpha (where its pixels are valid; invalid pixels
// stay out of its own pyramid) and a blend mask (where it should win). Band levels are CV_16SC3,
// 16-bit alphas and weights CV_16SC1 with 256 standing for 1, sums CV_32SC3 and CV_32SC1. Every
// reduction and expansion uses the horizontal border cv::BORDER_WRAP when horizontalWrap is set
// (a full 360-degree panorama), cv::BORDER_DEFAULT otherwise.

// dst (CV_32SC3) += src (CV_16SC3) x srcWeight (CV_16SC1) per channel; dstWeight (CV_32SC1) +=
// srcWeight.
void accumulate(const cv::Mat& src, const cv::Mat& srcWeight, cv::Mat& dst, cv::Mat& dstWeight);
void accumulate(const std::vector<cv::Mat>& srcPyr, const std::vector<cv::Mat>& srcWeightPyr,
                std::vector<cv::Mat>& dstPyr, std::vector<cv::Mat>& dstWeightPyr);

// Where srcAlpha32S is nonzero: dstImage = srcImage32S x 256 / srcAlpha32S per channel (truncating
// toward zero, saturating to 16 bits) and dstAlpha = 256; elsewhere both 0. The outputs are
// reallocated only when their size or type differ.
void calcDstImageAndAlpha(const cv::Mat& srcImage32S, const cv::Mat& srcAlpha32S, cv::Mat& dstImage,
                          cv::Mat& dstAlpha);

// One reduction of an image (CV_16SC3) with its alpha (CV_16SC1, 0 or 256): each reduced pixel is
// the Gaussian-weighted mean of the valid pixels within the 5 x 5 reach, and valid when any was.
void pyrDownPrecise(const cv::Mat& srcImage, const cv::Mat& srcAlpha, bool horizontalWrap, cv::Mat& dstImage,
                    cv::Mat& dstAlpha);

// Laplacian pyramid (numLevels + 1 entries) of a three-channel 8- or 16-bit image whose valid
// pixels are the nonzero ones of alpha (CV_16SC1 of 0 or 256; other depths are converted without
// scaling). Pixels outside the alpha count as black, whatever the image holds there.
void buildBandPyramid(const cv::Mat& image, const cv::Mat& alpha, int numLevels, bool horizontalWrap,
                      std::vector<cv::Mat>& pyr);

// Collapses a pyramid in place: level i += expansion of level i + 1, from the top down; level 0
// ends holding the image.
void sumImages(std::vector<cv::Mat>& pyr, bool horizontalWrap);

// Blends two CV_8UC3 images of one size into result (CV_8UC3, allocated by the call). alpha1 and
// alpha2 (CV_8UC1): where each image is valid; mask1 and mask2 (CV_8UC1, the images' size): where
// each should win, image2 on top where both are set. The result is defined only under the union
// of the blend masks.
void multibandBlendAnyMask(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& alpha1,
                           const cv::Mat& alpha2, const cv::Mat& mask1, const cv::Mat& mask2,
                           bool horizontalWrap, int maxLevels, int minLength, cv::Mat& result);
