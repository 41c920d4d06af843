/*
 * Keeps page-locked buffers and multi-plane video frames for reuse, so that a running task stops
 * allocating once enough of them circulate. A pool hands out entries only after a successful init;
 * each request then scans the entries under the pool's mutex for one whose reference count shows
 * the pool as sole owner, and allocates a new one otherwise. Nothing is given back by a call:
 * dropping the last outside copy makes an entry available to the next request.
 */
#include "PinnedFramePool.h"

namespace
{

// Allocations that fail (no device, no memory) leave the buffer empty.
bool tryCreate(zcuda::HostMem& buffer, int rows, int cols, int type)
{
    try
    {
        buffer.create(rows, cols, type);
    }
    catch (const cv::Exception&)
    {
        buffer.release();
    }
    catch (const std::bad_alloc&)
    {
        buffer.release();
    }
    return !buffer.empty();
}

} // namespace

PinnedFramePool::PinnedFramePool() = default;

PinnedFramePool::~PinnedFramePool()
{
    clear();
}

bool PinnedFramePool::init(int rows_, int cols_)
{
    // clear() locks the same non-recursive mutex, so it has to finish before the lock below is
    // taken; the other order would deadlock.
    clear();
    std::lock_guard<std::mutex> lock(mutex);
    zcuda::HostMem test;
    if (rows_ < 1 || cols_ < 1 || !tryCreate(test, rows_, cols_, CV_8UC4))
        return false;
    rows = rows_;
    cols = cols_;
    type = CV_8UC4;
    initialised = true;
    return true;
}

bool PinnedFramePool::get(zcuda::HostMem& buffer)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!initialised)
    {
        buffer = zcuda::HostMem();
        return false;
    }
    // A count of 1 is the pool's own reference. New references to such an entry come only from
    // get(), which holds the mutex, so it cannot be taken twice. A buffer the caller passes in
    // still counts as held during the scan, so its own entry is not picked.
    for (const zcuda::HostMem& entry : buffers)
        if (entry.useCount() == 1)
        {
            buffer = entry;
            return true;
        }
    zcuda::HostMem fresh;
    if (!tryCreate(fresh, rows, cols, type))
    {
        buffer = zcuda::HostMem();
        return false;
    }
    buffers.push_back(fresh);
    buffer = fresh;
    return true;
}

void PinnedFramePool::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    buffers.clear();
}

int PinnedFramePool::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(buffers.size());
}

// ---------------------------------------------------------------------------------------------

PinnedVideoFrame::PinnedVideoFrame(int pixelType, int width, int height)
{
    // The 4:2:0 layouts halve the chroma planes, which needs even sizes: 1920x1080 YUV420P gets a
    // 1080x1920 Y plane and 540x960 U and V planes, while NV12 gets one 540x1920 UV plane.
    if (width <= 0 || height <= 0 || (width & 1) || (height & 1))
        return;
    int count = 0;
    bool made = false;
    switch (pixelType)
    {
    case avp::PixelTypeYUV420P:
        count = 3;
        made = tryCreate(planes[0], height, width, CV_8UC1) &&
               tryCreate(planes[1], height / 2, width / 2, CV_8UC1) &&
               tryCreate(planes[2], height / 2, width / 2, CV_8UC1);
        break;
    case avp::PixelTypeNV12:
        count = 2;
        made =
            tryCreate(planes[0], height, width, CV_8UC1) && tryCreate(planes[1], height / 2, width, CV_8UC1);
        break;
    case avp::PixelTypeBGR0:
        count = 1;
        made = tryCreate(planes[0], height, width, CV_8UC4);
        break;
    case avp::PixelTypeBGR24:
        count = 1;
        made = tryCreate(planes[0], height, width, CV_8UC3);
        break;
    default:
        return;
    }
    // empty() looks at the first plane only, so a frame whose later plane failed must give up the
    // first one too.
    if (!made)
    {
        for (zcuda::HostMem& plane : planes)
            plane.release();
        return;
    }
    unsigned char* data[4] = {};
    int steps[4] = {};
    for (int i = 0; i < count; i++)
    {
        data[i] = planes[i].data;
        steps[i] = static_cast<int>(planes[i].step);
    }
    frame = avp::AudioVideoFrame(data, steps, pixelType, width, height, -1, -1);
}

PinnedVideoFrame::PinnedVideoFrame(const avp::AudioVideoFrame& audio) : frame(audio) {}

PinnedVideoFramePool::PinnedVideoFramePool() = default;

PinnedVideoFramePool::~PinnedVideoFramePool()
{
    clear();
}

bool PinnedVideoFramePool::init(int pixelType_, int width_, int height_)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
    }
    std::lock_guard<std::mutex> lock(mutex);
    const PinnedVideoFrame test(pixelType_, width_, height_);
    if (test.empty())
        return false;
    pixelType = pixelType_;
    width = width_;
    height = height_;
    initialised = true;
    return true;
}

bool PinnedVideoFramePool::get(PinnedVideoFrame& frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!initialised)
    {
        frame = PinnedVideoFrame();
        return false;
    }
    // Copies of a frame share all planes together, so the first plane's count stands for the whole
    // frame; whoever uses a frame must keep that plane referenced.
    for (const PinnedVideoFrame& entry : frames)
        if (entry.planes[0].useCount() == 1)
        {
            frame = entry;
            return true;
        }
    PinnedVideoFrame fresh(pixelType, width, height);
    if (fresh.empty())
    {
        frame = PinnedVideoFrame();
        return false;
    }
    frames.push_back(fresh);
    frame = fresh;
    return true;
}

void PinnedVideoFramePool::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    frames.clear();
}

int PinnedVideoFramePool::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(frames.size());
}
