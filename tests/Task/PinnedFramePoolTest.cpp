/*
 * Exercises two pools of pinned host memory, one handing out single image buffers and one handing
 * out video frames made of planes. In both, init fixes the format, get hands out an entry nobody
 * else holds or allocates another, and size counts the entries in use as well as the free ones. An
 * entry becomes reusable once its last holder lets go, so the tests compare data pointers to tell
 * reuse from a new allocation. The fixture's tests run on the emulation backend; the last test
 * needs a backend without a device and skips itself otherwise.
 */
#include "PinnedFramePool.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

class PinnedPools : public testing::Test
{
protected:
    void SetUp() override { zcuda::setBackend(zcuda::Backend::Emulation); }
};

} // namespace

TEST_F(PinnedPools, SourceBuffersAreReusedOnceReleased)
{
    PinnedFramePool pool;
    // Allocated beforehand so that the check below proves a failed get empties the caller's
    // buffer.
    zcuda::HostMem buffer(2, 2, CV_8UC4);
    EXPECT_FALSE(pool.get(buffer));
    EXPECT_TRUE(buffer.empty());

    // The arguments are rows, then columns, whereas the video pool's init takes width before
    // height. A refused init does not stop a later one from succeeding.
    EXPECT_FALSE(pool.init(0, 1920));
    ASSERT_TRUE(pool.init(960, 1920));
    EXPECT_EQ(pool.size(), 0); // the test buffer is not kept
    zcuda::HostMem a, b;
    ASSERT_TRUE(pool.get(a));
    ASSERT_TRUE(pool.get(b));
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(a.rows, 960);
    EXPECT_EQ(a.cols, 1920);
    EXPECT_EQ(a.flags, CV_8UC4);
    EXPECT_EQ(pool.size(), 2);

    // Released in another thread: handed out again without a new allocation.
    unsigned char* released = a.data;
    // The move leaves the thread as the buffer's only holder, and join makes sure the release has
    // happened before the next get. As b is still held, c can only reuse a's memory.
    std::thread([moved = std::move(a)]() mutable { moved.release(); }).join();
    zcuda::HostMem c;
    ASSERT_TRUE(pool.get(c));
    EXPECT_EQ(c.data, released);
    EXPECT_EQ(pool.size(), 2);

    // clear releases the list but keeps the format.
    pool.clear();
    EXPECT_EQ(pool.size(), 0);
    zcuda::HostMem d;
    EXPECT_TRUE(pool.get(d));
    EXPECT_EQ(d.rows, 960);
}

TEST_F(PinnedPools, OutputFramesHaveThePlanesOfTheirPixelType)
{
    // Sizes are width by height. For 1920 x 960, YUV420P halves both chroma dimensions to 960 x
    // 480, while NV12 interleaves U and V, giving 1920 single-channel bytes over 480 rows. Entries
    // past the plane count are filler and are not compared.
    const struct
    {
        int pixelType;
        int planes;
        cv::Size sizes[3];
        int types[3];
    } cases[] = {
        {avp::PixelTypeYUV420P, 3, {{1920, 960}, {960, 480}, {960, 480}}, {CV_8UC1, CV_8UC1, CV_8UC1}},
        {avp::PixelTypeNV12, 2, {{1920, 960}, {1920, 480}, {}}, {CV_8UC1, CV_8UC1, 0}},
        {avp::PixelTypeBGR0, 1, {{1920, 960}, {}, {}}, {CV_8UC4, 0, 0}},
        {avp::PixelTypeBGR24, 1, {{1920, 960}, {}, {}}, {CV_8UC3, 0, 0}},
    };
    for (const auto& c : cases)
    {
        PinnedVideoFramePool pool;
        ASSERT_TRUE(pool.init(c.pixelType, 1920, 960));
        PinnedVideoFrame frame;
        ASSERT_TRUE(pool.get(frame));
        EXPECT_EQ(frame.frame.mediaType, avp::MediaVideo);
        EXPECT_EQ(frame.frame.pixelType, c.pixelType);
        EXPECT_EQ(frame.frame.width, 1920);
        EXPECT_EQ(frame.frame.height, 960);
        EXPECT_EQ(frame.frame.timeStamp, -1);
        EXPECT_EQ(frame.frame.frameIndex, -1);
        EXPECT_FALSE(frame.frame.sdata); // the planes own the memory
        for (int i = 0; i < 3; i++)
        {
            if (i < c.planes)
            {
                EXPECT_EQ(cv::Size(frame.planes[i].cols, frame.planes[i].rows), c.sizes[i]) << c.pixelType;
                EXPECT_EQ(frame.planes[i].flags, c.types[i]);
                EXPECT_EQ(frame.frame.data[i], frame.planes[i].data);
                EXPECT_EQ(frame.frame.steps[i], int(frame.planes[i].step));
            }
            else
            {
                EXPECT_TRUE(frame.planes[i].empty());
                EXPECT_EQ(frame.frame.data[i], nullptr);
            }
        }
    }

    PinnedVideoFramePool pool;
    // An odd width cannot be halved for 4:2:0 chroma. After these three refusals the pool has no
    // format, so get must fail too.
    EXPECT_FALSE(pool.init(avp::PixelTypeYUV420P, 1921, 960));
    EXPECT_FALSE(pool.init(avp::PixelTypeYUV420P, 1920, 0));
    EXPECT_FALSE(pool.init(AV_PIX_FMT_RGB24, 1920, 960));
    PinnedVideoFrame frame;
    EXPECT_FALSE(pool.get(frame));
    EXPECT_TRUE(frame.empty());
}

TEST_F(PinnedPools, OutputFramesComeBackWhenEveryCopyIsGone)
{
    PinnedVideoFramePool pool;
    ASSERT_TRUE(pool.init(avp::PixelTypeNV12, 64, 32));
    PinnedVideoFrame a, b;
    ASSERT_TRUE(pool.get(a));
    ASSERT_TRUE(pool.get(b));
    EXPECT_EQ(pool.size(), 2);
    unsigned char* first = a.planes[0].data;
    PinnedVideoFrame copy = a; // a queued copy keeps the frame in use
    // Drops only one of two holders: copy and b still occupy both entries, so the next get has to
    // grow the pool to 3.
    a = PinnedVideoFrame();
    PinnedVideoFrame c;
    ASSERT_TRUE(pool.get(c));
    EXPECT_NE(c.planes[0].data, first);
    EXPECT_EQ(pool.size(), 3);
    // The last holder of the first frame goes here, so d gets its memory back and the size stays
    // at 3.
    copy = PinnedVideoFrame();
    PinnedVideoFrame d;
    ASSERT_TRUE(pool.get(d));
    EXPECT_EQ(d.planes[0].data, first);
    EXPECT_EQ(pool.size(), 3);

    // An audio item carries no planes.
    avp::AudioVideoFrame audio;
    ASSERT_TRUE(audio.create(AV_SAMPLE_FMT_FLTP, 2, 3, 1024));
    const PinnedVideoFrame item(audio);
    EXPECT_TRUE(item.empty());
    EXPECT_EQ(item.frame.mediaType, avp::MediaAudio);
}

TEST(PinnedPoolsWithoutDevice, InitFailsCleanly)
{
    // The backend must be chosen before devices are counted, since the count depends on it.
    zcuda::setBackend(zcuda::builtWithCuda() ? zcuda::Backend::Cuda : zcuda::Backend::None);
    if (zcuda::getDeviceCount() > 0)
    {
        zcuda::setBackend(zcuda::Backend::Emulation);
        GTEST_SKIP() << "a device is present";
    }
    PinnedFramePool sources;
    EXPECT_FALSE(sources.init(960, 1920));
    PinnedVideoFramePool outputs;
    EXPECT_FALSE(outputs.init(avp::PixelTypeNV12, 1920, 960));
    // Restores emulation for tests that run later in the same process, as the skip path does.
    zcuda::setBackend(zcuda::Backend::Emulation);
}
