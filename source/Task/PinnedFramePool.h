#pragma once

// Page-locked frame pools of the GPU render task: source buffers the decoder writes into and
// output frames the GPU's colour conversion is downloaded into, so that every frame crosses the
// bus at full speed. An entry is free again as soon as nobody but the pool holds its memory; the
// pools grow when none is free (the task's queues bound the frames in flight).

#include "AudioVideoFrame.h"
#include "CudaCore.h"

#include <mutex>
#include <vector>

// Page-locked CV_8UC4 buffers of one size.
class PinnedFramePool
{
public:
    PinnedFramePool();
    ~PinnedFramePool();
    PinnedFramePool(const PinnedFramePool&) = delete;
    PinnedFramePool& operator=(const PinnedFramePool&) = delete;

    // Empties the pool and tries one buffer of rows x cols; false when it cannot be allocated.
    bool init(int rows, int cols);
    // A free buffer, or a new one; false with an empty buffer when the pool is not initialised
    // or the allocation fails.
    bool get(zcuda::HostMem& buffer);
    // Releases every buffer; the size and the initialised state stay.
    void clear();
    int size() const;

private:
    int rows = 0, cols = 0;
    int type = CV_8UC4;
    std::vector<zcuda::HostMem> buffers;
    mutable std::mutex mutex;
    bool initialised = false;
};

// One output frame in page-locked planes: YUV420P (Y, U, V), NV12 (Y, interleaved UV), BGR0 or
// BGR24 (one plane), with a frame record that views them. Copies share the planes. Frames of odd
// or non-positive sizes or of other pixel types are empty.
struct PinnedVideoFrame
{
    PinnedVideoFrame() = default;
    PinnedVideoFrame(int pixelType, int width, int height);
    // An audio item of the encode queue: no planes, the frame record is the audio frame.
    explicit PinnedVideoFrame(const avp::AudioVideoFrame& audio);

    bool empty() const { return planes[0].empty(); }

    zcuda::HostMem planes[3];
    avp::AudioVideoFrame frame;
};

class PinnedVideoFramePool
{
public:
    PinnedVideoFramePool();
    ~PinnedVideoFramePool();
    PinnedVideoFramePool(const PinnedVideoFramePool&) = delete;
    PinnedVideoFramePool& operator=(const PinnedVideoFramePool&) = delete;

    bool init(int pixelType, int width, int height);
    bool get(PinnedVideoFrame& frame);
    void clear();
    int size() const;

private:
    int pixelType = -1;
    int width = 0, height = 0;
    std::vector<PinnedVideoFrame> frames;
    mutable std::mutex mutex;
    bool initialised = false;
};

// One item of the GPU task's decode-to-proc queue: one CV_8UC4 buffer per video in video order,
// with each frame's time stamp (microseconds) and index.
struct PinnedFrameSet
{
    std::vector<zcuda::HostMem> images;
    std::vector<long long int> timeStamps;
    std::vector<int> frameIndexes;
};
