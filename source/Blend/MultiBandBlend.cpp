/*
 * Blends overlapping camera images band by band, so that coarse detail mixes over a wide zone and
 * fine detail over a narrow one. For each image a Laplacian pyramid is built, multiplied by a
 * 16-bit weight pyramid (256 stands for 1) and added to 32-bit sums; the sums are then normalised
 * per level, collapsed from the coarsest level down and saturated to 8 bits.
 * TilingMultibandBlendFast prepares masks and pyramids once and blends many times, returning
 * without output until a prepare has succeeded. Its work images are views into shared buffers, so
 * the order of steps matters. The two-image blend at the end keeps its own local storage.
 */
#include "MultiBandBlend.h"

#include "Mask.h"
#include "Pyramid.h"
#include "Pyramid3.h"
#include "ZAssert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// ---- Level counts and sizes --------------------------------------------------------------------

int calcNumLevels(int rows, int cols, int maxLevels, int minLength)
{
    // A negative or too large limit means 16 levels, not none.
    if (maxLevels < 0 || maxLevels > 16)
        maxLevels = 16;
    int m = minLength;
    if (m < 0)
        m = 2;
    else if (m > 64)
        m = 64;
    // With a minimum length of 0 the image size plays no part, so the result can exceed what the
    // image can be halved to. prepareSharedState refuses 0 for itself.
    if (m == 0)
        return maxLevels;
    // Number of halvings that keep side s at m or more, log2(s / m) cut toward zero: s = 1080 and
    // m = 64 give log2(16.875) = 4.08, so 4. Sides a little below m still give 0 (33 / 64 gives
    // -0.96), while half of m or less gives a negative count, which callers take as too small.
    auto bound = [m](int s) {
        double v = std::log(double(s) / m) / std::log(2.0);
        // The logarithm of 0 is minus infinity and that of a negative number is NaN. The negated
        // comparison catches both before the cast to int, which would be undefined for them.
        if (!(v > -1e9)) // a side of 0 or less
            return -1000000;
        return static_cast<int>(v);
    };
    return std::min(std::min(bound(rows), bound(cols)), maxLevels);
}

// Sizes are halved rounding up, so an odd last row or column keeps a pixel below it: 135 becomes
// 68, then 34. A negative numLevels yields level 0 alone.
void calcLevelSizes(cv::Size size, int numLevels, std::vector<cv::Size>& levelSizes)
{
    levelSizes.resize(std::max(numLevels, 0) + 1);
    levelSizes[0] = size;
    for (int k = 1; k <= numLevels; ++k)
        levelSizes[k] = cv::Size((levelSizes[k - 1].width + 1) / 2, (levelSizes[k - 1].height + 1) / 2);
}

// ---- Per-pixel operations ----------------------------------------------------------------------

namespace
{

// Runs body(firstRow, endRow) over the rows in parallel stripes of about 64K pixels (serially for
// small images). Every stripe writes only its own rows, so the results equal a serial pass.
template <typename Body> void forRows(int rows, int cols, const Body& body)
{
    // Taken in double so that rows x cols cannot overflow an int. 400 x 300 pixels stay serial,
    // 1920 x 1080 ask for about 32 stripes.
    const double pixels = double(rows) * cols;
    if (pixels < 131072)
    {
        body(0, rows);
        return;
    }
    cv::parallel_for_(
        cv::Range(0, rows), [&](const cv::Range& r) { body(r.start, r.end); }, pixels / 65536);
}

// dst (CV_32SC3) += src (CV_16SC3) x weight (CV_16SC1) per channel and, WithSum, *weightSum
// (CV_32SC1) += weight. The callers check the arguments.
template <bool WithSum>
void accumulateWeighted(const cv::Mat& src, const cv::Mat& weight, cv::Mat& dst, cv::Mat* weightSum)
{
    // One full-scale term is at most 32768 x 256 = 2^23 in magnitude, so an int sum has room for
    // over two hundred images of weight 256. Division is left to normalize, which keeps the
    // fraction bits until all images are in.
    forRows(src.rows, src.cols, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
        {
            const short* s = src.ptr<short>(r);
            const short* w = weight.ptr<short>(r);
            int* d = dst.ptr<int>(r);
            int* ws = WithSum ? weightSum->ptr<int>(r) : nullptr;
            for (int c = 0; c < src.cols; ++c)
            {
                const int wt = w[c];
                // Much of a camera's frame lies outside its seam mask, and a zero weight would
                // change neither sum.
                if (wt == 0)
                    continue;
                d[3 * c] += s[3 * c] * wt;
                d[3 * c + 1] += s[3 * c + 1] * wt;
                d[3 * c + 2] += s[3 * c + 2] * wt;
                if (WithSum)
                    ws[c] += wt;
            }
        }
    });
}

} // namespace

void accumulate(const cv::Mat& src, const cv::Mat& weight, cv::Mat& dst)
{
    Z_ASSERT(src.data && src.type() == CV_16SC3 && weight.data && weight.type() == CV_16SC1 && dst.data &&
                 dst.type() == CV_32SC3 && src.size() == weight.size() && src.size() == dst.size(),
             "accumulate");
    accumulateWeighted<false>(src, weight, dst, nullptr);
}

void accumulate(const std::vector<cv::Mat>& imagePyr, const std::vector<cv::Mat>& weightPyr,
                std::vector<cv::Mat>& resultPyr)
{
    Z_ASSERT(imagePyr.size() == weightPyr.size() && imagePyr.size() == resultPyr.size(), "accumulate");
    for (size_t k = 0; k < imagePyr.size(); ++k)
        accumulate(imagePyr[k], weightPyr[k], resultPyr[k]);
}

// Adds one weighted band without storing it: the difference image - expansion is formed per pixel
// and neither input is changed. The cast to short saturates as cv::subtract does on 16-bit
// matrices, so the sums equal those of subtracting first and accumulating afterwards.
void accumulateLaplacian(const cv::Mat& image, const cv::Mat& expansion, const cv::Mat& weight, cv::Mat& dst)
{
    Z_ASSERT(image.data && image.type() == CV_16SC3 && expansion.data && expansion.type() == CV_16SC3 &&
                 weight.data && weight.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC3 &&
                 expansion.size() == image.size() && weight.size() == image.size() && dst.size() == image.size(),
             "accumulateLaplacian");
    forRows(image.rows, image.cols, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
        {
            const short* g = image.ptr<short>(r);
            const short* e = expansion.ptr<short>(r);
            const short* w = weight.ptr<short>(r);
            int* d = dst.ptr<int>(r);
            for (int c = 0; c < image.cols; ++c)
            {
                const int wt = w[c];
                if (wt == 0)
                    continue;
                for (int k = 0; k < 3; ++k)
                    d[3 * c + k] += cv::saturate_cast<short>(g[3 * c + k] - e[3 * c + k]) * wt;
            }
        }
    });
}

// For sums whose weights add up to 256. The shift rounds toward minus infinity, so -300 becomes
// -2, whereas the dividing overload below gives -300 / 256 = -1; the two can differ by one on
// negative band values.
void normalize(cv::Mat& image)
{
    Z_ASSERT(image.data && image.type() == CV_32SC3, "normalize");
    const int n = image.cols * 3;
    forRows(image.rows, image.cols, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
        {
            int* p = image.ptr<int>(r);
            for (int x = 0; x < n; ++x)
                p[x] >>= 8;
        }
    });
}

// For sums with any total weight, such as overlapping masks: values 100 and 50 with weight 256
// each give 38400 / 512 = 75.
void normalize(cv::Mat& image, const cv::Mat& weight)
{
    Z_ASSERT(image.data && image.type() == CV_32SC3 && weight.data && weight.type() == CV_32SC1 &&
                 image.size() == weight.size(),
             "normalize");
    forRows(image.rows, image.cols, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
        {
            int* p = image.ptr<int>(r);
            const int* w = weight.ptr<int>(r);
            for (int c = 0; c < image.cols; ++c)
            {
                // A weight sum of 0 is read as 1, which avoids the division by zero and leaves the
                // pixel as it is. That is 0 when the same weights built both sums, since zero
                // weights add nothing.
                const int wt = w[c] ? w[c] : 1;
                if (wt == 1)
                    continue;
                p[3 * c] /= wt;
                p[3 * c + 1] /= wt;
                p[3 * c + 2] /= wt;
            }
        }
    });
}

void normalize(std::vector<cv::Mat>& pyr, const std::vector<cv::Mat>& weightPyr)
{
    Z_ASSERT(pyr.size() == weightPyr.size(), "normalize");
    for (size_t k = 0; k < pyr.size(); ++k)
        normalize(pyr[k], weightPyr[k]);
}

void accumulateWeight(const cv::Mat& src, cv::Mat& dst)
{
    Z_ASSERT(src.data && src.type() == CV_16SC1 && dst.data && dst.type() == CV_32SC1 &&
                 src.size() == dst.size(),
             "accumulateWeight");
    forRows(src.rows, src.cols, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
        {
            const short* s = src.ptr<short>(r);
            int* d = dst.ptr<int>(r);
            for (int c = 0; c < src.cols; ++c)
                d[c] += s[c];
        }
    });
}

void accumulateWeight(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& dst)
{
    Z_ASSERT(src.size() == dst.size(), "accumulateWeight");
    for (size_t k = 0; k < src.size(); ++k)
        accumulateWeight(src[k], dst[k]);
}

// Turns sums of a reduced alpha back into presence: even one covered pixel under the kernel makes
// the reduced pixel fully present (256). This agrees with calcDstImage, which divides by the sum
// and so gives such a pixel full strength.
void setAlpha16SAccordingToAlpha32S(const cv::Mat& alpha32S, cv::Mat& alpha16S)
{
    Z_ASSERT(alpha32S.data && alpha32S.type() == CV_32SC1, "setAlpha16SAccordingToAlpha32S");
    alpha16S.create(alpha32S.size(), CV_16SC1);
    for (int r = 0; r < alpha32S.rows; ++r)
    {
        const int* a = alpha32S.ptr<int>(r);
        short* d = alpha16S.ptr<short>(r);
        for (int c = 0; c < alpha32S.cols; ++c)
            d[c] = a[c] ? 256 : 0;
    }
}

// Divides a reduced image by its reduced alpha, so that pixels missing from the neighbourhood do
// not darken the result. With half the kernel weight present and value 100 there, the sum is 100 x
// 128 = 12800 and alpha 32768, giving 12800 x 255 / 32768 = 99. The missing pixels must be black
// in the image, because their values would count in the sum but not in alpha.
void calcDstImage(const cv::Mat& srcImage32S, const cv::Mat& srcAlpha32S, cv::Mat& dst)
{
    Z_ASSERT(srcImage32S.data && srcImage32S.type() == CV_32SC3 && srcAlpha32S.data &&
                 srcAlpha32S.type() == CV_32SC1 && srcImage32S.size() == srcAlpha32S.size(),
             "calcDstImage");
    dst.create(srcImage32S.size(), CV_16SC3);
    forRows(srcImage32S.rows, srcImage32S.cols, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
        {
            const int* s = srcImage32S.ptr<int>(r);
            const int* a = srcAlpha32S.ptr<int>(r);
            short* d = dst.ptr<short>(r);
            for (int c = 0; c < srcImage32S.cols; ++c)
            {
                const int alpha = a[c];
                if (alpha == 0)
                {
                    // No source pixel was present, so there is nothing to divide by; the pixel
                    // stays black for the next reduction too.
                    d[3 * c] = d[3 * c + 1] = d[3 * c + 2] = 0;
                }
                else if (alpha == 65536)
                {
                    // A fully present neighbourhood: division by 2^16 truncating toward zero.
                    for (int k = 0; k < 3; ++k)
                    {
                        const int64_t v = int64_t(s[3 * c + k]) * 255;
                        // v >> 63 is -1 for a negative v, so 65535 is added before the shift only
                        // then: v = -1 gives 65534 >> 16 = 0, not -1. The result is the quotient
                        // of the general branch below without its division.
                        const int64_t q = (v + ((v >> 63) & 0xFFFF)) >> 16;
                        d[3 * c + k] = cv::saturate_cast<short>(q);
                    }
                }
                else
                {
                    for (int k = 0; k < 3; ++k)
                        d[3 * c + k] = cv::saturate_cast<short>(int64_t(s[3 * c + k]) * 255 / alpha);
                }
            }
        }
    });
}

// ---- Pyramids ----------------------------------------------------------------------------------

void buildWeightPyramid(const cv::Mat& weight, int numLevels, std::vector<cv::Mat>& weightPyr)
{
    Z_ASSERT(numLevels >= 0, "buildWeightPyramid");
    weightPyr.resize(numLevels + 1);
    // Assigning a cv::Mat shares its pixels: a CV_16SC1 weight becomes level 0 itself, and the
    // caller must not overwrite it while the pyramid is in use.
    if (weight.type() == CV_16SC1)
        weightPyr[0] = weight;
    else
        weight.convertTo(weightPyr[0], CV_16S);
    // The wrap border lets a weight near the left edge spread to the right edge, as the panorama
    // closes there.
    for (int k = 1; k <= numLevels; ++k)
        pyramidDown(weightPyr[k - 1], weightPyr[k], cv::Size(), cv::BORDER_WRAP);
}

// Any nonzero mask value gives the weight 256. scratch16S ends up as level 0 of weightPyr, so each
// pyramid that is alive at the same time needs a scratch of its own; reusing one would overwrite
// the earlier pyramid's finest weights.
void buildWeightPyramidFromMask(const cv::Mat& mask, int numLevels, cv::Mat& scratch16S,
                                std::vector<cv::Mat>& weightPyr)
{
    scratch16S.create(mask.size(), CV_16SC1);
    scratch16S.setTo(0);
    scratch16S.setTo(256, mask);
    buildWeightPyramid(scratch16S, numLevels, weightPyr);
}

// Level k holds the raw 32-bit alpha sums that calcDstImage divides by when it makes level k of an
// image. Level 0 stays empty, since no reduction leads to it.
void buildAlphaPyramid(const cv::Mat& mask, int numLevels, std::vector<cv::Mat>& alphaPyr)
{
    Z_ASSERT(numLevels >= 0, "buildAlphaPyramid");
    alphaPyr.resize(numLevels + 1);
    alphaPyr[0].release();
    cv::Mat alpha16(mask.size(), CV_16SC1, cv::Scalar(0));
    alpha16.setTo(256, mask);
    for (int k = 1; k <= numLevels; ++k)
    {
        pyramidDownTo32S(alpha16, alphaPyr[k]);
        // The next reduction starts from presence (0 or 256), not from these sums. It has to match
        // the images, whose pixels are already divided to full strength at this level.
        setAlpha16SAccordingToAlpha32S(alphaPyr[k], alpha16);
    }
}

namespace
{

// True when a view of bytesPerPixel of every level from 1 on fits into a buffer of level 0 of
// bufferBytesPerPixel (levels of at least 2 x 2 halve into a quarter of the pixels).
bool viewsFit(const std::vector<cv::Size>& levelSizes, size_t bytesPerPixel, size_t bufferBytesPerPixel)
{
    if (levelSizes.empty())
        return true;
    // Counted in size_t because the byte count of a large panorama can pass the range of int. For
    // 3 x 3 halved to 2 x 2 a 12-byte view needs 48 bytes and a 6-byte buffer has 54; a single
    // pixel does not shrink, needs 12 against 6 and is refused.
    const size_t buffer = size_t(std::max(levelSizes[0].area(), 0)) * bufferBytesPerPixel;
    for (size_t k = 1; k < levelSizes.size(); ++k)
        if (levelSizes[k].width < 0 || levelSizes[k].height < 0 ||
            size_t(levelSizes[k].area()) * bytesPerPixel > buffer)
            return false;
    return true;
}

} // namespace

// Lays the reduced (32-bit) and expanded (16-bit) images of all levels over one level-0 buffer.
// Their contents therefore overwrite one another, and a view must be used up before the next is
// written, as buildLaplacian does. Only expandedViews[0] owns the memory; the others are bare
// pointers into it and become invalid when it is released or reallocated.
void createWorkImages(const std::vector<cv::Size>& levelSizes, std::vector<cv::Mat>& reducedViews,
                      std::vector<cv::Mat>& expandedViews)
{
    Z_ASSERT_TEXT(viewsFit(levelSizes, 12, 6), "every view fits into the level-0 buffer", "createWorkImages");
    const int numLevels = static_cast<int>(levelSizes.size()) - 1;
    // Keeps a reference to the previous buffer before the lists are reset, so that create below
    // can reuse the allocation when the size is unchanged.
    cv::Mat buffer = expandedViews.empty() ? cv::Mat() : expandedViews[0];
    reducedViews.assign(numLevels + 1, cv::Mat());
    expandedViews.assign(numLevels + 1, cv::Mat());
    if (numLevels < 1)
        return;
    buffer.create(levelSizes[0], CV_16SC3);
    expandedViews[0] = buffer;
    // The last entry stays empty, as the coarsest level is never the target of an expansion.
    for (int k = 1; k < numLevels; ++k)
        expandedViews[k] = cv::Mat(levelSizes[k], CV_16SC3, buffer.data);
    for (int k = 1; k <= numLevels; ++k)
        reducedViews[k] = cv::Mat(levelSizes[k], CV_32SC3, buffer.data);
}

// Each level of the result has its own memory because all of them accumulate at once. The collapse
// needs only one expansion at a time, so its views share a single buffer owned by
// collapseViews[0]. At 12 bytes per pixel for both buffer and views, any level no larger than
// level 0 fits.
void createResultPyramid(const std::vector<cv::Size>& levelSizes, std::vector<cv::Mat>& resultPyr,
                         std::vector<cv::Mat>& collapseViews)
{
    Z_ASSERT_TEXT(viewsFit(levelSizes, 12, 12), "every view fits into the level-0 buffer",
                  "createResultPyramid");
    const int numLevels = static_cast<int>(levelSizes.size()) - 1;
    resultPyr.resize(numLevels + 1);
    for (int k = 0; k <= numLevels; ++k)
        resultPyr[k].create(levelSizes[k], CV_32SC3);
    cv::Mat buffer = collapseViews.empty() ? cv::Mat() : collapseViews[0];
    collapseViews.assign(numLevels + 1, cv::Mat());
    if (numLevels < 1)
        return;
    buffer.create(levelSizes[0], CV_32SC3);
    collapseViews[0] = buffer;
    for (int k = 1; k < numLevels; ++k)
        collapseViews[k] = cv::Mat(levelSizes[k], CV_32SC3, buffer.data);
}

namespace
{

// Level 0 of a pyramid from an 8-bit image: a matrix of the pyramid's own, never one that still
// aliases a caller's 16-bit image of an earlier call.
void convertLevel0(const cv::Mat& image, cv::Mat& level0)
{
    // convertTo keeps a matrix that already has the right size and type, so it would write into an
    // image still shared with a caller. A reference count of 1 shows that the pyramid is the sole
    // holder; a null u means memory OpenCV did not allocate, and such a header is dropped as well.
    if (!level0.u || level0.u->refcount != 1)
        level0 = cv::Mat();
    image.convertTo(level0, CV_16S);
}

// First reduces the image level by level, then turns every level but the coarsest into a band by
// subtracting the expansion of the level below it. With numLevels 0 the pyramid is just the image.
// down and up are parameters so that the variants with and without caller-owned buffers share
// these steps.
template <typename Down, typename Up>
void buildLaplacian(const cv::Mat& image, const std::vector<cv::Mat>& alphaPyr,
                    std::vector<cv::Mat>& reducedViews, std::vector<cv::Mat>& expandedViews, int numLevels,
                    std::vector<cv::Mat>& pyr, Down down, Up up)
{
    pyr.resize(numLevels + 1);
    // A 16-bit image is not copied: pyr[0] shares its pixels, and the subtraction further down
    // writes the band into them. After a call with at least one level the caller's image holds
    // level 0 of the pyramid.
    if (image.type() == CV_16SC3)
        pyr[0] = image;
    else
        convertLevel0(image, pyr[0]);
    for (int k = 1; k <= numLevels; ++k)
    {
        // The reduced view is consumed by calcDstImage at once, since the next level's view covers
        // the same bytes.
        down(pyr[k - 1], reducedViews[k]);
        calcDstImage(reducedViews[k], alphaPyr[k], pyr[k]);
    }
    // Ascending: level k + 1 is still the reduced image when level k uses it.
    for (int k = 0; k < numLevels; ++k)
    {
        up(pyr[k + 1], expandedViews[k], pyr[k].size());
        const cv::Mat& e = expandedViews[k];
        cv::Mat& level = pyr[k];
        forRows(level.rows, level.cols, [&](int r0, int r1) {
            // Both sides are 16-bit, so the difference saturates at the limits of short. It is
            // written in place, with the expansion as the sole scratch.
            cv::subtract(level.rowRange(r0, r1), e.rowRange(r0, r1), level.rowRange(r0, r1));
        });
    }
}

// Works from the coarsest level to level 0. Once the expansion is added, level k - 1 is a complete
// image of its size and no longer a band, and the next step expands it in turn; any other order
// would expand unfinished bands.
template <typename Up> void collapse(std::vector<cv::Mat>& pyr, std::vector<cv::Mat>& views, Up up)
{
    for (int k = static_cast<int>(pyr.size()) - 1; k >= 1; --k)
    {
        up(pyr[k], views[k - 1], pyr[k - 1].size());
        cv::Mat& level = pyr[k - 1];
        const cv::Mat& e = views[k - 1];
        forRows(level.rows, level.cols, [&](int r0, int r1) {
            cv::Mat part = level.rowRange(r0, r1);
            part += e.rowRange(r0, r1);
        });
    }
}

} // namespace

namespace
{

void checkLaplacianLists(const std::vector<cv::Mat>& alphaPyr, const std::vector<cv::Mat>& reducedViews,
                         const std::vector<cv::Mat>& expandedViews, int numLevels)
{
    // A negative numLevels is raised to 0 before the conversion, as size_t would turn it into a
    // huge count; the check then fails on numLevels itself.
    const size_t n = size_t(std::max(numLevels, 0)) + 1;
    Z_ASSERT_TEXT(numLevels >= 0 && alphaPyr.size() >= n && reducedViews.size() >= n &&
                      expandedViews.size() >= n,
                  "numLevels >= 0 && alphaPyr, reducedViews and expandedViews hold numLevels + 1 entries",
                  "buildLaplacianPyramid");
}

void checkCollapseLists(const std::vector<cv::Mat>& pyr, const std::vector<cv::Mat>& collapseViews)
{
    // collapse writes views 0 to pyr.size() - 2. The 1 is added on the left because pyr.size() - 1
    // would wrap around for an empty pyramid.
    Z_ASSERT_TEXT(collapseViews.size() + 1 >= pyr.size(), "collapseViews.size() + 1 >= pyr.size()",
                  "collapsePyramid");
}

} // namespace

void buildLaplacianPyramid(const cv::Mat& image, const std::vector<cv::Mat>& alphaPyr,
                           std::vector<cv::Mat>& reducedViews, std::vector<cv::Mat>& expandedViews,
                           int numLevels, std::vector<cv::Mat>& pyr)
{
    checkLaplacianLists(alphaPyr, reducedViews, expandedViews, numLevels);
    buildLaplacian(
        image, alphaPyr, reducedViews, expandedViews, numLevels, pyr,
        [](const cv::Mat& s, cv::Mat& d) { pyramidDownTo32S(s, d); },
        [](const cv::Mat& s, cv::Mat& d, cv::Size sz) { pyramidUp(s, d, sz, cv::BORDER_WRAP); });
}

// Same result path as the overload above, but the ring and table buffers belong to the caller, so
// one pair serves all levels and can be kept for later calls.
void buildLaplacianPyramid(const cv::Mat& image, const std::vector<cv::Mat>& alphaPyr,
                           std::vector<cv::Mat>& reducedViews, std::vector<cv::Mat>& expandedViews,
                           int numLevels, std::vector<cv::Mat>& pyr, std::vector<unsigned char>& ringBuffer,
                           std::vector<unsigned char>& tableBuffer)
{
    checkLaplacianLists(alphaPyr, reducedViews, expandedViews, numLevels);
    buildLaplacian(
        image, alphaPyr, reducedViews, expandedViews, numLevels, pyr,
        [&](const cv::Mat& s, cv::Mat& d) { pyramidDownTo32S(s, d, ringBuffer, tableBuffer); },
        [&](const cv::Mat& s, cv::Mat& d, cv::Size sz) {
            pyramidUp(s, d, ringBuffer, tableBuffer, sz, cv::BORDER_WRAP);
        });
}

void collapsePyramid(std::vector<cv::Mat>& pyr, std::vector<cv::Mat>& collapseViews)
{
    checkCollapseLists(pyr, collapseViews);
    collapse(pyr, collapseViews,
             [](const cv::Mat& s, cv::Mat& d, cv::Size sz) { pyramidUp(s, d, sz, cv::BORDER_WRAP); });
}

void collapsePyramid(std::vector<cv::Mat>& pyr, std::vector<cv::Mat>& collapseViews,
                     std::vector<unsigned char>& ringBuffer, std::vector<unsigned char>& tableBuffer)
{
    checkCollapseLists(pyr, collapseViews);
    collapse(pyr, collapseViews, [&](const cv::Mat& s, cv::Mat& d, cv::Size sz) {
        pyramidUp(s, d, ringBuffer, tableBuffer, sz, cv::BORDER_WRAP);
    });
}

// ---- Shared set-up and finish of both blenders -------------------------------------------------

namespace zblend
{

bool masksUsable(const std::vector<cv::Mat>& masks)
{
    if (masks.empty())
        return false;
    for (const cv::Mat& m : masks)
        if (!m.data || m.type() != CV_8UC1 || m.rows != masks[0].rows || m.cols != masks[0].cols)
            return false;
    return true;
}

// Steps of prepare shared by both blenders. Returns false for unusable masks, a minimum length of
// 0 or masks too small for any level; errors of the operations pass to the caller.
bool prepareState(const std::vector<cv::Mat>& masks, int maxLevels, int minLength, PreparedState& s)
{
    if (!prepareSharedState(masks, maxLevels, minLength, s))
        return false;
    createResultPyramid(s.levelSizes, s.resultPyramid, s.collapseViews);
    return true;
}

// Computes all that depends on the masks alone and is only read while blending: seam masks, level
// sizes, weight and alpha pyramids and the coverage. Each early return comes before the first
// write, so a refused call leaves s as it was.
bool prepareSharedState(const std::vector<cv::Mat>& masks, int maxLevels, int minLength, PreparedState& s)
{
    if (!masksUsable(masks) || minLength == 0)
        return false;
    const int rows = masks[0].rows, cols = masks[0].cols;
    // With minLength 64 a side of 33 is still accepted with 0 levels, while 32 gives -1 and is
    // refused.
    const int numLevels = calcNumLevels(cols, rows, maxLevels, minLength);
    if (numLevels < 0)
        return false;
    s.rows = rows;
    s.cols = cols;
    s.numImages = static_cast<int>(masks.size());
    getNonIntersectingMasks(masks, s.uniqueMasks);
    s.numLevels = numLevels;
    calcLevelSizes(cv::Size(cols, rows), numLevels, s.levelSizes);
    // Buffers of an earlier call may have other sizes, and ensureBuffers tests only whether the
    // lists are empty. Clearing them here forces new ones.
    s.resultPyramid.clear();
    s.collapseViews.clear();

    s.weightPyramids.resize(s.numImages);
    s.alphaPyramids.resize(s.numImages);
    // One camera per task: the pyramid functions' own stripes then run serially inside each.
    cv::parallel_for_(cv::Range(0, 2 * s.numImages), [&](const cv::Range& range) {
        for (int t = range.start; t < range.end; ++t)
        {
            // Even tasks build the weights and odd ones the alpha of image t / 2, so task 5 makes
            // the alpha pyramid of image 2. Each writes its own entry of a list sized beforehand,
            // so no lock is needed. Weights come from the seam mask, but alpha from the whole
            // coverage, so that reductions near a seam still use the image data beyond it.
            const int i = t / 2;
            cv::Mat level0; // each pyramid owns its level 0
            if (t % 2)
                buildAlphaPyramid(masks[i], numLevels, s.alphaPyramids[i]);
            else
                buildWeightPyramidFromMask(s.uniqueMasks[i], numLevels, level0, s.weightPyramids[i]);
        }
    });

    cv::Mat unionMask;
    // With full coverage each pixel of level 0 has weight 256 from exactly one image, so
    // finishBlend can shift by 8 bits. Otherwise it needs the weight sums to divide by and the
    // uncovered pixels to blacken.
    s.fullCoverage = unionOfMasks(masks, rows, cols, unionMask);
    if (s.fullCoverage)
    {
        s.weightSumPyramid.clear();
        s.uncoveredMask.release();
    }
    else
    {
        sumWeights(s.weightPyramids, s.weightSumPyramid);
        cv::bitwise_not(unionMask, s.uncoveredMask);
    }
    return true;
}

// The masks argument is read only when withMasks is set. func names the public method in the
// error.
void checkBlendInputs(const PreparedState& state, const std::vector<cv::Mat>& images,
                      const std::vector<cv::Mat>& masks, bool withMasks, const char* func)
{
    const int numImages = state.numImages, rows = state.rows, cols = state.cols;
    if (withMasks)
        Z_ASSERT_TEXT(int(images.size()) == numImages && int(masks.size()) == numImages,
                      "images.size() == numImages && masks.size() == numImages", func);
    else
        Z_ASSERT_TEXT(int(images.size()) == numImages, "images.size() == numImages", func);
    for (int i = 0; i < numImages; ++i)
    {
        Z_ASSERT(images[i].data && (images[i].type() == CV_8UC3 || images[i].type() == CV_16SC3) &&
                     images[i].rows == rows && images[i].cols == cols,
                 func);
        if (withMasks)
            Z_ASSERT(masks[i].data && masks[i].type() == CV_8UC1 && masks[i].rows == rows &&
                         masks[i].cols == cols,
                     func);
    }
}

bool unionOfMasks(const std::vector<cv::Mat>& masks, int rows, int cols, cv::Mat& unionMask)
{
    unionMask.create(rows, cols, CV_8UC1);
    unionMask.setTo(0);
    for (const cv::Mat& m : masks)
        unionMask |= m;
    return cv::countNonZero(unionMask) == rows * cols;
}

// A null weightSums selects the shift by 8, a null clearMask skips the blackening, and ringBuffer
// and tableBuffer must be given together or both be null. resultPyramid is consumed: its level 0
// ends as the full image, so it has to be cleared before the next accumulation.
void finishBlend(PreparedState& state, const std::vector<cv::Mat>* weightSums, const cv::Mat* clearMask,
                 std::vector<unsigned char>* ringBuffer, std::vector<unsigned char>* tableBuffer,
                 cv::Mat& result)
{
    if (weightSums)
    {
        // Normalising must precede the collapse, because each level has its own weight sums and
        // adding levels would mix values of different scale.
        normalize(state.resultPyramid, *weightSums);
    }
    else
    {
        for (cv::Mat& level : state.resultPyramid)
            normalize(level);
    }
    if (ringBuffer)
        collapsePyramid(state.resultPyramid, state.collapseViews, *ringBuffer, *tableBuffer);
    else
        collapsePyramid(state.resultPyramid, state.collapseViews);
    convertToResult(state.resultPyramid[0], result);
    // Expanded coarse levels spill over the edge of the coverage, so pixels that no mask covers
    // are blackened last.
    if (clearMask)
        result.setTo(0, *clearMask);
}

void convertToResult(const cv::Mat& level0, cv::Mat& result)
{
    result.create(level0.size(), CV_8UC3);
    forRows(level0.rows, level0.cols, [&](int r0, int r1) {
        cv::Mat part = result.rowRange(r0, r1);
        // part already has the target size and type, so convertTo writes through it into result.
        // Values outside 0 to 255, which band sums can reach near strong edges, saturate.
        level0.rowRange(r0, r1).convertTo(part, CV_8U);
    });
}

void clearLevels(std::vector<cv::Mat>& pyr)
{
    for (cv::Mat& m : pyr)
        m.setTo(0);
}

// Weight-sum pyramid of a list of weight pyramids (levels of the first's sizes).
void sumWeights(const std::vector<std::vector<cv::Mat>>& weightPyrs, std::vector<cv::Mat>& sum)
{
    // The list must not be empty: the first pyramid supplies the level count and sizes for the
    // sum.
    const std::vector<cv::Mat>& first = weightPyrs[0];
    sum.resize(first.size());
    for (size_t k = 0; k < first.size(); ++k)
    {
        sum[k].create(first[k].size(), CV_32SC1);
        sum[k].setTo(0);
    }
    for (const std::vector<cv::Mat>& w : weightPyrs)
        accumulateWeight(w, sum);
}

} // namespace zblend

// ---- TilingMultibandBlendFast ------------------------------------------------------------------

TilingMultibandBlendFast::TilingMultibandBlendFast() = default;
TilingMultibandBlendFast::~TilingMultibandBlendFast() = default;

bool TilingMultibandBlendFast::prepare(const std::vector<cv::Mat>& masks, int maxLevels, int minLength)
{
    // Reset first, so that after a failed prepare the blend methods do nothing rather than use a
    // half-replaced state.
    prepared = false;
    if (!zblend::prepareState(masks, maxLevels, minLength, state))
        return false;
    createWorkImages(state.levelSizes, reducedViews, expandedViews);
    prepared = true;
    return true;
}

bool TilingMultibandBlendFast::prepare(const zblend::PreparedState& shared)
{
    prepared = false;
    if (shared.numImages <= 0)
        return false;
    // Copying the state copies matrix headers, so several blenders share the same mask and pyramid
    // pixels, which blending only reads. The result pyramid and work views are written by every
    // blend and are therefore dropped here; ensureBuffers creates this blender's own at its first
    // blend.
    state = shared;
    state.resultPyramid.clear();
    state.collapseViews.clear();
    reducedViews.clear();
    expandedViews.clear();
    prepared = true;
    return true;
}

void TilingMultibandBlendFast::ensureBuffers()
{
    if (state.resultPyramid.empty())
        createResultPyramid(state.levelSizes, state.resultPyramid, state.collapseViews);
    if (expandedViews.empty())
        createWorkImages(state.levelSizes, reducedViews, expandedViews);
}

// Core of the three blend methods. Exactly one source of alpha is needed: finished pyramids in
// alphaPyrs, or alphaMasks, from which a pyramid is built per image into one scratch. Images are
// handled one after another because they share imagePyramid and the work views, so working memory
// does not grow with their number.
void TilingMultibandBlendFast::blendLevels(const std::vector<cv::Mat>& images,
                                           const std::vector<std::vector<cv::Mat>>& weightPyrs,
                                           const std::vector<std::vector<cv::Mat>>* alphaPyrs,
                                           const std::vector<cv::Mat>* alphaMasks,
                                           const std::vector<cv::Mat>* weightSums, const cv::Mat* clearMask,
                                           cv::Mat& result)
{
    ensureBuffers();
    zblend::clearLevels(state.resultPyramid);
    for (int i = 0; i < state.numImages; ++i)
    {
        const std::vector<cv::Mat>* alpha = alphaPyrs ? &(*alphaPyrs)[i] : nullptr;
        if (!alpha)
        {
            buildAlphaPyramid((*alphaMasks)[i], state.numLevels, alphaScratch);
            alpha = &alphaScratch;
        }
        buildLaplacianPyramid(images[i], *alpha, reducedViews, expandedViews, state.numLevels, imagePyramid);
        // Must follow directly, as the next image overwrites imagePyramid.
        accumulate(imagePyramid, weightPyrs[i], state.resultPyramid);
    }
    zblend::finishBlend(state, weightSums, clearMask, nullptr, nullptr, result);
}

void TilingMultibandBlendFast::blend(const std::vector<cv::Mat>& images, cv::Mat& result)
{
    if (!prepared)
        return;
    // withMasks is false, so images merely fills the unread masks parameter.
    zblend::checkBlendInputs(state, images, images, false, "TilingMultibandBlendFast::blend");
    if (state.fullCoverage)
        blendLevels(images, state.weightPyramids, &state.alphaPyramids, nullptr, nullptr, nullptr, result);
    else
        blendLevels(images, state.weightPyramids, &state.alphaPyramids, nullptr, &state.weightSumPyramid,
                    &state.uncoveredMask, result);
}

// Uses the given masks as weights in place of the prepared seams, while the alpha pyramids stay
// those of prepare. The masks may overlap, so their sums are divided out even with full coverage:
// two images at weight 256 add up to 512, which a shift by 8 would leave twice too bright.
void TilingMultibandBlendFast::blend(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks,
                                     cv::Mat& result)
{
    if (!prepared)
        return;
    zblend::checkBlendInputs(state, images, masks, true, "TilingMultibandBlendFast::blend");
    const int numImages = state.numImages;
    const bool covered = zblend::unionOfMasks(masks, state.rows, state.cols, customUnion);

    customWeightPyramids.resize(numImages);
    customWeightScratch.resize(numImages);
    for (int i = 0; i < numImages; ++i)
        buildWeightPyramidFromMask(masks[i], state.numLevels, customWeightScratch[i],
                                   customWeightPyramids[i]);
    zblend::sumWeights(customWeightPyramids, customWeightSumPyramid);
    cv::bitwise_not(customUnion, customUnion);
    blendLevels(images, customWeightPyramids, &state.alphaPyramids, nullptr, &customWeightSumPyramid,
                covered ? nullptr : &customUnion, result);
}

// Keeps the prepared seams where the new masks still cover them and hands orphaned pixels to other
// images. If image 1 owned a pixel that its mask no longer covers, while masks 0 and 2 do, the
// pixel goes to image 0, the first in order.
void TilingMultibandBlendFast::blendAndCompensate(const std::vector<cv::Mat>& images,
                                                  const std::vector<cv::Mat>& masks, cv::Mat& result)
{
    if (!prepared)
        return;
    zblend::checkBlendInputs(state, images, masks, true, "TilingMultibandBlendFast::blendAndCompensate");
    const int numImages = state.numImages, rows = state.rows, cols = state.cols;
    compensatedMasks.resize(numImages);
    compensatedUnion.create(rows, cols, CV_8UC1);
    compensatedUnion.setTo(0);
    for (int i = 0; i < numImages; ++i)
    {
        cv::bitwise_and(masks[i], state.uniqueMasks[i], compensatedMasks[i]);
        compensatedUnion |= compensatedMasks[i];
    }
    // The same matrix under a second name: after the inversion it marks the pixels that no image
    // has kept.
    cv::Mat& freePixels = compensatedUnion;
    cv::bitwise_not(freePixels, freePixels);
    for (int i = 0; i < numImages; ++i)
    {
        cv::compare(masks[i], 0, tempMask, cv::CMP_NE);
        cv::bitwise_and(tempMask, freePixels, tempMask);
        compensatedMasks[i] |= tempMask;
        // Taken pixels leave the free set at once, so a later image cannot claim them too. What
        // remains after the loop is covered by no mask.
        cv::subtract(freePixels, tempMask, freePixels);
    }
    const bool covered = cv::countNonZero(freePixels) == 0;

    customWeightPyramids.resize(numImages);
    customWeightScratch.resize(numImages);
    for (int i = 0; i < numImages; ++i)
        buildWeightPyramidFromMask(compensatedMasks[i], state.numLevels, customWeightScratch[i],
                                   customWeightPyramids[i]);
    zblend::sumWeights(customWeightPyramids, customWeightSumPyramid);
    // The prepared alpha pyramids describe the old coverage, so null is passed for them and alpha
    // is rebuilt from the current masks.
    blendLevels(images, customWeightPyramids, nullptr, &masks, &customWeightSumPyramid,
                covered ? nullptr : &freePixels, result);
}

// ---- Multiband blend of two images with separate alpha and blend masks -------------------------

void accumulate(const cv::Mat& src, const cv::Mat& srcWeight, cv::Mat& dst, cv::Mat& dstWeight)
{
    Z_ASSERT(src.data && src.type() == CV_16SC3 && srcWeight.data && srcWeight.type() == CV_16SC1 &&
                 dst.data && dst.type() == CV_32SC3 && dstWeight.data && dstWeight.type() == CV_32SC1,
             "accumulate");
    const cv::Size size = src.size();
    Z_ASSERT(srcWeight.size() == size && dst.size() == size && dstWeight.size() == size, "accumulate");
    accumulateWeighted<true>(src, srcWeight, dst, &dstWeight);
}

void accumulate(const std::vector<cv::Mat>& srcPyr, const std::vector<cv::Mat>& srcWeightPyr,
                std::vector<cv::Mat>& dstPyr, std::vector<cv::Mat>& dstWeightPyr)
{
    const size_t size = srcPyr.size();
    Z_ASSERT(srcWeightPyr.size() == size && dstPyr.size() == size && dstWeightPyr.size() == size,
             "accumulate");
    for (size_t k = 0; k < size; ++k)
        accumulate(srcPyr[k], srcWeightPyr[k], dstPyr[k], dstWeightPyr[k]);
}

// Like calcDstImage, but scaled by 256, the value of a present alpha: a uniform 200 sums to 51200
// and comes back as 51200 x 256 / 65536 = 200. The new alpha is again only 0 or 256, ready for the
// next reduction.
void calcDstImageAndAlpha(const cv::Mat& srcImage32S, const cv::Mat& srcAlpha32S, cv::Mat& dstImage,
                          cv::Mat& dstAlpha)
{
    Z_ASSERT(srcImage32S.data && srcImage32S.type() == CV_32SC3 && srcAlpha32S.data &&
                 srcAlpha32S.type() == CV_32SC1 && srcImage32S.size() == srcAlpha32S.size(),
             "calcDstImageAndAlpha");
    dstImage.create(srcImage32S.size(), CV_16SC3);
    dstAlpha.create(srcImage32S.size(), CV_16SC1);
    forRows(srcImage32S.rows, srcImage32S.cols, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
        {
            const int* s = srcImage32S.ptr<int>(r);
            const int* a = srcAlpha32S.ptr<int>(r);
            short* d = dstImage.ptr<short>(r);
            short* da = dstAlpha.ptr<short>(r);
            for (int c = 0; c < srcImage32S.cols; ++c)
            {
                const int alpha = a[c];
                if (alpha == 0)
                {
                    d[3 * c] = d[3 * c + 1] = d[3 * c + 2] = 0;
                    da[c] = 0;
                    continue;
                }
                // 64 bits: sums of 16-bit values times 256 exceed 32 bits.
                for (int k = 0; k < 3; ++k)
                    d[3 * c + k] = cv::saturate_cast<short>(int64_t(s[3 * c + k]) * 256 / alpha);
                da[c] = 256;
            }
        }
    });
}

namespace
{

int horizontalBorder(bool horizontalWrap)
{
    // BORDER_DEFAULT is OpenCV's reflection without repeating the edge pixel, for images whose
    // sides do not meet.
    return horizontalWrap ? cv::BORDER_WRAP : cv::BORDER_DEFAULT;
}

} // namespace

void pyrDownPrecise(const cv::Mat& srcImage, const cv::Mat& srcAlpha, bool horizontalWrap, cv::Mat& dstImage,
                    cv::Mat& dstAlpha)
{
    Z_ASSERT(srcImage.data && srcImage.type() == CV_16SC3 && srcAlpha.data && srcAlpha.type() == CV_16SC1 &&
                 srcImage.size() == srcAlpha.size(),
             "pyrDownPrecise");
    // Image and alpha must be reduced with the same border, or the alpha sum would count other
    // pixels than the image sum it divides.
    const int border = horizontalBorder(horizontalWrap);
    cv::Mat sums, alphaSums;
    pyramidDownTo32S(srcImage, sums, cv::Size(), border);
    pyramidDownTo32S(srcAlpha, alphaSums, cv::Size(), border);
    calcDstImageAndAlpha(sums, alphaSums, dstImage, dstAlpha);
}

void buildBandPyramid(const cv::Mat& image, const cv::Mat& alpha, int numLevels, bool horizontalWrap,
                      std::vector<cv::Mat>& pyr)
{
    Z_ASSERT(numLevels >= 0, "buildBandPyramid");
    const int border = horizontalBorder(horizontalWrap);
    std::vector<cv::Mat> levels(numLevels + 1), alphas(numLevels + 1);
    // levels is local and empty, so this always makes a new matrix and, unlike
    // buildLaplacianPyramid, leaves a 16-bit input unchanged.
    image.convertTo(levels[0], CV_16S);
    if (alpha.type() == CV_16SC1)
        alphas[0] = alpha;
    else
        alpha.convertTo(alphas[0], CV_16S);
    // Invalid pixels are made black so that they cannot pull the reductions.
    if (levels[0].size() == alphas[0].size())
        levels[0].setTo(0, alphas[0] == 0);
    for (int i = 0; i < numLevels; ++i)
        pyrDownPrecise(levels[i], alphas[i], horizontalWrap, levels[i + 1], alphas[i + 1]);
    cv::Mat expanded;
    // Ascending, because levels[i + 1] must still be the reduced image, not yet a band, when it is
    // expanded for level i.
    for (int i = 0; i < numLevels; ++i)
    {
        pyramidUp(levels[i + 1], expanded, levels[i].size(), border);
        cv::subtract(levels[i], expanded, levels[i]);
    }
    pyr.swap(levels);
}

void sumImages(std::vector<cv::Mat>& pyr, bool horizontalWrap)
{
    const int border = horizontalBorder(horizontalWrap);
    cv::Mat expanded;
    // The cast to int matters: for an empty or one-level pyramid the start is negative and the
    // loop is skipped, where size_t would wrap around.
    for (int i = static_cast<int>(pyr.size()) - 2; i >= 0; --i)
    {
        pyramidUp(pyr[i + 1], expanded, pyr[i].size(), border);
        pyr[i] += expanded;
    }
}

void multibandBlendAnyMask(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& alpha1,
                           const cv::Mat& alpha2, const cv::Mat& mask1, const cv::Mat& mask2,
                           bool horizontalWrap, int maxLevels, int minLength, cv::Mat& result)
{
    Z_ASSERT(image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 &&
                 alpha1.data && alpha1.type() == CV_8UC1 && alpha2.data && alpha2.type() == CV_8UC1 &&
                 mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1,
             "multibandBlendAnyMask");
    const cv::Size size = image1.size();
    Z_ASSERT(size == image2.size() && size == mask1.size() && size == mask2.size(), "multibandBlendAnyMask");

    const int numLevels = calcNumLevels(size.height, size.width, maxLevels, minLength);
    cv::Mat blended;
    // Too small for any band: a plain copy through the masks. Where they overlap image2 wins,
    // being copied last, and pixels in neither stay black.
    if (numLevels <= 0)
    {
        blended = cv::Mat::zeros(size, CV_8UC3);
        image1.copyTo(blended, mask1);
        image2.copyTo(blended, mask2);
        // The output is built in a matrix of its own and assigned at the end, so result may be the
        // same matrix as an input.
        result = blended;
        return;
    }

    const int border = horizontalBorder(horizontalWrap);
    std::vector<cv::Size> levelSizes;
    calcLevelSizes(size, numLevels, levelSizes);
    std::vector<cv::Mat> resultPyr(numLevels + 1), weightSumPyr(numLevels + 1);
    for (int i = 0; i <= numLevels; ++i)
    {
        resultPyr[i] = cv::Mat::zeros(levelSizes[i], CV_32SC3);
        weightSumPyr[i] = cv::Mat::zeros(levelSizes[i], CV_32SC1);
    }
    const cv::Mat* images[2] = {&image1, &image2};
    const cv::Mat* alphas[2] = {&alpha1, &alpha2};
    const cv::Mat* masks[2] = {&mask1, &mask2};
    std::vector<cv::Mat> bandPyr, weightPyr(numLevels + 1);
    for (int k = 0; k < 2; ++k)
    {
        cv::Mat full(size, CV_16SC1, cv::Scalar(0));
        full.setTo(256, *alphas[k]);
        buildBandPyramid(*images[k], full, numLevels, horizontalWrap, bandPyr);
        // Weights start again from zero; reusing the alpha matrix would leave 256 at pixels that
        // are covered but outside the blend mask.
        full = cv::Mat(size, CV_16SC1, cv::Scalar(0));
        full.setTo(256, *masks[k]);
        weightPyr[0] = full;
        for (int i = 1; i <= numLevels; ++i)
            pyramidDown(weightPyr[i - 1], weightPyr[i], cv::Size(), border);
        accumulate(bandPyr, weightPyr, resultPyr, weightSumPyr);
    }
    // Masks may overlap or leave gaps, so every level is divided by the sums gathered with it
    // before the levels are added up.
    normalize(resultPyr, weightSumPyr);
    sumImages(resultPyr, horizontalWrap);
    resultPyr[0].convertTo(blended, CV_8U);
    result = blended;
}
