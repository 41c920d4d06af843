#pragma once

// A pool of frames of one format that own their memory, so that the steady state of a render
// allocates nothing: `get` hands out (a copy sharing the memory of) a frame nobody else holds any
// more, or makes a new one. Frames go back to the pool simply by dropping every copy, in any
// thread. The pool has no upper bound; the queues between the threads bound the frames in flight.

#include "AudioVideoFrame.h"

#include <memory>
#include <mutex>
#include <vector>

class FrameMemoryPool
{
public:
    FrameMemoryPool();
    ~FrameMemoryPool();
    FrameMemoryPool(const FrameMemoryPool&) = delete;
    FrameMemoryPool& operator=(const FrameMemoryPool&) = delete;

    // Audio frames of that sample type, channel count, channel layout and number of samples.
    bool initAudio(int sampleType, int numChannels, int channelLayout, int numSamples);
    // BGR24 video frames of width x height.
    bool initVideo(int width, int height);
    // A free frame (or a new one); false with an empty frame when the pool is not initialised or
    // a new frame cannot be allocated.
    bool get(avp::AudioVideoFrame& frame);
    // Forgets every frame (copies still held elsewhere keep their memory) and the format.
    void clear();

    // Number of frames the pool has made.
    int size() const;

private:
    mutable std::mutex mutex;
    avp::AudioVideoFrame frameTemplate;
    std::vector<avp::AudioVideoFrame> frames;
    int initialised = 0;
};

// True when `block` is held by nobody but the caller's one copy. The count is read through a copy
// of the pointer: making that copy is an acquire-release update of the shared count, so every
// other holder's release of its copy happens before the caller reuses the memory. A use_count()
// read alone is relaxed and gives no such order.
bool isOnlyHolder(const std::shared_ptr<unsigned char>& block);
