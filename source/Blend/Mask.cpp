#include "Mask.h"

#include "ZAssert.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace
{

// Pads a mask horizontally with the columns of the opposite edge.
cv::Mat wrapPad(const cv::Mat& m, int pad)
{
    if (pad <= 0)
        return m;
    cv::Mat out;
    cv::copyMakeBorder(m, out, 0, 0, pad, pad, cv::BORDER_WRAP);
    return out;
}

cv::Mat unpad(const cv::Mat& m, int pad, int cols)
{
    return m.colRange(pad, pad + cols);
}

// City-block distances saturate here, as cv::distanceTransform's do (its fixed-point values stop
// at (2^29 - 1) / 2^16, which becomes 8192.0f); a mask without a zero pixel is this far
// everywhere.
const uint16_t kDistanceCap = 8192;

// Every pixel's city-block distance to the nearest zero pixel of mask (CV_8UC1) on the
// 360-degree cylinder, in whole pixels, as CV_16UC1. These are the values of
// cv::distanceTransform (DIST_L1, 3 x 3) in the middle of the mask padded by half its width
// with the opposite columns: the distance splits into the distance along the row around the
// cylinder and the best vertical step to another row's.
void getCylinderDistances(const cv::Mat& mask, cv::Mat& dist)
{
    const int rows = mask.rows, cols = mask.cols;
    dist.create(mask.size(), CV_16UC1);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r)
        {
            const uchar* m = mask.ptr<uchar>(r);
            uint16_t* d = dist.ptr<uint16_t>(r);
            int zero = 0;
            while (zero < cols && m[zero])
                ++zero;
            if (zero == cols)
            {
                std::fill(d, d + cols, kDistanceCap);
                continue;
            }
            // Rightwards, then leftwards, once around from a zero pixel.
            int run = 0;
            for (int c = zero; c < zero + cols; ++c)
            {
                const int k = c < cols ? c : c - cols;
                run = m[k] ? run + 1 : 0;
                d[k] = static_cast<uint16_t>(std::min<int>(run, kDistanceCap));
            }
            run = 0;
            for (int c = zero; c > zero - cols; --c)
            {
                const int k = c >= 0 ? c : c + cols;
                run = m[k] ? run + 1 : 0;
                if (run < d[k])
                    d[k] = static_cast<uint16_t>(run);
            }
        }
    });
    // Down, then up, in stripes of columns; no value exceeds the cap, so + 1 fits.
    const int stripe = 256;
    cv::parallel_for_(cv::Range(0, (cols + stripe - 1) / stripe), [&](const cv::Range& range) {
        const int c0 = range.start * stripe, c1 = std::min(cols, range.end * stripe);
        for (int r = 1; r < rows; ++r)
        {
            const uint16_t* above = dist.ptr<uint16_t>(r - 1);
            uint16_t* d = dist.ptr<uint16_t>(r);
            for (int c = c0; c < c1; ++c)
                d[c] = std::min<uint16_t>(d[c], static_cast<uint16_t>(above[c] + 1));
        }
        for (int r = rows - 2; r >= 0; --r)
        {
            const uint16_t* below = dist.ptr<uint16_t>(r + 1);
            uint16_t* d = dist.ptr<uint16_t>(r);
            for (int c = c0; c < c1; ++c)
                d[c] = std::min<uint16_t>(d[c], static_cast<uint16_t>(below[c] + 1));
        }
    });
}

} // namespace

bool checkSize(const std::vector<cv::Mat>& masks)
{
    if (masks.empty())
        return false;
    for (const cv::Mat& m : masks)
        if (m.rows != masks[0].rows || m.cols != masks[0].cols)
            return false;
    return true;
}

bool checkType(const std::vector<cv::Mat>& masks, int type)
{
    if (masks.empty())
        return false;
    for (const cv::Mat& m : masks)
        if (m.type() != type)
            return false;
    return true;
}

void getNonIntersectingMasks(const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& uniqueMasks)
{
    Z_ASSERT(checkType(masks, CV_8UC1) && checkSize(masks), "getNonIntersectingMasks");
    const int numMasks = static_cast<int>(masks.size());
    const int rows = masks[0].rows, cols = masks[0].cols;

    std::vector<cv::Mat> out(numMasks);
    for (int i = 0; i < numMasks; ++i)
        out[i] = masks[i] != 0;
    cv::Mat unionMask = out[0].clone();
    cv::Mat own, before; // inside distances in the new mask and in the union of those before it
    for (int i = 1; i < numMasks; ++i)
    {
        getCylinderDistances(out[i], own);
        getCylinderDistances(unionMask, before);
        cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
            for (int r = range.start; r < range.end; ++r)
            {
                const uint16_t* d = own.ptr<uint16_t>(r);
                const uint16_t* e = before.ptr<uint16_t>(r);
                uchar* m = out[i].ptr<uchar>(r);
                uchar* u = unionMask.ptr<uchar>(r);
                for (int c = 0; c < cols; ++c)
                {
                    if (d[c] > e[c])
                    {
                        m[c] = u[c] = 255;
                        for (int j = 0; j < i; ++j)
                            out[j].ptr<uchar>(r)[c] = 0;
                    }
                    else
                    {
                        m[c] = 0;
                    }
                }
            }
        });
    }
    uniqueMasks.swap(out);
}

void getLinearBlendWeights(const std::vector<cv::Mat>& masks, int radius, std::vector<cv::Mat>& weights)
{
    std::vector<cv::Mat> seams;
    getNonIntersectingMasks(masks, seams);
    const int numMasks = static_cast<int>(masks.size());
    const int rows = masks[0].rows, cols = masks[0].cols;
    const int pad = std::max(radius, 0);
    const cv::Size kernel(2 * radius + 1, 2 * radius + 1);
    const double sigma = radius / 3.0;

    // Each camera's blur in bands of rows, so that every core has one: a band blurs its own copy
    // of its rows and the radius above and below them (cut at the top and bottom rows), which
    // gives the rows of a blur of the whole padded mask. A copy, not a view: OpenCV blurs a view
    // into a larger matrix another way.
    const int bands = std::max(1, std::min((cv::getNumThreads() + numMasks - 1) / numMasks, rows / (4 * pad + 1)));
    std::vector<cv::Mat> blurred(numMasks);
    for (cv::Mat& b : blurred)
        b.create(rows, cols, CV_8UC1);
    cv::parallel_for_(cv::Range(0, numMasks * bands), [&](const cv::Range& range) {
        for (int t = range.start; t < range.end; ++t)
        {
            const int i = t / bands, band = t % bands;
            const int r0 = rows * band / bands, r1 = rows * (band + 1) / bands;
            const int top = std::max(0, r0 - pad), bottom = std::min(rows, r1 + pad);
            cv::Mat source = wrapPad(seams[i].rowRange(top, bottom), pad), b;
            if (source.isSubmatrix())
                source = source.clone();
            cv::GaussianBlur(source, b, kernel, sigma, sigma, cv::BORDER_REFLECT_101);
            // Cut back to the camera's coverage: any nonzero mask value counts, not only 255.
            cv::Mat part = blurred[i].rowRange(r0, r1);
            cv::bitwise_and(unpad(b.rowRange(r0 - top, r1 - top), pad, cols), masks[i].rowRange(r0, r1) != 0, part);
        }
    });
    normalizeBlendWeights(blurred, weights);
    // A covered pixel where every blurred mask rounded to 0 belongs wholly to its seam owner,
    // so no black speck appears inside the coverage.
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r)
            for (int c = 0; c < cols; ++c)
            {
                bool any = false;
                for (int i = 0; i < numMasks && !any; ++i)
                    any = blurred[i].ptr<uchar>(r)[c] != 0;
                if (any)
                    continue;
                for (int i = 0; i < numMasks; ++i)
                    if (seams[i].ptr<uchar>(r)[c])
                        weights[i].ptr<float>(r)[c] = 1.0f;
            }
    });
}

void normalizeBlendWeights(const std::vector<cv::Mat>& blurredMasks, std::vector<cv::Mat>& weights)
{
    const int numMasks = static_cast<int>(blurredMasks.size());
    if (numMasks > 0)
        Z_ASSERT(checkType(blurredMasks, CV_8UC1) && checkSize(blurredMasks), "normalizeBlendWeights");
    weights.resize(numMasks);
    if (numMasks == 0)
        return;
    const int rows = blurredMasks[0].rows, cols = blurredMasks[0].cols;
    for (cv::Mat& w : weights)
    {
        w.create(rows, cols, CV_32FC1);
        w.setTo(0);
    }
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        std::vector<const uchar*> src(numMasks);
        std::vector<float*> dst(numMasks);
        for (int r = range.start; r < range.end; ++r)
        {
            for (int k = 0; k < numMasks; ++k)
            {
                src[k] = blurredMasks[k].ptr<uchar>(r);
                dst[k] = weights[k].ptr<float>(r);
            }
            for (int c = 0; c < cols; ++c)
            {
                int count = 0;
                float total = 0;
                int last = -1;
                for (int k = 0; k < numMasks; ++k)
                {
                    if (src[k][c])
                    {
                        ++count;
                        total += src[k][c];
                        last = k;
                    }
                }
                if (count == 1)
                {
                    dst[last][c] = 1.0f;
                }
                else if (count >= 2)
                {
                    const float scale = std::fabs(total) > FLT_MIN ? 1.0f / total : 0.0f;
                    for (int k = 0; k < numMasks; ++k)
                        dst[k][c] = src[k][c] * scale;
                }
            }
        }
    });
}

// ---- Two-mask operations -----------------------------------------------------------------------

namespace
{

cv::Mat insideDistance(const cv::Mat& mask)
{
    cv::Mat dist;
    cv::distanceTransform(mask, dist, cv::DIST_L1, 3, CV_32F);
    return dist;
}

cv::Mat outsideDistance(const cv::Mat& mask)
{
    cv::Mat inverse;
    cv::bitwise_not(mask, inverse);
    return insideDistance(inverse);
}

// Writes src into dst, keeping dst's buffer when it has the size and type already.
void assignInPlace(const cv::Mat& src, cv::Mat& dst)
{
    dst.create(src.size(), src.type());
    src.copyTo(dst);
}

} // namespace

cv::Rect getNonZeroBoundingRect(const cv::Mat& mask)
{
    Z_ASSERT(mask.data && mask.type() == CV_8UC1, "getNonZeroBoundingRect");
    const int rows = mask.rows, cols = mask.cols;
    int left = cols, right = -1, top = -1, bottom = -1;
    for (int r = 0; r < rows; ++r)
    {
        const uchar* p = mask.ptr<uchar>(r);
        int first = 0;
        while (first < cols && !p[first])
            ++first;
        if (first == cols)
            continue;
        int last = cols - 1;
        while (!p[last])
            --last;
        if (top < 0)
            top = r;
        left = std::min(left, first);
        right = std::max(right, last + 1);
        bottom = r + 1;
    }
    if (top < 0 || left < 0 || left >= right || right > cols || top >= bottom || bottom > rows)
        return cv::Rect();
    return cv::Rect(left, top, right - left, bottom - top);
}

void separateMask(cv::Mat& mask1, cv::Mat& mask2, const cv::Mat& intersect)
{
    Z_ASSERT(mask1.data && mask2.data && intersect.data && mask1.type() == CV_8UC1 &&
                 mask2.type() == CV_8UC1 && intersect.type() == CV_8UC1 && mask1.size() == mask2.size() &&
                 mask1.size() == intersect.size(),
             "separateMask");
    const cv::Mat d1 = insideDistance(mask1), d2 = insideDistance(mask2);
    cv::Mat shallower;
    cv::compare(d1, d2, shallower, cv::CMP_LT);
    cv::bitwise_and(shallower, intersect, shallower);
    mask1.setTo(0, shallower);
    mask2.setTo(0, mask1);
}

void splitRegion(const cv::Mat& mask1, const cv::Mat& mask2, cv::Mat& intersect, cv::Mat& fill1,
                 cv::Mat& fill2)
{
    Z_ASSERT(mask1.data && mask2.data && intersect.data && mask1.type() == CV_8UC1 &&
                 mask2.type() == CV_8UC1 && intersect.type() == CV_8UC1 && mask1.size() == mask2.size() &&
                 mask1.size() == intersect.size(),
             "splitRegion");
    cv::Mat nearer1, rest, deeper1;
    cv::compare(outsideDistance(mask1), outsideDistance(mask2), nearer1, cv::CMP_LT);
    cv::bitwise_not(nearer1, rest);
    cv::subtract(rest, intersect, rest);
    cv::compare(insideDistance(mask1), insideDistance(mask2), deeper1, cv::CMP_GT);
    cv::bitwise_and(deeper1, intersect, deeper1);
    nearer1.setTo(255, deeper1);
    cv::subtract(intersect, deeper1, intersect);
    rest.setTo(255, intersect);
    assignInPlace(nearer1, fill1);
    assignInPlace(rest, fill2);
}

void fillExclusiveRegion(const cv::Mat& mask1, const cv::Mat& mask2, const cv::Mat& intersect, cv::Mat& fill1,
                         cv::Mat& fill2)
{
    Z_ASSERT(mask1.data && mask2.data && intersect.data && mask1.type() == CV_8UC1 &&
                 mask2.type() == CV_8UC1 && intersect.type() == CV_8UC1,
             "fillExclusiveRegion");
    Z_ASSERT(fill1.data && fill2.data && fill1.type() == CV_8UC1 && fill2.type() == CV_8UC1,
             "fillExclusiveRegion");
    const cv::Size size = intersect.size();
    Z_ASSERT(mask1.size() == size && mask2.size() == size && fill1.size() == size && fill2.size() == size,
             "fillExclusiveRegion");
    cv::Mat nearer1, rest;
    cv::compare(outsideDistance(mask1), outsideDistance(mask2), nearer1, cv::CMP_LT);
    cv::bitwise_or(fill1, nearer1, fill1);
    cv::bitwise_not(nearer1, rest);
    cv::subtract(rest, intersect, rest);
    cv::bitwise_or(fill2, rest, fill2);
}
