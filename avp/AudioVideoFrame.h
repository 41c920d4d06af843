#pragma once

#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace avp
{

// Media types of a frame.
enum MediaType
{
    MediaNone = -1,
    MediaAudio = 0,
    MediaVideo = 1
};

// Pixel and sample types are FFmpeg's numbers (AVPixelFormat, AVSampleFormat). The writers accept
// these four pixel types; readers may hand out other FFmpeg formats when they keep the decoder's
// own one.
constexpr int PixelTypeYUV420P = AV_PIX_FMT_YUV420P;
constexpr int PixelTypeBGR24 = AV_PIX_FMT_BGR24;
constexpr int PixelTypeNV12 = AV_PIX_FMT_NV12;
constexpr int PixelTypeBGR0 = AV_PIX_FMT_BGR0;

// One audio or video frame, handed from readers to tasks to writers by value.
// A frame is empty, a view over memory owned elsewhere (no owner), or the owner of one block
// shared by all its copies; copying never copies pixel or sample data.
struct AudioVideoFrame
{
    // The empty frame.
    AudioVideoFrame();

    // A frame over memory owned elsewhere. Video (mediaType 1) takes planes and steps 0 to 3;
    // audio (mediaType 0) takes planes 0 to 7 and step 0 only; other media types take no plane.
    // Either pointer may be null.
    AudioVideoFrame(unsigned char** data, const int* steps, int mediaType, int pixelType, int width,
                    int height, int sampleType, int numChannels, int channelLayout, int numSamples,
                    long long int timeStamp, int frameIndex);

    // An audio frame over up to 8 planes; lineSize is the bytes of one plane.
    AudioVideoFrame(unsigned char** data, int lineSize, int sampleType, int numChannels, int channelLayout,
                    int numSamples, long long int timeStamp, int frameIndex);

    // A video frame over up to 4 planes with their row steps.
    AudioVideoFrame(unsigned char** data, const int* steps, int pixelType, int width, int height,
                    long long int timeStamp, int frameIndex);

    // Makes the frame a video frame owning one block. An unchanged format keeps the block (even
    // when shared) and only resets timeStamp and frameIndex.
    bool create(int pixelType, int width, int height);

    // Makes the frame an audio frame owning one block; planar formats get one plane per channel.
    bool create(int sampleType, int numChannels, int channelLayout, int numSamples);

    // Drops this frame's share of the block and returns to the empty state.
    void release();

    std::shared_ptr<unsigned char> sdata;
    unsigned char* data[8];
    int steps[8];
    int mediaType;
    int pixelType;
    int width;
    int height;
    int sampleType;
    int numChannels;
    int channelLayout;
    int numSamples;
    long long int timeStamp; // microseconds, -1 unknown
    int frameIndex;          // -1 unknown
    // A video picture the encoder coded on its own (a key frame or another intra picture): its
    // picture is coded anew, not from the ones before it. False for audio and unknown.
    bool keyFrame = false;
};

} // namespace avp
