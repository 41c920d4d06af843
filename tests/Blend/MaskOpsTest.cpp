/*
 * Checks the mask operations that find a bounding rectangle and divide pixels between two
 * overlapping masks. splitRegion shares out the whole frame, overlap included; fillExclusiveRegion
 * does so outside an overlap that has already been divided; separateMask edits the two masks in
 * place so that they no longer meet inside the given intersection. Ownership goes by depth inside
 * the masks or distance to them, and the tests pin down who wins a tie. Since splitRegion
 * overwrites its overlap argument and separateMask its masks, the tests work on copies or compute
 * the overlap afresh.
 */
#include "Mask.h"

#include "PhotoBlendTestUtil.h"

#include <opencv2/imgproc.hpp>

namespace
{

// Shared by splitRegion and separateMask, which put the same condition on their three masks.
// fillExclusiveRegion has texts of its own, because its fill masks are inputs too and must already
// be allocated.
const char* const kPairCheck =
    "mask1.data && mask2.data && intersect.data && mask1.type() == CV_8UC1 && mask2.type() == CV_8UC1 && "
    "intersect.type() == CV_8UC1 && mask1.size() == mask2.size() && mask1.size() == intersect.size()";

// Two filled discs in one mask. The small second disc makes an island, so the regions to divide
// are not simply two halves.
cv::Mat blobs(cv::Size size, cv::Point a, int ra, cv::Point b, int rb)
{
    cv::Mat m(size, CV_8UC1, cv::Scalar(0));
    cv::circle(m, a, ra, cv::Scalar(255), cv::FILLED);
    cv::circle(m, b, rb, cv::Scalar(255), cv::FILLED);
    return m;
}

} // namespace

TEST(MaskOps, BoundingRectangles)
{
    const cv::Size size(37, 23);
    cv::Mat empty(size, CV_8UC1, cv::Scalar(0));
    EXPECT_EQ(getNonZeroBoundingRect(empty), cv::Rect());
    cv::Mat one = empty.clone();
    // The last row and last column, with the value 1: the scan must reach the very end and count
    // any nonzero value, not just 255. at takes row then column, the rectangle x then y.
    one.at<uchar>(22, 36) = 1;
    EXPECT_EQ(getNonZeroBoundingRect(one), cv::Rect(36, 22, 1, 1));
    one.at<uchar>(22, 36) = 0;
    one.at<uchar>(5, 0) = 255;
    EXPECT_EQ(getNonZeroBoundingRect(one), cv::Rect(0, 5, 1, 1));
    EXPECT_EQ(getNonZeroBoundingRect(cv::Mat(size, CV_8UC1, cv::Scalar(255))), cv::Rect(0, 0, 37, 23));
    // A view: the rectangle is in the view's coordinates.
    cv::Mat big(60, 60, CV_8UC1, cv::Scalar(0));
    cv::rectangle(big, cv::Rect(20, 30, 7, 4), cv::Scalar(255), cv::FILLED);
    big.at<uchar>(59, 59) = 255;
    // The view spans 10 to 49 both ways, so the block at (20, 30) appears at (10, 20) and the
    // pixel at (59, 59) stays out. In the whole image that pixel stretches the rectangle to 60 -
    // 20 = 40 by 60 - 30 = 30.
    EXPECT_EQ(getNonZeroBoundingRect(big(cv::Rect(10, 10, 40, 40))), cv::Rect(10, 20, 7, 4));
    EXPECT_EQ(getNonZeroBoundingRect(big), cv::Rect(20, 30, 40, 30));
    expectCvErrorText([] { getNonZeroBoundingRect(cv::Mat(4, 4, CV_8UC3)); }, cv::Error::StsAssert,
                      "getNonZeroBoundingRect", "mask.data && mask.type() == CV_8UC1");
}

TEST(MaskOps, SplitRegionDividesEveryPixelOnce)
{
    const cv::Size size(120, 80);
    const cv::Mat m1 = blobs(size, {35, 40}, 30, {90, 10}, 8);
    const cv::Mat m2 = blobs(size, {70, 45}, 28, {15, 75}, 6);
    cv::Mat overlap = m1 & m2;
    // Without a sizeable overlap the checks on how it is shared would say nothing.
    ASSERT_GT(cv::countNonZero(overlap), 100);
    // splitRegion changes overlap, so the original is needed for the comparisons below.
    const cv::Mat overlapBefore = overlap.clone();
    cv::Mat fill1, fill2;
    splitRegion(m1, m2, overlap, fill1, fill2);
    // Together these two make a partition: no pixel belongs to both sides, and none is left over,
    // not even one outside both masks.
    EXPECT_EQ(cv::countNonZero(fill1 & fill2), 0);
    EXPECT_EQ(cv::countNonZero(fill1 | fill2), size.area());
    // Each mask keeps its own pixels; overlap pixels split; the working overlap ends as fill2's share.
    EXPECT_EQ(cv::countNonZero(m1 & ~m2 & ~fill1), 0);
    EXPECT_EQ(cv::countNonZero(m2 & ~m1 & ~fill2), 0);
    EXPECT_GT(cv::countNonZero(overlapBefore & fill1), 0);
    EXPECT_GT(cv::countNonZero(overlapBefore & fill2), 0);
    EXPECT_TRUE(identical(overlap, overlapBefore & fill2));

    // fill1 and fill2 of the right size keep their buffers.
    cv::Mat view1 = cv::Mat(size, CV_8UC1, cv::Scalar(7)), view2 = view1.clone();
    const uchar *p1 = view1.data, *p2 = view2.data;
    // Computed again because the first call reduced overlap to the second side's share.
    cv::Mat again = m1 & m2;
    splitRegion(m1, m2, again, view1, view2);
    EXPECT_EQ(view1.data, p1);
    EXPECT_EQ(view2.data, p2);
    EXPECT_TRUE(identical(view1, fill1));

    // One column too wide, so data and types pass and the last size comparison fails.
    cv::Mat wrong(size.height, size.width + 1, CV_8UC1, cv::Scalar(0));
    expectCvErrorText([&] { splitRegion(m1, m2, wrong, fill1, fill2); }, cv::Error::StsAssert, "splitRegion",
                      kPairCheck);
}

TEST(MaskOps, TiesOfSplitAndSeparate)
{
    // Columns 0-4 and 4-8 share column 4, which lies at depth 1 in both (the frame border does not
    // count as outside).
    const cv::Size size(9, 5);
    const cv::Mat m1 = columnMask(size, 0, 5), m2 = columnMask(size, 4, 9);
    cv::Mat overlap = m1 & m2, fill1, fill2;
    splitRegion(m1, m2, overlap, fill1, fill2);
    EXPECT_EQ(fill2.at<uchar>(2, 4), 255); // equal depth: the second side
    EXPECT_EQ(fill1.at<uchar>(2, 4), 0);
    // separateMask works in place, hence the clones; m1 and m2 are still needed for the
    // intersection and the comparison.
    cv::Mat s1 = m1.clone(), s2 = m2.clone();
    separateMask(s1, s2, m1 & m2);
    EXPECT_EQ(s1.at<uchar>(2, 4), 255); // equal depth: mask1 keeps it
    EXPECT_EQ(s2.at<uchar>(2, 4), 0);
    EXPECT_TRUE(identical(s1, m1));

    // A pixel outside both masks at equal distance from each goes to the second side.
    const cv::Mat g1 = columnMask(size, 0, 3), g2 = columnMask(size, 6, 9);
    cv::Mat none = g1 & g2, e1, e2;
    splitRegion(g1, g2, none, e1, e2);
    EXPECT_EQ(e1.at<uchar>(1, 3), 255); // nearer to mask1
    EXPECT_EQ(e2.at<uchar>(1, 4), 255); // tie
    EXPECT_EQ(e2.at<uchar>(1, 5), 255);
    cv::Mat f1(size, CV_8UC1, cv::Scalar(0)), f2 = f1.clone();
    // With an empty overlap there is nothing to keep, so filling two zeroed masks must give the
    // same division as splitRegion, ties included.
    fillExclusiveRegion(g1, g2, none, f1, f2);
    EXPECT_TRUE(identical(f1, e1));
    EXPECT_TRUE(identical(f2, e2));

    // separateMask: column 6 lies at depth 1 in the first mask and 2 in the second, so the second
    // wins it; column 5, held by both but outside intersect, stays in the first.
    const cv::Mat d1 = columnMask(size, 0, 7), d2 = columnMask(size, 5, 9);
    cv::Mat a = d1.clone(), b = d2.clone();
    separateMask(a, b, columnMask(size, 6, 7));
    EXPECT_EQ(a.at<uchar>(2, 6), 0);
    EXPECT_EQ(b.at<uchar>(2, 6), 255);
    EXPECT_EQ(a.at<uchar>(2, 5), 255);
    EXPECT_EQ(b.at<uchar>(2, 5), 0);
    EXPECT_EQ(cv::countNonZero(a & b), 0);
}

// fillExclusiveRegion takes fill masks in which the overlap is already divided and adds the
// remaining pixels around it.
TEST(MaskOps, FillExclusiveRegionKeepsTheOverlap)
{
    const cv::Size size(90, 70);
    const cv::Mat m1 = blobs(size, {30, 30}, 25, {80, 65}, 4);
    const cv::Mat m2 = blobs(size, {55, 40}, 22, {5, 65}, 4);
    const cv::Mat overlap = m1 & m2;
    // Any division of the overlap, here a checkerboard, must survive.
    cv::Mat fill1(size, CV_8UC1, cv::Scalar(0)), fill2 = fill1.clone();
    // Odd r + c goes to fill1, even to fill2. No division by distance would give this pattern, so
    // an overlap that was recomputed could not pass for one that was kept.
    for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c)
            if (overlap.at<uchar>(r, c))
                ((r + c) % 2 ? fill1 : fill2).at<uchar>(r, c) = 255;
    const cv::Mat before1 = fill1.clone(), before2 = fill2.clone();
    fillExclusiveRegion(m1, m2, overlap, fill1, fill2);
    // Outside the overlap both fills started at zero, so before1 and before2 are exactly what must
    // be found inside it.
    EXPECT_TRUE(identical(fill1 & overlap, before1));
    EXPECT_TRUE(identical(fill2 & overlap, before2));
    EXPECT_EQ(cv::countNonZero(fill1 & fill2), 0);
    EXPECT_EQ(cv::countNonZero(fill1 | fill2), size.area());
    EXPECT_EQ(cv::countNonZero(m1 & ~m2 & ~fill1), 0);
    EXPECT_EQ(cv::countNonZero(m2 & ~m1 & ~fill2), 0);

    // Allocated and of the right type, so that the size check is the one to fail.
    cv::Mat small(10, 10, CV_8UC1, cv::Scalar(0));
    expectCvErrorText(
        [&] { fillExclusiveRegion(m1, m2, overlap, small, fill2); }, cv::Error::StsAssert,
        "fillExclusiveRegion",
        "mask1.size() == size && mask2.size() == size && fill1.size() == size && fill2.size() == size");
    cv::Mat none;
    expectCvErrorText([&] { fillExclusiveRegion(m1, m2, overlap, none, fill2); }, cv::Error::StsAssert,
                      "fillExclusiveRegion",
                      "fill1.data && fill2.data && fill1.type() == CV_8UC1 && fill2.type() == CV_8UC1");
    expectCvErrorText([&] { fillExclusiveRegion(m1, cv::Mat(size, CV_16UC1), overlap, fill1, fill2); },
                      cv::Error::StsAssert, "fillExclusiveRegion",
                      "mask1.data && mask2.data && intersect.data && mask1.type() == CV_8UC1 && "
                      "mask2.type() == CV_8UC1 && intersect.type() == CV_8UC1");
    // The empty intersection must be rejected before the in-place edit begins, so s1 has to come
    // out unchanged.
    cv::Mat s1 = m1.clone(), s2 = m2.clone();
    expectCvErrorText([&] { separateMask(s1, s2, cv::Mat()); }, cv::Error::StsAssert, "separateMask",
                      kPairCheck);
    EXPECT_TRUE(identical(s1, m1));
}
