/*
 * Fills the tile by going backwards: for each panorama pixel the projection gives a position in
 * the photo, and the pixel is sampled there only if that position lies inside the picture and, for
 * a fisheye, inside the lens circle. Tile and mask are cleared before the projection is set up, so
 * pixels that are skipped stay zero in both. Rows are shared out among threads. The threads only
 * read the photo, the transform and the circle, and each writes just the rows of its own range, so
 * no lock is needed.
 */
#include "PhotoWarp.h"

#include "ReprojectTransform.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdint>

namespace
{

// Cubic convolution weights with a = -1 at offsets -1, 0, 1, 2 from the sample's base index.
inline void cubicWeights(double s, double (&w)[4])
{
    // The four weights add up to 1 for any s, so flat areas keep their value. At s = 0 they are 0,
    // 1, 0, 0; at s = 0.5 they are -0.125, 0.625, 0.625, -0.125.
    const double s2 = s * s;
    const double s3 = s2 * s;
    w[0] = -s3 + 2 * s2 - s;
    w[1] = s3 - 2 * s2 + 1;
    w[2] = -s3 + s2 + s;
    w[3] = s3 - s2;
}

inline int clampIndex(int i, int size)
{
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

} // namespace

void sampleBicubic(int srcWidth, int srcHeight, size_t srcStep, const unsigned char* srcData, double x, double y,
                   unsigned char* out)
{
    // The cast cuts towards zero, which is the floor only for positions that are not negative; the
    // warp passes no others.
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    int cols[4];
    int rows[4];
    for (int k = 0; k < 4; ++k)
    {
        // At the border the edge pixel is repeated: x = 0.3 reads columns 0, 0, 1, 2.
        cols[k] = clampIndex(ix - 1 + k, srcWidth);
        rows[k] = clampIndex(iy - 1 + k, srcHeight);
    }
    double wx[4];
    double wy[4];
    cubicWeights(x - cols[1], wx);
    cubicWeights(y - rows[1], wy);
    for (int c = 0; c < 3; ++c)
    {
        double value = 0;
        for (int r = 0; r < 4; ++r)
        {
            const unsigned char* row = srcData + static_cast<size_t>(rows[r]) * srcStep;
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += row[cols[k] * 3 + c] * wx[k];
            value += sum * wy[r];
        }
        // The negative outer weights can push the sum below 0 or above 255 beside a sharp edge.
        out[c] = cv::saturate_cast<unsigned char>(value);
    }
}

bool photoCircle(const PhotoParam& param, double& centreX, double& centreY, double& squaredRadius)
{
    if (param.imageType != 2 && param.imageType != 3)
        return false;
    if (param.circleR > 0)
    {
        centreX = param.circleX;
        centreY = param.circleY;
        // Multiplied in 64 bits, since a radius above 46340 would overflow a 32-bit square.
        squaredRadius = static_cast<double>(static_cast<int64_t>(param.circleR) * param.circleR);
    }
    else
    {
        centreX = param.cropWidth / 2 + param.cropX;
        centreY = param.cropHeight / 2 + param.cropY;
        const int64_t side = std::max(param.cropWidth, param.cropHeight);
        // A quarter of the squared side keeps the half of an odd side: 5 gives 6.25, which is 2.5
        // squared.
        squaredRadius = static_cast<double>(side * side) * 0.25;
    }
    return true;
}

void warpImageBicubic(const cv::Mat& src, cv::Mat& tile, cv::Mat& mask, const PhotoParam& param, int panoWidth,
                      int panoHeight)
{
    CV_Assert(src.type() == CV_8UC3 && panoWidth >= 0 && panoHeight >= 0);
    const cv::Size size(panoWidth, panoHeight);
    if (tile.dims != 2 || tile.size() != size || tile.type() != CV_8UC3 || !tile.data)
        tile.create(size, CV_8UC3);
    if (mask.dims != 2 || mask.size() != size || mask.type() != CV_8UC1 || !mask.data)
        mask.create(size, CV_8UC1);
    tile.setTo(cv::Scalar::all(0));
    mask.setTo(cv::Scalar::all(0));

    ReprojectTransform transform;
    if (src.empty() || !getReprojectTransform(transform, param, panoWidth, panoHeight, src.cols, src.rows))
        return;

    double centreX = 0;
    double centreY = 0;
    double squaredRadius = 0;
    const bool circle = photoCircle(param, centreX, centreY, squaredRadius);
    const int srcWidth = src.cols;
    const int srcHeight = src.rows;

    cv::parallel_for_(cv::Range(0, panoHeight), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y)
        {
            unsigned char* tileRow = tile.ptr<unsigned char>(y);
            unsigned char* maskRow = mask.ptr<unsigned char>(y);
            for (int x = 0; x < panoWidth; ++x)
            {
                double sx = 0;
                double sy = 0;
                dstToSrcPoint(transform, sx, sy, x, y);
                // Written as a negated test so that a NaN position is skipped too.
                if (!(sx >= 0 && sx < srcWidth && sy >= 0 && sy < srcHeight))
                    continue;
                if (circle)
                {
                    const double dx = sx - centreX;
                    const double dy = sy - centreY;
                    if (!(dx * dx + dy * dy < squaredRadius))
                        continue;
                }
                sampleBicubic(srcWidth, srcHeight, src.step, src.data, sx, sy, tileRow + 3 * x);
                maskRow[x] = 255;
            }
        }
    });
}
