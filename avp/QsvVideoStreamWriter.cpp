/*
 * Encodes frames to H.264 or MPEG-2 through a Quick Sync pipeline and writes the packets to an
 * FFmpeg output. Opening turns the caller's options into pipeline parameters, starts the pipeline
 * and then adds the stream, because the stream's extradata comes from the headers the pipeline
 * returns. A frame is converted to NV12 in a pipeline surface and submitted; the oldest finished
 * packet, if there is one, is written in the same call, so packets trail the frames. Closing has
 * to drain those that are left before it shuts the pipeline.
 */
#include "HardwareVideoStreamWriter.h"
#include "HardwareWriterCommon.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace avp
{

namespace
{

// The waits for a free surface and for an encoded frame. Nothing interrupts them, so a stuck
// device fails the frame after a minute instead of blocking the render.
constexpr mfxU32 WaitMilliseconds = 60000;

} // namespace

// Overwrites params even when it fails. Options and values it does not know are passed over
// without a message, leaving the defaults in place; a missing size or frame rate makes it return
// false.
bool setInputParams(qsv::QsvInputParams& params, mfxU32 codecId, int width, int height, double frameRate,
                    int bitRateKbps, const std::vector<Option>& options)
{
    const char* operation = "setInputParams";
    params = qsv::QsvInputParams();
    params.codecId = codecId;
    // The middle of the range from 1 (best quality) to 7 (fastest), the same as the preset medium
    // below.
    params.targetUsage = 4;
    params.hardware = true;
    // A size that does not fit 16 bits becomes 0 and is refused further down. A plain cast would
    // turn 70000 into 4464 and encode the wrong size.
    params.width = static_cast<mfxU16>(width > 0 && width < 65536 ? width : 0);
    params.height = static_cast<mfxU16>(height > 0 && height < 65536 ? height : 0);
    params.frameRate = frameRate;
    const bool h264 = codecId == MFX_CODEC_AVC;
    for (const Option& option : options)
    {
        const std::string& value = option.second;
        if (option.first == "preset")
        {
            static const std::pair<const char*, mfxU16> presets[] = {
                {"veryslow", 1}, {"slower", 2},   {"slow", 3},      {"medium", 4},   {"fast", 5},
                {"faster", 6},   {"veryfast", 7}, {"superfast", 7}, {"ultrafast", 7}};
            for (const auto& preset : presets)
                if (value == preset.first)
                    params.targetUsage = preset.second;
        }
        else if (option.first == "profile")
        {
            if (h264)
            {
                if (value == "baseline")
                    params.codecProfile = MFX_PROFILE_AVC_BASELINE;
                else if (value == "main")
                    params.codecProfile = MFX_PROFILE_AVC_MAIN;
                else if (value == "high")
                    params.codecProfile = MFX_PROFILE_AVC_HIGH;
            }
            else
            {
                if (value == "simple" || value == "baseline")
                    params.codecProfile = MFX_PROFILE_MPEG2_SIMPLE;
                else if (value == "main")
                    params.codecProfile = MFX_PROFILE_MPEG2_MAIN;
                else if (value == "high")
                    params.codecProfile = MFX_PROFILE_MPEG2_HIGH;
            }
        }
        else if (option.first == "bf")
        {
            const int n = std::atoi(value.c_str());
            // refDist is the distance between reference frames, one more than the number of
            // B-frames: 2 gives 3, 0 gives 1, and 20 is cut to 15 and gives 16. -1 and anything
            // below it give 0.
            params.refDist = static_cast<mfxU16>(n < -1 ? 0 : std::min(n, 15) + 1);
        }
    }
    if (params.width == 0 || params.height == 0)
    {
        printMessage("Error in %s, width and height not set\n", operation);
        return false;
    }
    // Written as a negation so that NaN, which fails the comparison, is refused too.
    if (!(frameRate > 0) || !std::isfinite(frameRate))
    {
        printMessage("Error in %s, frame rate not set\n", operation);
        return false;
    }
    mfxU32 kbps = bitRateKbps > 0
                      ? static_cast<mfxU32>(bitRateKbps)
                      : qsv::defaultBitRate(codecId, params.targetUsage, width, height, frameRate);
    // The rate fields are 16-bit; larger rates go through the multiplier.
    const mfxU32 multiplier = (kbps + 65534) / 65535;
    // Rounding up gives the smallest multiplier that fits: 65535 kbps gives 1, 100000 gives 165534
    // / 65535 = 2. The rate is then rounded to the nearest: (100000 + 1) / 2 = 50000, and 2 *
    // 50000 is the rate asked for.
    params.bitRateMultiplier = static_cast<mfxU16>(multiplier);
    params.bitRate = static_cast<mfxU16>((kbps + multiplier / 2) / multiplier);
    params.colorFormat = MFX_FOURCC_YV12;
    params.picStruct = MFX_PICSTRUCT_PROGRESSIVE;
    params.asyncDepth = 4;
    params.rateControl = MFX_RATECONTROL_CBR;
    return true;
}

// Probes by starting a real pipeline with a small H.264 picture, so it costs about as much as
// opening an encoder. The pipeline is closed whether or not it started.
bool isQsvSupported()
{
    qsv::QsvInputParams params;
    if (!setInputParams(params, MFX_CODEC_AVC, 320, 240, 30, 16960, {}))
        return false;
    auto pipeline = std::make_unique<qsv::CEncodingPipeline>();
    pipeline->setMessageFunction(printMessage);
    const mfxStatus status = pipeline->Init(params, nullptr, nullptr, nullptr, nullptr);
    pipeline->Close();
    return status == MFX_ERR_NONE;
}

// Submits one frame and writes at most one packet. A null frame drains the encoder: the call
// returns 0 for a packet written and 1 when none is left, so a draining caller repeats it until
// the result is nonzero, which errors give as well.
int qsvWriteVideoFrame(const AudioVideoFrame* frame, long long int pts, int num, int den,
                       AVFormatContext* outputContext, AVStream* stream, SwsContext* conversion,
                       qsv::CEncodingPipeline& pipeline)
{
    const char* operation = "qsvWriteVideoFrame";
    mfxFrameSurface1* surface = nullptr;
    if (frame)
    {
        surface = pipeline.getFreeSurface(WaitMilliseconds);
        if (!surface)
        {
            printMessage("Error in %s, encode frame by pipeline failed, status %d\n", operation,
                         int(MFX_ERR_MEMORY_ALLOC));
            return 1;
        }
        const int pitch = surface->Data.PitchLow | (surface->Data.PitchHigh << 16);
        fillNV12(*frame, conversion, surface->Data.Y, surface->Data.UV, pitch, surface->Info.CropW,
                 surface->Info.CropH);
        // pts counts frames of den / num seconds and the surface wants 90 kHz ticks: at 25 / 1,
        // pts 10 becomes 10 * 90000 / 25 = 36000. The packet's stamps are read in the same unit
        // below.
        surface->Data.TimeStamp =
            static_cast<mfxU64>(av_rescale_q(pts, AVRational{den, num}, AVRational{1, 90000}));
    }

    const mfxStatus submitted = pipeline.submit(surface, operation);
    // MFX_ERR_MORE_DATA means the encoder kept the frame and has no packet for it yet, as happens
    // while it reorders B-frames.
    if (submitted != MFX_ERR_NONE && submitted != MFX_ERR_MORE_DATA)
        return 1;

    qsv::QsvPacket packet;
    mfxStatus waitStatus = MFX_ERR_NONE;
    if (!pipeline.syncOldest(WaitMilliseconds, packet, waitStatus))
    {
        if (waitStatus != MFX_ERR_NONE)
        {
            printMessage("Error in %s, waiting for the encoded frame failed, status %d\n", operation,
                         int(waitStatus));
            return 1;
        }
        // Nothing was waiting and nothing failed. With a frame that is normal while the encoder
        // fills up; without one it ends the drain.
        return frame ? 0 : 1;
    }
    const int failed = writeEncodedPacket(outputContext, stream, packet.data, static_cast<int>(packet.size),
                                          packet.key, packet.pts, packet.dts, AVRational{1, 90000});
    // Released after a failed write as well, or the slot would stay taken; not before the write,
    // which reads packet.data.
    pipeline.releaseOldest();
    if (failed)
        printMessage("Error in %s, could not write encoded frame\n", operation);
    return failed;
}

// ---------------------------------------------------------------------------------------------

QsvVideoStreamWriter::QsvVideoStreamWriter()
    : HardwareVideoStreamWriter("avp::QsvVideoStreamWriter::writeFrame")
{
    pipeline_.setMessageFunction(printMessage);
}

QsvVideoStreamWriter::~QsvVideoStreamWriter()
{
    close();
}

bool QsvVideoStreamWriter::open(AVFormatContext* outputContext, const std::string& encoderName,
                                bool externalTimeStamps, long long int* firstTimeStamp, int pixelType,
                                int width, int height, double frameRate, int bitRate,
                                const std::vector<Option>& options)
{
    const char* operation = "avp::QsvVideoStreamWriter::open";
    close();
    auto fail = [this](const char* format, auto... args) {
        printMessage(format, args...);
        close();
        return false;
    };
    if (!outputContext || !outputContext->oformat)
        return fail("Error in %s, no output\n", operation);

    AVCodecID codecId;
    mfxU32 fourCC;
    if (encoderName == "h264_qsv")
    {
        codecId = AV_CODEC_ID_H264;
        fourCC = MFX_CODEC_AVC;
    }
    else if (encoderName == "mpeg2_qsv")
    {
        codecId = AV_CODEC_ID_MPEG2VIDEO;
        fourCC = MFX_CODEC_MPEG2;
    }
    else
        return fail("Error in %s, could not find qsv video codec\n", operation);

    qsv::QsvInputParams params;
    // bitRate is in bits per second and the parameters take kilobits. Below 1000 the division
    // gives 0, which selects the default rate.
    if (!setInputParams(params, fourCC, width, height, frameRate, bitRate / 1000, options))
        return fail("Error in %s, failed to set input params.\n", operation);
    mfxU8 sps[128] = {}, pps[128] = {};
    mfxU16 spsLength = 0, ppsLength = 0;
    if (pipeline_.Init(params, sps, &spsLength, pps, &ppsLength) != MFX_ERR_NONE)
        return fail("Error in %s, failed to init pipeline.\n", operation);

    int num = 0, den = 0;
    if (!frameRateToFraction(frameRate, num, den, operation))
    {
        close();
        return false;
    }
    AVStream* stream =
        addVideoStream(outputContext, nullptr, codecId, nullptr, AV_PIX_FMT_NV12, width, height, num, den,
                       static_cast<int>(frameRate + 0.5), bitRate, false, nullptr);
    if (!stream)
        return fail("Error in %s, could not allocate stream\n", operation);
    // H.264 has two headers, SPS and PPS. MPEG-2 has a single sequence header, which is taken from
    // the sps buffer.
    const bool extradataSet = codecId == AV_CODEC_ID_H264
                                  ? attachExtradata(stream, sps, spsLength, pps, ppsLength)
                                  : attachExtradata(stream, sps, spsLength, nullptr, 0);
    if (!extradataSet)
        return fail("Error in %s, could not allocate memory for AVCodecContext::extradata\n", operation);
    if (!finishOpen(operation, outputContext, stream, pixelType, width, height, frameRate, num, den,
                    externalTimeStamps, firstTimeStamp))
    {
        close();
        return false;
    }
    return true;
}

void QsvVideoStreamWriter::close(bool drainEncoder)
{
    // Draining writes packets, so it needs an output that is still open, and it must come before
    // the pipeline closes and the fields it reads are reset.
    if (drainEncoder && isOpen() && outputContext_->pb)
        drain();
    pipeline_.Close();
    // The extradata stays with the stream: the muxer still reads it when it writes the trailer.
    resetFields();
}

int QsvVideoStreamWriter::encodeFrame(const AudioVideoFrame* frame, long long int pts)
{
    return qsvWriteVideoFrame(frame, pts, rateNum_, rateDen_, outputContext_, stream_, conversion_,
                              pipeline_);
}

} // namespace avp
