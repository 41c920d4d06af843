#pragma once

#include "AudioVideoFrame.h"
#include "AudioVideoGlobal.h"

#include <chrono>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
}

struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace avp
{

// Encodes the frames of one kind into one stream of an output context owned by the writer
// (AudioVideoWriter3). Every stream writer of one output shares the writer's origin of external
// time stamps, read through the address handed to its open.
class StreamWriter
{
public:
    StreamWriter() = default;
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;
    virtual ~StreamWriter();

    virtual bool writeFrame(const AudioVideoFrame& frame);
    // Drains the encoder (files only) and frees everything. Undrained, the packets the encoder
    // gave stay written and the frames it still holds are dropped.
    virtual void close(bool drainEncoder = true);
};

// Cuts runs of samples of any length into frames of exactly the encoder's frame size, and tells
// the time of each completed frame's first sample.
class AudioSampleBuffer
{
public:
    // destination: the planes of one encoder frame of frameSize samples (one per channel for
    // planar types). A sample type of -1 fails.
    bool init(unsigned char* const* destination, int sampleRate, int sampleType, int numChannels,
              int frameSize);
    // The planes of the destination frame moved (its buffer was re-allocated); the samples
    // already in it are kept only when the planes were copied along.
    void setDestination(unsigned char* const* destination);
    // A run of samples whose first sample lies at timeStamp (microseconds). Refused, leaving no
    // source, unless rate, type and channel count are the buffer's.
    bool setSource(unsigned char* const* source, int sampleRate, int sampleType, int numChannels,
                   int numSamples, long long int timeStamp);
    // Moves samples from the source run into the destination frame; true each time the frame has
    // become full (its first sample's time is then frameTimeStamp()).
    bool fillFrame();

    long long int frameTimeStamp() const { return frameTimeStamp_; }
    // Samples waiting in the destination frame.
    int waitingSamples() const { return destinationPosition_; }

private:
    unsigned char* source_[8] = {};
    unsigned char* destination_[8] = {};
    int sampleType_ = -1;
    int bytesPerSample_ = 0;
    int numChannels_ = 0;
    int sourceSamples_ = 0;
    int destinationSamples_ = 0;
    int sampleRate_ = 0;
    long long int sourceTimeStamp_ = -1;
    long long int frameTimeStamp_ = -1;
    int sourcePosition_ = 0;
    int destinationPosition_ = 0;
    bool hasSource_ = false;
    bool ready_ = false;
};

// Resamples audio frames to what the encoder takes, cuts them into encoder frames and writes the
// packets. Samples short of a last encoder frame are dropped at close.
class AudioStreamWriter : public StreamWriter
{
public:
    AudioStreamWriter();
    ~AudioStreamWriter() override;

    // encoderName "aac" or "mp3"; any other name takes the output format's default audio codec,
    // which must encode frames of a fixed size. An output named *.flv or of format flv asks the
    // encoder for 44100 Hz.
    bool open(AVFormatContext* outputContext, const std::string& encoderName, bool externalTimeStamps,
              long long int* firstTimeStamp, int sampleType, int channelLayout, int sampleRate, int bitRate);
    bool writeFrame(const AudioVideoFrame& frame) override;
    void close(bool drainEncoder = true) override;

private:
    AVFormatContext* outputContext_;
    AVStream* stream_;
    AVCodecContext* encoder_;
    AVFrame* conversionFrame_;
    AVFrame* encoderFrame_;
    int conversionCapacity_;
    int frameSize_;
    SwrContext* resampler_;
    int inSampleType_, inSampleRate_, inNumChannels_, inChannelLayout_;
    int outSampleType_, outSampleRate_, outNumChannels_;
    AVChannelLayout outChannelLayout_;
    long long int inSamples_;
    long long int outSamples_;
    long long int sampleCount_;
    AudioSampleBuffer sampleBuffer_;
    bool externalTimeStamps_;
    long long int* firstTimeStamp_;
    double microsecondsPerSample_;
};

// The video stream writers: the built-in encoders below, and the hardware encoders.
class VideoStreamWriter : public StreamWriter
{
public:
    // pixelType YUV420P, BGR24, NV12 or BGR0; frameRate a whole number or one of the 1001-based
    // rates (29.97, 23.976, ...); bitRate 0 picks one from size and rate. The options reach the
    // encoder (for x264: "preset", "crf", ...).
    virtual bool open(AVFormatContext* outputContext, const std::string& encoderName, bool externalTimeStamps,
                      long long int* firstTimeStamp, int pixelType, int width, int height, double frameRate,
                      int bitRate, const std::vector<Option>& options) = 0;
    // Bounds the drain of the next close: once the stream holds a picture, the encoder is drained
    // for at most that long and the frames it still holds then are dropped; *cut (when given) is
    // set true by that close when it dropped frames. Writers whose drain is not bounded ignore it.
    virtual void limitDrain(std::chrono::milliseconds limit, bool* cut)
    {
        (void)limit;
        (void)cut;
    }
};

// Encodes with the FFmpeg encoder of the name's codec ("h264": FFmpeg's H.264 encoder; any other
// name: the output format's default video codec), converting other pixel types to YUV420P.
// With external time stamps a frame whose presentation time is not above the last one written is
// skipped.
class BuiltinCodecVideoStreamWriter : public VideoStreamWriter
{
public:
    BuiltinCodecVideoStreamWriter();
    ~BuiltinCodecVideoStreamWriter() override;

    bool open(AVFormatContext* outputContext, const std::string& encoderName, bool externalTimeStamps,
              long long int* firstTimeStamp, int pixelType, int width, int height, double frameRate,
              int bitRate, const std::vector<Option>& options) override;
    bool writeFrame(const AudioVideoFrame& frame) override;
    void close(bool drainEncoder = true) override;
    void limitDrain(std::chrono::milliseconds limit, bool* cut) override
    {
        drainLimit_ = limit;
        drainCut_ = cut;
    }

    // What the two built-in writers do differently.
    struct Variant
    {
        const char* openName;
        const char* writeName;
        const char* h264Name;   // the encoder name that means H.264
        bool ownEncoderContext; // encode through a context set up apart from the stream's
    };

protected:
    explicit BuiltinCodecVideoStreamWriter(const Variant& variant);

private:
    bool openEncoder(const std::string& encoderName, int num, int den, double frameRate, int bitRate,
                     const std::vector<Option>& options);

    Variant variant_;
    AVFormatContext* outputContext_;
    AVStream* stream_;
    AVCodecContext* encoder_;
    AVFrame* picture_;
    SwsContext* scaleContext_;
    int inPixelType_;
    int picturePixelType_;
    int width_, height_;
    int frameCount_;
    long long int lastPts_; // presentation time of the last frame handed to the encoder
    double frameRate_;
    bool externalTimeStamps_;
    long long int* firstTimeStamp_;
    double microsecondsPerFrame_;
    std::chrono::milliseconds drainLimit_{-1}; // negative: drained to the end
    bool* drainCut_ = nullptr;
};

// The built-in writer chosen by the encoder name "h264_1": it sets up an encoder context of its
// own, with the key-frame interval taken from the frame-rate fraction.
class BuiltinCodecVideoStreamWriter2 : public BuiltinCodecVideoStreamWriter
{
public:
    BuiltinCodecVideoStreamWriter2();
};

// Finds the encoder of codecId (by name first when one is given), or for AV_CODEC_ID_NONE the
// output format's default codec of the media type, and adds a stream for it with an encoder
// context to set up (returned in *encoder). Failures are reported naming `operation`; null then.
AVStream* addEncoderStream(AVFormatContext* outputContext, const char* encoderName, AVCodecID codecId,
                           AVMediaType mediaType, const char* operation, AVCodecContext** encoder);

// Adds an audio stream to the output with an opened encoder (returned in *encoder): the codec id's
// encoder (by name first when one is given), or the output format's default audio codec for
// AV_CODEC_ID_NONE. Sample type, rate and layout are the requested ones when the encoder lists
// them, else ones it lists; the time base is 1 / the rate taken. Null on failure.
AVStream* addAudioStream(AVFormatContext* outputContext, const char* encoderName, AVCodecID codecId,
                         int sampleType, int sampleRate, int channelLayout, int bitRate,
                         AVCodecContext** encoder);

// An audio frame of that format; with numSamples above 0 its buffers are allocated. Null on
// failure.
AVFrame* allocAudioFrame(int sampleType, int sampleRate, const AVChannelLayout& channelLayout,
                         int numSamples);

// Sends one frame to the encoder (null: drain it to the end) and writes every packet that comes
// out. 0 on success, 1 on failure or when the drain has finished.
int writeAudioFrame(AVFormatContext* outputContext, AVStream* stream, AVCodecContext* encoder,
                    AVFrame* frame);

// Sends a frame (null: the drain request) to the encoder and writes every packet it gives,
// rescaled from the encoder's time base to the stream's. 0 on success, 1 on failure or when the
// drain has finished. The two formats report failures, with `operation` and FFmpeg's error text.
int encodeAndWrite(AVFormatContext* outputContext, AVStream* stream, AVCodecContext* encoder, AVFrame* frame,
                   const char* operation, const char* encodeError, const char* writeError);

// Copies numSamples samples of every channel; offsets count samples.
void copyAudioSamples(unsigned char* const* source, int sourceOffset, unsigned char* const* destination,
                      int destinationOffset, int sampleType, int numChannels, int numSamples);

// Adds a video stream with an encoder context set up for it (returned in *encoder, when given):
// the codec id's encoder, or the output format's default video codec for AV_CODEC_ID_NONE. The
// time base is den / num; a bitRate of 0 or below becomes width * height * fps * 0.225, a
// keyFrameInterval of 0 or below num / den rounded. With openEncoder the encoder is opened with a
// copy of the options and its parameters reach the stream. Null on failure.
AVStream* addVideoStream(AVFormatContext* outputContext, const char* encoderName, AVCodecID codecId,
                         AVDictionary* options, int pixelFormat, int width, int height, int frameRateNum,
                         int frameRateDen, int keyFrameInterval, int bitRate, bool openEncoder,
                         AVCodecContext** encoder);

// A YUV420P frame with buffers aligned to 32 bytes; null on failure.
AVFrame* allocPicture(int width, int height);

// Send a picture (null: drain) to the stream's encoder and write what comes out; 0 on success,
// 1 on failure or when the drain has finished. The second form reports under its own name.
int writeVideoFrame(AVFormatContext* outputContext, AVStream* stream, AVCodecContext* encoder,
                    AVFrame* frame);
int writeVideoFrame2(AVFormatContext* outputContext, AVStream* stream, AVCodecContext* encoder,
                     AVFrame* frame);

// The frame rate as num / den with den 1 or 1001; false (and a report naming the operation) for
// other rates.
bool frameRateToFraction(double frameRate, int& num, int& den, const char* operation);

} // namespace avp
