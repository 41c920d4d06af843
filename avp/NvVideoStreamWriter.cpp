/*
 * Connects the NVENC encoder to an FFmpeg output. Opening turns the caller's options into an
 * encoder configuration, initialises the encoder and only then adds the stream, because the
 * stream's extradata is the parameter sets the encoder produced. Each frame goes through
 * nvWriteVideoFrame, which writes a packet that came out on the way, fills the input buffer and
 * submits it. A null frame flushes and writes at most one packet, so draining takes repeated calls
 * until the result is not 0.
 */
#include "HardwareVideoStreamWriter.h"
#include "HardwareWriterCommon.h"

#include <strings.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace avp
{

void setNvInputParams(nvenc::EncodeConfig& config, bool h264, int width, int height, int rateNum, int rateDen,
                      int bitRate, bool spsPpsOnce, const std::vector<Option>& options)
{
    // Starts from a fresh configuration, so nothing the caller had set before survives.
    config = nvenc::EncodeConfig();
    config.width = width;
    config.height = height;
    config.fpsNum = rateNum;
    config.fpsDen = rateDen;
    config.bitrate = bitRate;
    config.rcMode = NV_ENC_PARAMS_RC_CBR;
    config.qp = 28;
    config.iQuantFactor = -0.8f;
    config.bQuantFactor = 1.25f;
    config.iQuantOffset = 0;
    config.bQuantOffset = 1.25f;
    config.profile = h264 ? 3 : 5;
    // Init replaces this GUID with the one presetName maps to, so a preset is changed through the
    // name.
    config.presetGUID = NV_ENC_PRESET_P4_GUID;
    config.codec = h264 ? 0 : 1;
    config.spsPpsOnce = spsPpsOnce ? 1 : 0;
    config.deviceType = 2;
    config.endFrameIdx = 2147483647;
    // The frame rate rounded to a whole number, about one key frame a second: 30000/1001 is 29.97
    // and gives 30, 25/1 gives 25.
    config.gopLength = rateDen > 0 ? static_cast<int>(double(rateNum) / rateDen + 0.5) : 0;
    config.pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
    // Options apply in order and a later one wins. Unknown names, and unknown preset or H.264
    // profile values, leave the settings as they are.
    for (const Option& option : options)
    {
        const std::string& value = option.second;
        if (option.first == "preset")
        {
            if (value == "slow" || value == "slower" || value == "veryslow" || value == "hq")
                config.presetName = "hq";
            else if (value == "medium" || value == "default")
                config.presetName.clear();
            else if (value == "fast" || value == "faster" || value == "veryfast" || value == "superfast" ||
                     value == "ultrafast" || value == "hp")
                config.presetName = "hp";
            else if (value == "llhq")
                config.presetName = "lowLatencyHQ";
            else if (value == "llhp")
                config.presetName = "lowLatencyHP";
        }
        else if (option.first == "profile")
        {
            if (!h264)
                config.profile = 5;
            else if (value == "baseline")
                config.profile = 1;
            else if (value == "main")
                config.profile = 2;
            else if (value == "high")
                config.profile = 3;
        }
        else if (option.first == "bf")
            config.numB = std::max(0, std::atoi(value.c_str()));
    }
}

// Tells whether the parameter sets are written just once. Only the first four letters are
// compared, in either case, so the rtsps and rtmps schemes count as streams too; a name such as
// "clip.mp4" gives true.
bool spsPpsOnceFor(const std::string& url)
{
    return !(url.size() >= 5 &&
             (strncasecmp(url.c_str(), "rtsp", 4) == 0 || strncasecmp(url.c_str(), "rtmp", 4) == 0));
}

// Finds out by opening a real H.264 session on device 0 with a small picture and closing it again,
// so a call costs a full encoder start. It says nothing about HEVC.
bool isNvencSupported()
{
    nvenc::EncodeConfig config;
    setNvInputParams(config, true, 320, 240, 30, 1, 1000000, true, {});
    auto encoder = std::make_unique<nvenc::CNvEncoder>();
    const int result = encoder->Init(config, nullptr, nullptr);
    encoder->Deinitialize();
    return result == 0;
}

// Returns 0 when a frame was submitted or, with a null frame, when a packet was written; otherwise
// 1. Times count frames, so the time base is the inverted rate den/num: at 30000/1001 one tick
// lasts 1001/30000 s. packetBuffer is passed in so that its memory is reused from call to call.
int nvWriteVideoFrame(const AudioVideoFrame* frame, long long int pts, int num, int den,
                      AVFormatContext* outputContext, AVStream* stream, SwsContext* conversion,
                      nvenc::CNvEncoder& encoder, std::vector<unsigned char>& packetBuffer)
{
    const char* operation = "nvWriteVideoFrame";
    bool hasPacket = false;
    long long int packetPts = 0, packetDts = 0;
    bool key = false;
    if (frame)
    {
        unsigned char* planes[2] = {};
        int steps[2] = {};
        if (encoder.EncodeFrameNV12FirstStep(false, hasPacket, packetBuffer, packetPts, packetDts, key,
                                             planes, steps) != NV_ENC_SUCCESS)
        {
            printMessage("Error in %s, could not get an input buffer\n", operation);
            return 1;
        }
        // A packet taken out on the way is written first: packets leave in submission order.
        if (hasPacket && writeEncodedPacket(outputContext, stream, packetBuffer.data(),
                                            static_cast<int>(packetBuffer.size()), key, packetPts, packetDts,
                                            AVRational{den, num}))
        {
            // The buffer handed out is still empty: back to the encoder, not submitted.
            encoder.AbandonFirstStep();
            printMessage("Error in %s, could not write encoded frame\n", operation);
            return 1;
        }
        // The planes point into the buffer locked by the first step, so they are filled before the
        // second step, which unlocks and submits it.
        fillNV12(*frame, conversion, planes[0], planes[1], steps[0], frame->width, frame->height);
        if (encoder.EncodeFrameSecondStep(pts) != NV_ENC_SUCCESS)
        {
            printMessage("Error in %s, could not submit the frame\n", operation);
            return 1;
        }
        return 0;
    }

    const NVENCSTATUS status = encoder.EncodeFrameNV12FirstStep(true, hasPacket, packetBuffer, packetPts,
                                                                packetDts, key, nullptr, nullptr);
    // Nothing came out: the encoder is drained, or it refused the end of the stream. This is the
    // normal end of a flush, so no message is printed.
    if (!hasPacket)
        return 1;
    if (status != NV_ENC_SUCCESS)
    {
        printMessage("Error in %s, could not take an encoded frame, status %d\n", operation, int(status));
        return 1;
    }
    if (writeEncodedPacket(outputContext, stream, packetBuffer.data(), static_cast<int>(packetBuffer.size()),
                           key, packetPts, packetDts, AVRational{den, num}))
    {
        printMessage("Error in %s, could not write encoded frame\n", operation);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

NvVideoStreamWriter::NvVideoStreamWriter() : HardwareVideoStreamWriter("avp::NvVideoStreamWriter::writeFrame")
{}

// Closed here rather than in the base class, because encoder_ and packetBuffer_ are already
// destroyed when the base destructor runs.
NvVideoStreamWriter::~NvVideoStreamWriter()
{
    close();
}

bool NvVideoStreamWriter::open(AVFormatContext* outputContext, const std::string& encoderName,
                               bool externalTimeStamps, long long int* firstTimeStamp, int pixelType,
                               int width, int height, double frameRate, int bitRate,
                               const std::vector<Option>& options)
{
    const char* operation = "avp::NvVideoStreamWriter::open";
    close();
    // Prints, closes and returns false, so a failed open does not leave a running encoder behind.
    auto fail = [this](const char* format, auto... args) {
        printMessage(format, args...);
        close();
        return false;
    };
    if (!outputContext || !outputContext->oformat)
        return fail("Error in %s, no output\n", operation);
    const bool spsPpsOnce = spsPpsOnceFor(outputContext->url ? outputContext->url : "");

    AVCodecID codecId;
    if (encoderName == "nvenc_h264")
        codecId = AV_CODEC_ID_H264;
    else if (encoderName == "nvenc_hevc")
        codecId = AV_CODEC_ID_HEVC;
    else
        return fail("Error in %s, could not find nvenc video codec\n", operation);

    int num = 0, den = 0;
    if (!frameRateToFraction(frameRate, num, den, operation))
    {
        close();
        return false;
    }
    nvenc::EncodeConfig config;
    setNvInputParams(config, codecId == AV_CODEC_ID_H264, width, height, num, den, bitRate, spsPpsOnce,
                     options);
    // 256 bytes is the room Init expects, as it is given no buffer size.
    unsigned char headers[256] = {};
    int headersLength = 0;
    if (encoder_.Init(config, headers, &headersLength) != 0)
        return fail("Error in %s, failed to init nv encoder\n", operation);

    AVStream* stream =
        addVideoStream(outputContext, nullptr, codecId, nullptr, AV_PIX_FMT_NV12, width, height, num, den,
                       static_cast<int>(frameRate + 0.5), bitRate, false, nullptr);
    if (!stream)
        return fail("Error in %s, could not allocate stream\n", operation);
    // Init delivers the parameter sets as one joined block, so the second part stays empty.
    if (!attachExtradata(stream, headers, headersLength, nullptr, 0))
        return fail("Error in %s, could not allocate memory for AVCodecContext::extradata\n", operation);
    if (!finishOpen(operation, outputContext, stream, pixelType, width, height, frameRate, num, den,
                    externalTimeStamps, firstTimeStamp))
    {
        close();
        return false;
    }
    return true;
}

// Draining has to come first: Deinitialize drops the packets still pending in the ring, and
// resetFields runs last because draining still uses the output and stream fields.
void NvVideoStreamWriter::close(bool drainEncoder)
{
    if (drainEncoder && isOpen())
        drain();
    encoder_.Deinitialize();
    packetBuffer_.clear();
    resetFields();
}

// A null frame passes straight through and asks for one flushed packet.
int NvVideoStreamWriter::encodeFrame(const AudioVideoFrame* frame, long long int pts)
{
    return nvWriteVideoFrame(frame, pts, rateNum_, rateDen_, outputContext_, stream_, conversion_, encoder_,
                             packetBuffer_);
}

} // namespace avp
