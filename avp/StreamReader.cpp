/*
 * Turns demuxed packets into audio or video frames that carry a time in microseconds and a frame
 * index. A packet goes through decodeChecked into PacketDecoder, which queues it and gives back at
 * most one frame; the frame's format is then compared with the one found at open, converted if the
 * caller asked for another, and stamped. readFrame builds a view over the reader's memory, readTo
 * fills the caller's buffer. After a seek flush has to run before the next packet, and at the end
 * of the input empty packets draw out the frames the decoder still holds.
 */
#include "StreamReader.h"

#include "AudioVideoGlobal.h"
#include "AudioVideoWriter.h"
#include "VideoStamps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace avp
{

namespace
{

const AVRational Microseconds = {1, 1000000};
// A real base rate this many times the average one is a guess from jittered stamps.
constexpr double RealRateOutlier = 1.5;

// Data, size and side data must all be missing: a packet with side data alone still tells the
// decoder something and goes to it as usual.
bool isDrainPacket(const AVPacket* packet)
{
    return !packet || (!packet->data && packet->size == 0 && packet->side_data_elems == 0);
}

const char* pixelFormatName(int format)
{
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "none";
}

const char* sampleFormatName(int format)
{
    const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return name ? name : "none";
}

// The decoder's layout in native order, or the default layout for its channel count.
void nativeLayoutOf(const AVCodecContext* decoder, AVChannelLayout& layout)
{
    // layout must come in zeroed, since the copy first releases what it holds, and the caller has
    // to uninit it. A channel count without a default leaves an order other than native, which
    // channelMaskOf reports as 0.
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&layout, &decoder->ch_layout);
    else
        av_channel_layout_default(&layout, decoder->ch_layout.nb_channels);
}

// How a frame stands to the key frame it follows in the file (after frames of its kind only),
// told by its packet's headers.
enum class Leading
{
    No,     // shown after the key frame
    Shown,  // shown before it, and decoded from the key frame on (HEVC's RADL pictures)
    LeftOut // shown before it, and may refer to frames before it: a decoder started at the key
            // frame leaves it out (B-pictures of an open GOP, HEVC's RASL pictures)
};

// The place of the byte after the next start code (00 00 01) from `from` on; size when none.
int afterStartCode(const uint8_t* data, int size, int from)
{
    // The bound leaves out a start code with no byte after it, so a result below size can be read.
    // In 00 00 01 B6 the result is 3, the place of B6. A hit lies past from, so a caller that
    // passes it back in moves forward.
    for (int i = std::max(from, 0); i + 3 < size; i++)
    {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i + 3;
    }
    return size;
}

// MPEG-1, MPEG-2 and MPEG-4 part 2 show the B-pictures that follow an anchor in the file before
// it (the anchor is sent first, as they refer to it); HEVC shows its leading pictures before
// their key frame. Other codecs (H.264's IDR frames) show a key frame first.
Leading leadingKindOf(const AVCodecContext* decoder, const AVPacket* packet)
{
    const uint8_t* data = packet->data;
    const int size = packet->size;
    switch (decoder->codec_id)
    {
    case AV_CODEC_ID_MPEG4:
        // Video object plane: its coding type in the top two bits (2: B).
        for (int at = afterStartCode(data, size, 0); at + 1 < size; at = afterStartCode(data, size, at))
        {
            // The byte after the code starts with the type: 0x96 >> 6 is 2, a B-picture, while
            // 0x10 >> 6 is 0, an intra picture.
            if (data[at] == 0xB6)
                return data[at + 1] >> 6 == 2 ? Leading::LeftOut : Leading::No;
        }
        return Leading::No;
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
        // Picture header: 10 bits of temporal reference, then the coding type (3: B). A closed
        // GOP's B-pictures are shown even so; the reader sees that they come out.
        for (int at = afterStartCode(data, size, 0); at + 2 < size; at = afterStartCode(data, size, at))
        {
            // The temporal reference takes the whole next byte and the top two bits of the one
            // after, so the type sits in bits 5 to 3 of data[at + 2]: 0x1A >> 3 is 3, a B-picture.
            if (data[at] == 0x00)
                return ((data[at + 2] >> 3) & 7) == 3 ? Leading::LeftOut : Leading::No;
        }
        return Leading::No;
    case AV_CODEC_ID_HEVC:
    {
        // The first picture unit's type: 6 and 7 RADL, 8 and 9 RASL.
        auto kindOfUnit = [](uint8_t header, Leading& kind) {
            // The type is the six bits below the top one: header 0x10 gives 8, a RASL picture.
            // Types from 32 on are parameter sets and other units without picture data; they
            // return false, leave kind alone and the search goes on.
            const int type = (header >> 1) & 0x3F;
            if (type >= 32)
                return false;
            kind = type == 8 || type == 9 ? Leading::LeftOut : type == 6 || type == 7 ? Leading::Shown : Leading::No;
            return true;
        };
        Leading kind = Leading::No;
        // A configuration record starts with version 1. Extradata in start-code form starts with
        // 0, and so falls through to the start-code search below.
        if (decoder->extradata_size > 0 && decoder->extradata[0] == 1)
        {
            // Units behind length prefixes (as MP4 holds them, also when remuxed into AVI), whose
            // size the configuration record gives.
            if (decoder->extradata_size < 23)
                return Leading::No;
            // The two low bits hold the prefix size less one, so 3 means prefixes of 4 bytes.
            const int prefix = (decoder->extradata[21] & 3) + 1;
            // at is 64-bit because a damaged 4-byte length can reach 4294967295; adding it then
            // ends the loop instead of wrapping round. The condition also keeps the header byte
            // behind the prefix inside the packet.
            for (int64_t at = 0; at + prefix < size;)
            {
                int64_t length = 0;
                for (int i = 0; i < prefix; i++)
                    length = (length << 8) | data[at + i];
                if (length < 1 || kindOfUnit(data[at + prefix], kind))
                    return kind;
                at += prefix + length;
            }
            return Leading::No;
        }
        for (int at = afterStartCode(data, size, 0); at < size; at = afterStartCode(data, size, at))
        {
            if (kindOfUnit(data[at], kind))
                return kind;
        }
        return Leading::No;
    }
    default:
        return Leading::No;
    }
}

// Whether the decoder coded the picture without the ones before it: a key frame, or an intra
// picture the encoder put elsewhere (an open group of pictures, a change of scene).
bool codedOnItsOwn(const AVFrame* frame)
{
    return frame->key_frame != 0 || frame->pict_type == AV_PICTURE_TYPE_I;
}

} // namespace

bool checkVideoFrameFormat(const AVFrame* frame, int width, int height, int pixelFormat)
{
    if (frame->width == width && frame->height == height && frame->format == pixelFormat)
        return true;
    printMessage("Error in %s, Width, height and pixel format have to be constant, but the "
                 "width, height or pixel format of the input video changed:\nold: width = "
                 "%d, height = %d, format = %s\nnew: width = %d, height = %d, format = %s\n",
                 "decodeVideoPacket", width, height, pixelFormatName(pixelFormat), frame->width,
                 frame->height, pixelFormatName(frame->format));
    return false;
}

bool checkAudioFrameFormat(const AVFrame* frame, int sampleRate, int sampleFormat, int numChannels,
                           bool contiguousBuffer)
{
    if (frame->sample_rate == sampleRate && frame->format == sampleFormat &&
        frame->ch_layout.nb_channels == numChannels)
        return true;
    printMessage("Error in %s,%s Sample rate, sample format and number of channels have to be "
                 "Constant in the whole media file:\nold sample rate = %d, sample format = %s, "
                 "number of channels = %d\n,new sample rate = %d, sample format = %s, number of "
                 "channels = %d\n",
                 "decodeAudioPacket", contiguousBuffer ? " " : "", sampleRate, sampleFormatName(sampleFormat),
                 numChannels, frame->sample_rate, sampleFormatName(frame->format),
                 frame->ch_layout.nb_channels);
    return false;
}

void VideoFormatGuard::open(int width, int height, int pixelFormat)
{
    // A run still being counted is reported first, as its message prints the old size and format
    // that are overwritten next.
    endRun();
    width_ = width;
    height_ = height;
    format_ = pixelFormat;
}

// False means skip the frame. Three frames of another format followed by a good one give a single
// message with the count 3, printed when the good one arrives.
bool VideoFormatGuard::accept(const AVFrame* frame)
{
    if (frame->width == width_ && frame->height == height_ && frame->format == format_)
    {
        endRun();
        return true;
    }
    // The first skipped frame gives the new format for the message; a further change within the
    // same run is counted but not described.
    if (skipped_++ == 0)
    {
        newWidth_ = frame->width;
        newHeight_ = frame->height;
        newFormat_ = frame->format;
    }
    return false;
}

void VideoFormatGuard::endRun()
{
    if (skipped_ == 0)
        return;
    printMessage("Error in %s, Width, height and pixel format have to be constant, but the "
                 "width, height or pixel format of the input video changed:\nold: width = "
                 "%d, height = %d, format = %s\nnew: width = %d, height = %d, format = %s\n"
                 "%d video frames of the new format skipped\n",
                 "decodeVideoPacket", width_, height_, pixelFormatName(format_), newWidth_, newHeight_,
                 pixelFormatName(newFormat_), skipped_);
    skipped_ = 0;
}

SwsContext* createScaleContext(int width, int height, int fromFormat, int toFormat)
{
    // A negative format must be caught before the lookup. Input and output have the same size, so
    // the scaler changes the pixel format alone. The caller frees the context with
    // sws_freeContext.
    if (fromFormat < 0 || !sws_isSupportedInput(static_cast<AVPixelFormat>(fromFormat)))
        return nullptr;
    return sws_getContext(width, height, static_cast<AVPixelFormat>(fromFormat), width, height,
                          static_cast<AVPixelFormat>(toFormat), SWS_BICUBIC, nullptr, nullptr, nullptr);
}

void reportDecodeError(int mediaType, int error)
{
    if (mediaType == MediaAudio)
        printMessage("Error in %s when decoding audio frame (%s)\n", "decodeAudioPacket",
                     errorText(error).c_str());
    else
        printMessage("Error in %s when decoding video frame (%s)\n", "decodeVideoPacket",
                     errorText(error).c_str());
}

bool unevenStamps(const AVStream* stream)
{
    // With a base rate of 60 and an average of 30 the limit is 1.5 * 30 = 45, so the stamps count
    // as uneven; 30 against 25 stays under 37.5 and does not. If either rate is missing the answer
    // is false.
    const AVRational real = stream->r_frame_rate, average = stream->avg_frame_rate;
    return real.num > 0 && real.den > 0 && average.num > 0 && average.den > 0 &&
           av_q2d(real) > RealRateOutlier * av_q2d(average);
}

bool rateGuessedFromTimeBase(const AVStream* stream)
{
    // No camera takes a thousand frames a second.
    constexpr int CameraRates = 1000;
    const AVRational real = stream->r_frame_rate, average = stream->avg_frame_rate, base = stream->time_base;
    // True when there is no average rate and the base rate is just the time base turned over, such
    // as 90000 / 1 for a time base of 1 / 90000.
    return !(average.num > 0 && average.den > 0) && real.num > CameraRates && real.den == 1 &&
           base.num == 1 && base.den == real.num;
}

bool justOffStandardFrameRate(double rate)
{
    return rate > 0 && nearestStandardFrameRate(rate) != rate;
}

// The base rate is preferred, but not when the stamps are uneven or it is missing. 0 means no rate
// is known, and indexOfStamp then gives -1.
double frameRateOf(const AVStream* stream)
{
    const AVRational real = stream->r_frame_rate, average = stream->avg_frame_rate;
    const bool haveReal = real.num > 0 && real.den > 0;
    const bool haveAverage = average.num > 0 && average.den > 0;
    if (unevenStamps(stream))
        return nearestStandardFrameRate(av_q2d(average));
    if (haveAverage && !haveReal)
        return av_q2d(average);
    return haveReal ? av_q2d(real) : 0;
}

// 0 means the container gives no usable count; VideoStreamReader::open then takes the count from
// framesHeldByIndex if that has one.
int frameCountOf(const AVStream* stream)
{
    // A count beyond an int is crafted: unknown.
    return stream->nb_frames > 0 && stream->nb_frames <= std::numeric_limits<int>::max()
               ? static_cast<int>(stream->nb_frames)
               : 0;
}

// Compares the frames the index lists with the bytes the file has. Returns the number whose data
// is there if some are missing, or -1 if the index cannot tell or nothing is missing. With 100
// entries of which the last 40 end past the file size, it returns 60 and sets cutShort.
int framesHeldByIndex(AVFormatContext* formatContext, const AVStream* stream, bool* cutShort, int* framesListed)
{
    // Both outputs are set before the first return, so they hold usable values when the result is
    // -1.
    if (cutShort)
        *cutShort = false;
    if (framesListed)
        *framesListed = frameCountOf(stream);
    const int entries = avformat_index_get_entries_count(stream);
    const int64_t size = formatContext && formatContext->pb ? avio_size(formatContext->pb) : -1;
    if (entries <= 0 || size <= 0)
        return -1;
    // Only an index of every frame tells the frames held (Matroska's lists key frames alone).
    // AVI's lists every frame but leaves out the empty place holders its header counts.
    const int listed = frameCountOf(stream);
    const bool avi = formatContext->iformat && std::strcmp(formatContext->iformat->name, "avi") == 0;
    if (listed <= 0 || (entries < listed && !avi))
        return -1;
    // An AVI without its index (lost with its end, or removed) was indexed as far as FFmpeg's probe
    // read: its stamps, read once, count the frames it holds.
    if (avi && entries < listed)
    {
        const std::shared_ptr<const VideoStamps> stamps =
            formatContext->url ? videoStampsOf(formatContext->url) : nullptr;
        if (stamps && stamps->streamIndex == stream->index)
        {
            if (cutShort)
                *cutShort = stamps->cutShort;
            if (framesListed && stamps->framesListed > 0)
                *framesListed = stamps->framesListed;
            return static_cast<int>(stamps->stamps.size());
        }
    }
    int held = 0;
    bool beyond = false, empty = false;
    for (int i = 0; i < entries; i++)
    {
        const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), i);
        if (!entry || (entry->flags & AVINDEX_DISCARD_FRAME))
            continue;
        int64_t end = 0;
        // The sum is checked because the position comes from the file: a wrapped end would be
        // negative and pass as inside the file.
        if (entry->pos < 0 || __builtin_add_overflow(entry->pos, static_cast<int64_t>(entry->size), &end))
            return -1; // positions unknown or crafted
        if (entry->size == 0)
            empty = true; // AVI's place holder of a frame the muxer skipped
        else if (end <= size)
            held++;
        else
            beyond = true;
    }
    if (cutShort)
        *cutShort = beyond;
    // An index with all its data and no place holders has nothing to add to the header's count, so
    // it gives -1. For AVI a count below the listed one is also returned.
    return beyond || empty || (avi && held < listed) ? held : -1;
}

bool stampOf(const AVFrame* frame, const AVStream* stream, double unitsPerSecond, long long int& timeStamp,
             int& frameIndex, int64_t origin)
{
    const int64_t stamp = frame->best_effort_timestamp;
    // av_rescale_q gives the lowest 64-bit value when the result does not fit, which is also
    // AV_NOPTS_VALUE, so one test covers a missing stamp and an overflowing one.
    timeStamp = stamp == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(stamp, stream->time_base, Microseconds);
    if (timeStamp == AV_NOPTS_VALUE) // none, or beyond 64 bits of microseconds
    {
        timeStamp = -1;
        frameIndex = -1;
        return false;
    }
    // A known time can still get index -1, for instance when unitsPerSecond is 0; the return value
    // speaks for the time alone.
    frameIndex = indexOfStamp(stamp, stream, unitsPerSecond, origin);
    return true;
}

// Counts whole frames from the start and rounds to the nearest. With a time base of 1 / 90000, a
// start of 3600, 25 units per second and the stamp 39600, the difference 36000 is 400000
// microseconds, or 0.4 * 25 = 10.
int indexOfStamp(int64_t stamp, const AVStream* stream, double unitsPerSecond, int64_t origin)
{
    if (stamp == AV_NOPTS_VALUE || unitsPerSecond <= 0)
        return -1;
    const int64_t start = origin != AV_NOPTS_VALUE               ? origin
                          : stream->start_time == AV_NOPTS_VALUE ? 0
                                                                 : stream->start_time;
    int64_t difference = 0;
    if (__builtin_sub_overflow(stamp, start, &difference))
        return -1;
    const int64_t sinceStart = av_rescale_q(difference, stream->time_base, Microseconds);
    // Kept in a double until the range check, since converting a value outside the range of int is
    // undefined.
    const double index = std::floor(sinceStart / 1000000.0 * unitsPerSecond + 0.5);
    // A crafted or damaged stamp can lie far beyond any frame an int counts.
    return index >= std::numeric_limits<int>::min() && index <= std::numeric_limits<int>::max()
               ? static_cast<int>(index)
               : -1;
}

int channelMaskOf(const AVCodecContext* decoder)
{
    AVChannelLayout layout = {};
    nativeLayoutOf(decoder, layout);
    const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return static_cast<int>(static_cast<uint32_t>(mask));
}

// ---------------------------------------------------------------------------------------------

PacketDecoder::~PacketDecoder()
{
    clearBacklog();
}

// The decoder is borrowed, not owned. Waiting packets were meant for the old one and are dropped;
// null detaches the queue from a decoder about to be freed.
void PacketDecoder::reset(AVCodecContext* decoder)
{
    clearBacklog();
    decoder_ = decoder;
}

void PacketDecoder::clearBacklog()
{
    for (AVPacket* packet : backlog_)
        av_packet_free(&packet);
    backlog_.clear();
    drainQueued_ = false;
}

void PacketDecoder::flush()
{
    clearBacklog();
    // Flushing also ends the drained state, so a decoder that has reached its end takes packets
    // again after a seek.
    if (decoder_)
        avcodec_flush_buffers(decoder_);
}

// Returns 1 with a frame, 0 without one, or a negative error. A packet with data is taken in each
// case and comes back blank, so the caller must not read it afterwards but can reuse it.
int PacketDecoder::decode(AVPacket* packet, AVFrame* frame)
{
    if (!decoder_)
    {
        if (packet)
            av_packet_unref(packet);
        return AVERROR(EINVAL);
    }
    if (isDrainPacket(packet))
    {
        if (!drainQueued_)
        {
            // A null entry stands for the drain request, as avcodec_send_packet reads it. It waits
            // behind the packets queued earlier and is entered once, however often the caller
            // drains.
            backlog_.push_back(nullptr);
            drainQueued_ = true;
        }
    }
    else if (!drainQueued_)
    {
        AVPacket* queued = av_packet_alloc();
        if (!queued)
        {
            av_packet_unref(packet);
            return AVERROR(ENOMEM);
        }
        av_packet_move_ref(queued, packet);
        backlog_.push_back(queued);
    }
    else
    {
        // Nothing may follow the drain request until the next flush.
        av_packet_unref(packet);
    }

    for (;;)
    {
        // Receiving comes before sending, so a decoder with several frames ready gives one per
        // call while packets wait in the queue, and a packet is sent just when the decoder has run
        // out of frames.
        const int received = avcodec_receive_frame(decoder_, frame);
        if (received == 0)
            return 1;
        if (received == AVERROR_EOF)
            return 0;
        if (received != AVERROR(EAGAIN))
            return received;
        if (backlog_.empty())
            return 0;

        AVPacket* next = backlog_.front();
        // Taken off the queue before it is sent, so a packet the decoder rejects is not tried
        // again at the next call.
        backlog_.pop_front();
        const int sent = avcodec_send_packet(decoder_, next);
        // avcodec_send_packet keeps its own reference to the data, so the queue's packet can be
        // freed whatever the result.
        av_packet_free(&next);
        // EAGAIN cannot follow a receive that asked for input; EOF means the drain was sent before.
        if (sent < 0 && sent != AVERROR_EOF)
            return sent;
    }
}

// ---------------------------------------------------------------------------------------------

StreamReader::~StreamReader()
{
    closeDecoder();
}

bool StreamReader::readFrame(AVPacket* packet, AudioVideoFrame&)
{
    if (packet)
        av_packet_unref(packet);
    return false;
}

bool StreamReader::readTo(AVPacket* packet, AudioVideoFrame&)
{
    if (packet)
        av_packet_unref(packet);
    return false;
}

void StreamReader::getProperties(StreamProperties& properties) const
{
    properties = StreamProperties();
}

void StreamReader::close() {}

void StreamReader::flush()
{
    packetDecoder_.flush();
    // Tells the video reader to drop packets until a key frame, when keyFramesMarked_ is set.
    flushed_ = true;
}

// Moves an open reader to another format context without opening the decoder anew. The old stream
// is read for the comparison, so its context must still be alive. If it returns false nothing has
// changed.
bool StreamReader::rebind(AVFormatContext* formatContext)
{
    if (!formatContext || !stream_ || streamIndex_ < 0 ||
        streamIndex_ >= static_cast<int>(formatContext->nb_streams))
        return false;
    AVStream* stream = formatContext->streams[streamIndex_];
    const AVCodecParameters* was = stream_->codecpar;
    const AVCodecParameters* now = stream->codecpar;
    // The stamps a reader has saved are in units of the time base, so a different one would shift
    // them.
    if (now->codec_type != was->codec_type || now->codec_id != was->codec_id ||
        av_cmp_q(stream->time_base, stream_->time_base) != 0)
        return false;
    formatContext_ = formatContext;
    stream_ = stream;
    flush();
    return true;
}

// After a failure the fields may be partly set; the caller has to run close, as both open methods
// do.
bool StreamReader::openDecoder(AVFormatContext* formatContext, int streamIndex, int threadCount,
                               const char* operation, const char* mediaName)
{
    if (!formatContext || streamIndex < 0 || streamIndex >= static_cast<int>(formatContext->nb_streams))
    {
        printMessage("Error in %s, failed to find %s codec\n", operation, mediaName);
        return false;
    }
    formatContext_ = formatContext;
    streamIndex_ = streamIndex;
    stream_ = formatContext->streams[streamIndex];

    const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec)
    {
        printMessage("Error in %s, failed to find %s codec\n", operation, mediaName);
        return false;
    }
    decoder_ = avcodec_alloc_context3(codec);
    if (!decoder_ || avcodec_parameters_to_context(decoder_, stream_->codecpar) < 0)
    {
        printMessage("Error in %s, failed to open %s codec\n", operation, mediaName);
        return false;
    }
    decoder_->pkt_timebase = stream_->time_base;
    decoder_->thread_count = threadCount;
    if (avcodec_open2(decoder_, codec, nullptr) < 0)
    {
        if (stream_->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            printMessage("Error in %s, ailed to open %s codec\n", operation, mediaName);
        else
            printMessage("Error in %s, failed to open %s codec\n", operation, mediaName);
        return false;
    }
    packetDecoder_.reset(decoder_);
    return true;
}

void StreamReader::closeDecoder()
{
    // The queue lets go of the decoder before it is freed. The steps accept what is already null,
    // so closing can run twice or after a half-finished open.
    packetDecoder_.reset(nullptr);
    avcodec_free_context(&decoder_);
    av_frame_free(&decodedFrame_);
    formatContext_ = nullptr;
    stream_ = nullptr;
    streamIndex_ = -1;
    flushed_ = false;
}

void StreamReader::stampFrame(AudioVideoFrame& frame, double unitsPerSecond) const
{
    stampOf(decodedFrame_, stream_, unitsPerSecond, frame.timeStamp, frame.frameIndex);
}

long long int VideoStreamReader::getIndexOrigin() const
{
    if (!stream_)
        return 0;
    const int64_t origin = grid_                                   ? grid_->origin
                           : stream_->start_time == AV_NOPTS_VALUE ? 0
                                                                   : stream_->start_time;
    return av_rescale_q(origin, stream_->time_base, Microseconds);
}

// Replaces the frame rate and count by the grid's. If the last index is 99 and two frames follow
// it, the count is 99 + 1 + 2 = 102; an empty grid with none after it leaves the count as it was.
void VideoStreamReader::setFrameGrid(FrameGrid grid, int framesAfterLast)
{
    fps_ = grid.rate;
    // On a grid the frames end at the place after the last one held (the grid's stamps are those
    // of the frames the file holds): a frame the camera lost leaves its place in the count.
    const double end = grid.indexes.empty() ? 0.0 : double(grid.indexes.back()) + 1 + std::max(0, framesAfterLast);
    if (end >= 1 && end <= std::numeric_limits<int>::max())
        numFrames_ = static_cast<int>(end);
    grid_.reset(new FrameGrid(std::move(grid)));
}

// Can raise the count but not lower it. With a count of 90, a last stamp at index 99 makes it 100.
// An unknown stamp gives index -1 and changes nothing.
void VideoStreamReader::countToStamp(int64_t lastStamp, int framesAfterLast)
{
    const int last = stream_ ? indexOfStamp(lastStamp, stream_, fps_) : -1;
    const double end = double(last) + 1 + std::max(0, framesAfterLast);
    if (last >= 0 && end > numFrames_ && end <= std::numeric_limits<int>::max())
        numFrames_ = static_cast<int>(end);
}

bool VideoStreamReader::seekTargetOf(int frameIndex, long long int& timeStamp, long long int& spacing) const
{
    int64_t stamp = 0;
    double units = 0;
    if (!grid_ || !stream_ || !grid_->seekTargetOf(frameIndex, stamp, units))
        return false;
    timeStamp = av_rescale_q(stamp, stream_->time_base, Microseconds);
    // The spacing comes in time base units: 3600 units of 1 / 90000 are 40000 microseconds. The
    // negated range test refuses NaN as well as a spacing too small or too large for the cast.
    const double microseconds = units * av_q2d(stream_->time_base) * 1000000;
    if (timeStamp == AV_NOPTS_VALUE || !(microseconds >= 1 && microseconds < 1e15))
        return false;
    spacing = static_cast<long long int>(microseconds);
    return true;
}

bool VideoStreamReader::frameStampRange(long long int& first, long long int& last) const
{
    if (!grid_ || !stream_ || grid_->stamps.empty())
        return false;
    first = av_rescale_q(grid_->stamps.front(), stream_->time_base, Microseconds);
    last = av_rescale_q(grid_->stamps.back(), stream_->time_base, Microseconds);
    return first != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE;
}

// Finds the last stamp at or before the time, that is the frame on screen then. With stamps 0,
// 3600 and 7200 in units of 1 / 90000, 50000 microseconds are 4500 units, so the second stamp's
// index is returned. Times outside the stamps get the first or last index, and -1 means there is
// no usable grid.
int VideoStreamReader::frameIndexAt(long long int timeStamp) const
{
    if (!grid_ || !stream_ || grid_->stamps.empty() || stream_->time_base.num <= 0 ||
        stream_->time_base.den <= 0)
        return -1;
    // In doubles: a time far off the stamps must not overflow.
    const double units =
        double(timeStamp) / 1000000.0 * stream_->time_base.den / stream_->time_base.num + 0.5;
    const std::vector<int64_t>& stamps = grid_->stamps;
    // Past this test upper_bound cannot return the first place, so taking one off the result below
    // stays within the list.
    if (!(units >= double(stamps.front())))
        return grid_->indexes.front();
    if (units >= double(stamps.back()))
        return grid_->indexes.back();
    const auto after =
        std::upper_bound(stamps.begin(), stamps.end(), static_cast<int64_t>(std::floor(units)));
    return grid_->indexes[static_cast<size_t>(after - stamps.begin()) - 1];
}

// The restamping needs a file position for each stamp, so the two lists must be the same length.
// Stamps that do not qualify switch it off.
void VideoStreamReader::presentInDecodingOrder(std::shared_ptr<const VideoStamps> stamps)
{
    decodingStamps_ = stamps && stamps->decodingOrder && !stamps->stamps.empty() &&
                              stamps->positions.size() == stamps->stamps.size()
                          ? std::move(stamps)
                          : nullptr;
    presentFromNextKeyFrame();
}

void VideoStreamReader::flush()
{
    StreamReader::flush();
    presentFromNextKeyFrame();
}

// Forgets the place in the stamp list, which is known again once a packet's file position has been
// looked up. -1 means unknown, and frames then keep their own stamps.
void VideoStreamReader::presentFromNextKeyFrame()
{
    nextPresented_ = -1;
    findPresented_ = true;
    countingLeading_ = firstAfterKey_ = false;
    leadingLeftOut_.clear();
}

// Gives the next stamp of the list to the frame that has come out of the decoder, and so must run
// once per frame, skipped ones included.
void VideoStreamReader::stampInDecodingOrder()
{
    if (!decodingStamps_ || nextPresented_ < 0)
        return;
    if (firstAfterKey_)
    {
        // The first frame out is shown before the others decoded from the key frame on: when it
        // is none of the frames that may be left out, they were, and their places come first.
        firstAfterKey_ = countingLeading_ = false;
        // If the key frame has place 10 and two B-pictures follow it in the file, they would take
        // 10 and 11 and the key frame 12. When the decoder leaves them out, the key frame comes
        // first and 10 + 2 = 12 gives it the same place. An unknown position makes no correction.
        if (decodedFrame_->pkt_pos >= 0 && std::find(leadingLeftOut_.begin(), leadingLeftOut_.end(),
                                                     decodedFrame_->pkt_pos) == leadingLeftOut_.end())
            nextPresented_ += static_cast<long>(leadingLeftOut_.size());
        leadingLeftOut_.clear();
    }
    const std::vector<int64_t>& stamps = decodingStamps_->stamps;
    // Written over the decoder's own stamp, because stampOf and the grid lookup both read this
    // field.
    decodedFrame_->best_effort_timestamp =
        nextPresented_ < static_cast<long>(stamps.size()) ? stamps[nextPresented_] : AV_NOPTS_VALUE;
    nextPresented_++;
}

bool VideoStreamReader::stampDecoded(long long int& timeStamp, int& frameIndex) const
{
    const bool known = stampOf(decodedFrame_, stream_, fps_, timeStamp, frameIndex);
    // The grid's index replaces the one reckoned from the frame rate; the time stays as stampOf
    // set it.
    if (grid_)
        frameIndex = decodedFrame_->best_effort_timestamp == AV_NOPTS_VALUE
                         ? -1
                         : grid_->indexOf(decodedFrame_->best_effort_timestamp);
    return known;
}

// Returns FFmpeg's result, negative on failure. A format name FFmpeg does not know is not an
// error: format stays null and the file is probed. foundFormat is a printf format for operation,
// format name and url, in that order.
int openInput(AVFormatContext*& formatContext, const std::string& url, const std::string& formatName,
              const std::vector<Option>& options, const char* foundFormat, const char* operation)
{
    const AVInputFormat* format = nullptr;
    if (!formatName.empty())
    {
        format = av_find_input_format(formatName.c_str());
        if (format && foundFormat)
            printMessage(foundFormat, operation, formatName.c_str(), url.c_str());
    }
    AVDictionary* dictionary = nullptr;
    for (const Option& option : options)
        av_dict_set(&dictionary, option.first.c_str(), option.second.c_str(), 0);
    const int result = avformat_open_input(&formatContext, url.c_str(), format, &dictionary);
    av_dict_free(&dictionary);
    return result;
}

// streamIndex and decoder are written at the end, on success; after an error they keep their
// values. The caller owns the context it gets.
int openCodecContext(int& streamIndex, AVCodecContext*& decoder, const std::string& fileName,
                     AVFormatContext* formatContext, int mediaType, int threadCount)
{
    const AVMediaType type = static_cast<AVMediaType>(mediaType);
    const char* typeName = av_get_media_type_string(type);
    if (!typeName)
        typeName = "unknown";
    const int found = av_find_best_stream(formatContext, type, -1, -1, nullptr, 0);
    if (found < 0)
    {
        printMessage("Error in %s, could not find %s stream in input file '%s'\n", "openCodecContext",
                     typeName, fileName.c_str());
        return found;
    }
    AVStream* stream = formatContext->streams[found];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
    {
        printMessage("Error in %s, failed to find %s codec\n", "openCodecContext", typeName);
        return AVERROR(EINVAL);
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        return AVERROR(ENOMEM);
    int result = avcodec_parameters_to_context(context, stream->codecpar);
    if (result >= 0)
    {
        context->pkt_timebase = stream->time_base;
        context->thread_count = threadCount;
        result = avcodec_open2(context, codec, nullptr);
    }
    if (result < 0)
    {
        printMessage("Error in %s, failed to open %s codec\n", "openCodecContext", typeName);
        avcodec_free_context(&context);
        return result;
    }
    streamIndex = found;
    decoder = context;
    return 0;
}

// ---------------------------------------------------------------------------------------------

AudioStreamReader::~AudioStreamReader()
{
    close();
}

// Takes the sound format from the decoder and sets up a resampler only if another sample type is
// wanted. Each failure goes through close, so the reader is left empty.
bool AudioStreamReader::open(AVFormatContext* formatContext, int streamIndex, int sampleType)
{
    static const char* operation = "avp::AudioStreamReader::open";
    close();
    if (!openDecoder(formatContext, streamIndex, 1, operation, "audio"))
    {
        close();
        return false;
    }

    numFrames_ = frameCountOf(stream_);
    // 0 for codecs whose frames vary in length, such as PCM; the conversion buffer is then made in
    // readFrame.
    samplesPerFrame_ = decoder_->frame_size;
    sampleRate_ = decoder_->sample_rate;
    decoderSampleType_ = decoder_->sample_fmt;
    numChannels_ = decoder_->ch_layout.nb_channels;
    channelLayout_ = channelMaskOf(decoder_);
    outSampleType_ = sampleType >= 0 && sampleType <= AV_SAMPLE_FMT_DBLP ? sampleType : decoderSampleType_;

    // A frame record has 8 planes.
    if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(outSampleType_)) && numChannels_ > 8)
    {
        printMessage("Error in %s, %d planar audio channels exceed the 8 planes of a frame\n", operation,
                     numChannels_);
        close();
        return false;
    }

    if (outSampleType_ != decoderSampleType_)
    {
        AVChannelLayout layout = {};
        nativeLayoutOf(decoder_, layout);
        // Layout and rate are the same on both sides, so the sample count does not change;
        // convertInto relies on that.
        const int allocated = swr_alloc_set_opts2(
            &resampler_, &layout, static_cast<AVSampleFormat>(outSampleType_), sampleRate_, &layout,
            static_cast<AVSampleFormat>(decoderSampleType_), sampleRate_, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (allocated < 0 || !resampler_)
        {
            printMessage("Error in %s, could not allocate resampler context\n", operation);
            close();
            return false;
        }
        if (swr_init(resampler_) < 0)
        {
            printMessage("Error in %s, failed to initialize the resampling context\n", operation);
            close();
            return false;
        }
        if (samplesPerFrame_ > 0)
        {
            if (av_samples_alloc(buffer_, &bufferLineSize_, numChannels_, samplesPerFrame_,
                                 static_cast<AVSampleFormat>(outSampleType_), 0) < 0)
            {
                printMessage("Error in %s, could not allocate audio buffer\n", operation);
                close();
                return false;
            }
            bufferSamples_ = samplesPerFrame_;
        }
    }

    decodedFrame_ = av_frame_alloc();
    if (!decodedFrame_)
    {
        printMessage("Error in %s, could not allocate frame\n", operation);
        close();
        return false;
    }
    return true;
}

void AudioStreamReader::close()
{
    swr_free(&resampler_);
    // av_samples_alloc makes one block that the other planes point into, so freeing the first
    // entry frees them all and the rest are just cleared.
    av_freep(&buffer_[0]);
    for (unsigned char*& plane : buffer_)
        plane = nullptr;
    bufferLineSize_ = 0;
    bufferSamples_ = 0;
    numFrames_ = 0;
    samplesPerFrame_ = 0;
    decoderSampleType_ = -1;
    outSampleType_ = -1;
    numChannels_ = 0;
    channelLayout_ = 0;
    sampleRate_ = 0;
    closeDecoder();
}

void AudioStreamReader::getProperties(StreamProperties& properties) const
{
    properties = StreamProperties();
    properties.mediaType = 0;
    properties.numFrames = numFrames_;
    properties.sampleType = outSampleType_;
    properties.sampleRate = sampleRate_;
    properties.numChannels = numChannels_;
    properties.channelLayout = channelLayout_;
    properties.numSamples = samplesPerFrame_;
}

// 1 means decodedFrame_ holds a frame of the format found at open, 0 that no frame is ready, and a
// negative value an error that has been reported.
int AudioStreamReader::decodeChecked(AVPacket* packet)
{
    const int result = packetDecoder_.decode(packet, decodedFrame_);
    if (result < 0)
    {
        reportDecodeError(MediaAudio, result);
        return result;
    }
    if (result == 0)
        return 0;
    if (!checkAudioFrameFormat(decodedFrame_, sampleRate_, decoderSampleType_, numChannels_, false))
        return -1;
    return 1;
}

bool AudioStreamReader::convertInto(unsigned char** planes, int numSamples)
{
    const int converted = swr_convert(resampler_, planes, numSamples,
                                      const_cast<const uint8_t**>(decodedFrame_->extended_data), numSamples);
    // Fewer samples would mean that some stayed inside the resampler, leaving a gap at the end of
    // the frame.
    if (converted != numSamples)
    {
        printMessage("Error in %s, resampler does not produce correct samples\n", "decodeAudioPacket");
        return false;
    }
    return true;
}

bool AudioStreamReader::readFrame(AVPacket* packet, AudioVideoFrame& frame)
{
    const int decoded = decodeChecked(packet);
    if (decoded < 0)
    {
        printMessage("Error in %s, decoding audio packet failed\n", "avp::AudioStreamReader::readFrame");
        return false;
    }
    if (decoded == 0)
        return false;

    const int numSamples = decodedFrame_->nb_samples;
    samplesPerFrame_ = numSamples;
    unsigned char* planes[8] = {};
    int lineSize = 0;
    if (resampler_)
    {
        // The buffer is made for an exact sample count, since the plane addresses of planar sound
        // depend on it. A shorter last frame therefore gets a new one.
        if (!buffer_[0] || bufferSamples_ != numSamples)
        {
            av_freep(&buffer_[0]);
            for (unsigned char*& plane : buffer_)
                plane = nullptr;
            bufferSamples_ = 0;
            if (av_samples_alloc(buffer_, &bufferLineSize_, numChannels_, numSamples,
                                 static_cast<AVSampleFormat>(outSampleType_), 0) < 0)
            {
                printMessage("Error in %s, decoding audio packet failed\n",
                             "avp::AudioStreamReader::readFrame");
                return false;
            }
            bufferSamples_ = numSamples;
        }
        if (!convertInto(buffer_, numSamples))
        {
            printMessage("Error in %s, decoding audio packet failed\n", "avp::AudioStreamReader::readFrame");
            return false;
        }
        for (int i = 0; i < 8; i++)
            planes[i] = buffer_[i];
        lineSize = bufferLineSize_;
    }
    else
    {
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(outSampleType_));
        const int numPlanes = planar ? numChannels_ : 1;
        for (int i = 0; i < numPlanes && i < 8; i++)
            planes[i] = decodedFrame_->extended_data[i];
        lineSize = decodedFrame_->linesize[0];
    }

    AudioVideoFrame view(planes, lineSize, outSampleType_, numChannels_, channelLayout_, numSamples, -1, -1);
    // The index counts sound frames: 48000 Hz with 1024 samples gives 46.875 per second, so a
    // frame one second after the start gets floor(46.875 + 0.5) = 47.
    stampFrame(view, samplesPerFrame_ > 0 ? double(sampleRate_) / samplesPerFrame_ : 0);
    frame = view;
    return true;
}

bool AudioStreamReader::readTo(AVPacket* packet, AudioVideoFrame& frame)
{
    static const char* operation = "avp::AudioStreamReader::readTo";
    // Checked before decoding. A buffer that does not match costs the packet: it is released
    // undecoded.
    if (frame.mediaType != 0 || frame.sampleType != outSampleType_ || frame.numChannels != numChannels_ ||
        frame.channelLayout != channelLayout_ || !frame.data[0])
    {
        printMessage("Error in %s, buffer not satisfied\n", operation);
        if (packet)
            av_packet_unref(packet);
        return false;
    }

    const int decoded = decodeChecked(packet);
    if (decoded < 0)
    {
        printMessage("Error in %s, decoding audio packet failed\n", operation);
        return false;
    }
    if (decoded == 0)
        return false;

    // Sound frames need not all hold the same number of samples (the first and last frames of
    // many codecs, PCM). A frame that owns its block is re-created to the decoded size, so no
    // sample is lost; a view over someone else's memory cannot grow and is refused.
    const int numSamples = decodedFrame_->nb_samples;
    if (frame.numSamples != numSamples)
    {
        if (!frame.sdata || !frame.create(outSampleType_, numChannels_, channelLayout_, numSamples))
        {
            printMessage("Error in %s, buffer not satisfied\n", operation);
            return false;
        }
    }
    samplesPerFrame_ = numSamples;

    if (resampler_)
    {
        if (!convertInto(frame.data, numSamples))
        {
            printMessage("Error in %s, decoding audio packet failed\n", operation);
            return false;
        }
    }
    else
    {
        av_samples_copy(frame.data, decodedFrame_->extended_data, 0, 0, numSamples, numChannels_,
                        static_cast<AVSampleFormat>(outSampleType_));
    }
    stampFrame(frame, double(sampleRate_) / samplesPerFrame_);
    return true;
}

// ---------------------------------------------------------------------------------------------

VideoStreamReader::~VideoStreamReader()
{
    close();
}

bool VideoStreamReader::open(AVFormatContext* formatContext, int streamIndex, int pixelType, int threadCount)
{
    static const char* operation = "avp::VideoStreamReader::open";
    close();
    if (!openDecoder(formatContext, streamIndex, threadCount, operation, "video"))
    {
        close();
        return false;
    }

    width_ = decoder_->width;
    height_ = decoder_->height;
    decoderPixelType_ = decoder_->pix_fmt;
    formatGuard_.open(width_, height_, decoderPixelType_);
    fps_ = frameRateOf(stream_);
    numFrames_ = frameCountOf(stream_);
    // A file cut short still lists the frames it lost: it holds only those whose data it has.
    const int held = framesHeldByIndex(formatContext, stream_);
    // The index may lower the header's count or supply a missing one, but not raise it.
    if (held >= 0 && (numFrames_ == 0 || held < numFrames_))
        numFrames_ = held;
    // Pixel types outside these four fall back to the decoder's own format, which needs no
    // conversion.
    outPixelType_ = pixelType == PixelTypeYUV420P || pixelType == PixelTypeBGR24 ||
                            pixelType == PixelTypeNV12 || pixelType == PixelTypeBGR0
                        ? pixelType
                        : decoderPixelType_;

    if (outPixelType_ != decoderPixelType_)
    {
        if (av_image_alloc(buffer_, bufferSteps_, width_, height_, static_cast<AVPixelFormat>(outPixelType_),
                           16) < 0)
        {
            printMessage("Error in %s, could not allocate raw video buffer\n", operation);
            close();
            return false;
        }
        scaler_ = createScaleContext(width_, height_, decoderPixelType_, outPixelType_);
        if (!scaler_)
        {
            printMessage("Error in %s, could not allocate scale context\n", operation);
            close();
            return false;
        }
    }

    decodedFrame_ = av_frame_alloc();
    if (!decodedFrame_)
    {
        printMessage("Error in %s, could not allocate frame\n", operation);
        close();
        return false;
    }
    return true;
}

void VideoStreamReader::close()
{
    formatGuard_.endRun();
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_freep(&buffer_[0]);
    for (int i = 0; i < 4; i++)
    {
        buffer_[i] = nullptr;
        bufferSteps_[i] = 0;
    }
    width_ = 0;
    height_ = 0;
    decoderPixelType_ = -1;
    outPixelType_ = -1;
    fps_ = 0;
    numFrames_ = 0;
    grid_.reset();
    decodingStamps_.reset();
    presentFromNextKeyFrame();
    keyFramesMarked_ = false;
    decodeFailures_ = 0;
    closeDecoder();
}

void VideoStreamReader::getProperties(StreamProperties& properties) const
{
    properties = StreamProperties();
    properties.mediaType = 1;
    properties.numFrames = numFrames_;
    properties.pixelType = outPixelType_;
    properties.width = width_;
    properties.height = height_;
    properties.frameRate = fps_;
}

int VideoStreamReader::decodeChecked(AVPacket* packet)
{
    // A frame of another picture format is skipped, reported once per run by the guard. At the
    // end of the input the frames the decoder still holds are taken until one is of the format.
    const bool draining = isDrainPacket(packet);
    // After a flush the decoder has no earlier pictures to refer to, so packets up to the next key
    // frame are dropped. flushed_ stays set until one arrives or the input ends.
    if (flushed_ && keyFramesMarked_ && !draining && !(packet->flags & AV_PKT_FLAG_KEY))
    {
        av_packet_unref(packet);
        return 0;
    }
    flushed_ = false;
    if (decodingStamps_ && findPresented_ && !draining)
    {
        // Decoding starts at a key frame, presented at its own decoding stamp. The frame is found
        // by its place in the file (the demuxer can stamp it a tick off after a seek).
        const std::vector<int64_t>& positions = decodingStamps_->positions;
        // The binary search needs the positions in rising order. Without an exact match the place
        // stays unknown and frames keep their own stamps until the next flush.
        const auto at = std::lower_bound(positions.begin(), positions.end(), packet->pos);
        findPresented_ = false;
        nextPresented_ = packet->pos >= 0 && at != positions.end() && *at == packet->pos
                             ? static_cast<long>(at - positions.begin())
                             : -1;
        leadingLeftOut_.clear();
        countingLeading_ = firstAfterKey_ = nextPresented_ >= 0;
    }
    else if (countingLeading_ && !draining)
    {
        // The frames after the key frame that are shown before it run on until the first that
        // is not (each is looked at before the decoder takes the packet's data).
        const Leading kind = leadingKindOf(decoder_, packet);
        if (kind == Leading::LeftOut && leadingLeftOut_.size() < MaxLeadingFrames)
            leadingLeftOut_.push_back(packet->pos);
        // Counting stops at the first frame not shown early, or at the limit, which keeps the list
        // from growing without end.
        countingLeading_ = kind != Leading::No && leadingLeftOut_.size() < MaxLeadingFrames;
    }
    for (;;)
    {
        const int result = packetDecoder_.decode(packet, decodedFrame_);
        if (result < 0)
        {
            reportDecodeError(MediaVideo, result);
            decodeFailures_++;
            // The picture that failed still uses up its place, so the frames after it keep their
            // stamps.
            if (nextPresented_ >= 0)
                nextPresented_++;
            return result;
        }
        if (result == 0)
        {
            if (draining)
                formatGuard_.endRun();
            return 0;
        }
        // Stamped before the format check, because a skipped frame has a place in the list too.
        stampInDecodingOrder();
        if (formatGuard_.accept(decodedFrame_))
            return 1;
        // Another pass would hand over the packet that decode has emptied, and so start a drain in
        // the middle of the file. While draining the loop is wanted, as no further packet will
        // push the remaining frames out.
        if (!draining)
            return 0;
    }
}

bool VideoStreamReader::readFrame(AVPacket* packet, AudioVideoFrame& frame)
{
    const int decoded = decodeChecked(packet);
    if (decoded < 0)
    {
        printMessage("Error in %s, decoding video packet failed\n", "avp::VideoStreamReader::readFrame");
        return false;
    }
    if (decoded == 0)
        return false;

    unsigned char* planes[4];
    int steps[4];
    // Without a scaler the planes point into decodedFrame_, with one into buffer_. A later read
    // overwrites either, so the view lasts until then at most.
    if (scaler_)
    {
        sws_scale(scaler_, decodedFrame_->data, decodedFrame_->linesize, 0, height_, buffer_, bufferSteps_);
        for (int i = 0; i < 4; i++)
        {
            planes[i] = buffer_[i];
            steps[i] = bufferSteps_[i];
        }
    }
    else
    {
        for (int i = 0; i < 4; i++)
        {
            planes[i] = decodedFrame_->data[i];
            steps[i] = decodedFrame_->linesize[i];
        }
    }
    AudioVideoFrame view(planes, steps, outPixelType_, width_, height_, -1, -1);
    stampDecoded(view.timeStamp, view.frameIndex);
    view.keyFrame = codedOnItsOwn(decodedFrame_);
    frame = view;
    return true;
}

// Decodes like readFrame but converts nothing, which makes stepping over frames cheaper. A true
// result with stampKnown false means a frame came out without a usable time, and timeStamp is then
// -1.
bool VideoStreamReader::skipFrame(AVPacket* packet, long long int& timeStamp, bool& stampKnown)
{
    const int decoded = decodeChecked(packet);
    if (decoded < 0)
    {
        printMessage("Error in %s, decoding video packet failed\n", "avp::VideoStreamReader::skipFrame");
        return false;
    }
    if (decoded == 0)
        return false;
    int frameIndex = -1;
    stampKnown = stampDecoded(timeStamp, frameIndex);
    return true;
}

bool VideoStreamReader::readTo(AVPacket* packet, AudioVideoFrame& frame)
{
    static const char* operation = "avp::VideoStreamReader::readTo";
    // The buffer is checked before the packet is decoded, as the scaler writes height_ rows
    // without asking how large the target is.
    if (frame.mediaType != 1 || frame.pixelType != outPixelType_ || frame.width != width_ ||
        frame.height != height_ || !frame.data[0])
    {
        printMessage("Error in %s, buffer not satisfied\n", operation);
        if (packet)
            av_packet_unref(packet);
        return false;
    }
    const int decoded = decodeChecked(packet);
    if (decoded < 0)
    {
        printMessage("Error in %s, decoding video packet failed\n", operation);
        return false;
    }
    if (decoded == 0)
        return false;

    // Both branches write into the caller's planes with the caller's line sizes, so the picture
    // does not depend on the reader's memory afterwards.
    if (scaler_)
        sws_scale(scaler_, decodedFrame_->data, decodedFrame_->linesize, 0, height_, frame.data, frame.steps);
    else
        av_image_copy(frame.data, frame.steps, const_cast<const uint8_t**>(decodedFrame_->data),
                      decodedFrame_->linesize, static_cast<AVPixelFormat>(outPixelType_), width_, height_);
    stampDecoded(frame.timeStamp, frame.frameIndex);
    frame.keyFrame = codedOnItsOwn(decodedFrame_);
    return true;
}

} // namespace avp
