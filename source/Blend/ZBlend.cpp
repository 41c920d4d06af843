/*
 * Merges one photo into the panorama in stages: the parameters are corrected on a copy, the simple
 * cases of overlap end early, and otherwise two fill masks are cut along a seam and handed to the
 * blend. The steps work on views of the caller's matrices, so what is written through a view lands
 * in the panorama itself. Masks and images must therefore be cut by the same rectangle before they
 * meet in one call.
 */
#include "ZBlend.h"

#include "LinearBlend.h"
#include "Mask.h"
#include "MultiBandBlend.h"
#include "Seam.h"
#include "ZAssert.h"

#include <algorithm>

namespace
{

// The rectangle grown by 8 pixels on every side, cut to the frame; (0, 0, 0, 0) when nothing is
// left.
cv::Rect grow(const cv::Rect& r, const cv::Size& frame)
{
    // In a large frame a 10 x 10 rectangle at (4, 50) grows to 26 x 26 at (-4, 42) and is cut to
    // 22 x 26 at (0, 42). An empty rectangle would grow as well; serialBlend calls this only once
    // the overlap is known to hold a pixel.
    const cv::Rect grown =
        cv::Rect(r.x - 8, r.y - 8, r.width + 16, r.height + 16) & cv::Rect(cv::Point(), frame);
    return grown.area() > 0 ? grown : cv::Rect();
}

// The smallest rectangle holding both. An empty one is not ignored: its corner still counts.
cv::Rect enclosing(const cv::Rect& a, const cv::Rect& b)
{
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

BlendParam corrected(const BlendParam& in)
{
    BlendParam p = in;
    // As unsigned, -1 becomes a huge number, so one comparison catches both ends of the range.
    if (unsigned(p.seamMode) > 2u)
        p.seamMode = BlendParam::SeamGraphCut;
    // Settled before the checks below, which depend on it: a blendMode of 7 becomes BlendMultiband
    // here and then has maxLevels and minLength checked too.
    if (p.blendMode != BlendParam::BlendPaste && p.blendMode != BlendParam::BlendLinear &&
        p.blendMode != BlendParam::BlendMultiband)
        p.blendMode = BlendParam::BlendMultiband;
    if (p.blendMode == BlendParam::BlendLinear && p.linearRadius < 0)
        p.linearRadius = 100;
    if (p.blendMode == BlendParam::BlendMultiband)
    {
        if (p.maxLevels <= 0)
            p.maxLevels = 16;
        if (p.minLength < 2 || p.minLength > 64)
            p.minLength = 2;
    }
    if (p.seamMode == BlendParam::SeamGraphCut)
    {
        if (unsigned(p.graphCutScale) > 32u)
            p.graphCutScale = 8;
        if (unsigned(p.graphCutScaleMode) > 32u)
            p.graphCutScaleMode = 8;
    }
    return p;
}

// The photo copied under its mask, inside the mask's bounding rectangle only.
void paste(const cv::Mat& image, const cv::Mat& mask, cv::Mat& blendImage, cv::Mat& blendMask)
{
    const cv::Rect m = getNonZeroBoundingRect(mask);
    if (m.area() == 0)
        return;
    // The views already have the size and type of what is copied, so copyTo writes through them
    // instead of allocating new memory.
    cv::Mat imageView = blendImage(m), maskView = blendMask(m);
    image(m).copyTo(imageView, mask(m));
    mask(m).copyTo(maskView, mask(m));
}

// Blends image into blendImage (views of one rectangle) with the given seam masks, then extends
// blendMask by mask and copies the blend under it. The blend exists before anything is written.
void blendInto(const BlendParam& p, const cv::Mat& image, const cv::Mat& mask, const cv::Mat& fill1,
               const cv::Mat& fill2, bool horizontalWrap, cv::Mat blendImage, cv::Mat blendMask)
{
    if (p.blendMode == BlendParam::BlendPaste)
    {
        // Only the photo's side of the seam is copied, but the coverage below grows by its whole
        // mask.
        image.copyTo(blendImage, fill2);
        cv::bitwise_or(blendMask, mask, blendMask);
        return;
    }
    cv::Mat result;
    if (p.blendMode == BlendParam::BlendLinear)
        photoblend::linearBlend(blendImage, image, blendMask, mask, fill1, fill2, p.linearRadius, result);
    else
        multibandBlendAnyMask(blendImage, image, blendMask, mask, fill1, fill2, horizontalWrap, p.maxLevels,
                              p.minLength, result);
    // Must follow the blend, which reads blendMask as the coverage before this photo; without a
    // seam, fill1 is that same buffer. The extended mask then keeps pixels that neither image
    // covers from being overwritten.
    cv::bitwise_or(blendMask, mask, blendMask);
    result.copyTo(blendImage, blendMask);
}

} // namespace

void serialBlend(const BlendParam& param, const cv::Mat& image, const cv::Mat& mask, cv::Mat& blendImage,
                 cv::Mat& blendMask)
{
    Z_ASSERT(image.data && image.type() == CV_8UC3 && mask.data && mask.type() == CV_8UC1 &&
                 blendImage.data && blendImage.type() == CV_8UC3 && blendMask.data &&
                 blendMask.type() == CV_8UC1,
             "serialBlend");
    const cv::Size imageSize = image.size();
    Z_ASSERT(mask.size() == imageSize && blendImage.size() == imageSize && blendMask.size() == imageSize,
             "serialBlend");
    const BlendParam p = corrected(param);

    if (p.seamMode == BlendParam::SeamNone)
    {
        // Whole images: the multiband blend always wraps.
        blendInto(p, image, mask, blendMask, mask, true, blendImage, blendMask);
        return;
    }

    const cv::Rect panoRect = getNonZeroBoundingRect(blendMask);
    cv::Mat overlap;
    cv::bitwise_and(mask, blendMask, overlap);
    const cv::Rect overlapRect = getNonZeroBoundingRect(overlap);
    const int n = cv::countNonZero(overlap);
    // An empty panorama ends here too and takes the whole photo.
    if (n == 0)
    {
        paste(image, mask, blendImage, blendMask);
        return;
    }
    // The overlap is part of both masks, so equal counts mean the whole photo lies inside the
    // coverage. Tested before the opposite case, so with identical masks the panorama is kept.
    if (n == cv::countNonZero(mask))
        return;
    if (n == cv::countNonZero(blendMask))
    {
        paste(image, mask, blendImage, blendMask);
        return;
    }

    // All further work happens inside u; the seam is cut inside g (r: g inside u).
    const cv::Rect u = enclosing(grow(getNonZeroBoundingRect(mask), imageSize), grow(panoRect, imageSize));
    const cv::Rect g = grow(overlapRect, imageSize);
    // The same rectangle counted from u's corner: with u at (100, 0) and g at (300, 40), r starts
    // at (200, 40).
    const cv::Rect r = g - u.tl();
    const cv::Mat panoMaskU = blendMask(u), maskU = mask(u);
    // Cloned because the seam is cut into the fills, while the uncut masks are needed again
    // afterwards and belong to the caller.
    cv::Mat fill1 = panoMaskU.clone(), fill2 = maskU.clone();
    cv::Mat overlapU = overlap(u);

    if (p.seamMode == BlendParam::SeamSplit)
    {
        splitRegion(panoMaskU, maskU, overlapU, fill1, fill2);
    }
    else
    {
        const bool wrap = g.width == imageSize.width;
        cv::Mat seam1 = fill1(r), seam2 = fill2(r);
        if (p.graphCutScaleMode == 1)
        {
            // A 100 x 80 rectangle at ratio 0.75 gives 6000, so 5000 overlap pixels take the first
            // branch. The cast comes first so that the product cannot overflow an int.
            if (double(g.width) * g.height * p.overlapFillRatio > n)
                findSeamInROI(blendImage(g), image(g), overlap(g), seam1, seam2, wrap);
            else
                findSeam(blendImage(g), image(g), seam1, seam2, wrap);
        }
        else
        {
            findSeamScaleDown(blendImage(g), image(g), seam1, seam2, wrap, p.graphCutScale,
                              p.graphCutRefine != 0);
        }
        fillExclusiveRegion(panoMaskU, maskU, overlapU, fill1, fill2);
    }
    // Wrapping is judged by u here, not by g: a narrow overlap can belong to a blend that spans
    // the full width.
    blendInto(p, image(u), maskU, fill1, fill2, u.width == imageSize.width, blendImage(u), blendMask(u));
}
