#include "VideoSeek.h"

#include "AudioVideoGlobal.h"

#include <algorithm>
#include <limits>

namespace avp
{

const SeekTexts Reader3SeekTexts = {
    "avp::AudioVideoReader3::Impl::seek",
    "Error in %s, failed to seek in audio stream, audio stream not opened\n",
    "Error in %s, seeking in audio stream failed\n",
    "Error in %s, failed to seek in video stream, video stream not opened\n",
    "Error in %s, seeking in video stream failed\n",
    "Error in %s, seeking in video stream failed, maybe cannot find target frame when file end "
    "met\n",
    "Error in %s, seeking in video stream failed, no frame at the target time\n",
};

const SeekTexts PlainReaderSeekTexts = {
    "",
    "Error in seeking in audio stream, audio stream not opened\n",
    "Error, seeking in audio stream failed\n",
    "Error in seeking in video stream, video stream not opened\n",
    "Error, seeking in video stream failed\n",
    "Error, seeking in video stream failed, maybe cannot find target frame when file end met\n",
    "Error, seeking in video stream failed, no frame at the target time\n",
};

void reportSeek(const char* format, const SeekTexts& texts)
{
    printMessage(format, texts.operation);
}

bool SeekHost::seekInput(int streamIndex, int64_t target)
{
    return av_seek_frame(input(), streamIndex, target, AVSEEK_FLAG_BACKWARD) >= 0;
}

namespace
{

const AVRational Microseconds = {1, 1000000};

int64_t startTimeOf(const AVStream* stream)
{
    return stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
}

// a - b, held to the range of 64 bits: crafted stamps lie anywhere in it.
int64_t saturatingDifference(int64_t a, int64_t b)
{
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference))
        return difference;
    return a > b ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Well before any packet of the stream, whatever its decoding times run ahead by: every demuxer
// then goes to the stream's first packet. Held to 64 bits (a crafted start time may leave no room
// before it, a crafted time base no room for the minute).
int64_t beginningOf(const AVStream* stream)
{
    const int64_t minute = av_rescale_q(60, AVRational{1, 1}, stream->time_base);
    return saturatingDifference(startTimeOf(stream), minute == AV_NOPTS_VALUE ? 0 : minute);
}

} // namespace

// Positions the input at its stream's first packet. Most demuxers go there from a point well
// before it; FFmpeg's generic index (AVI, FLV) refuses a point before its first entry, and is
// sent to that entry instead.
bool seekToBeginning(AVFormatContext* input, int streamIndex)
{
    AVStream* stream = input->streams[streamIndex];
    if (av_seek_frame(input, streamIndex, beginningOf(stream), AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    const AVIndexEntry* first =
        avformat_index_get_entries_count(stream) > 0 ? avformat_index_get_entry(stream, 0) : nullptr;
    return first && av_seek_frame(input, streamIndex, first->timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
}

namespace
{


// Microseconds in the stream's time base; false when they lie beyond its 64 bits (FFmpeg then
// answers with its unknown stamp).
bool toStreamTime(long long int microseconds, const AVStream* stream, int64_t& streamTime)
{
    streamTime = av_rescale_q(microseconds, Microseconds, stream->time_base);
    return streamTime != AV_NOPTS_VALUE;
}

// Each attempt of a video seek goes back twice as far as the one before, so after this many the
// seek point lies before any stamp of 64 bits.
constexpr int MaxVideoSeekAttempts = 64;

} // namespace

bool seekAudio(SeekHost& host, int audioIndex, long long int timeStamp, const SeekTexts& texts)
{
    if (audioIndex < 0)
    {
        reportSeek(texts.audioNotOpened, texts);
        return false;
    }
    FrameStamp ignored;
    for (int type = host.readNext(ignored); type >= 0 && type != 0; type = host.readNext(ignored))
    {}
    AVStream* stream = host.input()->streams[audioIndex];
    int64_t target = 0;
    if (!toStreamTime(timeStamp, stream, target) || !host.seekInput(audioIndex, target))
    {
        reportSeek(texts.audioSeekFailed, texts);
        return false;
    }
    host.readAhead.clear();
    host.flushDecoders();
    return true;
}


// Seeks the video stream so that the next video frame read is the one within half a frame
// period of timeStamp. A seek need not land on a key frame at or before the target: with
// B-frames the index holds decoding times, which run ahead of presentation times, and MPEG-TS
// has no index at all, so its seek searches packets by decoding time and lands on whatever
// frame is there; the decoder then gives nothing before the next key frame. So the seek point
// moves further back until the first frame decoded lies at or before the target. Once the seek
// point reaches the stream's start the input is read from its very beginning, and only then
// does landing after the target mean that the target lies before the first frame. A crafted
// start time or rate can keep the seek point from ever reaching the start: the last attempt
// reads from the beginning whatever the seek point. A point the demuxer refuses is taken as
// lying before the stream's first packet.
// An attempt that lands where an earlier one landed, or reaches that place with the decoder as it
// was there, stops before reading it again (SeekReading): a damaged file that yields no picture
// after the seek point is read about once whatever the number of attempts, not once per attempt.
bool seekVideo(SeekHost& host, int videoIndex, double fps, long long int timeStamp, const SeekTexts& texts)
{
    if (videoIndex < 0 || !(fps > 0))
    {
        reportSeek(texts.videoNotOpened, texts);
        return false;
    }
    FrameStamp videoTime;
    for (int type = host.readNext(videoTime); type >= 0 && type != 1; type = host.readNext(videoTime))
    {}

    // The reader may open its input again to return to the start: the stream is looked up anew.
    auto stream = [&] { return host.input()->streams[videoIndex]; };
    const int64_t start = startTimeOf(stream());
    // Crafted rates make periods of less than a microsecond, or of ages (held to 30 years).
    const double exactPeriod = std::min(1000000 / fps, 1e15);
    const long long int half = static_cast<long long int>(exactPeriod / 2 + 0.5);
    const long long int period = static_cast<long long int>(exactPeriod + 0.5);

    SeekReading& reading = host.seekReading;
    struct EndReading
    {
        SeekReading& reading;
        ~EndReading() { reading.end(); }
    } endReading{reading};
    // The landing of the attempt that went back last, and what it met there: the end of the
    // input before any picture, or a first picture after the target.
    int64_t stopAt = -1;
    bool endedWithoutPicture = false;

    // At least a microsecond, so that doubling moves it even for rates above a million.
    long long int backOff = std::max(1LL, static_cast<long long int>(exactPeriod));
    for (int attempt = 1;; attempt++)
    {
        int64_t point = 0, target = 0;
        bool retry = false;
        bool fromBeginning = attempt == MaxVideoSeekAttempts || __builtin_sub_overflow(timeStamp, backOff, &point) ||
                             !toStreamTime(point, stream(), target) || target <= start;
        auto seekFurtherBack = [&] {
            retry = true;
            backOff = backOff > std::numeric_limits<long long int>::max() / 2
                          ? std::numeric_limits<long long int>::max()
                          : backOff * 2;
            // A demuxer that lands on the same packet for every point after it (one key frame
            // in its index, or a search by time through damaged data) is sent before it at once.
            int64_t landed = 0, beforeLanding = 0;
            if (reading.landingTime() != AV_NOPTS_VALUE &&
                (landed = av_rescale_q(reading.landingTime(), stream()->time_base, Microseconds)) != AV_NOPTS_VALUE &&
                !__builtin_sub_overflow(timeStamp, landed, &beforeLanding) &&
                !__builtin_add_overflow(beforeLanding, period, &beforeLanding))
                backOff = std::max(backOff, static_cast<long long int>(beforeLanding));
        };

        auto seekToTarget = [&] {
            host.readAhead.clear();
            if (!fromBeginning && host.seekInput(videoIndex, target))
            {
                host.flushDecoders();
                return true;
            }
            fromBeginning = true;
            if (!host.returnToStart(videoIndex))
            {
                reportSeek(texts.videoSeekFailed, texts);
                return false;
            }
            return true;
        };
        if (!seekToTarget())
            return false;

        // Stands the reader just before the n-th video frame after the seek point, by seeking to
        // it again and reading n - 1 frames. Not every demuxer lands where it landed before when
        // sent to the same point: MPEG-TS searches by time through the file and keeps what its
        // searches found, so a search that came before can move the landing. Where this attempt
        // landed (its first video packet, as reading recorded it, and before the target its last
        // frame's stamp) is checked on the way; false when the seek landed elsewhere (the reader
        // is then anywhere). From the input's beginning the landing is the first packet.
        FrameStamp previousTime;
        auto standBefore = [&](int n, bool& landedElsewhere) {
            landedElsewhere = false;
            reading.end();
            if (!seekToTarget())
                return false;
            int64_t position = -1, time = AV_NOPTS_VALUE;
            if (!fromBeginning && (!host.readAhead.firstOf(host.input(), videoIndex, position, time) ||
                                   position != reading.landing() || time != reading.landingTime()))
            {
                landedElsewhere = true;
                return false;
            }
            FrameStamp frameTime;
            for (int count = 0; count < n - 1;)
            {
                const int type = host.readNext(frameTime);
                if (type < 0)
                {
                    reportSeek(texts.endMet, texts);
                    return false;
                }
                if (type == 1)
                    count++;
            }
            landedElsewhere = !fromBeginning && n > 1 && frameTime != previousTime;
            return !landedElsewhere;
        };

        reading.start(stopAt);
        for (int n = 0; !retry;)
        {
            const int type = host.readNext(videoTime);
            if (type == ReadStopped)
            {
                // From here on this attempt would meet what the last one met (one that landed
                // later meets no more pictures than it did).
                if (reading.landing() >= 0 && reading.landing() < stopAt)
                    stopAt = reading.landing();
                if (!fromBeginning)
                {
                    seekFurtherBack();
                    continue;
                }
                if (endedWithoutPicture)
                {
                    reportSeek(texts.endMet, texts);
                    return false;
                }
                bool ignored = false;
                return standBefore(1, ignored); // the target lies before the first frame
            }
            if (type < 0)
            {
                if (n == 0 && !fromBeginning)
                {
                    seekFurtherBack(); // no key frame after the seek point
                    stopAt = reading.landing();
                    endedWithoutPicture = true;
                    continue;
                }
                reportSeek(texts.endMet, texts);
                return false;
            }
            if (type != 1)
                continue;
            n++;
            reading.end();
            if (!videoTime.known)
            {
                previousTime = videoTime;
                continue; // no time stamp: cannot judge this frame
            }
            const long long int d = saturatingDifference(timeStamp, videoTime.value);
            if (d >= -half && d <= half)
            {
                bool landedElsewhere = false;
                if (standBefore(n, landedElsewhere))
                    return true;
                if (!landedElsewhere)
                    return false; // seeking again failed, reported
                // Read again from further back, where the target is not the first frame (a
                // frame before it shows where the reader stands).
                seekFurtherBack();
                stopAt = reading.landing();
                endedWithoutPicture = false;
                continue;
            }
            previousTime = videoTime;
            if (d > half && d < period + half)
                return true; // the next frame is the target
            if (d < -half)
            {
                if (n == 1 && !fromBeginning)
                {
                    seekFurtherBack(); // landed after the target
                    stopAt = reading.landing();
                    endedWithoutPicture = false;
                }
                else if (n == 1)
                {
                    bool ignored = false;
                    return standBefore(1, ignored); // the target lies before the first frame
                }
                else
                {
                    reportSeek(texts.targetMissing, texts);
                    return false;
                }
            }
        }
    }
}

} // namespace avp
