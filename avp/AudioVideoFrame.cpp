/*
 * Implements the frame record that is either empty, a view over foreign memory, or a share in one
 * allocated block. The constructors set up views, while both create overloads allocate a block,
 * hand it to sdata with the matching deleter and point data and steps into it. When create fails,
 * the frame is left empty.
 */
#include "AudioVideoFrame.h"

#include "LargeBlock.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace avp
{

namespace
{

void clearPlanes(AudioVideoFrame& frame)
{
    std::memset(frame.data, 0, sizeof(frame.data));
    std::memset(frame.steps, 0, sizeof(frame.steps));
}

// BGR rows start on 128-byte boundaries so that vector code and the GPU upload can use them as is.
constexpr int BgrRowAlignment = 128;

} // namespace

// Types use -1 for unset because 0 is a real FFmpeg number for both pixel and sample formats.
AudioVideoFrame::AudioVideoFrame()
{
    clearPlanes(*this);
    mediaType = MediaNone;
    pixelType = -1;
    width = 0;
    height = 0;
    sampleType = -1;
    numChannels = 0;
    channelLayout = 0;
    numSamples = 0;
    timeStamp = -1;
    frameIndex = -1;
}

AudioVideoFrame::AudioVideoFrame(unsigned char** data_, const int* steps_, int mediaType_, int pixelType_,
                                 int width_, int height_, int sampleType_, int numChannels_,
                                 int channelLayout_, int numSamples_, long long int timeStamp_,
                                 int frameIndex_)
    : AudioVideoFrame()
{
    // sdata stays null, so the frame owns nothing and the memory must outlive it and its copies.
    if (mediaType_ == MediaVideo)
    {
        for (int i = 0; i < 4; i++)
        {
            if (data_)
                data[i] = data_[i];
            if (steps_)
                steps[i] = steps_[i];
        }
    }
    else if (mediaType_ == MediaAudio)
    {
        if (data_)
        {
            // Reads 8 entries whatever numChannels_ says, so the caller's array must be that long,
            // padded with null if need be; video reads 4.
            for (int i = 0; i < 8; i++)
                data[i] = data_[i];
        }
        if (steps_)
            steps[0] = steps_[0];
    }
    mediaType = mediaType_;
    pixelType = pixelType_;
    width = width_;
    height = height_;
    sampleType = sampleType_;
    numChannels = numChannels_;
    channelLayout = channelLayout_;
    numSamples = numSamples_;
    timeStamp = timeStamp_;
    frameIndex = frameIndex_;
}

// The address of the parameter lineSize may be passed on because the delegated constructor copies
// the value before it returns.
AudioVideoFrame::AudioVideoFrame(unsigned char** data_, int lineSize, int sampleType_, int numChannels_,
                                 int channelLayout_, int numSamples_, long long int timeStamp_,
                                 int frameIndex_)
    : AudioVideoFrame(data_, &lineSize, MediaAudio, -1, 0, 0, sampleType_, numChannels_, channelLayout_,
                      numSamples_, timeStamp_, frameIndex_)
{}

AudioVideoFrame::AudioVideoFrame(unsigned char** data_, const int* steps_, int pixelType_, int width_,
                                 int height_, long long int timeStamp_, int frameIndex_)
    : AudioVideoFrame(data_, steps_, MediaVideo, pixelType_, width_, height_, -1, 0, 0, 0, timeStamp_,
                      frameIndex_)
{}

void AudioVideoFrame::release()
{
    *this = AudioVideoFrame();
}

bool AudioVideoFrame::create(int pixelType_, int width_, int height_)
{
    // Requiring sdata keeps a view from being reused as if it were owned. The old pixels stay in
    // place, and copies sharing the block will see whatever is written next.
    if (mediaType == MediaVideo && sdata && pixelType == pixelType_ && width == width_ && height == height_)
    {
        timeStamp = -1;
        frameIndex = -1;
        keyFrame = false;
        return true;
    }

    // Letting go of the old block first means it can be freed before the new one is requested,
    // unless copies still hold it.
    release();
    mediaType = MediaVideo;
    pixelType = pixelType_;
    width = width_;
    height = height_;

    if (pixelType_ == PixelTypeBGR24 || pixelType_ == PixelTypeBGR0)
    {
        if (width_ < 1 || height_ < 1)
        {
            release();
            return false;
        }
        const long long bytesPerPixel = pixelType_ == PixelTypeBGR24 ? 3 : 4;
        // Rounds the row up to the next multiple of 128, in 64-bit arithmetic so that wide rows do
        // not overflow. A BGR24 row of 1000 pixels has 3000 bytes and gets a step of 3072.
        const long long step =
            (bytesPerPixel * width_ + BgrRowAlignment - 1) / BgrRowAlignment * BgrRowAlignment;
        if (step > 0x7fffffffLL)
        {
            release();
            return false;
        }
        const size_t size = static_cast<size_t>(step) * height_;
        // Frames of panorama size (the pools of a render hold dozens) on huge pages of their own;
        // the others aligned as their rows are (step is a multiple of the alignment, so the size
        // is too, as aligned_alloc requires).
        const bool mapped = kLargeBlocksMapped && size >= kLargeBlockBytes;
        void* block = mapped ? mapLargeBlock(size) : std::aligned_alloc(BgrRowAlignment, size);
        if (!block)
        {
            release();
            return false;
        }
        // The deleter must match the way the block was obtained; unmapping also needs the size, so
        // that deleter carries it.
        if (mapped)
            sdata.reset(static_cast<unsigned char*>(block), [size](unsigned char* p) { unmapLargeBlock(p, size); });
        else
            sdata.reset(static_cast<unsigned char*>(block), [](unsigned char* p) { std::free(p); });
        data[0] = sdata.get();
        steps[0] = static_cast<int>(step);
        return true;
    }

    unsigned char* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int lineSizes[4] = {0, 0, 0, 0};
    // The range test guards the cast to AVPixelFormat. Row sizes are aligned to 16 bytes here.
    if (pixelType_ < 0 || pixelType_ >= AV_PIX_FMT_NB ||
        av_image_alloc(planes, lineSizes, width_, height_, static_cast<AVPixelFormat>(pixelType_), 16) < 0)
    {
        release();
        return false;
    }
    // The planes lie in a single allocation that starts at planes[0], so freeing that one pointer
    // releases them all.
    sdata.reset(planes[0], [](unsigned char* p) { av_free(p); });
    for (int i = 0; i < 4; i++)
    {
        data[i] = planes[i];
        steps[i] = lineSizes[i];
    }
    return true;
}

bool AudioVideoFrame::create(int sampleType_, int numChannels_, int channelLayout_, int numSamples_)
{
    // The channel layout is not compared because it has no effect on the block's size; a reused
    // block just takes the new value.
    if (mediaType == MediaAudio && sdata && sampleType == sampleType_ && numChannels == numChannels_ &&
        numSamples == numSamples_)
    {
        channelLayout = channelLayout_;
        timeStamp = -1;
        frameIndex = -1;
        keyFrame = false;
        return true;
    }

    release();
    mediaType = MediaAudio;
    sampleType = sampleType_;
    numChannels = numChannels_;
    channelLayout = channelLayout_;
    numSamples = numSamples_;

    const bool validFormat = sampleType_ >= 0 && sampleType_ < AV_SAMPLE_FMT_NB;
    const bool planar = validFormat && av_sample_fmt_is_planar(static_cast<AVSampleFormat>(sampleType_));
    // A frame has 8 planes, so planar audio of more channels cannot be described.
    if (!validFormat || (planar && numChannels_ > 8))
    {
        release();
        return false;
    }

    int lineSize = 0;
    // Gives an error code for counts that make no sense, such as 0 samples, and then no block is
    // allocated. lineSize is the size of one plane, or of the whole block for interleaved audio.
    const int size = av_samples_get_buffer_size(&lineSize, numChannels_, numSamples_,
                                                static_cast<AVSampleFormat>(sampleType_), 0);
    unsigned char* block = size > 0 ? static_cast<unsigned char*>(av_malloc(size)) : nullptr;
    if (!block)
    {
        release();
        return false;
    }
    sdata.reset(block, [](unsigned char* p) { av_free(p); });
    data[0] = block;
    steps[0] = lineSize;
    if (planar)
    {
        // For 1024 float samples in planar stereo lineSize is 4096, so channel 1 starts 4096 bytes
        // into the block.
        for (int i = 1; i < numChannels_; i++)
            data[i] = block + i * static_cast<size_t>(lineSize);
    }
    return true;
}

} // namespace avp
