#pragma once

// The video stream writers of the hardware encoders: Intel Quick Sync ("h264_qsv", "mpeg2_qsv")
// and NVIDIA NVENC ("nvenc_h264", "nvenc_hevc"). Both take NV12 without conversion and convert
// other input once; both write the encoder's packets into one stream of the writer's output.

#include "EncodingPipeline.h"
#include "NvEncoder.h"
#include "StreamWriter.h"

#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;
struct SwsContext;

namespace avp
{

// Presentation times of the hardware writers, in frames. A frame whose time is not above the
// last one is not encoded; one that comes n frame durations after it is encoded n times (the
// writer encodes at most one second of those and skips the others).
class FrameTimePlanner
{
public:
    void reset() { last_ = -1; }
    long long int last() const { return last_; }
    // How often to encode a frame of presentation time x; the first of those encodes gets
    // last() + 1 (read before the call).
    long long int plan(long long int x)
    {
        if (x <= last_)
            return 0;
        const long long int n = x - last_;
        last_ = x;
        return n;
    }

private:
    long long int last_ = -1;
};

// The Quick Sync pipeline's input parameters from the render's settings: codecId MFX_CODEC_AVC
// or MFX_CODEC_MPEG2, bit rate in kbit/s (0: a default for size and rate). Options read:
// "preset", "profile", "bf". False with a message when the size or the rate is missing.
bool setInputParams(qsv::QsvInputParams& params, mfxU32 codecId, int width, int height, double frameRate,
                    int bitRateKbps, const std::vector<Option>& options);

// True when a hardware H.264 encoder of 320 x 240 at 30 frames per second opens with full
// acceleration.
bool isQsvSupported();

// Moves one frame (null: drains) of presentation time pts (frames, time base den / num) through
// the pipeline and writes what comes out. 0 on success, 1 on failure or when a drain has
// nothing more to give.
int qsvWriteVideoFrame(const AudioVideoFrame* frame, long long int pts, int num, int den,
                       AVFormatContext* outputContext, AVStream* stream, SwsContext* conversion,
                       qsv::CEncodingPipeline& pipeline);

// What both hardware writers keep and do alike: the frame check, the planned presentation
// times (FrameTimePlanner) and the end of open and close. encodeFrame moves one frame (null:
// drains) through the encoder and writes what comes out: 0, or 1 on failure or when a drain has
// nothing more to give.
class HardwareVideoStreamWriter : public VideoStreamWriter
{
public:
    bool writeFrame(const AudioVideoFrame& frame) override;

protected:
    explicit HardwareVideoStreamWriter(const char* writeName) : writeName_(writeName) {}
    virtual int encodeFrame(const AudioVideoFrame* frame, long long int pts) = 0;

    // The last steps of open: the conversion of other input to NV12 and the fields. False (with
    // the message) when the conversion cannot be made.
    bool finishOpen(const char* operation, AVFormatContext* outputContext, AVStream* stream, int pixelType,
                    int width, int height, double frameRate, int num, int den, bool externalTimeStamps,
                    long long int* firstTimeStamp);
    bool isOpen() const { return inPixelType_ >= 0; }
    // Encodes nothing more until the encoder is empty.
    void drain();
    // Frees the conversion and resets every field.
    void resetFields();

    AVFormatContext* outputContext_ = nullptr;
    AVStream* stream_ = nullptr;
    SwsContext* conversion_ = nullptr;
    int rateNum_ = 0, rateDen_ = 0;

private:
    const char* writeName_;
    int inPixelType_ = -1;
    int encoderPixelType_ = -1;
    int width_ = 0, height_ = 0;
    int frameCount_ = 0;
    double frameRate_ = 0;
    bool externalTimeStamps_ = false;
    long long int* firstTimeStamp_ = nullptr;
    FrameTimePlanner planner_;
    double microsecondsPerFrame_ = 0;
};

class QsvVideoStreamWriter : public HardwareVideoStreamWriter
{
public:
    QsvVideoStreamWriter();
    ~QsvVideoStreamWriter() override;

    bool open(AVFormatContext* outputContext, const std::string& encoderName, bool externalTimeStamps,
              long long int* firstTimeStamp, int pixelType, int width, int height, double frameRate,
              int bitRate, const std::vector<Option>& options) override;
    void close(bool drainEncoder = true) override;

protected:
    int encodeFrame(const AudioVideoFrame* frame, long long int pts) override;

private:
    qsv::CEncodingPipeline pipeline_;
};

// The NVENC configuration from the render's settings (bit rate in bit/s). Options read:
// "preset", "profile", "bf".
void setNvInputParams(nvenc::EncodeConfig& config, bool h264, int width, int height, int rateNum, int rateDen,
                      int bitRate, bool spsPpsOnce, const std::vector<Option>& options);

// True when an NVENC H.264 encoder of 320 x 240 at 30 frames per second can be set up.
bool isNvencSupported();

// Whether parameter sets go out once (files) or before every IDR picture (rtsp and rtmp
// addresses, which receivers join late; the scheme in any case).
bool spsPpsOnceFor(const std::string& url);

int nvWriteVideoFrame(const AudioVideoFrame* frame, long long int pts, int num, int den,
                      AVFormatContext* outputContext, AVStream* stream, SwsContext* conversion,
                      nvenc::CNvEncoder& encoder, std::vector<unsigned char>& packetBuffer);

class NvVideoStreamWriter : public HardwareVideoStreamWriter
{
public:
    NvVideoStreamWriter();
    ~NvVideoStreamWriter() override;

    bool open(AVFormatContext* outputContext, const std::string& encoderName, bool externalTimeStamps,
              long long int* firstTimeStamp, int pixelType, int width, int height, double frameRate,
              int bitRate, const std::vector<Option>& options) override;
    void close(bool drainEncoder = true) override;

protected:
    int encodeFrame(const AudioVideoFrame* frame, long long int pts) override;

private:
    nvenc::CNvEncoder encoder_;
    std::vector<unsigned char> packetBuffer_;
};

} // namespace avp
