/*
 * Blends two 8-bit colour images by weighted average, with the seam between their masks softened
 * by a blur. The blurred masks, cut by the alphas, become per-pixel integer weights in which 65536
 * stands for one. Each image is then multiplied by its weights and added into one 32-bit sum,
 * which is shifted back to 8-bit range at the end. The sum has to start at zero and be normalised
 * once, after the last image.
 */
#include "LinearBlend.h"

#include "ZAssert.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>

namespace photoblend
{

void linearBlend(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& alpha1, const cv::Mat& alpha2,
                 const cv::Mat& mask1, const cv::Mat& mask2, int radius, cv::Mat& result)
{
    Z_ASSERT(image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 &&
                 alpha1.data && alpha1.type() == CV_8UC1 && alpha2.data && alpha2.type() == CV_8UC1 &&
                 mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1,
             "linearBlend");
    const cv::Size size = image1.size();
    Z_ASSERT(size == image2.size() && size == mask1.size() && size == mask2.size(), "linearBlend");

    // The size is odd, as GaussianBlur requires, and reaches three sigmas to each side: radius 6
    // gives 13 x 13 with sigma 2.
    const cv::Size kernel(2 * radius + 1, 2 * radius + 1);
    const double sigma = radius / 3.0;
    std::vector<cv::Mat> soft(2);
    cv::GaussianBlur(mask1, soft[0], kernel, sigma, sigma, cv::BORDER_REFLECT_101);
    cv::GaussianBlur(mask2, soft[1], kernel, sigma, sigma, cv::BORDER_REFLECT_101);
    // The blur spreads weight past the mask's edge; an alpha of 0 removes it where the image has
    // no pixels, and 255 keeps it unchanged.
    cv::bitwise_and(soft[0], alpha1, soft[0]);
    cv::bitwise_and(soft[1], alpha2, soft[1]);

    std::vector<cv::Mat> weights;
    prepareBlendWeights(soft, weights);
    cv::Mat accumImage = cv::Mat::zeros(size, CV_32SC3);
    accumulate(image1, weights[0], accumImage);
    accumulate(image2, weights[1], accumImage);
    normalize(accumImage);
    accumImage.convertTo(result, CV_8U);
}

void prepareBlendWeights(const std::vector<cv::Mat>& softWeights, std::vector<cv::Mat>& weights)
{
    const int n = static_cast<int>(softWeights.size());
    weights.resize(n);
    if (n == 0)
        return;
    const cv::Size size = softWeights[0].size();
    for (int k = 0; k < n; ++k)
    {
        Z_ASSERT(softWeights[k].data && softWeights[k].type() == CV_8UC1 && softWeights[k].size() == size,
                 "prepareBlendWeights");
    }
    for (cv::Mat& w : weights)
        w.create(size, CV_32SC1);
    std::vector<const uchar*> src(n);
    std::vector<int*> dst(n);
    for (int r = 0; r < size.height; ++r)
    {
        for (int k = 0; k < n; ++k)
        {
            src[k] = softWeights[k].ptr<uchar>(r);
            dst[k] = weights[k].ptr<int>(r);
        }
        for (int c = 0; c < size.width; ++c)
        {
            float sum = 0;
            for (int k = 0; k < n; ++k)
                sum += src[k][c];
            // The sum is a whole number, so this test only catches pixels where no image has
            // weight, and avoids dividing by zero there.
            const float f = std::fabs(sum) > FLT_MIN ? 1.0f / sum : 0.0f;
            // The added 1 makes up for truncation, which could leave the weights' total below
            // 65536 and darken the result by one level. Soft weights 192 and 64 give 49153 and
            // 16385, so a value of 255 in both images sums to 16712190 and shifts back to 255.
            // Where the sum is zero each weight is 1, and two images still shift down to black.
            for (int k = 0; k < n; ++k)
                dst[k][c] = static_cast<int>(src[k][c] * f * 65536.0f + 1.0f);
        }
    }
}

void accumulate(const cv::Mat& image, const cv::Mat& weight, cv::Mat& accumImage)
{
    Z_ASSERT(image.data && image.type() == CV_8UC3 && weight.data && weight.type() == CV_32SC1 &&
                 accumImage.data && accumImage.type() == CV_32SC3,
             "accumulate");
    const cv::Size size = image.size();
    Z_ASSERT(weight.size() == size && accumImage.size() == size, "accumulate");
    for (int r = 0; r < size.height; ++r)
    {
        const uchar* s = image.ptr<uchar>(r);
        const int* w = weight.ptr<int>(r);
        int* d = accumImage.ptr<int>(r);
        for (int c = 0; c < size.width; ++c)
        {
            // With two images the sum stays near 255 x 65538, far inside 32 bits.
            d[3 * c] += w[c] * s[3 * c];
            d[3 * c + 1] += w[c] * s[3 * c + 1];
            d[3 * c + 2] += w[c] * s[3 * c + 2];
        }
    }
}

void normalize(cv::Mat& accumImage)
{
    Z_ASSERT(accumImage.data && accumImage.type() == CV_32SC3, "normalize");
    const int n = accumImage.cols * 3;
    for (int r = 0; r < accumImage.rows; ++r)
    {
        int* p = accumImage.ptr<int>(r);
        // Drops the weights' 16 fractional bits in place, rounding down.
        for (int x = 0; x < n; ++x)
            p[x] >>= 16;
    }
}

} // namespace photoblend
