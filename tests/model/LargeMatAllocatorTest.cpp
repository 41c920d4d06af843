/*
 * Checks that big OpenCV matrices get their pixels from the large-block allocator while smaller
 * ones stay with the standard one, and that both behave as ordinary matrices. The allocator is
 * reached in three ways: set on a single matrix, installed as the process-wide default, or through
 * createLarge. Which allocator served a block is read from the matrix's own block record, and
 * alignment from its data address. Expectations follow kLargeMatsMapped, so the same tests hold in
 * builds where no block is mapped. The default allocator is global state, so the test that changes
 * it restores it on leaving.
 */
#include "LargeMatAllocator.h"

#include "HugePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

// OpenCV's default allocator has no "unset": the one found at the start is put back.
struct DefaultAllocatorRestorer
{
    // Read when the object is constructed, so a test must declare it before it installs another
    // default.
    cv::MatAllocator* previous = cv::Mat::getDefaultAllocator();
    ~DefaultAllocatorRestorer() { cv::Mat::setDefaultAllocator(previous); }
};

} // namespace

TEST(LargeMatAllocator, LargeBlocksAreAlignedMappingsThatBehaveAsMatrices)
{
    struct Case
    {
        int rows, cols, type;
        bool large;
    };
    const Case cases[] = {
        {1920, 3840, CV_64FC2, true}, // a reprojection map
        {1023, 1365, CV_8UC3, false}, // just under the threshold: the standard allocator
        {1025, 1366, CV_16SC3, true}, // odd sizes over it
        {1, int(kLargeMatBytes), CV_8UC1, true},
    };
    for (const Case& c : cases)
    {
        cv::Mat m;
        // Must be set before create(), which is where the block is allocated.
        m.allocator = largeMatAllocator();
        m.create(c.rows, c.cols, c.type);
        ASSERT_TRUE(m.isContinuous());
        const bool mapped = c.large && kLargeMatsMapped;
        // m.allocator is only the request; u->currAllocator names the allocator that really made
        // the block, so a small matrix passed on to the standard one shows up here.
        EXPECT_EQ(m.u->currAllocator == largeMatAllocator(), mapped) << c.rows << " x " << c.cols;
        if (mapped)
        {
            // 2 << 20 is 2,097,152 bytes (2 MB).
            EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % (2 << 20), 0u);
        }
        cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(100));
        const cv::Mat copy = m.clone();
        const cv::Mat part = m(cv::Rect(c.cols / 3, 0, c.cols / 3, c.rows));
        EXPECT_EQ(cv::norm(copy, m, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(part, copy(cv::Rect(c.cols / 3, 0, c.cols / 3, c.rows)), cv::NORM_INF), 0.0);
        m.release(); // the view keeps the block
        EXPECT_EQ(cv::norm(part, copy(cv::Rect(c.cols / 3, 0, c.cols / 3, c.rows)), cv::NORM_INF), 0.0);
    }
}

TEST(LargeMatAllocator, LargeBlocksAreAdvisedForHugePages)
{
    if (!kLargeMatsMapped)
        GTEST_SKIP() << "under the sanitizers every block comes from OpenCV's allocator";
    if (transparentHugePagesOff())
        GTEST_SKIP() << "the kernel has transparent huge pages off";
    cv::Mat m;
    m.allocator = largeMatAllocator();
    m.create(1920, 3840, CV_8UC3);
    m.setTo(1);
    const int eligible = hugePageEligible(m.data);
    if (eligible < 0)
        GTEST_SKIP() << "the kernel does not report THPeligible";
    EXPECT_EQ(eligible, 1);
}

TEST(LargeMatAllocator, AsTheDefaultItServesNewMatricesAndLeavesUserMemoryAlone)
{
    DefaultAllocatorRestorer restore;
    // 2000 x 2000 x 3 is 12,000,000 bytes. This block keeps the allocator that made it, even after
    // the default changes.
    const cv::Mat before(2000, 2000, CV_8UC3, cv::Scalar::all(7));
    useLargeMatAllocator();
    cv::Mat made(2000, 2000, CV_8UC3, cv::Scalar::all(9));
    EXPECT_EQ(made.u->currAllocator == largeMatAllocator(), kLargeMatsMapped);
    EXPECT_NE(before.u->currAllocator, largeMatAllocator());

    std::vector<uchar> memory(3000 * 3000);
    // A matrix over caller memory owns no block, so the vector must outlive it.
    cv::Mat over(3000, 3000, CV_8UC1, memory.data());
    over.setTo(5);
    EXPECT_EQ(memory[3000 * 3000 - 1], 5);
    EXPECT_EQ(over.data, memory.data());

    // Matrices made before and after mix as before.
    cv::Mat sum;
    // sum starts empty, so add() allocates it through the new default; each channel becomes 7 + 9
    // = 16.
    cv::add(before, made, sum);
    EXPECT_EQ(sum.u->currAllocator == largeMatAllocator(), kLargeMatsMapped);
    EXPECT_EQ(sum.at<cv::Vec3b>(1999, 1999), cv::Vec3b(16, 16, 16));
}

TEST(LargeMatAllocator, CreateLargeKeepsABufferOfTheSameSizeAndType)
{
    cv::Mat large, small;
    createLarge(large, cv::Size(1024, 512), CV_64FC2); // 8 MB: a mapping of its own on a 2 MB boundary
    createLarge(small, cv::Size(64, 32), CV_8UC1);
    if (kLargeMatsMapped)
    {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(large.data) % (2 << 20), 0u);
    }
    EXPECT_TRUE(large.isContinuous());
    large.setTo(cv::Scalar(1.5, -2));
    small.setTo(7);
    cv::Mat view = large(cv::Rect(1000, 500, 24, 12)), copy = large.clone();
    // Row 11, column 23 of the view is row 511, column 1023 of large, its very last element.
    EXPECT_EQ(view.at<cv::Point2d>(11, 23), cv::Point2d(1.5, -2));
    EXPECT_EQ(cv::norm(copy, large, cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(small != 7), 0);
    // The same size and type keep the buffer; another size replaces it.
    const uchar* before = large.data;
    createLarge(large, cv::Size(1024, 512), CV_64FC2);
    EXPECT_EQ(large.data, before);
    large.release();
    EXPECT_EQ(view.at<cv::Point2d>(0, 0), cv::Point2d(1.5, -2)); // the view still holds the buffer
    createLarge(large, cv::Size(2048, 1024), CV_8UC3);
    large.setTo(cv::Scalar(1, 2, 3));
    EXPECT_EQ(large.at<cv::Vec3b>(1023, 2047), cv::Vec3b(1, 2, 3));
}
