/*
 * Recycles frames by looking at who still holds their memory, so there is no call to give one
 * back. An init stores a template frame for the format; get scans the pool for a frame that only
 * the pool holds, and otherwise creates one like the template. One mutex guards the template, the
 * list and the flag.
 */
#include "FrameMemoryPool.h"

bool isOnlyHolder(const std::shared_ptr<unsigned char>& block)
{
    if (!block)
        return false;
    const std::shared_ptr<unsigned char> probe(block);
    // One count is the caller's copy and one is the probe. Any further holder makes it 3 or more,
    // so the block is still in use.
    return probe.use_count() == 2;
}

FrameMemoryPool::FrameMemoryPool() = default;

FrameMemoryPool::~FrameMemoryPool()
{
    clear();
}

bool FrameMemoryPool::initAudio(int sampleType, int numChannels, int channelLayout, int numSamples)
{
    // clear locks the same non-recursive mutex, so it must finish before the lock below is taken.
    clear();
    std::lock_guard<std::mutex> lock(mutex);
    if (!frameTemplate.create(sampleType, numChannels, channelLayout, numSamples) || !frameTemplate.data[0])
    {
        frameTemplate.release();
        return false;
    }
    initialised = 1;
    return true;
}

bool FrameMemoryPool::initVideo(int width, int height)
{
    clear();
    std::lock_guard<std::mutex> lock(mutex);
    if (!frameTemplate.create(avp::PixelTypeBGR24, width, height) || !frameTemplate.data[0])
    {
        frameTemplate.release();
        return false;
    }
    initialised = 1;
    return true;
}

bool FrameMemoryPool::get(avp::AudioVideoFrame& frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!initialised)
    {
        frame = avp::AudioVideoFrame();
        return false;
    }
    for (const avp::AudioVideoFrame& pooled : frames)
    {
        // The answer cannot go stale: when the pool has the only copy, a new one can come only
        // from get, which holds the lock.
        if (isOnlyHolder(pooled.sdata))
        {
            frame = pooled;
            return true;
        }
    }

    avp::AudioVideoFrame created;
    // The template's media type selects the create overload, for a picture or for sound.
    const bool made = frameTemplate.mediaType == avp::MediaVideo
                          ? created.create(frameTemplate.pixelType, frameTemplate.width, frameTemplate.height)
                          : created.create(frameTemplate.sampleType, frameTemplate.numChannels,
                                           frameTemplate.channelLayout, frameTemplate.numSamples);
    if (!made || !created.data[0])
    {
        frame = avp::AudioVideoFrame();
        return false;
    }
    // The list and the caller now share one block, so this frame counts as busy until the caller's
    // last copy is gone.
    frames.push_back(created);
    frame = created;
    return true;
}

void FrameMemoryPool::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    frames.clear();
    frameTemplate.release();
    initialised = 0;
}

int FrameMemoryPool::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(frames.size());
}
