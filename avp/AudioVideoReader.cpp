/*
 * Reads sound and pictures from a media input through FFmpeg, with two readers of the same shape:
 * open finds the streams and sets up their decoders, read pulls packets through readAhead and
 * passes them to the decoder of their stream, and close returns to the unopened state. Both Impls
 * are also SeekHosts, so seekAudio and seekVideo drive them through readNext, flushDecoders and
 * returnToStart, on the same input and packet that ordinary reads use. AudioVideoReader3 also
 * numbers pictures by their stamps and reads again the sound a seek by index passed over. A
 * successful open must come before reading or seeking.
 */
#include "AudioVideoReader.h"

#include "AudioVideoWriter.h"
#include "StreamReader.h"
#include "VideoSeek.h"
#include "VideoStamps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace avp
{

namespace
{

// The last usable "threads" option wins, and without one the default stands. A value that is not
// wholly a number or lies outside 0 to 64 is skipped rather than reported, so "4" then "4x" still
// gives 4.
int decoderThreadsFrom(const std::vector<Option>& options, int defaultCount)
{
    int count = defaultCount;
    for (const Option& option : options)
    {
        if (option.first == "threads")
        {
            char* end = nullptr;
            const long value = std::strtol(option.second.c_str(), &end, 10);
            if (end && *end == '\0' && value >= 0 && value <= 64)
                count = static_cast<int>(value);
        }
    }
    return count;
}

// Video decoding threads unless the caller says otherwise: 1 keeps the decoder's delay and
// memory smallest (see bench/ for the measured effect of more).
constexpr int DefaultVideoDecoderThreads = 1;

} // namespace

// ---------------------------------------------------------------------------------------------

struct AudioVideoReader3::Impl : SeekHost
{
    // The allocation can fail here without a sign; open looks at the packet and refuses to go on
    // without it.
    Impl() { packet = av_packet_alloc(); }
    ~Impl() override
    {
        close();
        av_packet_free(&packet);
    }

    // Puts back what placeFrames and open derive from an input. frameGridKnown starts as true, and
    // placeFrames lowers it when the stamps give reason to. The openedUrl group is left alone,
    // since open fills it right after closing.
    void reset()
    {
        frameGridKnown = true;
        videoIndex = -1;
        audioIndex = -1;
        videoStream = nullptr;
        opened = false;
        scratch.release();
    }

    // Also the way out of a failed open, so it has to cope with a half-built state: a missing
    // reader, a null context or a null packet. The stream readers were opened on formatContext and
    // therefore go before it.
    void close()
    {
        readAhead.clear();
        audioReader.reset();
        videoReader.reset();
        avformat_close_input(&formatContext);
        if (packet)
            av_packet_unref(packet);
        reset();
    }

    // Whatever was open before is closed first, even when the new request turns out to be invalid.
    // On failure the reader is left closed; opened becomes true as the last step, so readWith
    // never sees a partly opened input.
    bool open(const std::string& url, bool openAudio, int requestedSampleType, bool openVideo,
              int requestedPixelType, const std::string& formatName, const std::vector<Option>& options)
    {
        static const char* operation = "avp::AudioVideoReader3::Impl::open";
        close();
        openedUrl = url;
        openedFormatName = formatName;
        openedOptions = options;
        if (!openAudio && !openVideo)
        {
            printMessage("Error in %s, at least audio or video should be opened\n", operation);
            return false;
        }
        if (!packet)
            return false;

        if (openInput(formatContext, url, formatName, options,
                      "Info in %s, input format %s found, used to open file %s\n", operation) < 0)
        {
            printMessage("Error in %s, could not open source file %s\n", operation, url.c_str());
            close();
            return false;
        }

        // Every failure from here on has an input to give back, and close also drops a sound
        // reader that opened before the video part failed.
        auto fail = [this]() {
            close();
            return false;
        };

        if (avformat_find_stream_info(formatContext, nullptr) < 0)
        {
            printMessage("Error in %s, could not find stream information\n", operation);
            return fail();
        }

        if (openAudio)
        {
            audioIndex = av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (audioIndex < 0)
            {
                printMessage("Error in %s, could not find audio stream\n", operation);
                return fail();
            }
            audioReader.reset(new AudioStreamReader);
            if (!audioReader->open(formatContext, audioIndex, requestedSampleType))
            {
                printMessage("Error in %s, could not open audio stream\n", operation);
                return fail();
            }
        }

        if (openVideo)
        {
            videoIndex = av_find_best_stream(formatContext, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            if (videoIndex < 0)
            {
                printMessage("Error in %s, could not find video stream\n", operation);
                return fail();
            }
            // A borrowed pointer into formatContext: it dies with that context, which is why
            // reopen fetches it again.
            videoStream = formatContext->streams[videoIndex];
            videoReader.reset(new VideoStreamReader);
            if (!videoReader->open(formatContext, videoIndex, requestedPixelType,
                                   decoderThreadsFrom(options, DefaultVideoDecoderThreads)))
            {
                printMessage("Error in %s, could not open video stream\n", operation);
                return fail();
            }
        }

        // Comes after the video reader is open, because the placing starts from that reader's own
        // rate and writes its result back into it.
        if (videoReader)
            placeFrames();
        av_dump_format(formatContext, 0, url.c_str(), 0);
        opened = true;
        return true;
    }

    // Every frame's index is its place on the grid its stamps lie on, whatever rate the container
    // states or FFmpeg guesses (findFrameGrid): an MP4's or MOV's index holds the stamps, other
    // inputs are read through once; both are kept for the run with their grid (videoStampsOf).
    // Those read count the frames the input holds. Stamps that fit no grid are numbered in the
    // order they come (numberInOrder), read at the standard rate of their most common spacing or
    // average (fallbackFrameRate); inputs whose stamps cannot be had (not a file) keep the
    // container's rate, with their grid unknown where the stamps look uneven.
    void placeFrames()
    {
        const std::shared_ptr<const VideoStamps> stamps =
            videoStampsOf(openedUrl, openedFormatName, openedOptions, nullptr, formatContext);
        const double stated = videoReader->getFps();
        const bool uneven =
            unevenStamps(videoStream) || rateGuessedFromTimeBase(videoStream) || justOffStandardFrameRate(stated);
        // The stamps are counted in ticks of the time base they were taken with, so they say
        // nothing about another stream or another base. In that case the reader keeps its stated
        // rate, and the grid counts as known unless the rate or the stamps look doubtful.
        if (!stamps || stamps->streamIndex != videoIndex ||
            av_cmp_q(stamps->timeBase, videoStream->time_base) != 0)
        {
            frameGridKnown = !uneven;
            return;
        }
        // FFmpeg names its MP4 and MOV demuxer with a list containing "mov", hence the substring
        // search. For other inputs the number of stamps is handed on as the number of frames held,
        // because they come from reading the input through.
        if (!std::strstr(formatContext->iformat->name, "mov"))
            videoReader->setFramesHeld(static_cast<int>(stamps->stamps.size()));
        videoReader->startAtKeyFrames(stamps->keyFrames > 0);
        videoReader->presentInDecodingOrder(stamps);
        // frameGridKnown keeps the true that reset gave it.
        if (stamps->grid)
        {
            videoReader->setFrameGrid(*stamps->grid, stamps->framesAfterLastStamp);
            return;
        }
        // A single frame has its place whatever its stamp.
        frameGridKnown = stamps->stamps.size() < 2 && !uneven;
        // With two or more stamps frameGridKnown is now false and stays so, even if the in-order
        // grid below is accepted. Frames then have indices, but getVideoFrameGrid reports no grid
        // and getVideoStampRange gives the range of stamps instead.
        const double rate = fallbackFrameRate(stamps->stamps, videoStream->time_base, stated);
        FrameGrid inOrder;
        if (stamps->stamps.size() >= 2 &&
            numberInOrder(stamps->stamps, videoStream->time_base, rate, inOrder))
        {
            videoReader->setFrameGrid(std::move(inOrder), stamps->framesAfterLastStamp);
            return;
        }
        // Reached with fewer than two stamps or when numbering in order did not work out. The
        // largest stamp is searched for instead of taking the last one, since packets can be
        // stored in an order other than that of presentation.
        videoReader->setFrameRate(rate);
        if (!stamps->stamps.empty())
            videoReader->countToStamp(*std::max_element(stamps->stamps.begin(), stamps->stamps.end()),
                                      stamps->framesAfterLastStamp);
    }

    // Reads packets and hands each to its stream's step until a step yields a frame. At the end
    // of the input the sound decoder is drained first, then the video decoder.
    template <typename AudioStep, typename VideoStep> bool readWith(AudioStep audioStep, VideoStep videoStep)
    {
        // A step gets the packet together with the duty to release its data: the loop does not
        // unref it after a step has run, as readAudio's picture step shows. A true from a step
        // ends the call, so a call yields at most one frame.
        if (!opened)
            return false;
        for (;;)
        {
            if (readAhead.read(formatContext, packet) >= 0)
            {
                if (audioReader && packet->stream_index == audioIndex)
                {
                    if (audioStep(packet))
                        return true;
                }
                else if (videoReader && packet->stream_index == videoIndex)
                {
                    // While a seek is reading, seekReading can refuse a video packet. That packet
                    // is dropped and the call ends as if nothing were left; readNext then asks
                    // takeStop to tell this from the real end of the input.
                    if (!seekReading.admit(packet))
                    {
                        av_packet_unref(packet);
                        return false;
                    }
                    if (videoStep(packet))
                        return true;
                }
                else
                {
                    av_packet_unref(packet);
                }
                continue;
            }
            av_packet_unref(packet); // an empty packet asks for what the decoders still hold
            // Later calls come through here again, one held frame per call. Video gets its turn
            // once the sound step yields nothing more, and false from both means the input is used
            // up.
            if (audioReader && audioStep(packet))
                return true;
            return videoReader && videoStep(packet);
        }
    }

    // One frame, as a view, from whichever stream comes first.
    bool read(AudioVideoFrame& frame)
    {
        return readWith([&](AVPacket* p) { return audioReader->readFrame(p, frame); },
                        [&](AVPacket* p) { return videoReader->readFrame(p, frame); });
    }

    // readWith, telling which step yielded the frame: 0 sound, 1 video, -1 none.
    template <typename AudioStep, typename VideoStep> int readTyped(AudioStep audioStep, VideoStep videoStep)
    {
        // Set by a step only when that step yields, so packets that were merely consumed on the
        // way leave no trace in the result.
        int mediaType = -1;
        const bool got = readWith(
            [&](AVPacket* p) {
                if (!audioStep(p))
                    return false;
                mediaType = 0;
                return true;
            },
            [&](AVPacket* p) {
                if (!videoStep(p))
                    return false;
                mediaType = 1;
                return true;
            });
        return got ? mediaType : -1;
    }

    // mediaType is written only on success: 0 means audioFrame was filled, 1 means videoFrame was.
    // When nothing more comes the caller's value stays as it was.
    bool read(AudioVideoFrame& audioFrame, AudioVideoFrame& videoFrame, int& mediaType)
    {
        const int type = readTyped([&](AVPacket* p) { return audioReader->readTo(p, audioFrame); },
                                   [&](AVPacket* p) { return videoReader->readTo(p, videoFrame); });
        if (type < 0)
            return false;
        mediaType = type;
        return true;
    }

    // Reads on to the next sound frame, but gives up at the first picture packet whose time
    // reaches pictureBound (microseconds). Pictures met on the way are discarded undecoded, so
    // later reads do not get them. False therefore means no sound reader, the end of the input, or
    // the bound reached.
    bool readAudio(AudioVideoFrame& audioFrame, long long int pictureBound)
    {
        if (!audioReader)
            return false;
        // A video packet's decoding stamp, never later than its picture's, tells how far the
        // input has gone.
        auto pastBound = [&](const AVPacket* p) {
            // With a time base of 1/90000 a stamp of 270000 becomes 3000000 microseconds, which
            // reaches a bound of 3000000. A packet without stamps never stops the reading, and
            // that includes the empty packet sent at the end of the input.
            const int64_t stamp = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
            if (stamp == AV_NOPTS_VALUE || !videoStream)
                return false;
            const int64_t microseconds = av_rescale_q(stamp, videoStream->time_base, AV_TIME_BASE_Q);
            return microseconds != AV_NOPTS_VALUE && microseconds >= pictureBound;
        };
        return readTyped([&](AVPacket* p) { return audioReader->readTo(p, audioFrame); },
                         [&](AVPacket* p) {
                             // The stamps have to be looked at before the unref, which resets them
                             // to unknown.
                             const bool past = pastBound(p);
                             av_packet_unref(p);
                             return past;
                         }) == 0;
    }

    // The frames a seek passes over are decoded but not converted: only their stamps count, and
    // the colour conversion of a full picture costs a good part of its decoding.
    int readNext(FrameStamp& videoStamp) override
    {
        // The sound goes into scratch because a seek has no caller's frame to fill, while the
        // picture step leaves just its stamp and whether that stamp is known.
        const int type =
            readTyped([&](AVPacket* p) { return audioReader->readFrame(p, scratch); },
                      [&](AVPacket* p) { return videoReader->skipFrame(p, videoStamp.value, videoStamp.known); });
        // readTyped gives -1 both at the end of the input and after a refused packet; takeStop
        // separates the two for the seek code.
        return seekReading.takeStop() ? ReadStopped : type;
    }

    // Either reader can be absent, depending on what open was asked for.
    void flushDecoders() override
    {
        if (audioReader)
            audioReader->flush();
        if (videoReader)
            videoReader->flush();
    }

    AVFormatContext* input() override { return formatContext; }

    // Back to the first packet; an input whose demuxer cannot go back there is opened again.
    // When that fails too the reader stays where it is (the seek fails).
    bool returnToStart(int streamIndex) override
    {
        // The decoders are flushed only after the input has really moved. If the demuxer refuses,
        // they still match the old position, and reopen is tried next.
        if (seekToBeginning(formatContext, streamIndex))
        {
            flushDecoders();
            return true;
        }
        if (reopen())
            return true;
        printMessage("Error in %s, could not return to the beginning of the input %s\n",
                     "avp::AudioVideoReader3::Impl::returnToStart", openedUrl.c_str());
        return false;
    }

    // Opens the input again, at its beginning; the stream readers go on with it, keeping their
    // decoders and what they know of their streams.
    bool reopen()
    {
        // The fresh input is built up beside the current one, which is closed only when both
        // readers have moved over. Until then a failure can still be undone.
        AVFormatContext* fresh = nullptr;
        if (openInput(fresh, openedUrl, openedFormatName, openedOptions, nullptr, nullptr) < 0)
            return false;
        // A reader that was not opened counts as moved, so an input opened for one stream alone
        // can be reopened too.
        auto rebound = [](StreamReader* reader, AVFormatContext* input) { return !reader || reader->rebind(input); };
        if (avformat_find_stream_info(fresh, nullptr) < 0 || !rebound(videoReader.get(), fresh) ||
            !rebound(audioReader.get(), fresh))
        {
            // A reader already moved to the fresh input goes back to this one.
            rebound(videoReader.get(), formatContext);
            rebound(audioReader.get(), formatContext);
            avformat_close_input(&fresh);
            return false;
        }
        // From here there is no way back: no reader refers to the old context any more, and
        // videoStream, which pointed into it, is fetched again from the new one.
        avformat_close_input(&formatContext);
        formatContext = fresh;
        if (videoReader)
            videoStream = formatContext->streams[videoIndex];
        return true;
    }

    // Media type 0 is sound and 1 is video; other values fail without a message. The time stamp is
    // in microseconds, as seekByIndex passes it.
    bool seek(long long int timeStamp, int mediaType)
    {
        if (mediaType == 0)
        {
            if (!audioReader)
            {
                reportSeek(Reader3SeekTexts.audioNotOpened, Reader3SeekTexts);
                return false;
            }
            return seekAudio(*this, audioIndex, timeStamp, Reader3SeekTexts);
        }
        if (mediaType == 1)
        {
            if (!videoReader)
            {
                reportSeek(Reader3SeekTexts.videoNotOpened, Reader3SeekTexts);
                return false;
            }
            return seekVideo(*this, videoIndex, videoReader->getFps(), timeStamp, Reader3SeekTexts);
        }
        return false;
    }

    // Seeks the frame in one of two ways. If the video reader knows a stamp for the index, that
    // exact stamp is sought; otherwise the time is worked out from rate and origin. Where a sound
    // reader is open, both ways end by recovering sound the seek read past.
    bool seekByIndex(int frameIndex)
    {
        const double fps = videoReader ? videoReader->getFps() : 0;
        if (fps <= 0)
        {
            printMessage("Error in %s, failed to seek in video stream, video stream not opened\n",
                         "avp::AudioVideoReader3::Impl::seekByIndex");
            return false;
        }
        // On a grid the frame with that index is sought by its own stamp, told from the frames
        // around it (a stray frame can lie more than half a period off its place).
        const long long int start = videoReader->getIndexOrigin();
        // Nominal time of the frame in microseconds: index 10 at 25 fps with an origin of 0 gives
        // 400000. It is kept as a double because the origin or a tiny rate can push it beyond 64
        // bits.
        const double place = frameIndex * 1000000.0 / fps + start;
        long long int stamp = 0, spacing = 0;
        if (videoReader->seekTargetOf(frameIndex, stamp, spacing))
        {
            // The spacing around this very frame stands in for the average rate: 20000
            // microseconds are passed on as 50 fps, even if the stream as a whole states 25.
            if (!seekVideo(*this, videoIndex, 1000000.0 / spacing, stamp, Reader3SeekTexts))
                return false;
            // Sound is wanted from the earlier of nominal place and real stamp. With a place of
            // 400000 and a stamp of 412000 it is kept from 400000 on, while the landing point is
            // 412000. The limits of 2^62 keep the conversion to an integer in range.
            if (audioReader && start != AV_NOPTS_VALUE && place > -0x1p62 && place < 0x1p62)
                keepSoundFrom(std::min(static_cast<long long int>(place), stamp), stamp);
            return true;
        }
        // A crafted start time or rate can put the frame beyond 64 bits of microseconds (the
        // origin then reads as FFmpeg's unknown stamp).
        const double target = place + 499;
        // Checked before the cast, because converting a double that does not fit the integer type
        // is undefined. Written as a negated range so that a NaN is refused as well.
        if (start == AV_NOPTS_VALUE || !(target > -0x1p63 && target < 0x1p63))
        {
            printMessage("Error in %s, failed to seek in video stream, frame %d lies beyond the range "
                         "of time stamps\n",
                         "avp::AudioVideoReader3::Impl::seekByIndex", frameIndex);
            return false;
        }
        if (!seek(static_cast<long long int>(target), 1))
            return false;
        // The sound is kept from the place itself, not from the slightly later target: for index
        // 10 at 25 fps that is 400000, with the landing at 400499.
        if (audioReader && place > -0x1p62 && place < 0x1p62)
            keepSoundFrom(static_cast<long long int>(place), static_cast<long long int>(target));
        return true;
    }

    // A video seek reads the input on to the frame it stands before, and the sound it passes on
    // the way is lost to later reads: where the camera lost the frames at the target (the seek
    // stands before its frame after them), or where the decoder's delay or the container's
    // interleaving (MPEG-TS carries sound in bursts) puts it past the sound of the target's time.
    // That sound, from `from` (microseconds) up to the sound the reader reads next, is read again
    // from a second opening of the input and read first. The sound is looked for no further than
    // a container places it behind the pictures past the frame the seek landed on (`landing`),
    // so a sound track that ended early does not make the input read through.
    void keepSoundFrom(long long int from, long long int landing)
    {
        static const char* operation = "avp::AudioVideoReader3::Impl::keepSoundFrom";
        // Needs an open sound stream; both calls in seekByIndex check audioReader first.
        const AVRational soundBase = formatContext->streams[audioIndex]->time_base;
        // An unknown stamp has to stay unknown. Rescaling it would turn the marker value into an
        // ordinary, very large negative time.
        auto microseconds = [](int64_t t, AVRational base) {
            return t == AV_NOPTS_VALUE ? int64_t(AV_NOPTS_VALUE) : av_rescale_q(t, base, AV_TIME_BASE_Q);
        };
        auto soundTime = [](const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; };
        // Adds the allowance without overflowing: a landing within three seconds of the largest
        // 64-bit value gets that largest value as its bound.
        const long long int bound = landing > std::numeric_limits<long long int>::max() - SoundBehindPicturesAtMost
                                        ? std::numeric_limits<long long int>::max()
                                        : landing + SoundBehindPicturesAtMost;
        // The stream is a parameter because the test serves both openings of the input, each
        // picture being measured in its own stream's time base.
        auto pastBound = [&](const AVPacket* p, const AVStream* video) {
            const int64_t t = microseconds(landingTimeOf(p), video->time_base);
            return t != AV_NOPTS_VALUE && t >= bound;
        };
        // Looks ahead for the sound that would be read next, stopping at a picture past the bound.
        // The result can thus be a sound packet, a picture or null; in the last two cases nextTime
        // stays unknown and the second reading below is limited by the bound alone.
        const AVPacket* next = readAhead.holdUntil(formatContext, [&](const AVPacket* p) {
            return p->stream_index == audioIndex ||
                   (videoStream && p->stream_index == videoIndex && pastBound(p, videoStream));
        });
        int64_t nextTime = AV_NOPTS_VALUE; // the sound's time base
        if (next && next->stream_index == audioIndex)
            nextTime = soundTime(next);
        if (next && next->stream_index == audioIndex && nextTime == AV_NOPTS_VALUE)
            return; // unstamped sound tells no time to read again from
        if (nextTime != AV_NOPTS_VALUE)
        {
            // A gap no longer than one sound packet counts as no loss, with 50000 microseconds
            // assumed where the packet states no duration. Take 1024 samples at 48 kHz, a length
            // of 21333: for sound wanted from 400000, a next packet at 421000 is close enough,
            // while one at 500000 leaves a gap of 100000 that is read again.
            const int64_t length = next->duration > 0 ? microseconds(next->duration, soundBase) : 50000;
            const int64_t nextStart = microseconds(nextTime, soundBase);
            if (nextStart <= from || nextStart - from <= length)
                return; // nothing passed over
        }

        AVFormatContext* second = nullptr;
        // Hides the member of the same name on purpose of scope: the second input is read into a
        // packet of its own, and the reader's packet stays untouched.
        AVPacket* packet = av_packet_alloc();
        std::deque<AVPacket*> sound;
        // Frees the three locals on every way out. It holds references, not copies, so it sees the
        // context openInput sets later and the packets collected meanwhile. Packets still in the
        // deque at the end are freed here, so readAhead must not go on using pointers left in it.
        struct Release
        {
            AVFormatContext*& input;
            AVPacket*& packet;
            std::deque<AVPacket*>& sound;
            ~Release()
            {
                for (AVPacket*& p : sound)
                    av_packet_free(&p);
                av_packet_free(&packet);
                avformat_close_input(&input);
            }
        } release{second, packet, sound};
        // The second opening has to show the same tracks at the same indices. The sound's time
        // base must match exactly, because stamps from both openings are compared in ticks; for
        // video the type is enough, since its times are converted to microseconds first. A failure
        // here costs the passed-over sound but does not undo the seek.
        if (!packet || openInput(second, openedUrl, openedFormatName, openedOptions, nullptr, nullptr) < 0 ||
            avformat_find_stream_info(second, nullptr) < 0 || audioIndex >= static_cast<int>(second->nb_streams) ||
            second->streams[audioIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO ||
            av_cmp_q(second->streams[audioIndex]->time_base, soundBase) != 0 ||
            (videoStream && (videoIndex >= static_cast<int>(second->nb_streams) ||
                             second->streams[videoIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)))
        {
            printMessage("Warning in %s, the sound from %lld us on could not be read again after the seek\n",
                         operation, from);
            return;
        }
        // From a second before: a seek by time lands near its point, in some containers after it.
        const int64_t point = av_rescale_q(from - 1000000, AV_TIME_BASE_Q, soundBase);
        // For sound wanted from 5000000 the seek aims at 4000000 microseconds, which is 192000 in
        // a 1/48000 time base. If the demuxer cannot seek there, reading from the beginning
        // reaches the same sound, only more slowly.
        if (av_seek_frame(second, audioIndex, point, AVSEEK_FLAG_BACKWARD) < 0 && !seekToBeginning(second, audioIndex))
        {
            printMessage("Warning in %s, the sound from %lld us on could not be read again after the seek\n",
                         operation, from);
            return;
        }
        const AVStream* secondVideo = videoStream ? second->streams[videoIndex] : nullptr;
        while (av_read_frame(second, packet) >= 0)
        {
            if (packet->stream_index == audioIndex)
            {
                const int64_t t = soundTime(packet);
                // The sound the reader will deliver itself starts here, so going further would
                // play it twice. A packet without a stamp neither ends the loop nor is kept.
                if (t != AV_NOPTS_VALUE && nextTime != AV_NOPTS_VALUE && t >= nextTime)
                    break;
                const int64_t start = microseconds(t, soundBase);
                const int64_t length = packet->duration > 0 ? microseconds(packet->duration, soundBase) : 0;
                // Kept if any part of it lies after the wanted time. For 400000, a packet at
                // 384000 lasting 21333 ends at 405333 and is kept; one at 362000 ends at 383333
                // and is left out. Without a stated duration only the start counts.
                if (start != AV_NOPTS_VALUE && start + length > from)
                {
                    // The clone holds its own reference to the data, so the loop can unref and
                    // reuse its packet. If cloning fails, that one packet is missing and the rest
                    // still go on.
                    AVPacket* kept = av_packet_clone(packet);
                    if (kept)
                        sound.push_back(kept);
                }
            }
            else if (secondVideo && packet->stream_index == videoIndex && pastBound(packet, secondVideo))
            {
                break;
            }
            av_packet_unref(packet);
        }
        // Both breaks leave the loop with a packet still holding data.
        av_packet_unref(packet);
        if (!sound.empty())
            printMessage("Info in %s, %d sound packets from %lld us on, passed over by the seek, read again\n",
                         operation, static_cast<int>(sound.size()), from);
        readAhead.prepend(sound);
    }

    // How far behind its pictures a container places its sound, at most (microseconds; as the
    // render reads it past its last pictures).
    static constexpr long long int SoundBehindPicturesAtMost = 3000000;

    // Owned here and replaced as a whole by reopen; pointers taken from it must not be kept across
    // a seek.
    AVFormatContext* formatContext = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    // Points into formatContext and is null unless video was opened; the two indices are -1 under
    // the same condition for their stream.
    AVStream* videoStream = nullptr;
    // The stream properties are the readers' own; without a reader they keep their base values.
    std::unique_ptr<AudioStreamReader> audioReader;
    std::unique_ptr<VideoStreamReader> videoReader;
    bool opened = false;
    // What the input was opened with, to open it again.
    std::string openedUrl;
    std::string openedFormatName;
    std::vector<Option> openedOptions;
    // False for unevenly stamped video whose grid could not be found.
    bool frameGridKnown = true;
    // One packet serves all reading from the main input, ordinary reads and seeks alike.
    AVPacket* packet = nullptr;
    AudioVideoFrame scratch; // frames read while seeking
};

// The Impl exists from construction on and survives close, so the getters can follow ptrImpl
// without a check and a closed reader can be opened again.
AudioVideoReader3::AudioVideoReader3() : ptrImpl(std::make_shared<Impl>()) {}

bool AudioVideoReader3::open(const std::string& url, bool openAudio, int sampleType, bool openVideo,
                             int pixelType, const std::string& formatName, const std::vector<Option>& options)
{
    // FFmpeg's setup has to be done before an input is opened; calling it for every open is
    // harmless, since the work happens once per process.
    initFFmpeg();
    return ptrImpl->open(url, openAudio, sampleType, openVideo, pixelType, formatName, options);
}

bool AudioVideoReader3::read(AudioVideoFrame& frame)
{
    return ptrImpl->read(frame);
}

bool AudioVideoReader3::read(AudioVideoFrame& audioFrame, AudioVideoFrame& videoFrame, int& mediaType)
{
    return ptrImpl->read(audioFrame, videoFrame, mediaType);
}

bool AudioVideoReader3::readAudio(AudioVideoFrame& audioFrame, long long int pictureBound)
{
    return ptrImpl->readAudio(audioFrame, pictureBound);
}

bool AudioVideoReader3::seek(long long int timeStamp, int mediaType)
{
    return ptrImpl->seek(timeStamp, mediaType);
}

bool AudioVideoReader3::seekByIndex(int frameIndex)
{
    return ptrImpl->seekByIndex(frameIndex);
}

// Afterwards the getters give their values for a missing stream: 0 for sizes, rates and counts, -1
// for pixel and sample types.
void AudioVideoReader3::close()
{
    ptrImpl->close();
}

int AudioVideoReader3::getVideoWidth() const
{
    return ptrImpl->videoReader ? ptrImpl->videoReader->getWidth() : 0;
}
int AudioVideoReader3::getVideoHeight() const
{
    return ptrImpl->videoReader ? ptrImpl->videoReader->getHeight() : 0;
}
double AudioVideoReader3::getVideoFps() const
{
    return ptrImpl->videoReader ? ptrImpl->videoReader->getFps() : 0;
}
int AudioVideoReader3::getVideoNumFrames() const
{
    return ptrImpl->videoReader ? ptrImpl->videoReader->getNumFrames() : 0;
}
// Derives a count from duration and rate without touching the frames. The stream's own duration is
// preferred and the container's is the substitute; with neither, the answer is 0 for unknown.
int AudioVideoReader3::getVideoNumFramesEstimate() const
{
    const Impl& impl = *ptrImpl;
    const double fps = impl.videoReader ? impl.videoReader->getFps() : 0;
    if (!impl.videoStream || !impl.formatContext || !(fps > 0))
        return 0;
    double seconds = 0;
    if (impl.videoStream->duration != AV_NOPTS_VALUE && impl.videoStream->duration > 0)
        seconds = impl.videoStream->duration * av_q2d(impl.videoStream->time_base);
    else if (impl.formatContext->duration != AV_NOPTS_VALUE && impl.formatContext->duration > 0)
        seconds = impl.formatContext->duration / double(AV_TIME_BASE);
    // A crafted duration or rate can suggest more frames than an int counts: as good as unknown.
    const double estimate = seconds * fps + 0.5;
    // The half added above rounds to the nearest frame: 10.03 seconds at 25 fps give 250.75, then
    // 251.25, hence 251. A result below one frame or too large for an int becomes 0.
    return estimate >= 1 && estimate < std::numeric_limits<int>::max() ? static_cast<int>(estimate) : 0;
}
// origin is written even when the result is false: 0 without video, and the first stamp where the
// grid is unknown but a stamp range exists. Callers must therefore go by the return value to learn
// whether there is a grid.
bool AudioVideoReader3::getVideoFrameGrid(long long int& origin) const
{
    origin = ptrImpl->videoReader ? ptrImpl->videoReader->getIndexOrigin() : 0;
    long long int first = 0, last = 0;
    if (!ptrImpl->frameGridKnown && getVideoStampRange(first, last))
        origin = first;
    return ptrImpl->videoReader && ptrImpl->frameGridKnown;
}
// Answers only for video without a known grid. getVideoFrameAtPlace and getVideoPlaceCount use
// this as their switch: false means places and frame indices are the same thing.
bool AudioVideoReader3::getVideoStampRange(long long int& first, long long int& last) const
{
    return ptrImpl->videoReader && !ptrImpl->frameGridKnown &&
           ptrImpl->videoReader->frameStampRange(first, last);
}
int AudioVideoReader3::getVideoFrameAt(long long int timeStamp) const
{
    return ptrImpl->videoReader ? ptrImpl->videoReader->frameIndexAt(timeStamp) : -1;
}
// Turns a place counted at rigFps into a frame of this input by way of time. With a first stamp of
// 1000000, place 30 at 30 fps is the time 2000000, and the frame at that time is returned. Where
// no stamp range applies, the place itself is the index, cut to what an int holds.
int AudioVideoReader3::getVideoFrameAtPlace(long long int place, double rigFps) const
{
    long long int first = 0, last = 0;
    if (!getVideoStampRange(first, last) || !(rigFps > 0))
        return place < INT_MIN ? INT_MIN : place > INT_MAX ? INT_MAX : static_cast<int>(place);
    // In doubles, bounded: a far place gives the first or the last frame, not an overflow.
    const double time =
        std::max(-0x1p62, std::min(0x1p62, double(first) + double(place) * 1000000.0 / rigFps));
    // Adding a half and taking the floor rounds to the nearest microsecond for negative times too,
    // where a plain cast would round towards zero.
    return getVideoFrameAt(static_cast<long long int>(std::floor(time + 0.5)));
}
// Counts the places at rigFps from the first stamp to the last, both included. Take stamps 0 and
// 33333 at 30 fps: the extra microsecond makes it 33334 * 30 / 1000000 = 1.00002, so 2 places;
// without it 0.99999 would lose the second one.
int AudioVideoReader3::getVideoPlaceCount(double rigFps) const
{
    long long int first = 0, last = 0;
    if (!getVideoStampRange(first, last) || !(rigFps > 0))
        return getVideoNumFrames();
    // Half a microsecond of rounding in the stamps must not lose the last frame's place.
    const double places = std::floor((double(last) - double(first) + 1) * rigFps / 1000000.0) + 1;
    // A count that does not fit an int is given as 0.
    return places >= 1 && places <= INT_MAX ? static_cast<int>(places) : 0;
}
int AudioVideoReader3::getVideoDecodeFailures() const
{
    return ptrImpl->videoReader ? ptrImpl->videoReader->getDecodeFailures() : 0;
}
int AudioVideoReader3::getVideoPixelType() const
{
    return ptrImpl->videoReader ? ptrImpl->videoReader->getPixelType() : -1;
}
int AudioVideoReader3::getAudioSampleType() const
{
    return ptrImpl->audioReader ? ptrImpl->audioReader->getSampleType() : -1;
}
int AudioVideoReader3::getAudioNumChannels() const
{
    return ptrImpl->audioReader ? ptrImpl->audioReader->getNumChannels() : 0;
}
int AudioVideoReader3::getAudioChannelLayout() const
{
    return ptrImpl->audioReader ? ptrImpl->audioReader->getChannelLayout() : 0;
}
int AudioVideoReader3::getAudioSampleRate() const
{
    return ptrImpl->audioReader ? ptrImpl->audioReader->getSampleRate() : 0;
}
int AudioVideoReader3::getAudioNumFrames() const
{
    return ptrImpl->audioReader ? ptrImpl->audioReader->getNumFrames() : 0;
}
int AudioVideoReader3::getAudioNumSamples() const
{
    return ptrImpl->audioReader ? ptrImpl->audioReader->getNumSamples() : 0;
}

// ---------------------------------------------------------------------------------------------

struct AudioVideoReader::Impl : SeekHost
{
    Impl() { packet = av_packet_alloc(); }
    ~Impl() override
    {
        close();
        av_packet_free(&packet);
    }

    // Restores every member that describes an input to its initial value, so the getters and seek
    // see a closed reader. It also cleans up after an open that failed halfway, where several of
    // these pointers are still null.
    void close()
    {
        readAhead.clear();
        formatGuard.endRun();
        // The queues only borrow the decoder contexts, so they let go of them before the contexts
        // are freed.
        audioDecoderQueue.reset(nullptr);
        videoDecoderQueue.reset(nullptr);
        avcodec_free_context(&audioDecoder);
        avcodec_free_context(&videoDecoder);
        avformat_close_input(&formatContext);
        av_frame_free(&decodedFrame);
        // av_image_alloc makes a single block that begins at image[0]; freeing it releases the
        // whole picture. The other entries would be left dangling and are cleared below.
        av_freep(&image[0]);
        for (int i = 0; i < 4; i++)
        {
            image[i] = nullptr;
            imageSteps[i] = 0;
        }
        // sws_freeContext takes null but does not clear the caller's pointer, so this is done by
        // hand; otherwise a second close would free it twice.
        sws_freeContext(scaler);
        scaler = nullptr;
        av_freep(&audioBuffer);
        audioLineSize = 0;
        audioIndex = -1;
        videoIndex = -1;
        pixelType = -1;
        width = 0;
        height = 0;
        decoderPixelType = -1;
        fps = 0;
        numVideoFrames = 0;
        samplesPerFrame = 0;
        sampleType = -1;
        numChannels = 0;
        channelLayout = 0;
        sampleRate = 0;
        numAudioFrames = 0;
        if (packet)
            av_packet_unref(packet);
        opened = false;
    }

    // Makes the sound buffer fit numSamples, using the sampleType and numChannels already set. The
    // old buffer is freed first, so a PlainAudioVideoFrame still pointing at it becomes invalid.
    bool allocateAudioBuffer(int numSamples)
    {
        av_freep(&audioBuffer);
        audioLineSize = 0;
        // audioLineSize is the room for one channel in planar formats and for all channels
        // together in packed ones, padding included. Planar float stereo with 1024 samples gives a
        // line of 4096 bytes and a size of 8192.
        const int size = av_samples_get_buffer_size(&audioLineSize, numChannels, numSamples,
                                                    static_cast<AVSampleFormat>(sampleType), 0);
        if (size <= 0)
            return false;
        audioBuffer = static_cast<unsigned char*>(av_malloc(size));
        samplesPerFrame = numSamples;
        return audioBuffer != nullptr;
    }

    // Refuses a request for no stream at all, or for a pixel type other than the two listed,
    // without a message; the previous input is closed by then. Later failures print one and go
    // through close.
    bool open(const std::string& path, bool openAudio, bool openVideo, int requestedPixelType,
              const std::string& formatName, const std::vector<Option>& options)
    {
        close();
        if ((!openAudio && !openVideo) ||
            (openVideo && requestedPixelType != PixelTypeBGR24 && requestedPixelType != PixelTypeBGR0))
            return false;
        if (!packet)
            return false;

        // The older reader's texts carry no operation name: "%.0s" consumes it.
        const int result = openInput(formatContext, path, formatName, options,
                                     "%.0sInput format %s found, used to open file %s\n", "");
        auto fail = [this]() {
            close();
            return false;
        };
        if (result < 0)
        {
            printMessage("Could not open source file %s\n", path.c_str());
            return fail();
        }
        if (avformat_find_stream_info(formatContext, nullptr) < 0)
        {
            printMessage("Could not find stream information\n");
            return fail();
        }

        if (openAudio)
        {
            if (openCodecContext(audioIndex, audioDecoder, path, formatContext, AVMEDIA_TYPE_AUDIO) < 0)
            {
                audioIndex = -1;
                printMessage("Could not open audio stream for reading.\n");
                return fail();
            }
            samplesPerFrame = audioDecoder->frame_size;
            sampleRate = audioDecoder->sample_rate;
            sampleType = audioDecoder->sample_fmt;
            numChannels = audioDecoder->ch_layout.nb_channels;
            channelLayout = channelMaskOf(audioDecoder);
            numAudioFrames = frameCountOf(formatContext->streams[audioIndex]);
            // A decoder may state a frame size of 0 when its frames vary or are not known
            // beforehand. The buffer is then left to decodeAudio, which allocates it when the
            // first frame arrives.
            if (samplesPerFrame != 0 && !allocateAudioBuffer(samplesPerFrame))
            {
                printMessage("Could not open audio stream for reading.\n");
                return fail();
            }
            // The queue receives the context but not its ownership; close still frees it through
            // audioDecoder.
            audioDecoderQueue.reset(audioDecoder);
        }

        if (openVideo)
        {
            if (openCodecContext(videoIndex, videoDecoder, path, formatContext, AVMEDIA_TYPE_VIDEO) < 0)
            {
                videoIndex = -1;
                printMessage("Could not open video stream for reading.\n");
                return fail();
            }
            AVStream* stream = formatContext->streams[videoIndex];
            width = videoDecoder->width;
            height = videoDecoder->height;
            decoderPixelType = videoDecoder->pix_fmt;
            // Records the size and format that the picture buffer and the scaler below are built
            // for, so that decodeVideo can refuse frames that differ.
            formatGuard.open(width, height, decoderPixelType);
            pixelType = requestedPixelType;
            fps = frameRateOf(stream);
            numVideoFrames = frameCountOf(stream);
            // Rows are aligned to 16 bytes, so they can be longer than the pixels need: 1918
            // pixels of BGR24 take 5754 bytes and the step is 5760. Users of a frame must go by
            // its step.
            if (av_image_alloc(image, imageSteps, width, height, static_cast<AVPixelFormat>(pixelType), 16) <
                0)
            {
                printMessage("Could not allocate raw video buffer\n");
                return fail();
            }
            scaler = createScaleContext(width, height, decoderPixelType, pixelType);
            if (!scaler)
            {
                printMessage("Could not allocate scale context\n");
                return fail();
            }
            videoDecoderQueue.reset(videoDecoder);
        }

        av_dump_format(formatContext, 0, path.c_str(), 0);
        decodedFrame = av_frame_alloc();
        if (!decodedFrame)
        {
            printMessage("Could not allocate frame\n");
            return fail();
        }
        if ((openAudio && audioIndex < 0) || (openVideo && videoIndex < 0))
        {
            printMessage("Could not find video stream in the input, aborting\n");
            return fail();
        }
        opened = true;
        return true;
    }

    // The frame record keeps -1 for an unknown stamp; whether it is known is kept apart.
    FrameStamp stamp(PlainAudioVideoFrame& frame, int streamIndex, double unitsPerSecond)
    {
        // stampOf writes time and index straight into the frame and tells whether the stamp is
        // real, which the value alone would not show to the seek code.
        FrameStamp known;
        known.known = stampOf(decodedFrame, formatContext->streams[streamIndex], unitsPerSecond, frame.timeStamp,
                              frame.frameIndex);
        known.value = frame.timeStamp;
        return known;
    }

    // 1 frame filled, 0 none, -1 error (reported).
    int decodeAudio(AVPacket* input, PlainAudioVideoFrame& frame)
    {
        // A result of 0 means the decoder wants more input, which is normal, and is not reported.
        const int result = audioDecoderQueue.decode(input, decodedFrame);
        if (result == 0)
            return 0;
        if (result < 0)
            reportDecodeError(MediaAudio, result);
        if (result < 0 || !checkAudioFrameFormat(decodedFrame, sampleRate, sampleType, numChannels, true))
        {
            printMessage("Error decoding audio packet\n");
            return -1;
        }
        const int numSamples = decodedFrame->nb_samples;
        // Frame sizes can change within a stream, for instance with a shorter last frame. Going
        // from 1024 to 512 samples reallocates the buffer and sets samplesPerFrame to 512, so
        // frame.numSamples below always matches what was copied.
        if (numSamples != samplesPerFrame || !audioBuffer)
        {
            if (!allocateAudioBuffer(numSamples))
            {
                printMessage("Error decoding audio packet\n");
                return -1;
            }
        }
        const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(sampleType));
        // In planar formats each channel has its own plane, copied to a row audioLineSize bytes
        // after the previous one. extended_data is used because data has room for eight planes
        // only.
        if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(sampleType)))
        {
            for (int c = 0; c < numChannels; c++)
                std::memcpy(audioBuffer + static_cast<size_t>(c) * audioLineSize,
                            decodedFrame->extended_data[c], static_cast<size_t>(numSamples) * bytesPerSample);
        }
        else
        {
            std::memcpy(audioBuffer, decodedFrame->extended_data[0],
                        static_cast<size_t>(numSamples) * bytesPerSample * numChannels);
        }
        // Starts from a fresh record, so that no picture fields survive from an earlier video
        // frame in the same object.
        frame = PlainAudioVideoFrame();
        frame.data = audioBuffer;
        frame.step = audioLineSize;
        frame.mediaType = 0;
        frame.sampleType = sampleType;
        frame.numChannels = numChannels;
        frame.channelLayout = channelLayout;
        frame.numSamples = samplesPerFrame;
        // The rate passed is frames per second, not samples: 48000 Hz with 1024 samples per frame
        // gives 46.875, so frameIndex counts sound frames.
        stamp(frame, audioIndex, samplesPerFrame > 0 ? double(sampleRate) / samplesPerFrame : 0);
        return 1;
    }

    int decodeVideo(AVPacket* input, PlainAudioVideoFrame& frame)
    {
        const int result = videoDecoderQueue.decode(input, decodedFrame);
        if (result == 0)
        {
            // An empty packet asks the decoder for its remaining frames; getting none back means
            // there are none left, and the guard's run ends with it.
            if (!input || (!input->data && input->size == 0))
                formatGuard.endRun(); // the decoder is drained
            return 0;
        }
        if (result < 0)
        {
            reportDecodeError(MediaVideo, result);
            printMessage("Error decoding video packet\n");
            return -1;
        }
        // Has to come before the scaling: scaler and image were made for the size and format seen
        // at open, and the scaler reads height rows from the frame.
        if (!formatGuard.accept(decodedFrame))
            return -1; // reported once per run by the guard
        sws_scale(scaler, decodedFrame->data, decodedFrame->linesize, 0, height, image, imageSteps);
        frame = PlainAudioVideoFrame();
        frame.data = image[0];
        frame.step = imageSteps[0];
        frame.mediaType = 1;
        frame.pixelType = pixelType;
        frame.width = width;
        frame.height = height;
        // Kept beside the frame for readNext, because the frame itself shows an unknown stamp as
        // -1.
        lastVideoStamp = stamp(frame, videoIndex, fps);
        return 1;
    }

    // Fills frame with a view into audioBuffer or image, so its data lasts only until the next
    // read or close, and a seek overwrites it as well. False stands for the end of the input, a
    // decoding error or a packet refused during a seek.
    bool read(PlainAudioVideoFrame& frame)
    {
        if (!opened)
            return false;
        for (;;)
        {
            if (readAhead.read(formatContext, packet) >= 0)
            {
                int result = 0;
                if (audioDecoder && packet->stream_index == audioIndex)
                    result = decodeAudio(packet, frame);
                else if (videoDecoder && packet->stream_index == videoIndex)
                {
                    if (!seekReading.admit(packet))
                    {
                        av_packet_unref(packet);
                        return false;
                    }
                    result = decodeVideo(packet, frame);
                }
                // Here the loop releases the packet itself, unlike AudioVideoReader3, whose steps
                // do so; decodeAudio and decodeVideo leave it alone.
                av_packet_unref(packet);
                if (result != 0)
                    return result > 0;
                continue;
            }
            av_packet_unref(packet);
            // At the end of the input the sound decoder is emptied first, one frame per call. Once
            // it gives nothing more, the calls pass on to the video decoder.
            if (audioDecoder)
            {
                const int result = decodeAudio(packet, frame);
                if (result != 0)
                    return result > 0;
                if (!videoDecoder)
                    return false;
            }
            return videoDecoder && decodeVideo(packet, frame) > 0;
        }
    }

    // Uses the ordinary read, so pictures passed over are converted too and the shared buffers are
    // overwritten. The returned media type, 0 or 1, is the same code that the other reader's
    // readNext gives.
    int readNext(FrameStamp& videoStamp) override
    {
        PlainAudioVideoFrame frame;
        if (!read(frame))
            return seekReading.takeStop() ? ReadStopped : ReadEnded;
        if (frame.mediaType == 1)
            videoStamp = lastVideoStamp;
        return frame.mediaType;
    }

    void flushDecoders() override
    {
        if (audioDecoder)
            audioDecoderQueue.flush();
        if (videoDecoder)
            videoDecoderQueue.flush();
    }

    AVFormatContext* input() override { return formatContext; }

    // Relies on the demuxer alone, without opening the input again. If it cannot go back, the
    // decoders are left unflushed and the seek code is told so.
    bool returnToStart(int streamIndex) override
    {
        if (!seekToBeginning(formatContext, streamIndex))
            return false;
        flushDecoders();
        return true;
    }

    // Both branches look at opened and the index, since this reader has no separate stream objects
    // whose absence could tell. The messages go through "%s", so that a percent sign in a text is
    // not read as a format.
    bool seek(long long int timeStamp, int mediaType)
    {
        if (mediaType == 0)
        {
            if (!opened || audioIndex < 0)
            {
                printMessage("%s", PlainReaderSeekTexts.audioNotOpened);
                return false;
            }
            return seekAudio(*this, audioIndex, timeStamp, PlainReaderSeekTexts);
        }
        if (mediaType == 1)
        {
            if (!opened || videoIndex < 0)
            {
                printMessage("%s", PlainReaderSeekTexts.videoNotOpened);
                return false;
            }
            return seekVideo(*this, videoIndex, fps, timeStamp, PlainReaderSeekTexts);
        }
        return false;
    }

    AVFormatContext* formatContext = nullptr;
    int audioIndex = -1;
    int videoIndex = -1;
    AVCodecContext* audioDecoder = nullptr;
    AVCodecContext* videoDecoder = nullptr;
    // Holds a borrowed pointer to audioDecoder, as its neighbour does to videoDecoder; both are
    // set at open and cleared before the contexts are freed.
    PacketDecoder audioDecoderQueue;
    PacketDecoder videoDecoderQueue;
    AVFrame* decodedFrame = nullptr;
    VideoFormatGuard formatGuard;
    int pixelType = -1;
    int width = 0;
    int height = 0;
    int decoderPixelType = -1;
    double fps = 0;
    int numVideoFrames = 0;
    // One block owned through image[0], reused for every picture.
    unsigned char* image[4] = {};
    int imageSteps[4] = {};
    SwsContext* scaler = nullptr;
    // The number of samples audioBuffer was last made for. It begins as the decoder's stated frame
    // size and follows the decoded frames from then on.
    int samplesPerFrame = 0;
    int sampleType = -1;
    int numChannels = 0;
    int channelLayout = 0;
    int sampleRate = 0;
    int numAudioFrames = 0;
    // Owned here and lent to callers through frame.data; they must neither free it nor keep it
    // past the next read.
    unsigned char* audioBuffer = nullptr;
    int audioLineSize = 0;
    AVPacket* packet = nullptr;
    FrameStamp lastVideoStamp; // of the last video frame decoded
    bool opened = false;
};

AudioVideoReader::AudioVideoReader() : ptrImpl(std::make_shared<Impl>()) {}

AudioVideoReader::~AudioVideoReader() = default;

bool AudioVideoReader::open(const std::string& path, bool openAudio, bool openVideo, int pixelType,
                            const std::string& formatName, const std::vector<Option>& options)
{
    initFFmpeg();
    return ptrImpl->open(path, openAudio, openVideo, pixelType, formatName, options);
}

bool AudioVideoReader::read(PlainAudioVideoFrame& frame)
{
    return ptrImpl->read(frame);
}

bool AudioVideoReader::seek(long long int timeStamp, int mediaType)
{
    return ptrImpl->seek(timeStamp, mediaType);
}

// 0 when nothing is open or the input was opened without sound.
int AudioVideoReader::getAudioSampleRate() const
{
    return ptrImpl->sampleRate;
}

} // namespace avp
