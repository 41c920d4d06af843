#pragma once

#include "AudioVideoFrame.h"
#include "AudioVideoGlobal.h"
#include "FrameGrid.h"
#include "VideoStamps.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace avp
{

// What a stream reader tells about its stream; fields that do not apply keep their base value.
struct StreamProperties
{
    int mediaType = -1;
    int numFrames = 0;
    int sampleType = -1;
    int sampleRate = 0;
    int numChannels = 0;
    int channelLayout = 0;
    int numSamples = 0;
    int pixelType = -1;
    int width = 0;
    int height = 0;
    double frameRate = 0;
};

// Feeds packets to a decoder through FFmpeg's send/receive interface and hands out at most one
// decoded frame per call. Packets the decoder cannot take yet wait in a small backlog, so a packet
// that yields several frames loses none of them.
class PacketDecoder
{
public:
    PacketDecoder() = default;
    PacketDecoder(const PacketDecoder&) = delete;
    PacketDecoder& operator=(const PacketDecoder&) = delete;
    ~PacketDecoder();

    void reset(AVCodecContext* decoder);
    // Takes over the packet's data (the packet is left empty). A null packet or one without data
    // asks for the frames the decoder still holds. Returns 1 with a frame in `frame`, 0 when no
    // frame is ready, or an FFmpeg error (the failing packet is dropped).
    int decode(AVPacket* packet, AVFrame* frame);
    // Forgets the backlog and the decoder's state, as after a seek.
    void flush();

private:
    void clearBacklog();

    AVCodecContext* decoder_ = nullptr;
    std::deque<AVPacket*> backlog_; // null entry: the drain request
    bool drainQueued_ = false;
};

// Decodes the packets of one stream of an opened input into frames of the requested format.
class StreamReader
{
public:
    StreamReader() = default;
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;
    virtual ~StreamReader();

    // Decodes the packet and, when a frame comes out, makes `frame` a view over this reader's
    // memory, valid until the next read or close of this reader. The packet is always consumed.
    virtual bool readFrame(AVPacket* packet, AudioVideoFrame& frame);
    // Decodes the packet into the caller's frame, which must have the reader's output format.
    virtual bool readTo(AVPacket* packet, AudioVideoFrame& frame);
    virtual void getProperties(StreamProperties& properties) const;
    virtual void close();

    // Drops what the decoder holds (after a seek of the input).
    virtual void flush();
    // Goes on with the same stream of the same file opened again (its own input, whose stream at
    // this reader's index is of the same kind): the decoder and what the reader knows of the
    // stream stay, what the decoder holds is dropped. False, nothing changed, for another input.
    bool rebind(AVFormatContext* formatContext);
    int getStreamIndex() const { return streamIndex_; }

protected:
    bool openDecoder(AVFormatContext* formatContext, int streamIndex, int threadCount, const char* operation,
                     const char* mediaName);
    void closeDecoder();
    // Stamps `frame` from the decoded frame's best-effort time stamp.
    void stampFrame(AudioVideoFrame& frame, double unitsPerSecond) const;

    AVFormatContext* formatContext_ = nullptr;
    AVStream* stream_ = nullptr;
    int streamIndex_ = -1;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* decodedFrame_ = nullptr;
    PacketDecoder packetDecoder_;
    bool flushed_ = false; // no packet decoded since the last flush
};

class AudioStreamReader : public StreamReader
{
public:
    ~AudioStreamReader() override;
    // sampleType 0 to 9 resamples to that format (rate and layout unchanged); anything else keeps
    // the decoder's format.
    bool open(AVFormatContext* formatContext, int streamIndex, int sampleType);
    bool readFrame(AVPacket* packet, AudioVideoFrame& frame) override;
    bool readTo(AVPacket* packet, AudioVideoFrame& frame) override;
    void getProperties(StreamProperties& properties) const override;
    void close() override;

    int getSampleType() const { return outSampleType_; }
    int getNumChannels() const { return numChannels_; }
    int getChannelLayout() const { return channelLayout_; }
    int getSampleRate() const { return sampleRate_; }
    int getNumSamples() const { return samplesPerFrame_; }
    int getNumFrames() const { return numFrames_; }
    int getDecoderSampleType() const { return decoderSampleType_; }

private:
    // Decodes one frame into decodedFrame_ and checks its format; 1 frame, 0 none, <0 error.
    int decodeChecked(AVPacket* packet);
    bool convertInto(unsigned char** planes, int numSamples);

    int numFrames_ = 0;
    int samplesPerFrame_ = 0;
    int decoderSampleType_ = -1;
    int outSampleType_ = -1;
    int numChannels_ = 0;
    int channelLayout_ = 0;
    int sampleRate_ = 0;
    unsigned char* buffer_[8] = {};
    int bufferLineSize_ = 0;
    int bufferSamples_ = 0;
    SwrContext* resampler_ = nullptr;
};

// Keeps decoded video frames to the picture size and format a stream was opened with. Frames of
// another (a mid-stream change) are skipped; each run of them is reported once, with its length,
// when it ends: at the next frame of the stream's format, at the end of decoding or at close.
class VideoFormatGuard
{
public:
    ~VideoFormatGuard() { endRun(); }
    void open(int width, int height, int pixelFormat);
    // True for a frame of the stream's format.
    bool accept(const AVFrame* frame);
    // Reports the run of skipped frames, if there is one.
    void endRun();

private:
    int width_ = 0, height_ = 0, format_ = -1;
    int skipped_ = 0;
    int newWidth_ = 0, newHeight_ = 0, newFormat_ = -1; // of the run's first frame
};


class VideoStreamReader : public StreamReader
{
public:
    ~VideoStreamReader() override;
    // pixelType YUV420P, BGR24, NV12 or BGR0 converts to that format; anything else keeps the
    // decoder's format. threadCount: decoder threads, 0 for as many as the machine has.
    bool open(AVFormatContext* formatContext, int streamIndex, int pixelType, int threadCount = 1);
    bool readFrame(AVPacket* packet, AudioVideoFrame& frame) override;
    bool readTo(AVPacket* packet, AudioVideoFrame& frame) override;
    // Decodes the packet but leaves the picture unconverted, for the frames a seek passes over;
    // true when a frame came out, with its time stamp (microseconds; any value, also a negative
    // one, when stampKnown).
    bool skipFrame(AVPacket* packet, long long int& timeStamp, bool& stampKnown);
    void getProperties(StreamProperties& properties) const override;
    void close() override;

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    int getPixelType() const { return outPixelType_; }
    int getDecoderPixelType() const { return decoderPixelType_; }
    double getFps() const { return fps_; }
    int getNumFrames() const { return numFrames_; }
    // Where frame indexes count from (microseconds): the stream's start, or for unevenly stamped
    // streams the place of frame 0 on the grid their stamps scatter around (setFrameGrid).
    long long int getIndexOrigin() const;
    // The grid of the stream's frames (findFrameGrid): its rate becomes the stream's, and each
    // frame's index is its place on it. framesAfterLast: frames presented after the last stamp of
    // the grid (VideoStamps::framesAfterLastStamp).
    void setFrameGrid(FrameGrid grid, int framesAfterLast = 0);
    // What the stamps of a stream whose container does not count its frames, or miscounts them,
    // tell: the frames it holds, and for stamps that fit no grid the rate it is read at.
    void setFramesHeld(int frames) { numFrames_ = frames; }
    void setFrameRate(double rate) { fps_ = rate; }
    // For stamps that fit no grid, read at that rate: the count reaches at least the place after
    // the index of the last stamp (in the stream's time base) and the frames presented after it,
    // so that no frame read lies beyond it.
    void countToStamp(int64_t lastStamp, int framesAfterLast);
    // For a stream that marks its key frames: after a flush (a seek) decoding starts at a key
    // frame, whatever packet the input lands on. A decoder handed a frame whose references it
    // never saw (HEVC) returns a broken picture rather than nothing.
    void startAtKeyFrames(bool marked) { keyFramesMarked_ = marked; }
    // Where a seek to the frame index must land (microseconds) and the least distance to the
    // frames around it; false without a grid (frame k then lies within half a period of its place).
    bool seekTargetOf(int frameIndex, long long int& timeStamp, long long int& spacing) const;
    // The stamps of the first and the last frame on the grid (microseconds); false without one.
    bool frameStampRange(long long int& first, long long int& last) const;
    // The index of the frame on the grid shown at a time (microseconds): the last one stamped at
    // or before it (to within half a unit of the stream's time base, which rounds the stamps), the
    // first for a time before it; -1 without a grid.
    int frameIndexAt(long long int timeStamp) const;
    // Packets the decoder refused since the stream was opened (their frames never come out).
    int getDecodeFailures() const { return decodeFailures_; }
    // For a container that keeps only decoding stamps (AVI; VideoStamps::decodingOrder): the
    // frames the decoder hands out from a packet on, in presentation order, take the stamps from
    // that packet's on, one each; a frame whose packet the decoder refused leaves its stamp unused,
    // and so do the frames shown before the key frame decoding starts at that the decoder leaves
    // out (MPEG-4 part 2's B-frames after it in the file, HEVC's RASL pictures).
    void presentInDecodingOrder(std::shared_ptr<const VideoStamps> stamps);
    void flush() override;

private:
    int decodeChecked(AVPacket* packet);
    // The decoded frame's time stamp and index; false when the stamp is unknown.
    bool stampDecoded(long long int& timeStamp, int& frameIndex) const;

    VideoFormatGuard formatGuard_;
    // Restamps the frame just decoded (presentInDecodingOrder).
    void stampInDecodingOrder();
    // The next packet fed finds the stamp its frames start at.
    void presentFromNextKeyFrame();

    std::unique_ptr<FrameGrid> grid_;
    std::shared_ptr<const VideoStamps> decodingStamps_;
    // The stamp the next frame presented takes; -1 unknown (the decoder's own stamp is kept), and
    // the next packet fed after a flush finds it again.
    long nextPresented_ = -1;
    bool findPresented_ = true;
    // A key frame need not be shown first of the frames decoded from it on: the B-frames that
    // follow an MPEG-4 part 2 key frame in the file are shown before it, and a decoder started
    // at it leaves them out. Until the first frame comes out after decoding started at a key
    // frame (firstAfterKey_), the places in the file of the frames after it that may be left out
    // (counted while they run, countingLeading_); their stamps come before the key frame's.
    static constexpr size_t MaxLeadingFrames = 64;
    std::vector<int64_t> leadingLeftOut_;
    bool countingLeading_ = false;
    bool firstAfterKey_ = false;
    bool keyFramesMarked_ = false;
    int decodeFailures_ = 0;
    int width_ = 0;
    int height_ = 0;
    int decoderPixelType_ = -1;
    int outPixelType_ = -1;
    double fps_ = 0;
    int numFrames_ = 0;
    unsigned char* buffer_[4] = {};
    int bufferSteps_[4] = {};
    SwsContext* scaler_ = nullptr;
};

// Opens the input, forcing the named format when FFmpeg knows it (reported with foundFormat unless
// it is null, whose arguments are the operation, the format name and the url), with the options as a
// dictionary in list order. Returns FFmpeg's result.
int openInput(AVFormatContext*& formatContext, const std::string& url, const std::string& formatName,
              const std::vector<Option>& options, const char* foundFormat, const char* operation);

// Finds the best stream of the media type (AVMEDIA_TYPE_AUDIO or AVMEDIA_TYPE_VIDEO), finds its
// decoder and opens a codec context for it. Returns 0 and the stream index and context, or an
// FFmpeg error.
int openCodecContext(int& streamIndex, AVCodecContext*& decoder, const std::string& fileName,
                     AVFormatContext* formatContext, int mediaType, int threadCount = 1);

// Checks of a decoded frame against the format its stream was opened with, shared by the
// stream readers and the older reader; a difference is reported and gives false. The older
// reader, which copies sound into one contiguous buffer, words its sound message slightly
// differently (contiguousBuffer).
bool checkVideoFrameFormat(const AVFrame* frame, int width, int height, int pixelFormat);
bool checkAudioFrameFormat(const AVFrame* frame, int sampleRate, int sampleFormat, int numChannels,
                           bool contiguousBuffer);
// A bicubic scale context converting frames of one size between two pixel formats; null when
// swscale cannot read the source format (a damaged stream can leave it unknown, on which swscale
// would abort).
SwsContext* createScaleContext(int width, int height, int fromFormat, int toFormat);

// Reports an FFmpeg error of decoding a sound (mediaType 0) or video (1) packet.
void reportDecodeError(int mediaType, int error);

// What the container says of a stream: its frame rate (the real base rate, else the average; 0
// when it gives neither) and its frame count (0 when unknown). Unevenly stamped frames (phones,
// action cameras) make FFmpeg guess the real base rate from the time base, far above the average
// (unevenStamps): such a stream takes the standard rate nearest to its average (29.91 reads as
// 29.97), the rate it was shot at, since the average moves with the stamps of its first and last
// frames.
bool unevenStamps(const AVStream* stream);
// True when FFmpeg guessed the real base rate as the time base's own rate (90000) and no average
// rate is known (MPEG-TS of unevenly stamped frames): the rate comes from the stamps.
bool rateGuessedFromTimeBase(const AVStream* stream);
// True for a rate just off a standard one (29.94, 30.02): the rate of unevenly stamped frames that
// a container (Matroska) keeps in milliseconds.
bool justOffStandardFrameRate(double rate);
double frameRateOf(const AVStream* stream);
int frameCountOf(const AVStream* stream);
// The frames of the stream whose data lies inside the input, counted on its index (MP4, MOV and
// AVI list every frame, and a file cut short still lists those it lost; AVI also lists empty
// place holders, which the ffmpeg program writes for every other tick when it remuxes MP4): -1
// when every entry the index lists is a frame inside the input, or when the index or the input's
// size cannot tell. An AVI whose index lists fewer entries than its header counts (no index:
// only what FFmpeg's probe read) counts the frames its stamps hold (videoStampsOf). cutShort:
// whether entries lie beyond the end of the input, or the stamps end before the header's count.
// framesListed: the frames the index lists (frameCountOf), for such an AVI those its header
// counts, its place holders left out.
int framesHeldByIndex(AVFormatContext* formatContext, const AVStream* stream, bool* cutShort = nullptr,
                      int* framesListed = nullptr);


// The time stamp (microseconds) of a decoded frame of the stream, from its best-effort time stamp,
// and its index counted at unitsPerSecond from origin (in the stream's time base; AV_NOPTS_VALUE:
// the stream's start); -1 for what is unknown (no time stamp, no positive rate for the index, or
// an index beyond the range of int). Returns whether the stamp is known: a known stamp can be
// negative (MPEG-TS whose clock wrapped inside the file), and even -1.
bool stampOf(const AVFrame* frame, const AVStream* stream, double unitsPerSecond, long long int& timeStamp,
             int& frameIndex, int64_t origin = AV_NOPTS_VALUE);
// The index of a stamp in the stream's time base as stampOf gives it; -1 when unknown.
int indexOfStamp(int64_t stamp, const AVStream* stream, double unitsPerSecond,
                 int64_t origin = AV_NOPTS_VALUE);

// The low 32 bits of the channel mask of a decoder's layout (the default layout for its channel
// count when the decoder gives none in native order).
int channelMaskOf(const AVCodecContext* decoder);

} // namespace avp
