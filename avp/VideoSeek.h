#pragma once

// The seek of the readers: how a video seek finds the frame asked for whatever the demuxer does,
// over what it needs of a reader (SeekHost).

#include <cstdint>
#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace avp
{

// Message texts of one reader's seek; the older reader's carry no "%s" for the operation.
struct SeekTexts
{
    const char* operation;
    const char* audioNotOpened;
    const char* audioSeekFailed;
    const char* videoNotOpened;
    const char* videoSeekFailed;
    const char* endMet;
    const char* targetMissing;
};

// The texts of AudioVideoReader3 and of the older AudioVideoReader.
extern const SeekTexts Reader3SeekTexts;
extern const SeekTexts PlainReaderSeekTexts;

// Reports one of the texts (the older reader's have no "%s": the operation is then ignored).
void reportSeek(const char* format, const SeekTexts& texts);

// The stamp a seek's landing is known by: the packet's decoding stamp, its presentation stamp when
// it has none (the stream's time base; AV_NOPTS_VALUE when unknown).
inline int64_t landingTimeOf(const AVPacket* packet)
{
    return packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
}

// What one attempt of a video seek has read of the video stream, to keep attempts from reading
// again what an earlier one read: where it landed (the byte position of its first video packet)
// and whether a key packet has gone to the decoder since. An attempt that reaches, before any key
// packet and any picture, the landing of an earlier attempt holds the decoder as that attempt held
// it there, and would read on as it did: it stops before that packet.
class SeekReading
{
public:
    // From the next video packet on, stop before a packet at or beyond stopAt (-1: nowhere).
    void start(int64_t stopAt)
    {
        *this = SeekReading();
        active_ = true;
        stopAt_ = stopAt;
    }
    // Once the attempt has a picture, it reads on whatever it meets.
    void end() { active_ = false; }
    // False for the packet where the attempt stops; it does not go to the decoder.
    bool admit(const AVPacket* packet)
    {
        if (!active_)
            return true;
        if (!landed_)
        {
            landed_ = true;
            landing_ = packet->pos;
            landingTime_ = landingTimeOf(packet);
        }
        if (!keyFed_ && stopAt_ >= 0 && packet->pos >= stopAt_)
        {
            stopped_ = true;
            return false;
        }
        keyFed_ = keyFed_ || (packet->flags & AV_PKT_FLAG_KEY) != 0;
        return true;
    }
    // Taken back at each read: whether the last read stopped.
    bool takeStop()
    {
        const bool stopped = stopped_;
        stopped_ = false;
        return stopped;
    }
    int64_t landing() const { return landing_; }
    // The stamp there (landingTimeOf).
    int64_t landingTime() const { return landingTime_; }

private:
    bool active_ = false;
    bool landed_ = false;
    bool keyFed_ = false;
    bool stopped_ = false;
    int64_t stopAt_ = -1;
    int64_t landing_ = -1; // -1 also when the demuxer does not tell positions
    int64_t landingTime_ = AV_NOPTS_VALUE;
};

// Packets a seek has read ahead to see where it landed, handed out before the input's next ones
// so that nothing read ahead is lost. A seek of the input drops them.
class ReadAhead
{
public:
    ~ReadAhead() { clear(); }
    // The next packet: a held one, else the input's next (av_read_frame's result).
    int read(AVFormatContext* input, AVPacket* packet)
    {
        if (held_.empty())
            return av_read_frame(input, packet);
        av_packet_move_ref(packet, held_.front());
        av_packet_free(&held_.front());
        held_.pop_front();
        return 0;
    }
    void clear()
    {
        for (AVPacket*& packet : held_)
            av_packet_free(&packet);
        held_.clear();
    }
    // Reads and holds packets up to the first one of the stream; gives its byte position and its
    // stamp (landingTimeOf), as SeekReading records a landing. False when the input ends first.
    bool firstOf(AVFormatContext* input, int streamIndex, int64_t& position, int64_t& time)
    {
        const AVPacket* packet =
            holdUntil(input, [streamIndex](const AVPacket* p) { return p->stream_index == streamIndex; });
        return packet && landingOf(packet, position, time);
    }
    // Reads and holds packets until one for which stop(packet) is true; that one is held too and
    // returned (it stays the reader's). Null when the input ends first.
    template <typename Stop> const AVPacket* holdUntil(AVFormatContext* input, Stop stop)
    {
        for (AVPacket* held : held_)
        {
            if (stop(held))
                return held;
        }
        for (;;)
        {
            AVPacket* packet = av_packet_alloc();
            if (!packet || av_read_frame(input, packet) < 0)
            {
                av_packet_free(&packet);
                return nullptr;
            }
            held_.push_back(packet);
            if (stop(packet))
                return packet;
        }
    }
    // Puts packets (taken over) before those held, in their order.
    void prepend(std::deque<AVPacket*>& packets)
    {
        held_.insert(held_.begin(), packets.begin(), packets.end());
        packets.clear();
    }

private:
    static bool landingOf(const AVPacket* packet, int64_t& position, int64_t& time)
    {
        position = packet->pos;
        time = landingTimeOf(packet);
        return true;
    }
    std::deque<AVPacket*> held_;
};

// Read results of a seek besides the media types.
constexpr int ReadEnded = -1;
constexpr int ReadStopped = -2; // where an earlier attempt landed (SeekReading)

// A decoded video frame's time stamp (microseconds). Whether it is known is kept apart from its
// value: any value is a stamp, also a negative one (MPEG-TS whose clock wrapped inside the file,
// which FFmpeg unwraps below zero, or a start before 0).
struct FrameStamp
{
    long long int value = 0;
    bool known = false;
    bool operator==(const FrameStamp& other) const
    {
        return known == other.known && (!known || value == other.value);
    }
    bool operator!=(const FrameStamp& other) const { return !(*this == other); }
};

// What the seek needs of a reader.
class SeekHost
{
public:
    virtual ~SeekHost() = default;
    // Reads one frame: ReadEnded when reading failed (end of input), ReadStopped when the video
    // packets reached seekReading's stop, else its media type; for video frames also its time
    // stamp.
    virtual int readNext(FrameStamp& videoStamp) = 0;
    virtual void flushDecoders() = 0;
    virtual AVFormatContext* input() = 0;
    // Makes reading start again at the input's beginning (decoders flushed); false when the input
    // cannot go back there.
    virtual bool returnToStart(int streamIndex) = 0;
    // Seeks the input's stream backwards to the target (its time base): av_seek_frame's answer.
    virtual bool seekInput(int streamIndex, int64_t target);
    SeekReading seekReading;
    ReadAhead readAhead;
};

// Positions the input at its stream's first packet; false when the demuxer cannot go there.
bool seekToBeginning(AVFormatContext* input, int streamIndex);

// Seeks the sound stream so that the next sound frame read is the one at timeStamp or before it.
bool seekAudio(SeekHost& host, int audioIndex, long long int timeStamp, const SeekTexts& texts);

// Seeks the video stream so that the next video frame read is the one within half a frame period
// of timeStamp (microseconds); false, reported, when the reader could not be stood there.
bool seekVideo(SeekHost& host, int videoIndex, double fps, long long int timeStamp, const SeekTexts& texts);

} // namespace avp
