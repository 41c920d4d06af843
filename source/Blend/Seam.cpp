/*
 * Splits the overlap of two masks along a cheap path through the colour difference of their
 * images, by a minimum graph cut. The finders all end in cutGraph, which builds the graph, runs
 * maxFlow and clears the losing mask in place; they differ in which pixels become vertices and how
 * the difference is prepared. findSeamScaleDown cuts a block-sized version first, then settles the
 * remaining pixels at full resolution, through separateMask or a second cut in a band.
 */
#include "Seam.h"

#include "Mask.h"
#include "ZAssert.h"
#include "gcgraph.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace
{

// Colour differences reach at most about 441.7, so one edge costs up to 2 x 441.7 + 1 + 1000,
// about 1884, and a pixel's four edges about 7537. A terminal link of 10000 outweighs them, so the
// cut does not pull a one-mask pixel to the other side. Raising kOutsidePenalty eats into this
// margin.
const float kTerminalWeight = 10000.0f;
const float kOutsidePenalty = 1000.0f;

// Builds the graph over the pixels that vertexOf(row, col) numbers 0 .. count - 1 (a negative
// number leaves the pixel out), cuts it and clears each cut pixel from the mask of the other side.
template <typename VertexOf>
void cutGraph(const cv::Mat& diff, cv::Mat& mask1, cv::Mat& mask2, int count, size_t edgeCount,
              const VertexOf& vertexOf, float terminalWeight, float outsidePenalty, bool horizontalWrap)
{
    if (count <= 0)
        return;
    const int rows = diff.rows, cols = diff.cols;
    GCGraph<float> graph;
    graph.create(count, static_cast<unsigned>(edgeCount));
    // The numbers from vertexOf serve directly as vertex ids, so none may reach count.
    for (int k = 0; k < count; ++k)
        graph.addVtx();
    for (int r = 0; r < rows; ++r)
    {
        const uchar* m1 = mask1.ptr<uchar>(r);
        const uchar* m2 = mask2.ptr<uchar>(r);
        for (int c = 0; c < cols; ++c)
        {
            const int v = vertexOf(r, c);
            // A pixel in both masks gets equal weights, which favour neither side; one in neither
            // mask gets none and follows its neighbours.
            if (v >= 0)
                graph.addTermWeights(v, m1[c] ? terminalWeight : 0.0f, m2[c] ? terminalWeight : 0.0f);
        }
    }
    auto inBoth = [&](int r, int c) { return mask1.at<uchar>(r, c) && mask2.at<uchar>(r, c); };
    // The 1 keeps every edge positive, so where the images agree exactly the shorter seam still
    // wins. Differences 3 and 4 give 8 inside the overlap and 1008 when either pixel lies outside
    // it. The masks are read here, so they must stay unchanged until all edges are in.
    auto capacity = [&](int r0, int c0, int r1, int c1) {
        float w = diff.at<float>(r0, c0) + diff.at<float>(r1, c1) + 1.0f;
        if (!(inBoth(r0, c0) && inBoth(r1, c1)))
            w += outsidePenalty;
        return w;
    };
    bool anyEdge = false;
    for (int r = 0; r < rows; ++r)
    {
        for (int c = 0; c < cols; ++c)
        {
            const int v = vertexOf(r, c);
            if (v < 0)
                continue;
            // A one-column frame with wrap would join a pixel to itself: no edge.
            const int right = c + 1 < cols ? c + 1 : (horizontalWrap ? 0 : -1);
            if (right >= 0 && right != c)
            {
                const int q = vertexOf(r, right);
                if (q >= 0)
                {
                    const float w = capacity(r, c, r, right);
                    graph.addEdges(v, q, w, w);
                    anyEdge = true;
                }
            }
            if (r + 1 < rows)
            {
                const int q = vertexOf(r + 1, c);
                if (q >= 0)
                {
                    const float w = capacity(r, c, r + 1, c);
                    graph.addEdges(v, q, w, w);
                    anyEdge = true;
                }
            }
        }
    }
    // Without edges no vertex joins a search tree: all stay on the source side.
    if (anyEdge)
        graph.maxFlow();
    for (int r = 0; r < rows; ++r)
    {
        uchar* m1 = mask1.ptr<uchar>(r);
        uchar* m2 = mask2.ptr<uchar>(r);
        for (int c = 0; c < cols; ++c)
        {
            const int v = vertexOf(r, c);
            if (v < 0)
                continue;
            // A mask is cleared only where the other one holds the pixel, so no covered pixel is
            // lost from both, even if it lands on the side of the mask that lacks it. Pixels
            // without a vertex keep what they had.
            if (graph.inSourceSegment(v))
            {
                if (m1[c])
                    m2[c] = 0;
            }
            else if (m2[c])
            {
                m1[c] = 0;
            }
        }
    }
}

void smoothDiff(cv::Mat& diff)
{
    // The 3 x 3 mean turns a lone difference of 90 into 10 on nine pixels, so a single noisy pixel
    // steers the seam less.
    cv::blur(diff, diff, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
}

void dilateOnce(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel)
{
    cv::dilate(src, dst, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
}

template <bool All> void downMask(const cv::Mat& src, cv::Mat& dst, int scale)
{
    // With All, blocks start at 255 and one zero pixel clears them; otherwise they start at 0 and
    // one set pixel fills them. Rounding up keeps the edge: 5 columns at scale 2 give 3 blocks,
    // the last judged by its single column.
    dst.create((src.rows + scale - 1) / scale, (src.cols + scale - 1) / scale, CV_8UC1);
    dst.setTo(All ? 255 : 0);
    for (int r = 0; r < src.rows; ++r)
    {
        const uchar* s = src.ptr<uchar>(r);
        uchar* d = dst.ptr<uchar>(r / scale);
        for (int c = 0; c < src.cols; ++c)
        {
            if (All && !s[c])
                d[c / scale] = 0;
            else if (!All && s[c])
                d[c / scale] = 255;
        }
    }
}

} // namespace

void calcRGBColorDiff(const cv::Mat& img1, const cv::Mat& img2, cv::Mat& diff)
{
    Z_ASSERT(img1.data && img1.type() == CV_8UC3 && img2.data && img2.type() == CV_8UC3 &&
                 img1.size() == img2.size(),
             "calcRGBColorDiff");
    diff.create(img1.size(), CV_32FC1);
    for (int r = 0; r < img1.rows; ++r)
    {
        const uchar* a = img1.ptr<uchar>(r);
        const uchar* b = img2.ptr<uchar>(r);
        float* d = diff.ptr<float>(r);
        for (int c = 0; c < img1.cols; ++c)
        {
            int sum = 0;
            for (int k = 0; k < 3; ++k)
            {
                const int e = int(a[3 * c + k]) - int(b[3 * c + k]);
                sum += e * e;
            }
            d[c] = std::sqrt(float(sum));
        }
    }
}

void downMaskAugment(const cv::Mat& src, cv::Mat& dst, int scale)
{
    Z_ASSERT(src.data && src.type() == CV_8UC1 && scale > 1 && src.rows > scale && src.cols > scale,
             "downMaskAugment");
    downMask<false>(src, dst, scale);
}

void downMaskShrink(const cv::Mat& src, cv::Mat& dst, int scale)
{
    Z_ASSERT(src.data && src.type() == CV_8UC1 && scale > 1 && src.rows > scale && src.cols > scale,
             "downMaskShrink");
    downMask<true>(src, dst, scale);
}

void upMask(const cv::Mat& src, cv::Mat& dst, int scale, cv::Size size)
{
    Z_ASSERT(src.data && src.type() == CV_8UC1 && scale > 1, "upMask");
    // Every destination pixel must have its source pixel.
    Z_ASSERT(size.width >= 0 && size.height >= 0 && (size.width + scale - 1) / scale <= src.cols &&
                 (size.height + scale - 1) / scale <= src.rows,
             "upMask");
    dst.create(size, CV_8UC1);
    for (int r = 0; r < size.height; ++r)
    {
        const uchar* s = src.ptr<uchar>(r / scale);
        uchar* d = dst.ptr<uchar>(r);
        for (int c = 0; c < size.width; ++c)
            d[c] = s[c / scale];
    }
}

void downDiff(const cv::Mat& src, cv::Mat& dst, int scale)
{
    Z_ASSERT(src.data && src.type() == CV_32FC1, "downDiff");
    Z_ASSERT(scale > 0, "downDiff");
    // An odd window has a centre pixel, so the mean is not shifted by half a pixel: scale 4 uses 5
    // x 5.
    const int k = scale % 2 ? scale : scale + 1;
    cv::Mat smoothed;
    cv::blur(src, smoothed, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    dst.create((src.rows + scale - 1) / scale, (src.cols + scale - 1) / scale, CV_32FC1);
    for (int r = 0; r < dst.rows; ++r)
    {
        // Sampling stays inside the source although the size is rounded up: 10 rows at scale 4
        // give 3 rows, taken from 0, 4 and 8.
        const float* s = smoothed.ptr<float>(r * scale);
        float* d = dst.ptr<float>(r);
        for (int c = 0; c < dst.cols; ++c)
            d[c] = s[c * scale];
    }
}

int labelIndex(const cv::Mat& mask, cv::Mat& index)
{
    Z_ASSERT(mask.data && mask.type() == CV_8UC1, "labelIndex");
    index.create(mask.size(), CV_32SC1);
    // The running count is also the next vertex number, so the numbering has no gaps.
    int count = 0;
    for (int r = 0; r < mask.rows; ++r)
    {
        const uchar* m = mask.ptr<uchar>(r);
        int* d = index.ptr<int>(r);
        for (int c = 0; c < mask.cols; ++c)
            d[c] = m[c] ? count++ : -1;
    }
    return count;
}

void findSeam(const cv::Mat& diff, cv::Mat& mask1, cv::Mat& mask2, float terminalWeight, float outsidePenalty,
              bool horizontalWrap)
{
    Z_ASSERT(diff.data && diff.type() == CV_32FC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data &&
                 mask2.type() == CV_8UC1 && diff.size() == mask1.size() && diff.size() == mask2.size(),
             "findSeam");
    const int rows = diff.rows, cols = diff.cols;
    // Vertical plus horizontal neighbour pairs, doubled below because each pair is joined in both
    // directions. A frame of 3 rows and 4 columns has 8 + 9 = 17 pairs, or 8 + 12 = 20 with wrap.
    const size_t pairs = size_t(rows - 1) * cols + size_t(rows) * (horizontalWrap ? cols : cols - 1);
    cutGraph(
        diff, mask1, mask2, rows * cols, 2 * pairs, [cols](int r, int c) { return r * cols + c; },
        terminalWeight, outsidePenalty, horizontalWrap);
}

void findSeam(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& mask1, cv::Mat& mask2,
              bool horizontalWrap)
{
    Z_ASSERT(image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 &&
                 mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1,
             "findSeam");
    const cv::Size size = image1.size();
    Z_ASSERT(image2.size() == size && mask1.size() == size && mask2.size() == size, "findSeam");
    cv::Mat diff;
    calcRGBColorDiff(image1, image2, diff);
    smoothDiff(diff);
    findSeam(diff, mask1, mask2, kTerminalWeight, kOutsidePenalty, horizontalWrap);
}

void findSeamInIndexedROI(const cv::Mat& diff, cv::Mat& mask1, cv::Mat& mask2, const cv::Mat& index,
                          int count, float terminalWeight, float outsidePenalty, bool horizontalWrap)
{
    Z_ASSERT(diff.data && diff.type() == CV_32FC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data &&
                 mask2.type() == CV_8UC1 && index.data && index.type() == CV_32SC1 &&
                 diff.size() == mask1.size() && diff.size() == mask2.size() && diff.size() == index.size(),
             "findSeamInIndexedROI");
    // A vertex starts at most two pairs, right and lower, of two edges each, hence 4 per vertex.
    // The max keeps a negative count from turning into a huge unsigned size; cutGraph then returns
    // at once.
    cutGraph(
        diff, mask1, mask2, count, 4 * size_t(std::max(count, 0)),
        [&index](int r, int c) { return index.at<int>(r, c); }, terminalWeight, outsidePenalty,
        horizontalWrap);
}

void findSeamInROI(const cv::Mat& image1, const cv::Mat& image2, const cv::Mat& roi, cv::Mat& mask1,
                   cv::Mat& mask2, bool horizontalWrap)
{
    Z_ASSERT(image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && roi.data &&
                 roi.type() == CV_8UC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data &&
                 mask2.type() == CV_8UC1,
             "findSeamInROI");
    const cv::Size size = image1.size();
    Z_ASSERT(image2.size() == size && roi.size() == size && mask1.size() == size && mask2.size() == size,
             "findSeamInROI");
    cv::Mat near, index, diff;
    // When roi is the overlap, its pixels lean to neither terminal; the widened region takes in
    // one-mask pixels around it, which anchor the two sides of the cut.
    dilateOnce(roi, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(8, 8)));
    const int count = labelIndex(near, index);
    calcRGBColorDiff(image1, image2, diff);
    smoothDiff(diff);
    findSeamInIndexedROI(diff, mask1, mask2, index, count, kTerminalWeight, kOutsidePenalty, horizontalWrap);
}

void findSeamScaleDown(const cv::Mat& image1, const cv::Mat& image2, cv::Mat& mask1, cv::Mat& mask2,
                       bool horizontalWrap, int scale, bool refine)
{
    Z_ASSERT(image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 &&
                 mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1 && scale > 1,
             "findSeamScaleDown");
    const cv::Size size = image1.size();
    Z_ASSERT(image2.size() == size && mask1.size() == size && mask2.size() == size, "findSeamScaleDown");

    cv::Mat diff, smallDiff;
    calcRGBColorDiff(image1, image2, diff);
    // downDiff filters into a matrix of its own, so smoothDiff is not needed here and diff stays
    // at full resolution for the refining cut.
    downDiff(diff, smallDiff, scale);
    cv::Mat side1, side2, shrunk1, shrunk2, partial1, partial2;
    downMaskAugment(mask1, side1, scale);
    downMaskShrink(mask1, shrunk1, scale);
    downMaskAugment(mask2, side2, scale);
    downMaskShrink(mask2, shrunk2, scale);
    // Blocks a mask covers only in part.
    cv::subtract(side1, shrunk1, partial1);
    cv::subtract(side2, shrunk2, partial2);

    // This overwrites side1 and side2, so the partial masks have to be taken before it.
    findSeam(smallDiff, side1, side2, kTerminalWeight, kOutsidePenalty, horizontalWrap);
    // A block cut away from a side stays with it where the other mask covers the block only in
    // part: the full-resolution pixels decide there.
    cv::bitwise_or(side1, partial2, side1);
    cv::bitwise_or(side2, partial1, side2);
    cv::Mat full1, full2;
    // The blocks may reach past what a mask really covers; both paths below combine them with the
    // full-resolution masks, which removes the excess.
    upMask(side1, full1, scale, mask1.size());
    upMask(side2, full2, scale, mask2.size());

    if (!refine)
    {
        cv::bitwise_and(mask1, full1, mask1);
        cv::bitwise_and(mask2, full2, mask2);
        cv::Mat both;
        // Taken after both masks were trimmed, so it holds just the pixels the block cut left to
        // both.
        cv::bitwise_and(mask1, mask2, both);
        separateMask(mask1, mask2, both);
        return;
    }

    cv::bitwise_and(full1, mask1, full1);
    cv::bitwise_and(full2, mask2, full2);
    // The kernel reaches 2 x scale pixels each way: at scale 4 it is 17 x 17 and reaches 8. The
    // dilated sides thus overlap by about 8 on each side of the seam, and dilating the band once
    // more widens that to about 16, bringing in one-mask pixels that can anchor the cut.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(4 * scale + 1, 4 * scale + 1));
    dilateOnce(full1, full1, kernel);
    dilateOnce(full2, full2, kernel);
    cv::bitwise_and(mask1, full1, mask1);
    cv::bitwise_and(mask2, full2, mask2);
    cv::Mat band;
    cv::bitwise_and(full1, full2, band);
    dilateOnce(band, band, kernel);
    const cv::Rect bounds = getNonZeroBoundingRect(band);
    // Every pixel both masks still hold lies in the band: an empty band leaves nothing to cut.
    if (bounds.area() == 0)
        return;
    cv::Mat index;
    const int count = labelIndex(band(bounds), index);
    // These are headers onto the same pixels, so the cut writes straight into mask1 and mask2.
    // diff is cropped by the same bounds because index is numbered in that rectangle's
    // coordinates.
    cv::Mat part1 = mask1(bounds), part2 = mask2(bounds);
    findSeamInIndexedROI(diff(bounds), part1, part2, index, count, kTerminalWeight, kOutsidePenalty,
                         horizontalWrap);
}
