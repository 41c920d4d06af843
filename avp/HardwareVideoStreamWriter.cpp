/*
 * Turns incoming frames into timed calls of a hardware encoder and holds the helpers that fill
 * NV12 buffers, attach extradata and mux encoded packets. writeFrame checks a frame against the
 * format finishOpen stored, converts its time to a frame number and calls the virtual encodeFrame
 * once for each number to be filled. The planner's last number and the input pixel type carry over
 * between calls: finishOpen must succeed before writeFrame accepts anything, and resetFields
 * returns both to their closed state.
 */
#include "HardwareVideoStreamWriter.h"

#include "HardwareWriterCommon.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace avp
{

bool checkHardwareFrame(const char* operation, const AudioVideoFrame& frame, int width, int height,
                        int pixelType)
{
    if (frame.data[0] && frame.mediaType == MediaVideo && frame.width == width && frame.height == height &&
        frame.pixelType == pixelType)
        return true;
    printMessage(
        "Error in %s, video frame unmatched, frame data %p, media type %d, require %d, width %d, require %d, "
        "height %d, require %d, pixel type %d, require %d, failed to write\n",
        operation, static_cast<const void*>(frame.data[0]), frame.mediaType, int(MediaVideo), frame.width,
        width, frame.height, height, frame.pixelType, pixelType);
    return false;
}

// Joins two blocks into the stream's extradata, either of which may have length 0. The zeroed
// padding behind the data is what FFmpeg requires of extradata, and extradata_size leaves it out.
// The stream's codec parameters own the new buffer afterwards.
bool attachExtradata(AVStream* stream, const unsigned char* first, int firstLength,
                     const unsigned char* second, int secondLength)
{
    const int length = firstLength + secondLength;
    auto* extradata = static_cast<uint8_t*>(av_mallocz(length + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata)
        return false;
    if (firstLength > 0)
        std::memcpy(extradata, first, firstLength);
    if (secondLength > 0)
        std::memcpy(extradata + firstLength, second, secondLength);
    // The old buffer goes only after the new one is filled, so a failed allocation leaves the
    // stream as it was.
    av_freep(&stream->codecpar->extradata);
    stream->codecpar->extradata = extradata;
    stream->codecpar->extradata_size = length;
    return true;
}

// A null conversion means the frame is NV12 already and its planes are copied as they are. pitch
// is the row distance of both target planes.
void fillNV12(const AudioVideoFrame& frame, SwsContext* conversion, unsigned char* y, unsigned char* uv,
              int pitch, int width, int height)
{
    if (conversion)
    {
        const uint8_t* source[4] = {frame.data[0], frame.data[1], frame.data[2], frame.data[3]};
        uint8_t* destination[4] = {y, uv, nullptr, nullptr};
        const int steps[4] = {pitch, pitch, 0, 0};
        sws_scale(conversion, source, frame.steps, 0, height, destination, steps);
        return;
    }
    const unsigned char* planes[2] = {frame.data[0], frame.data[1]};
    unsigned char* targets[2] = {y, uv};
    // NV12 keeps U and V interleaved at half height, so its second plane also has width bytes a
    // row: 1920 x 1080 gives 1080 rows, then 540.
    const int rows[2] = {height, height / 2};
    for (int p = 0; p < 2; p++)
    {
        // Equal row distances allow one copy, row padding included; otherwise only the width
        // visible bytes of each row are moved.
        if (frame.steps[p] == pitch)
        {
            std::memcpy(targets[p], planes[p], size_t(pitch) * rows[p]);
            continue;
        }
        for (int r = 0; r < rows[p]; r++)
            std::memcpy(targets[p] + size_t(pitch) * r, planes[p] + size_t(frame.steps[p]) * r, width);
    }
}

int writeEncodedPacket(AVFormatContext* outputContext, AVStream* stream, const unsigned char* data, int size,
                       bool key, long long int pts, long long int dts, AVRational timeBase)
{
    AVPacket* packet = av_packet_alloc();
    // av_packet_free accepts a null packet, so one branch serves both failures.
    if (!packet || av_new_packet(packet, size) < 0)
    {
        av_packet_free(&packet);
        return 1;
    }
    std::memcpy(packet->data, data, size);
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    // An unknown time must bypass the rescaling, which would treat the marker as a number. Others
    // change units: 3 in 1/30 becomes 9000 in 1/90000.
    packet->pts = pts == AV_NOPTS_VALUE ? pts : av_rescale_q(pts, timeBase, stream->time_base);
    packet->dts = dts == AV_NOPTS_VALUE ? dts : av_rescale_q(dts, timeBase, stream->time_base);
    packet->stream_index = stream->index;
    // The muxer takes over the packet's data even on failure, so only the emptied packet struct is
    // left to free.
    const int result = av_interleaved_write_frame(outputContext, packet);
    av_packet_free(&packet);
    return result < 0 ? 1 : 0;
}

bool HardwareVideoStreamWriter::writeFrame(const AudioVideoFrame& frame)
{
    const char* operation = writeName_;
    if (!isOpen() || !checkHardwareFrame(operation, frame, width_, height_, inPixelType_))
        return false;
    // Without external time stamps the count of encodes so far is the frame's time, which makes n
    // below 1 for each frame.
    long long int x = frameCount_;
    if (externalTimeStamps_)
    {
        const long long int origin = firstTimeStamp_ ? *firstTimeStamp_ : 0;
        // Rounds to the nearest frame: at 30 fps a stamp 70000 microseconds after the origin is
        // 2.1 periods, hence frame 2.
        x = static_cast<long long int>((frame.timeStamp - origin) / microsecondsPerFrame_ + 0.5);
        // Only a repeated time above 0 is reported here. A repeated 0 or an earlier time gets 0
        // from plan, so the loop encodes nothing and the call still returns true.
        if (planner_.last() > 0 && planner_.last() == x)
        {
            printMessage(
                "Warning in %s, incoming video frame pts equals last frame pts (%lld), which may cause "
                "video encoder warning, skip writing this frame\n",
                operation, x);
            return true;
        }
    }
    // Must be read before plan, which moves last() to x. With last 4 and x 7, n is 3 and the
    // encodes get times 5, 6 and 7.
    const long long int previous = planner_.last();
    const long long int n = planner_.plan(x);
    if (n > 1)
        printMessage("Warning in %s, current frame should encode %lld times\n", operation, n);
    // A jump in the time stamps is filled with at most one second of copies, the last of them at
    // the frame's own time; the frame times before those stay empty.
    const long long int maxCopies = std::max(1LL, static_cast<long long int>(std::ceil(frameRate_)));
    // At 29.97 fps maxCopies is 30, so for n = 100 the loop starts at 71 and skips 70 times.
    const long long int first = n > maxCopies ? n - maxCopies + 1 : 1;
    if (first > 1)
        printMessage("Warning in %s, %lld frame times skipped, frame encoded %lld times\n", operation, first - 1,
                     maxCopies);
    for (long long int i = first; i <= n; i++)
    {
        const int failed = encodeFrame(&frame, previous + i);
        // Counted even when the encode fails, because the planner has already moved on; otherwise
        // the next frame without external stamps would repeat the last time and be dropped.
        frameCount_++;
        if (failed)
        {
            printMessage("Error in %s, could not write video frame, frameCount = %d\n", operation,
                         frameCount_);
            return false;
        }
    }
    return true;
}

bool HardwareVideoStreamWriter::finishOpen(const char* operation, AVFormatContext* outputContext,
                                           AVStream* stream, int pixelType, int width, int height,
                                           double frameRate, int num, int den, bool externalTimeStamps,
                                           long long int* firstTimeStamp)
{
    outputContext_ = outputContext;
    stream_ = stream;
    // The conversion keeps the size and changes only the pixel format.
    if (pixelType != PixelTypeNV12)
    {
        conversion_ = sws_getContext(width, height, static_cast<AVPixelFormat>(pixelType), width, height,
                                     AV_PIX_FMT_NV12, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!conversion_)
        {
            printMessage("Error in %s, could not initialize the conversion context\n", operation);
            return false;
        }
    }
    // Set only once the conversion exists, since isOpen goes by this field.
    inPixelType_ = pixelType;
    encoderPixelType_ = PixelTypeNV12;
    width_ = width;
    height_ = height;
    frameRate_ = frameRate;
    rateNum_ = num;
    rateDen_ = den;
    externalTimeStamps_ = externalTimeStamps;
    firstTimeStamp_ = firstTimeStamp;
    // frameRate must not be 0; 25 fps gives 40000.
    microsecondsPerFrame_ = 1.0 / frameRate * 1000000;
    return true;
}

void HardwareVideoStreamWriter::drain()
{
    // A failure ends the loop just as an empty encoder does, and is not reported here.
    while (encodeFrame(nullptr, 0) == 0)
    {}
}

void HardwareVideoStreamWriter::resetFields()
{
    // Only the conversion is owned here; the output context and stream are forgotten, not freed.
    sws_freeContext(conversion_);
    conversion_ = nullptr;
    outputContext_ = nullptr;
    stream_ = nullptr;
    inPixelType_ = -1;
    encoderPixelType_ = -1;
    width_ = height_ = 0;
    frameCount_ = 0;
    frameRate_ = 0;
    rateNum_ = rateDen_ = 0;
    externalTimeStamps_ = false;
    firstTimeStamp_ = nullptr;
    planner_.reset();
    microsecondsPerFrame_ = 0;
}

} // namespace avp
