#include "Seam.h"

#include "PhotoBlendTestUtil.h"
#include "gcgraph.h"

#include <opencv2/imgproc.hpp>

#include <string>

namespace
{

// Two noise images equal only in columns [corridorFrom, corridorTo); masks: columns [0, end1) and
// [start2, width).
struct CorridorPair
{
    cv::Mat image1, image2, mask1, mask2;
    int start2, end1, corridorFrom, corridorTo;
};

CorridorPair corridorPair(cv::Size size, int end1, int start2, int corridorFrom, int corridorTo)
{
    CorridorPair p;
    p.image1 = noise(size, CV_8UC3, 11);
    p.image2 = noise(size, CV_8UC3, 12);
    p.image1.colRange(corridorFrom, corridorTo).copyTo(p.image2.colRange(corridorFrom, corridorTo));
    p.mask1 = columnMask(size, 0, end1);
    p.mask2 = columnMask(size, start2, size.width);
    p.end1 = end1;
    p.start2 = start2;
    p.corridorFrom = corridorFrom;
    p.corridorTo = corridorTo;
    return p;
}

// Every overlap pixel ends in exactly one mask, the exclusive parts stay, and in every row the
// overlap goes to mask1 left of column from and to mask2 from column to on.
void expectSeamBetween(const CorridorPair& p, const cv::Mat& m1, const cv::Mat& m2, int from, int to,
                       const std::string& what)
{
    const cv::Mat overlap = p.mask1 & p.mask2;
    EXPECT_EQ(cv::countNonZero(m1 & m2), 0) << what;
    EXPECT_TRUE(identical(m1 | m2, p.mask1 | p.mask2)) << what;
    int bad = 0;
    for (int r = 0; r < m1.rows; ++r)
        for (int c = p.start2; c < p.end1; ++c)
        {
            if (c < from && !m1.at<uchar>(r, c))
                ++bad;
            if (c >= to && !m2.at<uchar>(r, c))
                ++bad;
        }
    EXPECT_EQ(bad, 0) << what << ": overlap pixels on the wrong side of [" << from << ", " << to << ")";
}

} // namespace

TEST(Seam, CutsThroughTheCorridorWhereTheImagesAgree)
{
    const CorridorPair p = corridorPair(cv::Size(256, 96), 168, 88, 124, 132);
    {
        cv::Mat m1 = p.mask1.clone(), m2 = p.mask2.clone();
        findSeam(p.image1, p.image2, m1, m2, false);
        expectSeamBetween(p, m1, m2, p.corridorFrom, p.corridorTo, "findSeam");
    }
    {
        cv::Mat m1 = p.mask1.clone(), m2 = p.mask2.clone();
        findSeamInROI(p.image1, p.image2, p.mask1 & p.mask2, m1, m2, false);
        expectSeamBetween(p, m1, m2, p.corridorFrom, p.corridorTo, "findSeamInROI");
    }
    {
        cv::Mat m1 = p.mask1.clone(), m2 = p.mask2.clone();
        findSeamScaleDown(p.image1, p.image2, m1, m2, false, 8, true);
        expectSeamBetween(p, m1, m2, p.corridorFrom, p.corridorTo, "findSeamScaleDown refined");
    }
    {
        cv::Mat m1 = p.mask1.clone(), m2 = p.mask2.clone();
        findSeamScaleDown(p.image1, p.image2, m1, m2, false, 8, false);
        expectSeamBetween(p, m1, m2, p.corridorFrom - 8, p.corridorTo + 8, "findSeamScaleDown");
    }
}

TEST(Seam, WrapJoinsTheFirstAndLastColumns)
{
    // On a 64-column cylinder: mask1 covers columns 40..63 and 0..7, mask2 56..63 and 0..23; the
    // images agree only in columns 2..5. Without wrap the overlap pieces at the two edges are
    // unrelated and each joins the mask beside it at no cost; with wrap the seam crosses the join
    // and runs through the corridor.
    const cv::Size size(64, 24);
    const cv::Mat mask1 = columnMask(size, 40, 72), mask2 = columnMask(size, 56, 88);
    cv::Mat image1 = noise(size, CV_8UC3, 21), image2 = noise(size, CV_8UC3, 22);
    image1.colRange(2, 6).copyTo(image2.colRange(2, 6));
    for (bool roi : {false, true})
    {
        const std::string what = roi ? "findSeamInROI" : "findSeam";
        for (bool wrap : {false, true})
        {
            cv::Mat m1 = mask1.clone(), m2 = mask2.clone();
            if (roi)
                findSeamInROI(image1, image2, mask1 & mask2, m1, m2, wrap);
            else
                findSeam(image1, image2, m1, m2, wrap);
            EXPECT_EQ(cv::countNonZero(m1 & m2), 0) << what;
            EXPECT_TRUE(identical(m1 | m2, mask1 | mask2)) << what;
            EXPECT_EQ(cv::countNonZero(m1.colRange(56, 64)), 8 * size.height) << what;
            if (wrap)
            {
                EXPECT_EQ(cv::countNonZero(m1.colRange(0, 2)), 2 * size.height) << what;
                EXPECT_EQ(cv::countNonZero(m2.colRange(6, 8)), 2 * size.height) << what;
            }
            else
            {
                EXPECT_EQ(cv::countNonZero(m2.colRange(0, 8)), 8 * size.height) << what;
            }
        }
    }
}

TEST(Seam, DisjointMasksComeBackUnchanged)
{
    // A gap of 19 columns, and one of 49 that leaves the refinement band of the scaled cut empty.
    const cv::Size size(128, 40);
    const cv::Mat image1 = noise(size, CV_8UC3, 31), image2 = noise(size, CV_8UC3, 32);
    for (int gapStart : {41, 31})
    {
        const cv::Mat mask1 = columnMask(size, 0, gapStart),
                      mask2 = columnMask(size, 60 + (41 - gapStart) * 2, 128);
        for (int variant = 0; variant < 4; ++variant)
        {
            cv::Mat m1 = mask1.clone(), m2 = mask2.clone();
            if (variant == 0)
                findSeam(image1, image2, m1, m2, true);
            else if (variant == 1)
                findSeamInROI(image1, image2, mask1 & mask2, m1, m2, true);
            else
                findSeamScaleDown(image1, image2, m1, m2, true, 8, variant == 3);
            EXPECT_TRUE(identical(m1, mask1)) << gapStart << " " << variant;
            EXPECT_TRUE(identical(m2, mask2)) << gapStart << " " << variant;
        }
    }
}

TEST(Seam, TwoByTwoCut)
{
    // The graph directly: 0 - 1 on top, 2 - 3 below; the source feeds 0, the sink drains 3.
    GCGraph<float> graph;
    graph.create(4, 8);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(graph.addVtx(), i);
    graph.addTermWeights(0, 5, 0);
    graph.addTermWeights(3, 0, 5);
    graph.addEdges(0, 1, 1, 1);
    graph.addEdges(0, 2, 3, 3);
    graph.addEdges(1, 3, 4, 4);
    graph.addEdges(2, 3, 1, 1);
    EXPECT_FLOAT_EQ(graph.maxFlow(), 2.0f);
    EXPECT_TRUE(graph.inSourceSegment(0));
    EXPECT_FALSE(graph.inSourceSegment(1));
    EXPECT_TRUE(graph.inSourceSegment(2));
    EXPECT_FALSE(graph.inSourceSegment(3));

    // The same shape through findSeam: (0,0) panorama only, (1,1) photo only, the other two
    // shared. Capacities 1 (top), 6 (left), 10 (right), 15 (bottom): both shared pixels go to the
    // photo, cutting 1 + 6.
    cv::Mat diff = (cv::Mat_<float>(2, 2) << 0, 0, 5, 9);
    cv::Mat m1 = (cv::Mat_<uchar>(2, 2) << 255, 255, 255, 0);
    cv::Mat m2 = (cv::Mat_<uchar>(2, 2) << 0, 255, 255, 255);
    findSeam(diff, m1, m2, 100, 0, false);
    EXPECT_TRUE(identical(m1, (cv::Mat_<uchar>(2, 2) << 255, 0, 0, 0)));
    EXPECT_TRUE(identical(m2, (cv::Mat_<uchar>(2, 2) << 0, 255, 255, 255)));
    // With the panorama's pixel costlier than the photo's, cutting next to the photo's pixel is
    // cheaper: both shared pixels go to the panorama (capacities 31, 36, 10, 15).
    diff.at<float>(0, 0) = 30;
    m1 = (cv::Mat_<uchar>(2, 2) << 255, 255, 255, 0);
    m2 = (cv::Mat_<uchar>(2, 2) << 0, 255, 255, 255);
    findSeam(diff, m1, m2, 100, 0, false);
    EXPECT_TRUE(identical(m1, (cv::Mat_<uchar>(2, 2) << 255, 255, 255, 0)));
    EXPECT_TRUE(identical(m2, (cv::Mat_<uchar>(2, 2) << 0, 0, 0, 255)));
}

TEST(Seam, GraphChecks)
{
    GCGraph<float> graph;
    graph.create(2, 2);
    graph.addVtx();
    graph.addVtx();
    expectCvErrorText([&] { graph.addEdges(0, 0, 1, 1); }, cv::Error::StsAssert, "addEdges", "i != j");
    expectCvErrorText([&] { graph.addEdges(0, 2, 1, 1); }, cv::Error::StsAssert, "addEdges",
                      "j>=0 && j<(int)vtcs.size()");
    expectCvErrorText([&] { graph.addEdges(-1, 1, 1, 1); }, cv::Error::StsAssert, "addEdges",
                      "i>=0 && i<(int)vtcs.size()");
    expectCvErrorText([&] { graph.addEdges(0, 1, -1, 1); }, cv::Error::StsAssert, "addEdges",
                      "w>=0 && revw>=0");
    expectCvErrorText([&] { graph.addTermWeights(2, 1, 1); }, cv::Error::StsAssert, "addTermWeights",
                      "i>=0 && i<(int)vtcs.size()");
    expectCvErrorText([&] { graph.inSourceSegment(5); }, cv::Error::StsAssert, "inSourceSegment",
                      "i>=0 && i<(int)vtcs.size()");

    // A one-column frame with wrap joins no pixel to itself; a 1 x 1 frame has no edge at all.
    cv::Mat diff(5, 1, CV_32FC1, cv::Scalar(2)), m1(5, 1, CV_8UC1, cv::Scalar(255)), m2 = m1.clone();
    m1.at<uchar>(4) = 0;
    m2.at<uchar>(0) = 0;
    cv::Mat w1 = m1.clone(), w2 = m2.clone();
    findSeam(diff, m1, m2, 10000, 1000, false);
    findSeam(diff, w1, w2, 10000, 1000, true);
    EXPECT_TRUE(identical(m1, w1));
    EXPECT_TRUE(identical(m2, w2));
    EXPECT_EQ(cv::countNonZero(m1 & m2), 0);
    cv::Mat one(1, 1, CV_32FC1, cv::Scalar(0)), both1(1, 1, CV_8UC1, cv::Scalar(255)), both2 = both1.clone();
    findSeam(one, both1, both2, 10000, 1000, true);
    EXPECT_EQ(both1.at<uchar>(0), 255); // a vertex in no search tree counts as the source side
    EXPECT_EQ(both2.at<uchar>(0), 0);
}

TEST(Seam, ScalingHelpersAndIndex)
{
    cv::Mat src(10, 10, CV_8UC1, cv::Scalar(255)), aug, shrunk;
    src.at<uchar>(9, 0) = 0; // the last row of blocks is 2 pixels high
    src.at<uchar>(0, 5) = 0;
    src(cv::Rect(8, 0, 2, 4)).setTo(0); // a whole edge block (rows 0-3, columns 8-9)
    downMaskAugment(src, aug, 4);
    downMaskShrink(src, shrunk, 4);
    EXPECT_TRUE(identical(aug, (cv::Mat_<uchar>(3, 3) << 255, 255, 0, 255, 255, 255, 255, 255, 255)));
    EXPECT_TRUE(identical(shrunk, (cv::Mat_<uchar>(3, 3) << 255, 0, 0, 255, 255, 255, 0, 255, 255)));

    cv::Mat up;
    upMask(shrunk, up, 4, cv::Size(10, 10));
    EXPECT_EQ(up.size(), cv::Size(10, 10));
    EXPECT_EQ(up.at<uchar>(3, 4), 0);
    EXPECT_EQ(up.at<uchar>(9, 3), 0);
    EXPECT_EQ(up.at<uchar>(9, 9), 255);
    // A size beyond what the blocks cover is refused instead of read out of range.
    expectCvErrorText([&] { upMask(shrunk, up, 4, cv::Size(13, 10)); }, cv::Error::StsAssert, "upMask", "");

    // downDiff with scale 8: a 9 x 9 box, sampled at every eighth pixel from (0, 0).
    cv::Mat diff = noise(cv::Size(35, 20), CV_32FC1, 41, 0, 100), small, box;
    downDiff(diff, small, 8);
    ASSERT_EQ(small.size(), cv::Size(5, 3));
    cv::blur(diff, box, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_FLOAT_EQ(small.at<float>(r, c), box.at<float>(8 * r, 8 * c));

    cv::Mat index;
    EXPECT_EQ(labelIndex(cv::Mat(6, 7, CV_8UC1, cv::Scalar(0)), index), 0);
    EXPECT_EQ(cv::countNonZero(index != -1), 0);
    EXPECT_EQ(labelIndex((cv::Mat_<uchar>(2, 3) << 0, 9, 0, 255, 0, 1), index), 3);
    EXPECT_TRUE(identical(index, (cv::Mat_<int>(2, 3) << -1, 0, -1, 1, -1, 2)));
    // An empty index cuts nothing.
    cv::Mat m1(2, 3, CV_8UC1, cv::Scalar(255)), m2 = m1.clone();
    findSeamInIndexedROI(cv::Mat(2, 3, CV_32FC1, cv::Scalar(0)), m1, m2,
                         cv::Mat(2, 3, CV_32SC1, cv::Scalar(-1)), 0, 10000, 1000, false);
    EXPECT_EQ(cv::countNonZero(m1 & m2), 6);

    expectCvErrorText(
        [&] { downMaskAugment(src, aug, 10); }, cv::Error::StsAssert, "downMaskAugment",
        "src.data && src.type() == CV_8UC1 && scale > 1 && src.rows > scale && src.cols > scale");
    expectCvErrorText(
        [&] { downMaskShrink(src, aug, 1); }, cv::Error::StsAssert, "downMaskShrink",
        "src.data && src.type() == CV_8UC1 && scale > 1 && src.rows > scale && src.cols > scale");
    expectCvErrorText([&] { upMask(src, up, 1, cv::Size(4, 4)); }, cv::Error::StsAssert, "upMask",
                      "src.data && src.type() == CV_8UC1 && scale > 1");
    expectCvErrorText([&] { downDiff(src, small, 8); }, cv::Error::StsAssert, "downDiff",
                      "src.data && src.type() == CV_32FC1");
    expectCvErrorText([&] { downDiff(diff, small, 0); }, cv::Error::StsAssert, "downDiff", "scale > 0");
    expectCvErrorText([&] { labelIndex(diff, index); }, cv::Error::StsAssert, "labelIndex",
                      "mask.data && mask.type() == CV_8UC1");
}

TEST(Seam, ArgumentChecks)
{
    const cv::Size size(16, 16);
    const cv::Mat img = noise(size, CV_8UC3, 51), small = noise(cv::Size(8, 8), CV_8UC3, 52);
    cv::Mat m1 = columnMask(size, 0, 10), m2 = columnMask(size, 6, 16), diff;
    const cv::Mat m1Before = m1.clone();
    expectCvErrorText([&] { calcRGBColorDiff(img, small, diff); }, cv::Error::StsAssert, "calcRGBColorDiff",
                      "img1.data && img1.type() == CV_8UC3 && img2.data && img2.type() == CV_8UC3 && "
                      "img1.size() == img2.size()");
    expectCvErrorText(
        [&] { findSeam(cv::Mat(size, CV_8UC1), m1, m2, 1, 1, false); }, cv::Error::StsAssert, "findSeam",
        "diff.data && diff.type() == CV_32FC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && "
        "mask2.type() == CV_8UC1 && diff.size() == mask1.size() && diff.size() == mask2.size()");
    expectCvErrorText([&] { findSeam(img, small, m1, m2, false); }, cv::Error::StsAssert, "findSeam",
                      "image2.size() == size && mask1.size() == size && mask2.size() == size");
    expectCvErrorText(
        [&] { findSeamInROI(img, img, cv::Mat(), m1, m2, false); }, cv::Error::StsAssert, "findSeamInROI",
        "image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && "
        "roi.data && roi.type() == CV_8UC1 && mask1.data && mask1.type() == CV_8UC1 && mask2.data && "
        "mask2.type() == CV_8UC1");
    expectCvErrorText(
        [&] { findSeamInROI(img, img, cv::Mat(8, 8, CV_8UC1), m1, m2, false); }, cv::Error::StsAssert,
        "findSeamInROI",
        "image2.size() == size && roi.size() == size && mask1.size() == size && mask2.size() == size");
    expectCvErrorText(
        [&] { findSeamScaleDown(img, img, m1, m2, false, 1, true); }, cv::Error::StsAssert,
        "findSeamScaleDown",
        "image1.data && image1.type() == CV_8UC3 && image2.data && image2.type() == CV_8UC3 && "
        "mask1.data && mask1.type() == CV_8UC1 && mask2.data && mask2.type() == CV_8UC1 && scale > 1");
    expectCvErrorText([&] { findSeamScaleDown(img, small, m1, m2, false, 4, true); }, cv::Error::StsAssert,
                      "findSeamScaleDown",
                      "image2.size() == size && mask1.size() == size && mask2.size() == size");
    // A frame not larger than the scale: the block helper's check, before anything changes.
    expectCvErrorText([&] { findSeamScaleDown(img, img, m1, m2, false, 16, true); }, cv::Error::StsAssert,
                      "downMaskAugment", "");
    expectCvErrorText(
        [&] {
            findSeamInIndexedROI(cv::Mat(size, CV_32FC1), m1, m2, cv::Mat(size, CV_32FC1), 3, 1, 1, false);
        },
        cv::Error::StsAssert, "findSeamInIndexedROI", "");
    EXPECT_TRUE(identical(m1, m1Before));
}
