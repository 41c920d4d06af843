#include "Mask.h"

#include "ZAssert.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>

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
    const int cols = masks[0].cols;
    // Half the width on each side makes the planar distance of the padded image equal to the
    // distance on the cylinder for every pixel of the middle part.
    const int pad = cols / 2;

    std::vector<cv::Mat> out(numMasks);
    for (int i = 0; i < numMasks; ++i)
        out[i] = masks[i] != 0;
    cv::Mat unionMask = out[0].clone();
    cv::Mat distUnion, distImage, deeper;
    for (int i = 1; i < numMasks; ++i)
    {
        cv::distanceTransform(wrapPad(unionMask, pad), distUnion, cv::DIST_L1, 3, CV_32F);
        cv::distanceTransform(wrapPad(out[i], pad), distImage, cv::DIST_L1, 3, CV_32F);
        cv::compare(distImage, distUnion, deeper, cv::CMP_GT);
        unpad(deeper, pad, cols).copyTo(out[i]);
        for (int j = 0; j < i; ++j)
            out[j].setTo(0, out[i]);
        cv::bitwise_or(unionMask, out[i], unionMask);
    }
    uniqueMasks.swap(out);
}

void getLinearBlendWeights(const std::vector<cv::Mat>& masks, int radius, std::vector<cv::Mat>& weights)
{
    std::vector<cv::Mat> seams;
    getNonIntersectingMasks(masks, seams);
    const int numMasks = static_cast<int>(masks.size());
    const int cols = masks[0].cols;
    const int pad = std::max(radius, 0);
    const double sigma = radius / 3.0;
    std::vector<cv::Mat> blurred(numMasks);
    cv::Mat anyBlurred = cv::Mat::zeros(masks[0].size(), CV_8UC1);
    for (int i = 0; i < numMasks; ++i)
    {
        cv::Mat b;
        cv::GaussianBlur(wrapPad(seams[i], pad), b, cv::Size(2 * radius + 1, 2 * radius + 1), sigma, sigma,
                         cv::BORDER_REFLECT_101);
        // Cut back to the camera's coverage: any nonzero mask value counts, not only 255.
        cv::bitwise_and(unpad(b, pad, cols), masks[i] != 0, blurred[i]);
        anyBlurred |= blurred[i] != 0;
    }
    normalizeBlendWeights(blurred, weights);
    // A covered pixel where every blurred mask rounded to 0 belongs wholly to its seam owner,
    // so no black speck appears inside the coverage.
    cv::Mat speck;
    for (int i = 0; i < numMasks; ++i)
    {
        cv::bitwise_and(seams[i], ~anyBlurred, speck);
        weights[i].setTo(1.0f, speck);
    }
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
    std::vector<const uchar*> src(numMasks);
    std::vector<float*> dst(numMasks);
    for (int r = 0; r < rows; ++r)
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
}
