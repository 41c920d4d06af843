#include "BoundedBlockingQueue.h"
#include "FrameMemoryPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

using namespace std::chrono_literals;

namespace
{

// Waits for a call running in another thread, at most 10 s.
template <typename T> bool finishes(std::future<T>& result)
{
    return result.wait_for(10s) == std::future_status::ready;
}

// Waits (at most 30 s, a hang detector) until the state holds.
bool becomes(const std::function<bool()>& state)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!state())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs its action when the case ends, however it ends. Declared after a case's futures, it closes
// their queues first, so that a thread still waiting on one returns and the case fails in its
// own time rather than blocking in a future's destructor.
struct AtEnd
{
    std::function<void()> action;
    ~AtEnd() { action(); }
};

} // namespace

TEST(FrameMemoryPool, UninitialisedAndRefusedPools)
{
    FrameMemoryPool pool;
    avp::AudioVideoFrame frame;
    ASSERT_TRUE(frame.create(avp::PixelTypeBGR24, 4, 4));
    EXPECT_FALSE(pool.get(frame));
    EXPECT_FALSE(frame.data[0]);
    EXPECT_EQ(frame.mediaType, avp::MediaNone);

    EXPECT_FALSE(pool.initVideo(0, 960));
    EXPECT_FALSE(pool.get(frame));
    EXPECT_FALSE(pool.initAudio(-5, 2, AV_CH_LAYOUT_STEREO, 1024));
    EXPECT_FALSE(pool.get(frame));
    EXPECT_EQ(pool.size(), 0);
}

TEST(FrameMemoryPool, ReusesFramesNobodyHolds)
{
    FrameMemoryPool pool;
    ASSERT_TRUE(pool.initVideo(1920, 960));
    avp::AudioVideoFrame first, second;
    ASSERT_TRUE(pool.get(first));
    ASSERT_TRUE(pool.get(second));
    EXPECT_EQ(pool.size(), 2);
    EXPECT_NE(first.data[0], second.data[0]);
    EXPECT_EQ(first.pixelType, avp::PixelTypeBGR24);
    EXPECT_EQ(first.width, 1920);
    EXPECT_EQ(first.height, 960);
    EXPECT_GE(first.steps[0], 1920 * 3);

    unsigned char* const firstBlock = first.data[0];
    first.release();
    avp::AudioVideoFrame third;
    ASSERT_TRUE(pool.get(third));
    EXPECT_EQ(third.data[0], firstBlock);
    EXPECT_EQ(pool.size(), 2);

    // A frame still held in a copy elsewhere is not free.
    avp::AudioVideoFrame copy = third;
    third.release();
    avp::AudioVideoFrame fourth;
    ASSERT_TRUE(pool.get(fourth));
    EXPECT_NE(fourth.data[0], firstBlock);
    EXPECT_EQ(pool.size(), 3);

    pool.clear();
    EXPECT_EQ(pool.size(), 0);
    EXPECT_FALSE(pool.get(fourth));
    // Copies taken before the clear keep their memory.
    EXPECT_EQ(copy.data[0], firstBlock);
    copy.data[0][0] = 1;
}

TEST(FrameMemoryPool, AudioFrames)
{
    FrameMemoryPool pool;
    ASSERT_TRUE(pool.initAudio(AV_SAMPLE_FMT_FLTP, 2, AV_CH_LAYOUT_STEREO, 1024));
    avp::AudioVideoFrame frame;
    ASSERT_TRUE(pool.get(frame));
    EXPECT_EQ(frame.mediaType, avp::MediaAudio);
    EXPECT_EQ(frame.sampleType, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(frame.numChannels, 2);
    EXPECT_EQ(frame.channelLayout, static_cast<int>(AV_CH_LAYOUT_STEREO));
    EXPECT_EQ(frame.numSamples, 1024);
    EXPECT_TRUE(frame.data[0] && frame.data[1]);
    // A frame re-created to another size (a sound frame of another length) leaves the pooled
    // block free.
    unsigned char* const block = frame.data[0];
    ASSERT_TRUE(frame.create(AV_SAMPLE_FMT_FLTP, 2, AV_CH_LAYOUT_STEREO, 960));
    avp::AudioVideoFrame again;
    ASSERT_TRUE(pool.get(again));
    EXPECT_EQ(again.data[0], block);
    EXPECT_EQ(pool.size(), 1);
}

// Frames travel from a producer through a queue to a consumer that reads and drops them, while
// the producer takes its next frames from the pool and writes into them: a frame reused before
// the consumer's release is visible would be a data race (ThreadSanitizer) or a wrong checksum.
TEST(FrameMemoryPool, FramesReleasedInAnotherThreadAreReused)
{
    FrameMemoryPool pool;
    ASSERT_TRUE(pool.initVideo(64, 8));
    BoundedBlockingQueue<avp::AudioVideoFrame> queue;
    queue.setCapacity(4);
    const int count = 2000;

    auto consumer = std::async(std::launch::async, [&] {
        int wrong = 0;
        avp::AudioVideoFrame frame;
        for (int i = 0; i < count; i++)
        {
            if (!queue.pop(frame))
                return -1;
            for (int y = 0; y < frame.height; y++)
                for (int x = 0; x < frame.width * 3; x++)
                    wrong += frame.data[0][y * frame.steps[0] + x] != static_cast<unsigned char>(i);
            if (frame.frameIndex != i)
                wrong++;
            frame.release();
        }
        return wrong;
    });
    const AtEnd closeQueue{[&] { queue.close(); }};

    for (int i = 0; i < count; i++)
    {
        avp::AudioVideoFrame frame;
        ASSERT_TRUE(pool.get(frame));
        for (int y = 0; y < frame.height; y++)
            std::memset(frame.data[0] + y * frame.steps[0], i & 0xff, frame.width * 3);
        frame.frameIndex = i;
        ASSERT_TRUE(queue.push(frame));
    }
    ASSERT_TRUE(finishes(consumer));
    EXPECT_EQ(consumer.get(), 0);
    // Four in the queue, one with the consumer, one being written: a handful of frames in all.
    EXPECT_LE(pool.size(), 8);
}

// Only the pool orders another thread's last reads of a frame before the frame's reuse: here
// that thread signals through a relaxed flag, which orders nothing, so any missing order shows
// as a race under ThreadSanitizer.
TEST(FrameMemoryPool, ReleaseInAnotherThreadHappensBeforeReuse)
{
    FrameMemoryPool pool;
    ASSERT_TRUE(pool.initVideo(32, 4));
    for (int round = 0; round < 50; round++)
    {
        avp::AudioVideoFrame frame;
        ASSERT_TRUE(pool.get(frame));
        std::memset(frame.data[0], round, frame.steps[0] * frame.height);
        unsigned char* const block = frame.data[0];
        std::atomic<bool> released{false};
        std::atomic<int> sum{0};
        std::thread reader([copy = frame, &released, &sum]() mutable {
            int total = 0;
            for (int i = 0; i < copy.steps[0] * copy.height; i++)
                total += copy.data[0][i];
            sum.store(total, std::memory_order_relaxed);
            copy.release();
            released.store(true, std::memory_order_relaxed);
        });
        frame.release();
        while (!released.load(std::memory_order_relaxed))
            std::this_thread::yield();
        avp::AudioVideoFrame reused;
        ASSERT_TRUE(pool.get(reused));
        EXPECT_EQ(reused.data[0], block);
        std::memset(reused.data[0], 255, reused.steps[0] * reused.height);
        reader.join();
        EXPECT_EQ(sum.load(), round * reused.steps[0] * reused.height);
    }
    EXPECT_EQ(pool.size(), 1);
}

TEST(BoundedBlockingQueue, KeepsOrderAcrossThreads)
{
    BoundedBlockingQueue<int> queue;
    queue.setCapacity(16);
    const int count = 10000;
    auto consumer = std::async(std::launch::async, [&] {
        std::vector<int> received;
        int item = -1;
        while (queue.pop(item))
        {
            received.push_back(item);
            if (received.size() == count)
                break;
        }
        return received;
    });
    const AtEnd closeQueue{[&] { queue.close(); }};
    for (int i = 0; i < count; i++)
        ASSERT_TRUE(queue.push(i));
    ASSERT_TRUE(finishes(consumer));
    const std::vector<int> received = consumer.get();
    ASSERT_EQ(received.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        ASSERT_EQ(received[i], i);
}

TEST(BoundedBlockingQueue, PushWaitsAtCapacity)
{
    BoundedBlockingQueue<int> queue;
    queue.setCapacity(4);
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(queue.push(i));
    std::atomic<bool> pushed{false};
    auto producer = std::async(std::launch::async, [&] {
        const bool result = queue.push(4);
        pushed = true;
        return result;
    });
    const AtEnd closeQueue{[&] { queue.close(); }};
    // The producer waits in push, the queue holding its four items.
    ASSERT_TRUE(becomes([&] { return queue.waitingProducers() == 1; }));
    EXPECT_FALSE(pushed.load());
    EXPECT_EQ(queue.size(), 4);

    int item = -1;
    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item, 0);
    ASSERT_TRUE(finishes(producer));
    EXPECT_TRUE(producer.get());
    EXPECT_EQ(queue.waitingProducers(), 0);
    EXPECT_EQ(queue.size(), 4);
    for (int expected = 1; expected <= 4; expected++)
    {
        ASSERT_TRUE(queue.pop(item));
        EXPECT_EQ(item, expected);
    }
}

TEST(BoundedBlockingQueue, CloseWakesEveryWaiter)
{
    BoundedBlockingQueue<int> empty;
    auto consumer = std::async(std::launch::async, [&] {
        int item = 7;
        const bool got = empty.pop(item);
        return got ? -1 : item;
    });

    BoundedBlockingQueue<int> full;
    full.setCapacity(2);
    ASSERT_TRUE(full.push(1));
    ASSERT_TRUE(full.push(2));
    auto producer1 = std::async(std::launch::async, [&] { return full.push(3); });
    auto producer2 = std::async(std::launch::async, [&] { return full.push(4); });
    const AtEnd closeQueues{[&] {
        empty.close();
        full.close();
    }};

    // The consumer waits in pop, both producers in push.
    ASSERT_TRUE(becomes([&] { return empty.waitingConsumers() == 1 && full.waitingProducers() == 2; }));
    empty.close();
    full.close();
    ASSERT_TRUE(finishes(consumer));
    ASSERT_TRUE(finishes(producer1));
    ASSERT_TRUE(finishes(producer2));
    EXPECT_EQ(empty.waitingConsumers(), 0);
    EXPECT_EQ(full.waitingProducers(), 0);
    EXPECT_EQ(consumer.get(), 0); // the empty value
    EXPECT_FALSE(producer1.get());
    EXPECT_FALSE(producer2.get());
    EXPECT_EQ(full.size(), 2);
}

TEST(BoundedBlockingQueue, ClosedQueueHandsOutNothingUntilCleared)
{
    BoundedBlockingQueue<std::vector<int>> queue;
    ASSERT_TRUE(queue.push({1, 2}));
    ASSERT_TRUE(queue.push({3}));
    queue.close();
    EXPECT_TRUE(queue.isClosed());
    std::vector<int> item{9};
    EXPECT_FALSE(queue.pop(item));
    EXPECT_TRUE(item.empty());
    EXPECT_FALSE(queue.push({4}));
    EXPECT_EQ(queue.size(), 2);

    queue.clear();
    EXPECT_FALSE(queue.isClosed());
    EXPECT_EQ(queue.size(), 0);
    ASSERT_TRUE(queue.push({5}));
    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item, std::vector<int>{5});
}
