/*
 * Turns raw pictures into encoded packets of a video stream inside an output context that the
 * caller owns. open() turns the frame rate into a fraction, adds the stream and its encoder, and
 * prepares one reusable picture; writeFrame() checks each frame, gives it a stamp counted in
 * frames, converts it to YUV420P if needed and passes it on; close() can drain the encoder and
 * then resets all state. Two variants share this code and differ in who opens the encoder and in
 * the names they use. The container's header and trailer are left to the owner of the context.
 */
#include "StreamWriter.h"

#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace avp
{

namespace
{

// The layouts open() accepts: YUV420P goes to the encoder as it is, the other three are first
// converted through swscale.
bool isWriterPixelType(int pixelType)
{
    return pixelType == PixelTypeYUV420P || pixelType == PixelTypeBGR24 || pixelType == PixelTypeNV12 ||
           pixelType == PixelTypeBGR0;
}

// An empty list gives null, which FFmpeg takes as no options. av_dict_set copies the strings, and
// a repeated key keeps its last value. The caller frees the result.
AVDictionary* dictionaryOf(const std::vector<Option>& options)
{
    AVDictionary* dictionary = nullptr;
    for (const Option& option : options)
        av_dict_set(&dictionary, option.first.c_str(), option.second.c_str(), 0);
    return dictionary;
}

// The bit rate asked for when the caller gives none: 0.15 bits per pixel of 4:2:0 samples.
int64_t defaultBitRate(int width, int height, int num, int den)
{
    // The product starts as a double, so large pictures cannot overflow int. 1920 x 1080 at 30 / 1
    // gives about 14 million bits per second.
    return static_cast<int64_t>(double(width) * height * num / den * 3 * 0.5 * 0.15);
}

// With false as its last value, addVideoStream both opens the encoder and hands it over.
const BuiltinCodecVideoStreamWriter::Variant FirstWriter = {"avp::BuiltinCodecVideoStreamWriter::open",
                                                            "avp::BuiltinCodecVideoStreamWriter::writeFrame",
                                                            "h264", false};
// With true as its last value, openEncoder() allocates and opens the encoder itself, and
// addVideoStream only makes the stream.
const BuiltinCodecVideoStreamWriter::Variant SecondWriter = {
    "avp::BuiltinCodecVideoStreamWriter2::open", "avp::BuiltinCodecVideoStreamWriter2::writeFrame", "h264_1",
    true};

} // namespace

namespace
{

// The rate as num / den with den 1 or 1001, without a word.
bool wholeOr1001Fraction(double frameRate, int& num, int& den)
{
    num = 0;
    den = 0;
    // NaN fails this comparison too. The upper bound keeps the numerator below, about 100 million
    // at most, inside an int.
    if (frameRate > 0 && frameRate < 100000)
    {
        // A whole rate is tried first: 25 gives 25 / 1. The test num > 0 keeps a tiny rate such as
        // 0.00005 from passing as 0 / 1.
        num = static_cast<int>(frameRate + 0.5);
        if (num > 0 && std::fabs(num - frameRate) < 0.0001)
        {
            den = 1;
            return true;
        }
        // For 29.97, 29.99997 rounds to 30 and num becomes 30000; 29.97 * 1001 is 29999.97, well
        // within 10, so the result is 30000 / 1001. The tolerance is about 0.01 frames per second.
        // 12.5 gives 13000 against 12512.5 and is refused.
        num = static_cast<int>(frameRate * 1.001 + 0.5) * 1000;
        if (num > 0 && std::fabs(num - frameRate * 1001) < 10)
        {
            den = 1001;
            return true;
        }
    }
    num = 0;
    den = 0;
    return false;
}

} // namespace

// Applies the same rule as open(), but prints nothing, so a caller can test a rate beforehand.
bool isWritableFrameRate(double frameRate)
{
    int num = 0, den = 0;
    return wholeOr1001Fraction(frameRate, num, den);
}

// On failure both num and den come back as 0; the helper has already cleared den.
bool frameRateToFraction(double frameRate, int& num, int& den, const char* operation)
{
    if (wholeOr1001Fraction(frameRate, num, den))
        return true;
    // Used for the message alone: 12.5 is shown as 125000 / 10000. Rates that are not finite, or
    // too large for an int once scaled, are shown as 0, since casting them would be undefined.
    const double scaled = std::isfinite(frameRate) ? std::fabs(frameRate) * 10000 + 0.5 : 0;
    printMessage(
        "Error in %s, input fps converted to fractional %d / %d, invalid, denominator should be 1 or 1001, "
        "add video stream failed.\n",
        operation,
        scaled < std::numeric_limits<int>::max() ? static_cast<int>(std::copysign(scaled, frameRate)) : 0,
        10000);
    num = 0;
    return false;
}

// Snaps a measured rate to a whole one or to n * 1000 / 1001, whichever is nearer, if it lies
// within 0.5 percent. 29.95 becomes 29.97003, only 0.02 away; 12.5 is 0.487 from its nearest
// candidate, beyond the 0.0625 allowed, and comes back unchanged.
double nearestStandardFrameRate(double frameRate)
{
    if (!(frameRate > 0 && frameRate < 100000))
        return frameRate;
    const double whole = std::round(frameRate);
    const double ntsc = std::round(frameRate * 1.001) * 1000 / 1001;
    const double nearest = std::fabs(whole - frameRate) <= std::fabs(ntsc - frameRate) ? whole : ntsc;
    return nearest > 0 && std::fabs(nearest - frameRate) <= 0.005 * frameRate ? nearest : frameRate;
}

// With a non-null encoder the caller takes over the context and must free it; otherwise it is
// freed here and only the stream's parameters remain. The options stay the caller's to free.
AVStream* addVideoStream(AVFormatContext* outputContext, const char* encoderName, AVCodecID codecId,
                         AVDictionary* options, int pixelFormat, int width, int height, int frameRateNum,
                         int frameRateDen, int keyFrameInterval, int bitRate, bool openEncoder,
                         AVCodecContext** encoder)
{
    const char* operation = "addVideoStream";
    if (encoder)
        *encoder = nullptr;
    AVCodecContext* context = nullptr;
    AVStream* stream =
        addEncoderStream(outputContext, encoderName, codecId, AVMEDIA_TYPE_VIDEO, operation, &context);
    if (!stream)
        return nullptr;
    const AVCodec* codec = context->codec;
    context->width = width;
    context->height = height;
    context->bit_rate = bitRate > 0 ? bitRate : defaultBitRate(width, height, frameRateNum, frameRateDen);
    // One tick lasts one frame, so a frame's pts is simply its number.
    context->time_base = AVRational{frameRateDen, frameRateNum};
    context->framerate = AVRational{frameRateNum, frameRateDen};
    // Without an interval, key frames come about once a second: 30000 / 1001 gives 30.
    context->gop_size =
        keyFrameInterval > 0 ? keyFrameInterval : static_cast<int>(double(frameRateNum) / frameRateDen + 0.5);
    context->pix_fmt = static_cast<AVPixelFormat>(pixelFormat);
    // Containers such as MP4 keep the codec's parameter sets in their header. The flag has to be
    // set before avcodec_open2, which produces them.
    if (outputContext->oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Only a proposal: the muxer may pick another time base when the header is written, so packets
    // must be rescaled to the stream's.
    stream->time_base = context->time_base;
    stream->avg_frame_rate = context->framerate;
    stream->r_frame_rate = context->framerate;

    int result = 0;
    if (openEncoder)
    {
        // avcodec_open2 removes the entries it uses, so it works on a copy and the caller's
        // dictionary stays whole.
        AVDictionary* copy = nullptr;
        av_dict_copy(&copy, options, 0);
        result = avcodec_open2(context, codec, &copy);
        av_dict_free(&copy);
    }
    // Comes after the opening, so that the extradata the encoder made is copied too. With
    // openEncoder false the stream gets just the settings above.
    if (result >= 0)
        result = avcodec_parameters_from_context(stream->codecpar, context);
    if (result < 0)
    {
        printMessage("Error in %s, could not open video codec: %s\n", operation, errorText(result).c_str());
        avcodec_free_context(&context);
        return nullptr;
    }
    if (encoder)
        *encoder = context;
    else
        avcodec_free_context(&context);
    return stream;
}

// The picture owns its buffer, with lines aligned to 32 bytes. The caller releases it with
// av_frame_free.
AVFrame* allocPicture(int width, int height)
{
    const char* operation = "allocPicture";
    AVFrame* picture = av_frame_alloc();
    if (!picture)
    {
        printMessage("Error in %s, could not allocate frame\n", operation);
        return nullptr;
    }
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture, 32) < 0)
    {
        printMessage("Error in %s, could not allocate frame data.\n", operation);
        av_frame_free(&picture);
        return nullptr;
    }
    return picture;
}

// A null frame drains the encoder: close() repeats the call until it returns something other than
// 0.
int writeVideoFrame(AVFormatContext* outputContext, AVStream* stream, AVCodecContext* encoder, AVFrame* frame)
{
    return encodeAndWrite(outputContext, stream, encoder, frame, "writeVideoFrame",
                          "Error in %s when encoding video frame: %s\n",
                          "Error in %s, while writing video frame: %s\n");
}

// Differs from writeVideoFrame in its messages only. The signatures must stay alike, because
// close() picks one of the two through a single pointer.
int writeVideoFrame2(AVFormatContext* outputContext, AVStream* stream, AVCodecContext* encoder,
                     AVFrame* frame)
{
    return encodeAndWrite(outputContext, stream, encoder, frame, "writeVideoFrame2",
                          "Error in %s when encoding video frame: %s\n",
                          "Error in %s while writing video frame: %s\n");
}

// ---------------------------------------------------------------------------------------------

BuiltinCodecVideoStreamWriter::BuiltinCodecVideoStreamWriter() : BuiltinCodecVideoStreamWriter(FirstWriter) {}

// The pointers are nulled first because close() reads and frees them; close() then gives the
// remaining fields their starting values.
BuiltinCodecVideoStreamWriter::BuiltinCodecVideoStreamWriter(const Variant& variant)
    : variant_(variant), outputContext_(nullptr), stream_(nullptr), encoder_(nullptr), picture_(nullptr),
      scaleContext_(nullptr)
{
    close();
}

BuiltinCodecVideoStreamWriter::~BuiltinCodecVideoStreamWriter()
{
    close();
}

BuiltinCodecVideoStreamWriter2::BuiltinCodecVideoStreamWriter2() : BuiltinCodecVideoStreamWriter(SecondWriter)
{}

// A failure may leave stream_ or encoder_ set; open() cleans up by calling close(). The dictionary
// is freed on each path.
bool BuiltinCodecVideoStreamWriter::openEncoder(const std::string& encoderName, int num, int den,
                                                double frameRate, int bitRate,
                                                const std::vector<Option>& options)
{
    const char* operation = variant_.openName;
    // Other names do not fail: they leave the choice to the container's default video codec.
    // "h264" does so in the second variant, which knows only "h264_1".
    const AVCodecID codecId = encoderName == variant_.h264Name ? AV_CODEC_ID_H264 : AV_CODEC_ID_NONE;
    AVDictionary* dictionary = dictionaryOf(options);
    if (!variant_.ownEncoderContext)
    {
        stream_ =
            addVideoStream(outputContext_, nullptr, codecId, dictionary, AV_PIX_FMT_YUV420P, width_, height_,
                           num, den, static_cast<int>(frameRate + 0.5), bitRate, true, &encoder_);
        av_dict_free(&dictionary);
        if (!stream_)
            printMessage("Error in %s, could not add video stream.\n", operation);
        return stream_ != nullptr;
    }

    // The stream only describes what the writer's own encoder context makes.
    stream_ = addVideoStream(outputContext_, nullptr, codecId, dictionary, AV_PIX_FMT_YUV420P, width_,
                             height_, num, den, static_cast<int>(frameRate + 0.5), bitRate, false, nullptr);
    if (!stream_)
    {
        av_dict_free(&dictionary);
        printMessage("Error in %s, could not add video stream.\n", operation);
        return false;
    }
    const AVCodecID id = codecId != AV_CODEC_ID_NONE ? codecId : outputContext_->oformat->video_codec;
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
    if (!codec)
    {
        av_dict_free(&dictionary);
        if (codecId != AV_CODEC_ID_NONE)
            printMessage("Could not find encoder  '%s' by ID\n", avcodec_get_name(codecId));
        else
            printMessage("Could not find encoder '%s' by default AVFormatContext::oformat::video_codec\n",
                         avcodec_get_name(id));
        return false;
    }
    encoder_ = avcodec_alloc_context3(codec);
    if (!encoder_)
    {
        av_dict_free(&dictionary);
        printMessage("Error in %s, could not allocate the encoder context\n", operation);
        return false;
    }
    encoder_->codec_id = codec->id;
    encoder_->bit_rate = bitRate > 0 ? bitRate : defaultBitRate(width_, height_, num, den);
    encoder_->width = width_;
    encoder_->height = height_;
    encoder_->time_base = AVRational{den, num};
    encoder_->framerate = AVRational{num, den};
    // Whole frames per second: 29 for 30000 / 1001.
    encoder_->gop_size = static_cast<int>(num / den + 0.5);
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    if (outputContext_->oformat->flags & AVFMT_GLOBALHEADER)
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The options are still complete here, as addVideoStream was told not to open an encoder.
    int result = avcodec_open2(encoder_, codec, &dictionary);
    av_dict_free(&dictionary);
    // Replaces the provisional parameters with those of the encoder that really makes the packets,
    // extradata included.
    if (result >= 0)
        result = avcodec_parameters_from_context(stream_->codecpar, encoder_);
    if (result < 0)
    {
        printMessage("Could not open video codec\n");
        return false;
    }
    return true;
}

// A writer can be reopened, since the old state is closed first. After a failure it is closed
// again, and writeFrame() returns false.
bool BuiltinCodecVideoStreamWriter::open(AVFormatContext* outputContext, const std::string& encoderName,
                                         bool externalTimeStamps, long long int* firstTimeStamp,
                                         int pixelType, int width, int height, double frameRate, int bitRate,
                                         const std::vector<Option>& options)
{
    const char* operation = variant_.openName;
    close();
    if (!outputContext || !outputContext->oformat)
        return false;
    if (!isWriterPixelType(pixelType))
    {
        printMessage("Error in %s, unsupported pixel type %d\n", operation, pixelType);
        return false;
    }
    int num = 0, den = 0;
    if (!frameRateToFraction(frameRate, num, den, operation))
        return false;
    outputContext_ = outputContext;
    // Set before openEncoder(), which reads the size from these fields.
    width_ = width;
    height_ = height;
    if (!openEncoder(encoderName, num, den, frameRate, bitRate, options))
    {
        close();
        return false;
    }

    if (pixelType != PixelTypeYUV420P)
    {
        picture_ = allocPicture(width, height);
        if (!picture_)
        {
            printMessage("Error in %s, could not allocate frame\n", operation);
            close();
            return false;
        }
        scaleContext_ = sws_getContext(width, height, static_cast<AVPixelFormat>(pixelType), width, height,
                                       AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaleContext_)
        {
            printMessage("Error in %s, could not initialize the conversion context\n", operation);
            close();
            return false;
        }
    }
    else
    {
        // A bare frame without buffers: writeFrame() points it at the caller's planes each time.
        picture_ = av_frame_alloc();
        if (!picture_)
        {
            printMessage("Error in %s, could not allocate frame\n", operation);
            close();
            return false;
        }
    }
    frameRate_ = frameRate;
    // The pointer itself is kept and read at each write with external stamps, so its target must
    // outlive the writer's use, and its value may still change after open().
    firstTimeStamp_ = firstTimeStamp;
    inPixelType_ = pixelType;
    picturePixelType_ = AV_PIX_FMT_YUV420P;
    externalTimeStamps_ = externalTimeStamps;
    // 25 frames per second give 40000.
    microsecondsPerFrame_ = 1.0 / frameRate * 1000000;
    return true;
}

// True does not prove that the frame was written: one skipped for its stamp also returns true.
bool BuiltinCodecVideoStreamWriter::writeFrame(const AudioVideoFrame& frame)
{
    const char* operation = variant_.writeName;
    if (!encoder_)
        return false;
    if (!frame.data[0] || frame.mediaType != MediaVideo || frame.width != width_ || frame.height != height_ ||
        frame.pixelType != inPixelType_)
    {
        printMessage(
            "Error in %s, video frame unmatched, frame data %p, media type %d, require %d, width %d, require "
            "%d, height %d, require %d, pixel type %d, require %d, failed to write\n",
            operation, static_cast<const void*>(frame.data[0]), frame.mediaType, int(MediaVideo), frame.width,
            width_, frame.height, height_, frame.pixelType, inPixelType_);
        return false;
    }

    long long int pts = frameCount_;
    if (externalTimeStamps_)
    {
        const long long int origin = firstTimeStamp_ ? *firstTimeStamp_ : 0;
        // Rounds to the nearest frame: at 25 per second with origin 1000000, stamp 1080000 gives
        // 2, and 1090000 also gives 2, so it is skipped if it follows.
        pts = static_cast<long long int>((frame.timeStamp - origin) / microsecondsPerFrame_ + 0.5);
        // Two frames of one presentation time, or one going back, would reach the muxer with
        // non-increasing decoding times, which it refuses.
        if (pts <= lastPts_)
        {
            printMessage(
                "Warning in %s, incoming video frame pts equals last frame pts (%lld), which may cause video "
                "encoder warning, skip writing this frame\n",
                operation, pts);
            return true;
        }
    }

    if (scaleContext_)
    {
        // The encoder may still hold a reference to the last picture; this gives the frame a new
        // buffer then, so the conversion does not overwrite a picture waiting to be encoded.
        if (av_frame_make_writable(picture_) < 0)
        {
            printMessage("Error in %s, could not allocate frame\n", operation);
            return false;
        }
        const uint8_t* planes[4] = {frame.data[0], frame.data[1], frame.data[2], frame.data[3]};
        sws_scale(scaleContext_, planes, frame.steps, 0, height_, picture_->data, picture_->linesize);
    }
    else
    {
        // The encoder copies pictures that own no buffer, so the caller's planes are read once.
        for (int i = 0; i < 4; i++)
        {
            picture_->data[i] = frame.data[i];
            picture_->linesize[i] = frame.steps[i];
        }
        picture_->width = width_;
        picture_->height = height_;
        picture_->format = AV_PIX_FMT_YUV420P;
    }
    picture_->pts = pts;
    // Leaves the choice of picture type to the encoder.
    picture_->pict_type = AV_PICTURE_TYPE_NONE;
    lastPts_ = pts;

    const int failed = variant_.ownEncoderContext
                           ? writeVideoFrame2(outputContext_, stream_, encoder_, picture_)
                           : writeVideoFrame(outputContext_, stream_, encoder_, picture_);
    if (failed)
    {
        printMessage("Error in %s, could not write video frame, frameCount = %d\n", operation, frameCount_);
        // A failed frame still uses up its number, so the next one gets a later pts.
        frameCount_++;
        return false;
    }
    frameCount_++;
    return true;
}

namespace
{

// Drains the encoder, writing what comes out, until it is empty or, once a packet came out of
// the drain, the deadline has passed: the frames it still holds then are dropped. A packet out
// means the stream holds a picture, whatever the encoder had given before.
// True when it stopped at the deadline.
bool drainVideoEncoderUntil(AVFormatContext* outputContext, AVStream* stream, AVCodecContext* encoder,
                            std::chrono::steady_clock::time_point deadline, const char* operation)
{
    // Sending a null frame starts the drain; the encoder takes no more pictures afterwards.
    int result = avcodec_send_frame(encoder, nullptr);
    if (result < 0)
        return false; // drained before, or failed
    bool cut = false;
    AVPacket* packet = av_packet_alloc();
    int written = 0;
    while (packet)
    {
        if (written > 0 && std::chrono::steady_clock::now() >= deadline)
        {
            printMessage("Info in %s, the encoder's drain stopped after %d frames at its time limit, the frames it "
                         "still held are dropped\n",
                         operation, written);
            cut = true;
            break;
        }
        result = avcodec_receive_packet(encoder, packet);
        if (result < 0)
            break; // the end of the drain, or a failure
        // Converts from frames to the muxer's ticks: with a stream time base of 1 / 15360 at 30
        // frames per second, pts 2 becomes 1024.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves the packet blank, even on failure, so it can be
        // reused without an unref.
        if (av_interleaved_write_frame(outputContext, packet) < 0)
            break;
        written++;
    }
    av_packet_free(&packet);
    return cut;
}

} // namespace

void BuiltinCodecVideoStreamWriter::close(bool drainEncoder)
{
    // Outputs without a file (rtsp) are not drained.
    if (drainEncoder && outputContext_ && outputContext_->pb && stream_ && encoder_)
    {
        // A negative limit means none. Zero still lets one packet out before the drain stops.
        if (drainLimit_.count() >= 0)
        {
            const bool cut = drainVideoEncoderUntil(outputContext_, stream_, encoder_,
                                                    std::chrono::steady_clock::now() + drainLimit_,
                                                    "avp::BuiltinCodecVideoStreamWriter::close");
            if (drainCut_)
                *drainCut_ = cut;
        }
        else
        {
            auto write = variant_.ownEncoderContext ? writeVideoFrame2 : writeVideoFrame;
            // Any nonzero result ends the loop, the normal end of the drain as well as an error.
            while (write(outputContext_, stream_, encoder_, nullptr) == 0)
            {}
        }
    }
    // Limit and result pointer serve one close only. As open() also calls close(), they must be
    // set after it to have effect.
    drainLimit_ = std::chrono::milliseconds(-1);
    drainCut_ = nullptr;
    // Has to run before inPixelType_ is reset below.
    if (picture_ && inPixelType_ == PixelTypeYUV420P)
    {
        // The planes were the caller's.
        for (int i = 0; i < 4; i++)
            picture_->data[i] = nullptr;
    }
    av_frame_free(&picture_);
    sws_freeContext(scaleContext_);
    scaleContext_ = nullptr;
    avcodec_free_context(&encoder_);
    // Only forgotten, not freed: the stream belongs to the output context, and that to the caller.
    outputContext_ = nullptr;
    stream_ = nullptr;
    inPixelType_ = -1;
    picturePixelType_ = -1;
    width_ = 0;
    height_ = 0;
    frameCount_ = 0;
    // The lowest value lets the first frame pass the pts check whatever its stamp.
    lastPts_ = std::numeric_limits<long long int>::min();
    frameRate_ = 0;
    externalTimeStamps_ = false;
    firstTimeStamp_ = nullptr;
    microsecondsPerFrame_ = 0;
}

} // namespace avp
